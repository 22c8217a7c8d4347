// select and sort: the filters that choose which tags take part in
// inventories and tag access (the ISO Select and the GB Sort), with the
// Query parameters of each air interface.  Without options they show the
// reader's current filter.
//
// The two commands have one shape: a few parameter bytes, a memory bank, a
// bit pointer and a mask, a mask-only write, and the Query of the family.
// Each is one FilterDef, and one code path runs both.
#include <cstring>
#include <optional>

#include "tool.h"

namespace uhfctl {

namespace {

// A filter as the tool handles it, whatever the family's record.
struct FilterValues {
  // AddParams indexes this by the definition's parameter count, so a get function must fill
  // exactly that many entries: four for Select, two for Sort.
  std::vector<uint8_t> params;  // in the order of FilterDef::params
  uint8_t bank = 0;
  uint16_t ptr = 0;
  // The mask holds this many bits rounded up to whole bytes: 12 bits take 2 bytes.
  uint8_t len = 0;  // bits
  std::vector<uint8_t> mask;
};

// All that differs between the two families; the functions below read it and hold no second copy
// of the logic. kSelect and kSort are initialised by position, so adding or moving a member here
// means changing both in step.
struct FilterDef {
  const char* name;  // command and JSON type
  const char* help;
  bool gb;
  struct Param {
    const char* key;  // JSON key and option name
    const char* help;
    // Enforced while the command line is parsed; the smallest value is 0.
    uint8_t max;
    uint8_t byDefault;  // when a set does not give it
  };
  std::vector<Param> params;
  // Help text only. RunFilter falls back to bank 1 for both families, so editing this string does
  // not change the bank that is sent.
  const char* bankDefault;  // in the --bank help
  // The value RunFilter really sends when --ptr is missing; ptrHelp has to be kept in step with it
  // by hand.
  uint16_t ptrDefault;
  const char* ptrHelp;
  bool bankByName;  // shown as "epc" (ISO) or as the number (GB)
  // RunFilter clears params[0] for --off, so a definition that sets this must list its on/off
  // parameter first.
  bool hasOff;      // --off: parameter 0 to 0 and no mask
  // The three operation names serve only to say in an error message which call failed.
  const char* getOp;
  const char* setOp;
  const char* maskOp;
  // The read's frame is also another export's (-241 when answered in that
  // form): what to tell the user.
  const char* sharedFrame;
  // The reader operations; each throws uhf::Error as the reader does.
  void (*get)(uhf::Reader&, FilterValues*);
  // Replaces the whole filter, so the values must be complete; setMask below sends just pointer,
  // length and mask.
  void (*set)(uhf::Reader&, const FilterValues&);
  void (*setMask)(uhf::Reader&, uint16_t ptr, uint8_t bits, const std::vector<uint8_t>& mask);
};

// The order of the list must match kSelect's parameters and the indexes in SetSelect, as nothing
// but the position links them.
void GetSelect(uhf::Reader& reader, FilterValues* v) {
  const uhf::IsoSelectParams p = reader.IsoGetSelect();
  v->params = {p.selectOption, p.truncate, p.target, p.action};
  v->bank = p.memBank;
  v->ptr = p.maskPtr;
  v->len = p.maskLen;
  // Rounds the bits up to bytes: 0 bits give an empty mask, 12 bits 2 bytes, and the largest
  // length, 255, gives 32.
  v->mask.assign(p.mask, p.mask + (p.maskLen + 7u) / 8u);
}

void SetSelect(uhf::Reader& reader, const FilterValues& v) {
  // Zeroed first, so the mask bytes beyond those copied below go out as 0.
  UHF_RFID_IsoSelectPrm p{};
  p.selectOption = v.params[0];
  p.truncate = v.params[1];
  p.target = v.params[2];
  p.action = v.params[3];
  p.memBank = v.bank;
  p.maskPtr = v.ptr;
  p.maskLen = v.len;
  // The empty case is skipped because data() of an empty vector may be null, which memcpy must not
  // be given even for a length of 0.
  if (!v.mask.empty()) std::memcpy(p.mask, v.mask.data(), std::min(v.mask.size(), sizeof p.mask));
  reader.IsoSetSelect(p);
}

// The same contract as GetSelect, with target and rule in kSort's order.
void GetSort(uhf::Reader& reader, FilterValues* v) {
  const uhf::GbSortParams p = reader.GbGetSort();
  v->params = {p.target, p.rule};
  v->bank = p.memBank;
  v->ptr = p.maskPtr;
  v->len = p.maskLen;
  v->mask.assign(p.mask, p.mask + std::min<size_t>((p.maskLen + 7u) / 8u, sizeof p.mask));
}

void SetSort(uhf::Reader& reader, const FilterValues& v) {
  UHF_RFID_GbSortPrm p{};
  p.target = v.params[0];
  p.rule = v.params[1];
  p.memBank = v.bank;
  p.maskPtr = v.ptr;
  p.maskLen = v.len;
  if (!v.mask.empty()) std::memcpy(p.mask, v.mask.data(), std::min(v.mask.size(), sizeof p.mask));
  reader.GbSetSort(p);
}

// The default pointer of 32 skips the two 16-bit words, CRC and PC, that stand before the UII in
// the EPC bank. The first parameter is the on/off option, as --off requires.
const FilterDef kSelect{
    "select",
    "show or set the ISO 18000-63 Select (which tags take part) and Query parameters",
    false,
    {{"option", "the reader's Select option byte (default 1: on)", 255, 1},
     {"truncate", "Truncate flag (default 0)", 1, 0},
     {"target", "Select target, 0-7 (default 4: the SL flag)", 7, 4},
     {"action", "Select action, 0-7 (default 0: matching tags set, others clear)", 7, 0}},
    "epc",
    32,
    "32, the first UII bit",
    true,
    true,
    "GetSelectPRM",
    "SetSelectPRM",
    "SetSelectMask",
    "its frame is also the RF power read, and the reader answered in that form",
    GetSelect,
    SetSelect,
    [](uhf::Reader& reader, uint16_t ptr, uint8_t bits, const std::vector<uint8_t>& mask) {
      reader.IsoSetSelectMask(ptr, bits, uhf::ByteView{mask.data(), mask.size()});
    },
};

// Has no --off, since its first parameter is a target and not a switch, and no shared-frame note,
// so a failed read is reported by its operation name alone.
const FilterDef kSort{
    "sort",
    "show or set the GB Sort (which tags take part) and GB Query parameters",
    true,
    {{"target", "Sort target, 0-4 (default 0)", 4, 0},
     {"rule", "Sort rule, 0-3 (default 0: matching tags take part)", 3, 0}},
    "1, the coding bank",
    0,
    "0",
    false,
    false,
    "GetSortPRM",
    "SetSortPRM",
    "SetSortMask",
    nullptr,
    GetSort,
    SetSort,
    [](uhf::Reader& reader, uint16_t ptr, uint8_t bits, const std::vector<uint8_t>& mask) {
      reader.GbSetSortMask(ptr, bits, uhf::ByteView{mask.data(), mask.size()});
    },
};

struct QueryArgs {
  // Optional, so that a given 0 differs from an option left out; SetQuery keeps the reader's value
  // for the latter.
  std::optional<uint8_t> sel, session, target;
  bool Any() const { return sel || session || target; }
};

// The options of one filter command, filled by CLI11.
struct FilterArgs {
  std::vector<std::optional<uint8_t>> params;
  std::optional<uint8_t> bank;
  std::optional<uint16_t> ptr;
  // An empty mask that was given still has a value, so it counts as a filter setting and is sent.
  std::optional<std::vector<uint8_t>> mask;
  std::optional<uint8_t> len;
  bool maskOnly = false;
  bool off = false;
  QueryArgs q;
  // maskOnly is not counted: it chooses how values are sent and carries none. Given alone, it
  // leaves RunFilter showing the current filter.
  bool AnyFilter() const {
    bool any = off || bank || ptr || mask || len;
    for (const auto& p : params) any = any || p.has_value();
    return any;
  }
};

// Adds a number option that leaves the optional empty unless it is given. The max must fit in T,
// because the parsed value is cast down to it after the range check. The callback runs during
// parsing, so value must still be alive then.
template <typename T>
void AddOptional(CLI::App* cmd, const std::string& name, std::optional<T>* value,
                 const std::string& help, uint64_t max) {
  cmd->add_option_function<std::string>(
         name,
         [value, name, max](const std::string& text) {
           auto v = ParseUnsigned(text, max);
           if (!v) {
             throw CLI::ValidationError(
                 name, "'" + text + "' is not a number from 0 to " + std::to_string(max));
           }
           *value = static_cast<T>(*v);
         },
         help)
      ->type_name("N");
}

void AddFilterOptions(CLI::App* cmd, const FilterDef& def, FilterArgs* a) {
  // Must come before the loop, which hands out the addresses of the elements. Resizing the vector
  // later could move them and leave the options writing to freed memory.
  a->params.resize(def.params.size());
  for (size_t i = 0; i < def.params.size(); ++i) {
    const FilterDef::Param& p = def.params[i];
    AddOptional(cmd, std::string("--") + p.key, &a->params[i], p.help, p.max);
  }
  if (def.hasOff) cmd->add_flag("--off", a->off, "switch the filter off (option 0, no mask)");
  cmd->add_option_function<std::string>(
         "--bank",
         [a](const std::string& text) {
           auto v = ParseBank(text);
           if (!v) throw CLI::ValidationError("--bank", "'" + text + "' is not a memory bank");
           a->bank = *v;
         },
         std::string("memory bank the mask is compared with (default ") + def.bankDefault + ")")
      ->type_name("BANK");
  AddOptional(cmd, "--ptr", &a->ptr,
              std::string("bit address where the comparison starts (default ") + def.ptrHelp + ")",
              0xFFFF);
  cmd->add_option_function<std::string>(
         "--mask",
         [a](const std::string& text) {
           auto v = ParseHex(text);
           // 32 bytes is what the largest length, 255 bits, needs. MaskBits decides whether such a
           // mask may be used without --len.
           if (!v || v->size() > 32) {
             throw CLI::ValidationError("--mask", "'" + text + "' is not up to 32 hex bytes");
           }
           a->mask = *v;
         },
         "mask bytes (hex); empty to match every tag")
      ->type_name("HEX");
  AddOptional(cmd, "--len", &a->len, "mask length in bits (default: 8 per mask byte)", 255);
  cmd->add_flag("--mask-only", a->maskOnly,
                "send only the pointer, length and mask (the reader keeps the other fields)");
  // These belong to the Query and are sent by a call of their own, so they can be given with or
  // without filter options.
  AddOptional(cmd, "--sel", &a->q.sel, "Query Sel, 0-3 (3: only tags with SL set)", 3);
  AddOptional(cmd, "--session", &a->q.session, "Query session, 0-3", 3);
  AddOptional(cmd, "--query-target", &a->q.target, "Query target, 0 (A) or 1 (B)", 1);
}

// The mask's length in bits and bytes, checked against each other.
bool MaskBits(Session& s, const FilterArgs& a, uint8_t* bits, std::vector<uint8_t>* bytes) {
  *bytes = a.mask.value_or(std::vector<uint8_t>{});
  // The byte count must fit exactly: --len 12 wants 2 bytes and refuses 1 or 3. With --len above 0
  // and no --mask this fails too, because a missing mask counts as 0 bytes.
  if (a.len) {
    *bits = *a.len;
    if ((*bits + 7u) / 8u != bytes->size()) {
      s.out.Error("--len " + std::to_string(*bits) + " wants " + std::to_string((*bits + 7) / 8) +
                      " mask bytes, --mask has " + std::to_string(bytes->size()),
                  kExitUsage);
      return false;
    }
  } else {
    // Without --len the length is 8 bits per byte and has to fit in 8 bits: 31 bytes give 248, but
    // 32 would give 256, which wraps to 0 and would turn the mask into one of no length.
    if (bytes->size() > 31) {
      s.out.Error("a mask of 32 bytes needs --len (at most 255 bits)", kExitUsage);
      return false;
    }
    *bits = static_cast<uint8_t>(bytes->size() * 8);
  }
  return true;
}

void AddParams(Record& rec, const FilterDef& def, const FilterValues& v) {
  for (size_t i = 0; i < def.params.size(); ++i) {
    rec.Add(def.params[i].key, def.params[i].key, v.params[i]);
  }
  if (def.bankByName) {
    rec.Add("bank", "bank", BankName(v.bank));
  } else {
    rec.Add("bank", "bank", v.bank);
  }
}

// Takes the three values singly because a mask-only write has no full FilterValues to show. An
// empty mask is shown as "-".
void AddMask(Record& rec, uint16_t ptr, uint8_t len, const std::vector<uint8_t>& mask) {
  rec.Add("ptr", "pointer (bits)", ptr)
      .Add("len", "length (bits)", len)
      .Add("mask", "mask", Hex(mask), mask.empty() ? "-" : "");
}

// The key is "queryTarget" because the filter's own "target" can be in the same record.
void AddQueryFields(Record& rec, const UHF_RFID_QueryPrm& q) {
  rec.Add("sel", "query sel", q.sel)
      .Add("session", "query session", q.session)
      .Add("queryTarget", "query target", q.target);
}

// When the read fails, the assignment is never reached and the caller's record keeps what it held.
int32_t GetQuery(bool gb, Session& s, UHF_RFID_QueryPrm* q) {
  return s.Call([&](uhf::Reader& rd) { *q = gb ? rd.GbGetQuery() : rd.IsoGetQuery(); });
}

int ShowQuery(Session& s, const FilterDef& def, Record* rec) {
  UHF_RFID_QueryPrm q{};
  const int32_t r = GetQuery(def.gb, s, &q);
  if (r != UHF_RFID_OK) {
    // Only the ISO read shares its frame with another one, so the longer explanation is limited to
    // that family and that result code.
    return s.out.Fail(!def.gb && r == UHF_RFID_ERR_RESPONSE
                          ? "GetQueryPRM (its frame is also the frequency read, and the reader "
                            "answered in that form)"
                          : "GetQueryPRM",
                      r);
  }
  AddQueryFields(*rec, q);
  return kExitOk;
}

// Applies the Query options, keeping the fields not given.
int SetQuery(Session& s, const FilterDef& def, const QueryArgs& a, Record* rec) {
  UHF_RFID_QueryPrm q{};
  int32_t r = GetQuery(def.gb, s, &q);
  // With all three options given, nothing of the old Query is needed, so a failed read does not
  // matter and the zeroed record is filled completely. With --session 2 alone, sel and target must
  // come from the reader, and a failed read ends the command before anything is written.
  const bool complete = a.sel && a.session && a.target;
  if (r != UHF_RFID_OK && !complete) {
    return s.out.Fail(std::string(def.gb ? "GB" : "ISO") +
                          " GetQueryPRM (give --sel, --session and "
                          "--query-target together to set them without reading)",
                      r);
  }
  if (a.sel) q.sel = *a.sel;
  if (a.session) q.session = *a.session;
  if (a.target) q.target = *a.target;
  r = s.Call([&](uhf::Reader& rd) {
    if (def.gb) {
      rd.GbSetQuery(q);
    } else {
      rd.IsoSetQuery(q);
    }
  });
  if (r != UHF_RFID_OK) return s.out.Fail("SetQueryPRM", r);
  // Shows the values that were sent; they are not read back.
  AddQueryFields(*rec, q);
  return kExitOk;
}

// The filter and the Query are read separately, and a failure of one does not stop the other. What
// could be read is still printed, while the exit status reports the failure.
int Show(Session& s, const FilterDef& def) {
  Record rec;
  int status = kExitOk;
  FilterValues v;
  const int32_t r = s.Call([&](uhf::Reader& rd) { def.get(rd, &v); });
  if (r == UHF_RFID_OK) {
    AddParams(rec, def, v);
    AddMask(rec, v.ptr, v.len, v.mask);
  } else {
    status = s.out.Fail(r == UHF_RFID_ERR_RESPONSE && def.sharedFrame
                            ? std::string(def.getOp) + " (" + def.sharedFrame + ")"
                            : std::string(def.getOp),
                        r);
  }
  if (ShowQuery(s, def, &rec) != kExitOk) status = kExitFailure;
  if (!rec.Empty()) s.out.Print(rec, def.name);
  return status;
}

// Without options this only reads. Otherwise the filter is written first and the Query after it,
// and a failed filter write returns before the Query is touched. For example, "select --mask E280"
// sends params 1, 0, 4, 0, bank 1, pointer 32 and a length of 16 bits.
int RunFilter(Session& s, const FilterDef& def, const FilterArgs& a) {
  if (!a.AnyFilter() && !a.q.Any()) return Show(s, def);
  Record rec;
  int status = kExitOk;
  if (a.AnyFilter()) {
    uint8_t bits = 0;
    std::vector<uint8_t> mask;
    // Checked before the first call to the reader, so a mismatch changes nothing there.
    if (!MaskBits(s, a, &bits, &mask)) return kExitUsage;
    // Applied after the check, so --off does not excuse a --len and --mask that disagree; a
    // matching pair is dropped here.
    if (a.off) {
      bits = 0;
      mask.clear();
    }
    const uint16_t ptr = a.ptr.value_or(def.ptrDefault);
    // The parameters and the bank are neither sent nor printed on this path, as the reader keeps
    // its own.
    if (a.maskOnly) {
      const int32_t r = s.Call([&](uhf::Reader& rd) { def.setMask(rd, ptr, bits, mask); });
      if (r != UHF_RFID_OK) return s.out.Fail(def.maskOp, r);
    } else {
      FilterValues v;
      for (size_t i = 0; i < def.params.size(); ++i) {
        // A parameter not given is set to its default, not left at the reader's present value.
        // Setting only --action thus also resets the others.
        v.params.push_back(a.params[i].value_or(def.params[i].byDefault));
      }
      if (a.off) v.params[0] = 0;
      v.bank = a.bank.value_or(1);
      v.ptr = ptr;
      v.len = bits;
      v.mask = mask;
      const int32_t r = s.Call([&](uhf::Reader& rd) { def.set(rd, v); });
      if (r != UHF_RFID_OK) return s.out.Fail(def.setOp, r);
      AddParams(rec, def, v);
    }
    AddMask(rec, ptr, bits, mask);
  }
  // Reached only once any filter write has succeeded. If the Query fails, the filter that is now
  // in force is still printed below.
  if (a.q.Any() && SetQuery(s, def, a.q, &rec) != kExitOk) status = kExitFailure;
  if (!rec.Empty()) s.out.Print(rec, def.name);
  return status;
}

// The callback keeps a reference to def and the pointer args and runs after this returns, so both
// must have static lifetime; a temporary definition would dangle.
void Register(Tool& tool, const FilterDef& def, FilterArgs* args) {
  CLI::App* cmd = tool.app.add_subcommand(def.name, def.help);
  AddFilterOptions(cmd, def, args);
  tool.Bind(cmd, [&def, args](Session& s) { return RunFilter(s, def, *args); });
}

}  // namespace

void RegisterFilterCommands(Tool& tool) {
  // One set for each command, kept for the life of the program because the options write into it
  // and the bound callbacks read it.
  static FilterArgs select, sort;
  Register(tool, kSelect, &select);
  Register(tool, kSort, &sort);
}

}  // namespace uhfctl
