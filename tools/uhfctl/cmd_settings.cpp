// get and set: the reader's settings, one table entry per setting.  A set
// that names only some fields reads the setting first and writes it back
// with those fields changed.
#include <cstring>
#include <functional>
#include <limits>

#include "tool.h"

namespace uhfctl {

namespace {

// The kind picks the parser, the text form and the JSON form of a field. The switches below treat
// kNumber as their default case, so a new kind without its own case would be handled as a plain
// number.
enum class Kind { kNumber, kIpv4, kHex };

// Numbers and IPv4 values use n, hex fields use bytes; the other member stays at its default. In a
// Values list the index is the field's position in SettingDef::fields.
struct Value {
  uint64_t n = 0;
  std::vector<uint8_t> bytes;
};
using Values = std::vector<Value>;

// One field of a setting: how it is typed and shown, and where it sits in
// the setting's record.  load and store take that record.
struct FieldDef {
  const char* key;
  const char* help;
  Kind kind;
  uint64_t max;   // numbers: largest value; hex: most bytes
  bool readable;  // false: written but never read back
  // The void pointer lets fields of different records share one type. The compiler therefore can't
  // check the match: a field must be listed only in a setting whose Rec is the type it was built
  // for.
  std::function<Value(const void*)> load;
  std::function<void(void*, const Value&)> store;
};

// A number field held in a member of the record; its range is the member's.
template <typename Rec, typename T>
FieldDef Num(const char* key, const char* help, T Rec::*member, Kind kind = Kind::kNumber,
             bool readable = true) {
  // The limit comes from the member's type: a uint8_t member gives 255, a uint16_t member 65535.
  // IPv4 fields get a limit too, but their parsing uses its own 32-bit bound.
  return {key,
          help,
          kind,
          std::numeric_limits<T>::max(),
          readable,
          [member](const void* rec) {
            Value v;
            v.n = static_cast<const Rec*>(rec)->*member;
            return v;
          },
          [member](void* rec, const Value& v) {
            // The cast drops no bits: typed numbers were held to max by ParseField, and values
            // read from the reader came out of this same member.
            static_cast<Rec*>(rec)->*member = static_cast<T>(v.n);
          }};
}

// Hex bytes held as a byte count and an array.  At most max bytes are
// written; a read takes what the count gives, bounded by the array.
template <typename Rec, size_t N>
FieldDef Bytes(const char* key, const char* help, uint8_t Rec::*count, uint8_t (Rec::*bytes)[N],
               size_t max) {
  return {key,
          help,
          Kind::kHex,
          max,
          true,
          [count, bytes](const void* rec) {
            const Rec* r = static_cast<const Rec*>(rec);
            Value v;
            // The count may come from the reader, so it is cut at the array size: with N = 32, a
            // count of 40 would take 32 bytes instead of running past the array.
            v.bytes.assign(r->*bytes, r->*bytes + std::min<size_t>(r->*count, N));
            return v;
          },
          [count, bytes](void* rec, const Value& v) {
            Rec* r = static_cast<Rec*>(rec);
            // The count is stored as given while the copy below is cut at N. A field's max must
            // therefore be no larger than N or 255, or the count would not match the bytes held.
            r->*count = static_cast<uint8_t>(v.bytes.size());
            // The data pointer of an empty vector may be null, which memcpy does not allow even
            // for zero bytes.
            if (!v.bytes.empty())
              std::memcpy(r->*bytes, v.bytes.data(), std::min(v.bytes.size(), N));
          }};
}

// One reader setting: its fields and the two reader operations that read
// and write it.  Everything the get and set commands do comes from this description.
struct SettingDef {
  // Serves as the subcommand name under both get and set, and as the "setting" entry of the
  // printed record.
  const char* name;
  const char* help;
  // The operation names appear in failure reports only; the calls themselves are made by get and
  // set below.
  const char* getOp;
  const char* setOp;
  // Settings kept per selector byte take --selector.
  const char* selectorHelp;
  // When the read's frame is also another export's (-241 when the reader
  // answers in that form): what to tell the user.
  const char* sharedFrame;
  // The order matters: it is the order of the positional values of a set command, of the printed
  // output and of each Values list.
  std::vector<FieldDef> fields;
  std::function<int32_t(Session&, uint8_t, Values&)> get;
  std::function<int32_t(Session&, uint8_t, Values&)> set;  // the reader's values come back
};

// Builds a setting over a record type: get fills a record and the fields
// take their values from it; set fills a record from the values.
template <typename Rec>
SettingDef Setting(const char* name, const char* help, const char* getOp, const char* setOp,
                   const char* selectorHelp, const char* sharedFrame, std::vector<FieldDef> fields,
                   void (*get)(uhf::Reader&, uint8_t, Rec*),
                   void (*set)(uhf::Reader&, uint8_t, Rec*)) {
  // The field list is moved into def first, and f then refers to it there. Both lambdas below
  // capture f by copy, so each owns its list and stays valid when def is returned, copied or
  // moved.
  SettingDef def{name, help, getOp, setOp, selectorHelp, sharedFrame, std::move(fields), {}, {}};
  const std::vector<FieldDef>& f = def.fields;
  auto toValues = [](const std::vector<FieldDef>& f, const Rec& rec, Values& v) {
    for (size_t i = 0; i < f.size(); ++i) {
      // A field that can't be read back keeps what v already held: the default 0 after a get, or
      // the value just written after a set.
      if (f[i].readable) v[i] = f[i].load(&rec);
    }
  };
  def.get = [get, f, toValues](Session& s, uint8_t sel, Values& v) {
    Rec rec{};
    const int32_t r = s.Call([&](uhf::Reader& rd) { get(rd, sel, &rec); });
    // On failure v is left as it was, and the caller gets only the code.
    if (r == UHF_RFID_OK) toValues(f, rec, v);
    return r;
  };
  def.set = [set, f, toValues](Session& s, uint8_t sel, Values& v) {
    Rec rec{};
    // Every field is stored, given or not, so v must have one entry for each field. RunSet has
    // filled the entries by this point.
    for (size_t i = 0; i < f.size(); ++i) f[i].store(&rec, v[i]);
    const int32_t r = s.Call([&](uhf::Reader& rd) { set(rd, sel, &rec); });
    // The record is read again after the write because a set function may change it. The antenna
    // setting does so: it puts the value returned by SetAntenna into the record, and that is what
    // the user sees.
    if (r == UHF_RFID_OK) toValues(f, rec, v);
    return r;
  };
  return def;
}

// Records for the settings that travel as plain arguments.
struct Power {
  uint8_t power1, power2;
};
struct Antenna {
  uint8_t antenna;
};
struct Byte {
  uint8_t value;
};
struct Duty {
  uint8_t duty1;
  uint32_t duty2;
};
// The read fills time only; extra stays 0 in the record, which is why its field is marked as not
// readable.
struct Sleep {
  uint16_t time;
  uint8_t extra;
};
struct Network {
  uint32_t ip1, ip2, ip3;
  uint16_t port;
};
struct Temperature {
  uint8_t temp1, temp2;
};

// A non-null help text is also what marks a setting as having a selector: it adds the --selector
// option and the selector line in the output.
const char* const kSelector = "configuration selector byte (default 0)";

// An entry here is all a new setting needs, since the commands, options, help and output are built
// from the table. The order of entries is the order in which a bare get prints them. Each pair of
// functions must be captureless lambdas, as Setting takes plain function pointers; settings
// without a selector ignore that argument.
std::vector<SettingDef> Settings() {
  using F = UHF_RFID_FreqCfg;
  using Q = UHF_RFID_QueryCfg;
  using S = UHF_RFID_SelectOrSortCfg;
  return {
      Setting<Power>(
          "power", "RF power: two bytes", "GetRFPower", "SetRFPower", nullptr,
          "its frame is also the ISO Select read, and the reader answers in that form after a "
          "Select was written (uhfctl select or --uii); write the power in full to bring the "
          "RF power form back: uhfctl set power POWER1 POWER2",
          {Num("power1", "first power byte", &Power::power1),
           Num("power2", "second power byte", &Power::power2)},
          [](uhf::Reader& r, uint8_t, Power* p) {
            const uhf::BytePair v = r.GetRFPower();
            p->power1 = v.first;
            p->power2 = v.second;
          },
          [](uhf::Reader& r, uint8_t, Power* p) { r.SetRFPower(p->power1, p->power2); }),
      Setting<F>(
          "freq", "frequency configuration: a byte, three 16-bit words, a byte", "GetFreq",
          "SetFreq", nullptr,
          "its frame is also the ISO Query read, and the reader answers in that form after a "
          "Query was written (uhfctl select --sel, or --uii); write the frequency in full to "
          "bring its form back: uhfctl set freq BYTE1 WORD1 WORD2 WORD3 BYTE2",
          {Num("byte1", "first byte", &F::freqByte1), Num("word1", "first word", &F::freqWord1),
           Num("word2", "second word", &F::freqWord2), Num("word3", "third word", &F::freqWord3),
           Num("byte2", "last byte", &F::freqByte2)},
          [](uhf::Reader& r, uint8_t, F* f) { *f = r.GetFreq(); },
          [](uhf::Reader& r, uint8_t, F* f) { r.SetFreq(*f); }),
      Setting<Antenna>(
          "antenna", "antenna byte (a set shows the value the reader returns)", "GetAntenna",
          "SetAntenna", nullptr, nullptr, {Num("antenna", "antenna byte", &Antenna::antenna)},
          [](uhf::Reader& r, uint8_t, Antenna* a) { a->antenna = r.GetAntenna(); },
          [](uhf::Reader& r, uint8_t, Antenna* a) { a->antenna = r.SetAntenna(a->antenna); }),
      Setting<Byte>(
          "modu", "modu byte", "GetModu", "SetModu", nullptr, nullptr,
          {Num("modu", "modu byte", &Byte::value)},
          [](uhf::Reader& r, uint8_t, Byte* b) { b->value = r.GetModu(); },
          [](uhf::Reader& r, uint8_t, Byte* b) { r.SetModu(b->value); }),
      Setting<Duty>(
          "duty", "duty settings: a byte and a 32-bit value", "GetDuty", "SetDuty", nullptr,
          nullptr,
          {Num("duty1", "duty byte", &Duty::duty1),
           Num("duty2", "32-bit duty value", &Duty::duty2)},
          [](uhf::Reader& r, uint8_t, Duty* d) {
            const uhf::Duty v = r.GetDuty();
            d->duty1 = v.duty1;
            d->duty2 = v.duty2;
          },
          [](uhf::Reader& r, uint8_t, Duty* d) { r.SetDuty(d->duty1, d->duty2); }),
      Setting<Sleep>(
          "sleep", "sleep time (16 bits) and an extra byte that cannot be read back",
          "GetSleepTime", "SetSleepTime", nullptr, nullptr,
          {Num("time", "sleep time", &Sleep::time),
           Num("extra", "extra byte, written only (default 0)", &Sleep::extra, Kind::kNumber,
               false)},
          [](uhf::Reader& r, uint8_t, Sleep* s) { s->time = r.GetSleepTime(); },
          [](uhf::Reader& r, uint8_t, Sleep* s) { r.SetSleepTime(s->time, s->extra); }),
      Setting<Network>(
          "network", "the reader's network settings: three IPv4 values and a port",
          "GetNetworkInfo", "SetNetworkInfo", nullptr, nullptr,
          {Num("ip1", "first IPv4 value (commonly the address)", &Network::ip1, Kind::kIpv4),
           Num("ip2", "second IPv4 value (commonly the netmask)", &Network::ip2, Kind::kIpv4),
           Num("ip3", "third IPv4 value (commonly the gateway)", &Network::ip3, Kind::kIpv4),
           Num("port", "port", &Network::port)},
          [](uhf::Reader& r, uint8_t, Network* n) {
            const uhf::NetworkInfo v = r.GetNetworkInfo();
            n->ip1 = v.ip1;
            n->ip2 = v.ip2;
            n->ip3 = v.ip3;
            n->port = v.port;
          },
          [](uhf::Reader& r, uint8_t, Network* n) {
            // The library's own type is filled member by member, so the three addresses keep the
            // order in which the read above takes them.
            uhf::NetworkInfo v;
            v.ip1 = n->ip1;
            v.ip2 = n->ip2;
            v.ip3 = n->ip3;
            v.port = n->port;
            r.SetNetworkInfo(v);
          }),
      Setting<Q>(
          "query", "query configuration: three bytes, kept per selector", "QueryCfgGet",
          "QueryCfgSet", kSelector, nullptr,
          {Num("param1", "first byte", &Q::queryParam1),
           Num("param2", "second byte", &Q::queryParam2),
           Num("param3", "third byte", &Q::queryParam3)},
          [](uhf::Reader& r, uint8_t sel, Q* q) { *q = r.GetQueryConfig(sel); },
          [](uhf::Reader& r, uint8_t sel, Q* q) { r.SetQueryConfig(sel, *q); }),
      Setting<S>(
          "select-cfg",
          "select/sort configuration: four bytes, a mask pointer and a mask, kept per selector",
          "SelectOrSortGet", "SelectOrSortSet", kSelector, nullptr,
          {Num("param1", "first byte", &S::selParam1), Num("param2", "second byte", &S::selParam2),
           Num("param3", "third byte", &S::selParam3), Num("param4", "fourth byte", &S::selParam4),
           Num("mask-ptr", "mask pointer", &S::maskPtr),
           Bytes("mask", "mask bytes (hex, at most 31; its length travels in bits)",
                 &S::maskByteCount, &S::mask, UHF_RFID_SELECT_MASK_WRITE_MAX)},
          [](uhf::Reader& r, uint8_t sel, S* c) { *c = r.GetSelectOrSort(sel); },
          [](uhf::Reader& r, uint8_t sel, S* c) { r.SetSelectOrSort(sel, *c); }),
      Setting<Temperature>(
          "temperature", "the two temperature bytes", "GetTemperature", "SetTemperature", nullptr,
          nullptr,
          {Num("temp1", "first byte", &Temperature::temp1),
           Num("temp2", "second byte", &Temperature::temp2)},
          [](uhf::Reader& r, uint8_t, Temperature* t) {
            const uhf::BytePair v = r.GetTemperature();
            t->temp1 = v.first;
            t->temp2 = v.second;
          },
          [](uhf::Reader& r, uint8_t, Temperature* t) { r.SetTemperature(t->temp1, t->temp2); }),
      Setting<Byte>(
          "rfid-type", "RFID type byte", "GetRFIDType", "SetRFIDType", nullptr, nullptr,
          {Num("value", "RFID type byte", &Byte::value)},
          [](uhf::Reader& r, uint8_t, Byte* b) { b->value = r.GetRFIDType(); },
          [](uhf::Reader& r, uint8_t, Byte* b) { r.SetRFIDType(b->value); }),
  };
}

// A failed read, with what to do about a shared frame.
int ReadFailed(Session& s, const SettingDef& def, int32_t r, const std::string& more = {}) {
  // Only a response error can mean that the reader answered in the other form of the frame; other
  // failures, such as a lost link, get no such advice. The text in more is appended to the
  // operation name.
  if (r == UHF_RFID_ERR_RESPONSE && def.sharedFrame != nullptr) {
    return s.out.Fail(std::string(def.getOp) + more, r, def.sharedFrame);
  }
  return s.out.Fail(std::string(def.getOp) + more, r);
}

std::string FieldText(const FieldDef& f, const Value& v) {
  switch (f.kind) {
    case Kind::kIpv4:
      return FormatIpv4(static_cast<uint32_t>(v.n));
    case Kind::kHex:
      // An empty value shows as a dash, so the text output has no blank entry; the JSON form
      // passes the empty bytes to Hex as they are.
      return v.bytes.empty() ? "-" : Hex(v.bytes);
    default:
      return std::to_string(v.n);
  }
}

Json FieldJson(const FieldDef& f, const Value& v) {
  switch (f.kind) {
    case Kind::kIpv4:
      return FormatIpv4(static_cast<uint32_t>(v.n));
    case Kind::kHex:
      return Hex(v.bytes);
    default:
      return static_cast<unsigned long long>(v.n);
  }
}

// A null selector leaves that line out. A get passes onlyReadable, which hides fields the reader
// can't return; a set does not, so "set sleep 100" also shows the extra byte it wrote, 0.
void PrintSetting(Session& s, const SettingDef& def, const int* selector, const Values& v,
                  bool onlyReadable) {
  Record rec;
  rec.Add("setting", "setting", def.name);
  if (selector != nullptr) rec.Add("selector", "selector", *selector);
  for (size_t i = 0; i < def.fields.size(); ++i) {
    const FieldDef& f = def.fields[i];
    if (onlyReadable && !f.readable) continue;
    rec.Add(f.key, f.key, FieldJson(f, v[i]), FieldText(f, v[i]));
  }
  s.out.Print(rec, "setting");
}

// Options of one "set NAME" command, filled by CLI11.
struct SetArgs {
  // given and values have one entry per field, sized at registration. Named options fill them
  // during parsing, while positional keeps its raw texts until RunSet parses them into the same
  // two lists.
  std::vector<bool> given;
  Values values;
  std::vector<std::string> positional;
  uint8_t selector = 0;
};

// Writes to out only when the text is valid, so a refused value leaves the earlier one in place.
bool ParseField(const FieldDef& f, const std::string& text, Value* out) {
  switch (f.kind) {
    case Kind::kIpv4: {
      auto v = ParseIpv4(text);
      if (!v) {
        // A plain number of up to 32 bits is accepted as well when the text is not a dotted
        // address.
        if (auto n = ParseUnsigned(text, 0xFFFFFFFF)) v = static_cast<uint32_t>(*n);
      }
      if (!v) return false;
      out->n = *v;
      return true;
    }
    case Kind::kHex: {
      auto v = ParseHex(text);
      // The limit counts bytes, not hex digits: a limit of 31 allows 62 digits.
      if (!v || v->size() > f.max) return false;
      out->bytes = *v;
      return true;
    }
    default: {
      auto v = ParseUnsigned(text, f.max);
      if (!v) return false;
      out->n = *v;
      return true;
    }
  }
}

// The wording completes "... is not", both for named options and for positional values. A number
// field held in one byte gives "a number from 0 to 255".
std::string Expect(const FieldDef& f) {
  switch (f.kind) {
    case Kind::kIpv4:
      return "an IPv4 address a.b.c.d";
    case Kind::kHex:
      return "hex bytes, at most " + std::to_string(f.max);
    default:
      return "a number from 0 to " + std::to_string(f.max);
  }
}

// Serves both the named get commands and the bare get, which calls it once per setting. On a
// failed read nothing is printed but the error.
int RunGet(Session& s, const SettingDef& def, uint8_t selector) {
  Values v(def.fields.size());
  int32_t r = def.get(s, selector, v);
  if (r != UHF_RFID_OK) return ReadFailed(s, def, r);
  // PrintSetting takes a pointer so that null can mean no selector; this copy gives it an int to
  // point to.
  const int sel = selector;
  PrintSetting(s, def, def.selectorHelp ? &sel : nullptr, v, true);
  return kExitOk;
}

// Merges named and positional values, reads the setting if a readable field is still missing,
// writes the whole record and prints what came back. The usage checks all come before the first
// call to the reader, so a mistyped command changes nothing.
int RunSet(Session& s, const SettingDef& def, SetArgs& args) {
  const size_t n = def.fields.size();
  // Checked before the loop, which uses the position as an index into fields, given and values.
  if (args.positional.size() > n) {
    return s.out.Error(
        std::string("set ") + def.name + " takes at most " + std::to_string(n) + " values",
        kExitUsage);
  }
  for (size_t i = 0; i < args.positional.size(); ++i) {
    // The named options were parsed earlier, so "set power 5 --power1 7" arrives here with power1
    // already marked and is refused rather than letting one value win.
    if (args.given[i]) {
      return s.out.Error(std::string(def.fields[i].key) + " given twice", kExitUsage);
    }
    if (!ParseField(def.fields[i], args.positional[i], &args.values[i])) {
      return s.out.Error(std::string(def.fields[i].key) + ": '" + args.positional[i] + "' is not " +
                             Expect(def.fields[i]),
                         kExitUsage);
    }
    // From here on a positional value counts the same as a named one.
    args.given[i] = true;
  }
  // Fields that can't be read don't count towards allReadable, since reading would not supply
  // them. "set sleep 100" therefore writes at once, with extra as 0, while "set sleep --extra 1"
  // has to read the time first.
  bool any = false, allReadable = true;
  for (size_t i = 0; i < n; ++i) {
    any = any || args.given[i];
    if (def.fields[i].readable && !args.given[i]) allReadable = false;
  }
  if (!any) {
    return s.out.Error(std::string("set ") + def.name + ": give at least one value (see --help)",
                       kExitUsage);
  }
  // Starts as zeros and empty byte lists; an unreadable field that is not given is written with
  // that default, not with the reader's current value.
  Values v(n);
  if (!allReadable) {
    // Reads with the same selector that the write below uses; otherwise the missing fields would
    // be filled from another configuration.
    int32_t r = def.get(s, args.selector, v);
    if (r != UHF_RFID_OK) {
      // Lists the readable fields only, because giving those is enough to skip the read. For power
      // the hint names "power1, power2".
      std::string every;
      for (const FieldDef& f : def.fields) {
        if (f.readable) every += std::string(every.empty() ? "" : ", ") + f.key;
      }
      return ReadFailed(s, def, r,
                        " (read first for the fields not given; give all of " + every +
                            " to write without reading)");
    }
  }
  // The given values go over the ones read. With power at 10 and 20, "set power --power2 25" turns
  // v into 10 and 25, and both are written.
  for (size_t i = 0; i < n; ++i) {
    if (args.given[i]) v[i] = args.values[i];
  }
  // v goes in as the values to write and comes back as the values to show.
  int32_t r = def.set(s, args.selector, v);
  if (r != UHF_RFID_OK) return s.out.Fail(def.setOp, r);
  const int sel = args.selector;
  PrintSetting(s, def, def.selectorHelp ? &sel : nullptr, v, false);
  return kExitOk;
}

}  // namespace

void RegisterSettingsCommands(Tool& tool) {
  // The table lives as long as the process: the commands' callbacks point
  // into it.
  static const std::vector<SettingDef> settings = Settings();
  // Sized once here and never resized: options and callbacks keep references and pointers to
  // single elements, which growing the vector would invalidate.
  static std::vector<SetArgs> setArgs(settings.size());
  static std::vector<uint8_t> getSelectors(settings.size(), 0);

  CLI::App* get =
      tool.app.add_subcommand("get", "read reader settings: all of them, or the one named");
  CLI::App* set = tool.app.add_subcommand(
      "set", "write a reader setting; fields not given keep the reader's current value");
  // "set" alone is an error, while "get" has no such rule because it has an action of its own,
  // bound at the end.
  set->require_subcommand(1);

  for (size_t k = 0; k < settings.size(); ++k) {
    const SettingDef& def = settings[k];
    CLI::App* g = get->add_subcommand(def.name, std::string("read the ") + def.help);
    if (def.selectorHelp) AddNumber(g, "--selector", &getSelectors[k], def.selectorHelp);
    // def refers into the static table, so capturing it by reference is fine after this function
    // returns; k is a loop variable and has to be copied.
    tool.Bind(g, [&def, k](Session& s) { return RunGet(s, def, getSelectors[k]); });

    SetArgs& a = setArgs[k];
    // Must match the number of fields before any option is parsed, since the callbacks below and
    // RunSet index these lists without checking.
    a.given.assign(def.fields.size(), false);
    a.values.resize(def.fields.size());
    CLI::App* w = set->add_subcommand(def.name, std::string("write the ") + def.help);
    if (def.selectorHelp) AddNumber(w, "--selector", &a.selector, def.selectorHelp);
    std::string order;
    for (size_t i = 0; i < def.fields.size(); ++i) {
      const FieldDef& f = def.fields[i];
      order += (i ? " " : "") + std::string(f.key);
      w->add_option_function<std::string>(
           std::string("--") + f.key,
           [&a, &f, i](const std::string& text) {
             // Checked while the command line is parsed, so a bad value stops the command before
             // RunSet starts. The references captured here point into the static tables, and i is
             // copied.
             if (!ParseField(f, text, &a.values[i])) {
               throw CLI::ValidationError(std::string("--") + f.key,
                                          "'" + text + "' is not " + Expect(f));
             }
             a.given[i] = true;
           },
           f.help)
          ->type_name(f.kind == Kind::kIpv4  ? "A.B.C.D"
                      : f.kind == Kind::kHex ? "HEX"
                                             : "N");
    }
    // Kept as plain strings, because the kind and limit of each value depend on its position;
    // RunSet parses them once all are known. The help shows the order, such as "power1 power2".
    w->add_option("values", a.positional, "the values in order: " + order)->type_name("VALUE");
    tool.Bind(w, [&def, &a](Session& s) { return RunSet(s, def, a); });
  }

  // "get" alone reads every setting that has no selector, and selector 0 of
  // those that have one.
  tool.Bind(get, [](Session& s) {
    // A setting that fails does not stop the rest, but the exit status is then a failure even if
    // later ones succeed. Whatever code RunGet returned, the result is kExitFailure.
    int status = kExitOk;
    for (const SettingDef& def : settings) {
      if (RunGet(s, def, 0) != kExitOk) status = kExitFailure;
      // A blank line after each setting separates the text blocks; JSON output gets none.
      if (!s.out.json()) s.out.TextLine("");
    }
    return status;
  });
}

}  // namespace uhfctl
