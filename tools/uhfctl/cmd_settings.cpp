// get and set: the reader's settings, one table entry per setting.  A set
// that names only some fields reads the setting first and writes it back
// with those fields changed.
#include <cstring>

#include "tool.h"

namespace uhfctl {

namespace {

enum class Kind { kNumber, kIpv4, kHex };

struct FieldDef {
  const char* key;
  const char* help;
  Kind kind = Kind::kNumber;
  uint64_t max = 255;    // numbers: largest value; hex: most bytes
  bool readable = true;  // false: written but never read back
};

struct Value {
  uint64_t n = 0;
  std::vector<uint8_t> bytes;
};
using Values = std::vector<Value>;

struct SettingDef {
  const char* name;
  const char* help;
  const char* getOp;
  const char* setOp;
  std::vector<FieldDef> fields;
  // Settings kept per selector byte (query and select/sort configuration,
  // ISO RF parameters) take --selector.
  const char* selectorHelp = nullptr;
  std::function<int32_t(DeviceHandle, uint8_t, Values&)> get;
  std::function<int32_t(DeviceHandle, uint8_t, Values&)> set;  // may update the values
};

FieldDef U8(const char* key, const char* help) { return {key, help, Kind::kNumber, 0xFF}; }
FieldDef U16(const char* key, const char* help) { return {key, help, Kind::kNumber, 0xFFFF}; }
FieldDef U32(const char* key, const char* help) { return {key, help, Kind::kNumber, 0xFFFFFFFF}; }
FieldDef Ip(const char* key, const char* help) { return {key, help, Kind::kIpv4, 0xFFFFFFFF}; }

template <typename T>
T N(const Value& v) {
  return static_cast<T>(v.n);
}

std::vector<SettingDef> Settings() {
  std::vector<SettingDef> s;
  s.push_back({"power",
               "RF power: two bytes",
               "GetRFPower",
               "SetRFPower",
               {U8("power1", "first power byte"), U8("power2", "second power byte")},
               nullptr,
               [](DeviceHandle h, uint8_t, Values& v) {
                 uint8_t a = 0, b = 0;
                 int32_t r = UHF_RFID_GRL_GetRFPower(h, &a, &b);
                 v[0].n = a;
                 v[1].n = b;
                 return r;
               },
               [](DeviceHandle h, uint8_t, Values& v) {
                 return UHF_RFID_GRL_SetRFPower(h, N<uint8_t>(v[0]), N<uint8_t>(v[1]));
               }});
  s.push_back({"freq",
               "frequency configuration: a byte, three 16-bit words, a byte",
               "GetFreq",
               "SetFreq",
               {U8("byte1", "first byte"), U16("word1", "first word"), U16("word2", "second word"),
                U16("word3", "third word"), U8("byte2", "last byte")},
               nullptr,
               [](DeviceHandle h, uint8_t, Values& v) {
                 UHF_RFID_FreqCfg f{};
                 int32_t r = UHF_RFID_GRL_GetFreq(h, &f);
                 v[0].n = f.freqByte1;
                 v[1].n = f.freqWord1;
                 v[2].n = f.freqWord2;
                 v[3].n = f.freqWord3;
                 v[4].n = f.freqByte2;
                 return r;
               },
               [](DeviceHandle h, uint8_t, Values& v) {
                 UHF_RFID_FreqCfg f{};
                 f.freqByte1 = N<uint8_t>(v[0]);
                 f.freqWord1 = N<uint16_t>(v[1]);
                 f.freqWord2 = N<uint16_t>(v[2]);
                 f.freqWord3 = N<uint16_t>(v[3]);
                 f.freqByte2 = N<uint8_t>(v[4]);
                 return UHF_RFID_GRL_SetFreq(h, &f);
               }});
  s.push_back({"antenna",
               "antenna byte (a set shows the value the reader returns)",
               "GetAntenna",
               "SetAntenna",
               {U8("antenna", "antenna byte")},
               nullptr,
               [](DeviceHandle h, uint8_t, Values& v) {
                 uint8_t a = 0;
                 int32_t r = UHF_RFID_GRL_GetAntenna(h, &a);
                 v[0].n = a;
                 return r;
               },
               [](DeviceHandle h, uint8_t, Values& v) {
                 uint8_t a = N<uint8_t>(v[0]);
                 int32_t r = UHF_RFID_GRL_SetAntenna(h, &a);
                 v[0].n = a;
                 return r;
               }});
  s.push_back({"modu",
               "modu byte",
               "GetModu",
               "SetModu",
               {U8("modu", "modu byte")},
               nullptr,
               [](DeviceHandle h, uint8_t, Values& v) {
                 uint8_t m = 0;
                 int32_t r = UHF_RFID_GRL_GetModu(h, &m);
                 v[0].n = m;
                 return r;
               },
               [](DeviceHandle h, uint8_t, Values& v) {
                 return UHF_RFID_GRL_SetModu(h, N<uint8_t>(v[0]));
               }});
  s.push_back({"duty",
               "duty settings: a byte and a 32-bit value",
               "GetDuty",
               "SetDuty",
               {U8("duty1", "duty byte"), U32("duty2", "32-bit duty value")},
               nullptr,
               [](DeviceHandle h, uint8_t, Values& v) {
                 uint8_t a = 0;
                 uint32_t b = 0;
                 int32_t r = UHF_RFID_GRL_GetDuty(h, &a, &b);
                 v[0].n = a;
                 v[1].n = b;
                 return r;
               },
               [](DeviceHandle h, uint8_t, Values& v) {
                 return UHF_RFID_GRL_SetDuty(h, N<uint8_t>(v[0]), N<uint32_t>(v[1]));
               }});
  s.push_back({"sleep",
               "sleep time (16 bits) and an extra byte that cannot be read back",
               "GetSleepTime",
               "SetSleepTime",
               {U16("time", "sleep time"),
                {"extra", "extra byte, written only (default 0)", Kind::kNumber, 0xFF, false}},
               nullptr,
               [](DeviceHandle h, uint8_t, Values& v) {
                 uint16_t t = 0;
                 int32_t r = UHF_RFID_GRL_GetSleepTime(h, &t);
                 v[0].n = t;
                 return r;
               },
               [](DeviceHandle h, uint8_t, Values& v) {
                 return UHF_RFID_GRL_SetSleepTime(h, N<uint16_t>(v[0]), N<uint8_t>(v[1]));
               }});
  s.push_back({"network",
               "the reader's network settings: three IPv4 values and a port",
               "GetNetworkInfo",
               "SetNetworkInfo",
               {Ip("ip1", "first IPv4 value (commonly the address)"),
                Ip("ip2", "second IPv4 value (commonly the netmask)"),
                Ip("ip3", "third IPv4 value (commonly the gateway)"), U16("port", "port")},
               nullptr,
               [](DeviceHandle h, uint8_t, Values& v) {
                 uint32_t a = 0, b = 0, c = 0;
                 uint16_t p = 0;
                 int32_t r = UHF_RFID_GRL_GetNetworkInfo(h, &a, &b, &c, &p);
                 v[0].n = a;
                 v[1].n = b;
                 v[2].n = c;
                 v[3].n = p;
                 return r;
               },
               [](DeviceHandle h, uint8_t, Values& v) {
                 return UHF_RFID_GRL_SetNetworkInfo(h, N<uint32_t>(v[0]), N<uint32_t>(v[1]),
                                                    N<uint32_t>(v[2]), N<uint16_t>(v[3]));
               }});
  s.push_back(
      {"query",
       "query configuration: three bytes, kept per selector",
       "QueryCfgGet",
       "QueryCfgSet",
       {U8("param1", "first byte"), U8("param2", "second byte"), U8("param3", "third byte")},
       "configuration selector byte (default 0)",
       [](DeviceHandle h, uint8_t sel, Values& v) {
         UHF_RFID_QueryCfg q{};
         int32_t r = UHF_RFID_GRL_QueryCfgGet(h, sel, &q);
         v[0].n = q.queryParam1;
         v[1].n = q.queryParam2;
         v[2].n = q.queryParam3;
         return r;
       },
       [](DeviceHandle h, uint8_t sel, Values& v) {
         UHF_RFID_QueryCfg q{N<uint8_t>(v[0]), N<uint8_t>(v[1]), N<uint8_t>(v[2])};
         return UHF_RFID_GRL_QueryCfgSet(h, sel, &q);
       }});
  s.push_back({"select-cfg",
               "select/sort configuration: four bytes, a mask pointer and a mask, kept per "
               "selector",
               "SelectOrSortGet",
               "SelectOrSortSet",
               {U8("param1", "first byte"),
                U8("param2", "second byte"),
                U8("param3", "third byte"),
                U8("param4", "fourth byte"),
                U16("mask-ptr", "mask pointer"),
                {"mask", "mask bytes (hex, at most 31; its length travels in bits)", Kind::kHex,
                 UHF_RFID_SELECT_MASK_WRITE_MAX}},
               "configuration selector byte (default 0)",
               [](DeviceHandle h, uint8_t sel, Values& v) {
                 UHF_RFID_SelectOrSortCfg c{};
                 int32_t r = UHF_RFID_GRL_SelectOrSortGet(h, sel, &c);
                 v[0].n = c.selParam1;
                 v[1].n = c.selParam2;
                 v[2].n = c.selParam3;
                 v[3].n = c.selParam4;
                 v[4].n = c.maskPtr;
                 v[5].bytes.assign(c.mask, c.mask + std::min<size_t>(c.maskByteCount, 32));
                 return r;
               },
               [](DeviceHandle h, uint8_t sel, Values& v) {
                 UHF_RFID_SelectOrSortCfg c{};
                 c.selParam1 = N<uint8_t>(v[0]);
                 c.selParam2 = N<uint8_t>(v[1]);
                 c.selParam3 = N<uint8_t>(v[2]);
                 c.selParam4 = N<uint8_t>(v[3]);
                 c.maskPtr = N<uint16_t>(v[4]);
                 c.maskByteCount = static_cast<uint8_t>(v[5].bytes.size());
                 std::memcpy(c.mask, v[5].bytes.data(), v[5].bytes.size());
                 return UHF_RFID_GRL_SelectOrSortSet(h, sel, &c);
               }});
  s.push_back({"temperature",
               "the two temperature bytes",
               "GetTemperature",
               "SetTemperature",
               {U8("temp1", "first byte"), U8("temp2", "second byte")},
               nullptr,
               [](DeviceHandle h, uint8_t, Values& v) {
                 uint8_t a = 0, b = 0;
                 int32_t r = UHF_RFID_GRL_GetTemperature(h, &a, &b);
                 v[0].n = a;
                 v[1].n = b;
                 return r;
               },
               [](DeviceHandle h, uint8_t, Values& v) {
                 return UHF_RFID_GRL_SetTemperature(h, N<uint8_t>(v[0]), N<uint8_t>(v[1]));
               }});
  s.push_back({"rfid-type",
               "RFID type byte",
               "GetRFIDType",
               "SetRFIDType",
               {U8("value", "RFID type byte")},
               nullptr,
               [](DeviceHandle h, uint8_t, Values& v) {
                 uint8_t t = 0;
                 int32_t r = UHF_RFID_GRL_GetRFIDType(h, &t);
                 v[0].n = t;
                 return r;
               },
               [](DeviceHandle h, uint8_t, Values& v) {
                 return UHF_RFID_GRL_SetRFIDType(h, N<uint8_t>(v[0]));
               }});
  return s;
}

std::string FieldText(const FieldDef& f, const Value& v) {
  switch (f.kind) {
    case Kind::kIpv4:
      return FormatIpv4(static_cast<uint32_t>(v.n));
    case Kind::kHex:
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
  std::vector<bool> given;
  Values values;
  std::vector<std::string> positional;
  uint8_t selector = 0;
};

bool ParseField(const FieldDef& f, const std::string& text, Value* out) {
  switch (f.kind) {
    case Kind::kIpv4: {
      auto v = ParseIpv4(text);
      if (!v) {
        if (auto n = ParseUnsigned(text, 0xFFFFFFFF)) v = static_cast<uint32_t>(*n);
      }
      if (!v) return false;
      out->n = *v;
      return true;
    }
    case Kind::kHex: {
      auto v = ParseHex(text);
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

int RunGet(Session& s, const SettingDef& def, uint8_t selector) {
  Values v(def.fields.size());
  int32_t r = def.get(s.h, selector, v);
  if (r != UHF_RFID_OK) return s.out.Fail(def.getOp, r);
  const int sel = selector;
  PrintSetting(s, def, def.selectorHelp ? &sel : nullptr, v, true);
  return kExitOk;
}

int RunSet(Session& s, const SettingDef& def, SetArgs& args) {
  const size_t n = def.fields.size();
  if (args.positional.size() > n) {
    return s.out.Error(
        std::string("set ") + def.name + " takes at most " + std::to_string(n) + " values",
        kExitUsage);
  }
  for (size_t i = 0; i < args.positional.size(); ++i) {
    if (args.given[i]) {
      return s.out.Error(std::string(def.fields[i].key) + " given twice", kExitUsage);
    }
    if (!ParseField(def.fields[i], args.positional[i], &args.values[i])) {
      return s.out.Error(std::string(def.fields[i].key) + ": '" + args.positional[i] + "' is not " +
                             Expect(def.fields[i]),
                         kExitUsage);
    }
    args.given[i] = true;
  }
  bool any = false, allReadable = true;
  for (size_t i = 0; i < n; ++i) {
    any = any || args.given[i];
    if (def.fields[i].readable && !args.given[i]) allReadable = false;
  }
  if (!any) {
    return s.out.Error(std::string("set ") + def.name + ": give at least one value (see --help)",
                       kExitUsage);
  }
  Values v(n);
  if (!allReadable) {
    int32_t r = def.get(s.h, args.selector, v);
    if (r != UHF_RFID_OK) return s.out.Fail(def.getOp, r);
  }
  for (size_t i = 0; i < n; ++i) {
    if (args.given[i]) v[i] = args.values[i];
  }
  int32_t r = def.set(s.h, args.selector, v);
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
  static std::vector<SetArgs> setArgs(settings.size());
  static std::vector<uint8_t> getSelectors(settings.size(), 0);

  CLI::App* get =
      tool.app.add_subcommand("get", "read reader settings: all of them, or the one named");
  CLI::App* set = tool.app.add_subcommand(
      "set", "write a reader setting; fields not given keep the reader's current value");
  set->require_subcommand(1);

  for (size_t k = 0; k < settings.size(); ++k) {
    const SettingDef& def = settings[k];
    CLI::App* g = get->add_subcommand(def.name, std::string("read the ") + def.help);
    if (def.selectorHelp) AddNumber(g, "--selector", &getSelectors[k], def.selectorHelp);
    tool.Bind(g, [&def, k](Session& s) { return RunGet(s, def, getSelectors[k]); });

    SetArgs& a = setArgs[k];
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
    w->add_option("values", a.positional, "the values in order: " + order)->type_name("VALUE");
    tool.Bind(w, [&def, &a](Session& s) { return RunSet(s, def, a); });
  }

  // "get" alone reads every setting that has no selector, and selector 0 of
  // those that have one.
  tool.Bind(get, [](Session& s) {
    int status = kExitOk;
    for (const SettingDef& def : settings) {
      if (RunGet(s, def, 0) != kExitOk) status = kExitFailure;
      if (!s.out.json()) s.out.TextLine("");
    }
    return status;
  });
}

}  // namespace uhfctl
