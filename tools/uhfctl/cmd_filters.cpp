// select and sort: the filters that choose which tags take part in
// inventories and tag access (the ISO Select and the GB Sort), with the
// Query parameters of each air interface.  Without options they show the
// reader's current filter.
#include <cstring>
#include <optional>

#include "tool.h"

namespace uhfctl {

namespace {

struct MaskArgs {
  std::optional<uint8_t> bank;
  std::optional<uint16_t> ptr;
  std::optional<std::vector<uint8_t>> mask;
  std::optional<uint8_t> len;
  bool maskOnly = false;
};

struct QueryArgs {
  std::optional<uint8_t> sel, session, target;
  bool Any() const { return sel || session || target; }
};

struct SelectArgs {
  MaskArgs m;
  QueryArgs q;
  std::optional<uint8_t> option, truncate, target, action;
  bool off = false;
  bool Any() const {
    return off || option || truncate || target || action || m.bank || m.ptr || m.mask || m.len;
  }
};

struct SortArgs {
  MaskArgs m;
  QueryArgs q;
  std::optional<uint8_t> target, rule;
  bool Any() const { return target || rule || m.bank || m.ptr || m.mask || m.len; }
};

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

void AddMaskOptions(CLI::App* cmd, MaskArgs* m, const std::string& bankDefault,
                    const std::string& ptrDefault) {
  cmd->add_option_function<std::string>(
         "--bank",
         [m](const std::string& text) {
           auto v = ParseBank(text);
           if (!v) throw CLI::ValidationError("--bank", "'" + text + "' is not a memory bank");
           m->bank = *v;
         },
         "memory bank the mask is compared with (default " + bankDefault + ")")
      ->type_name("BANK");
  AddOptional(cmd, "--ptr", &m->ptr,
              "bit address where the comparison starts (default " + ptrDefault + ")", 0xFFFF);
  cmd->add_option_function<std::string>(
         "--mask",
         [m](const std::string& text) {
           auto v = ParseHex(text);
           if (!v || v->size() > 32) {
             throw CLI::ValidationError("--mask", "'" + text + "' is not up to 32 hex bytes");
           }
           m->mask = *v;
         },
         "mask bytes (hex); empty to match every tag")
      ->type_name("HEX");
  AddOptional(cmd, "--len", &m->len, "mask length in bits (default: 8 per mask byte)", 255);
  cmd->add_flag("--mask-only", m->maskOnly,
                "send only the pointer, length and mask (the reader keeps the other fields)");
}

void AddQueryOptions(CLI::App* cmd, QueryArgs* q) {
  AddOptional(cmd, "--sel", &q->sel, "Query Sel, 0-3 (3: only tags with SL set)", 3);
  AddOptional(cmd, "--session", &q->session, "Query session, 0-3", 3);
  AddOptional(cmd, "--query-target", &q->target, "Query target, 0 (A) or 1 (B)", 1);
}

// The mask's length in bits and bytes, checked against each other.
bool MaskBits(Session& s, const MaskArgs& m, uint8_t* bits, std::vector<uint8_t>* bytes) {
  *bytes = m.mask.value_or(std::vector<uint8_t>{});
  if (m.len) {
    *bits = *m.len;
    if ((*bits + 7u) / 8u != bytes->size()) {
      s.out.Error("--len " + std::to_string(*bits) + " wants " + std::to_string((*bits + 7) / 8) +
                      " mask bytes, --mask has " + std::to_string(bytes->size()),
                  kExitUsage);
      return false;
    }
  } else {
    if (bytes->size() > 31) {
      s.out.Error("a mask of 32 bytes needs --len (at most 255 bits)", kExitUsage);
      return false;
    }
    *bits = static_cast<uint8_t>(bytes->size() * 8);
  }
  return true;
}

void AddQueryFields(Record& rec, const UHF_RFID_QueryPrm& q) {
  rec.Add("sel", "query sel", q.sel)
      .Add("session", "query session", q.session)
      .Add("queryTarget", "query target", q.target);
}

// Applies the Query options, keeping the fields not given.
int SetQuery(Session& s, const QueryArgs& a, bool gb, Record* rec) {
  UHF_RFID_QueryPrm q{};
  int32_t r = gb ? UHF_RFID_GB_GetQueryPRM(s.h, &q) : UHF_RFID_ISO_GetQueryPRM(s.h, &q);
  const bool complete = a.sel && a.session && a.target;
  if (r != UHF_RFID_OK && !complete) {
    s.out.Fail(std::string(gb ? "GB" : "ISO") +
                   " GetQueryPRM (give --sel, --session and "
                   "--query-target together to set them without reading)",
               r);
    return kExitFailure;
  }
  if (a.sel) q.sel = *a.sel;
  if (a.session) q.session = *a.session;
  if (a.target) q.target = *a.target;
  r = gb ? UHF_RFID_GB_SetQueryPRM(s.h, &q) : UHF_RFID_ISO_SetQueryPRM(s.h, &q);
  if (r != UHF_RFID_OK) return s.out.Fail("SetQueryPRM", r);
  AddQueryFields(*rec, q);
  return kExitOk;
}

int ShowQuery(Session& s, bool gb, Record* rec) {
  UHF_RFID_QueryPrm q{};
  int32_t r = gb ? UHF_RFID_GB_GetQueryPRM(s.h, &q) : UHF_RFID_ISO_GetQueryPRM(s.h, &q);
  if (r != UHF_RFID_OK) {
    return s.out.Fail(!gb && r == UHF_RFID_ERR_RESPONSE
                          ? "GetQueryPRM (its frame is also the frequency read, and the reader "
                            "answered in that form)"
                          : "GetQueryPRM",
                      r);
  }
  AddQueryFields(*rec, q);
  return kExitOk;
}

int RunSelect(Session& s, const SelectArgs& a) {
  Record rec;
  int status = kExitOk;
  if (!a.Any() && !a.q.Any()) {
    UHF_RFID_IsoSelectPrm p{};
    int32_t r = UHF_RFID_ISO_GetSelectPRM(s.h, &p);
    if (r == UHF_RFID_OK) {
      const size_t n = (p.maskLen + 7u) / 8u;
      rec.Add("option", "option", p.selectOption)
          .Add("truncate", "truncate", p.truncate)
          .Add("target", "target", p.target)
          .Add("action", "action", p.action)
          .Add("bank", "bank", BankName(p.memBank))
          .Add("ptr", "pointer (bits)", p.maskPtr)
          .Add("len", "length (bits)", p.maskLen)
          .Add("mask", "mask", Hex(p.mask, n), n ? "" : "-");
    } else {
      status = s.out.Fail(r == UHF_RFID_ERR_RESPONSE
                              ? "GetSelectPRM (its frame is also the RF power read, and the "
                                "reader answered in that form)"
                              : "GetSelectPRM",
                          r);
    }
    if (ShowQuery(s, false, &rec) != kExitOk) status = kExitFailure;
    if (!rec.Empty()) s.out.Print(rec, "select");
    return status;
  }

  if (a.Any()) {
    uint8_t bits = 0;
    std::vector<uint8_t> mask;
    if (!MaskBits(s, a.m, &bits, &mask)) return kExitUsage;
    int32_t r;
    if (a.m.maskOnly) {
      r = UHF_RFID_ISO_SetSelectMask(s.h, a.m.ptr.value_or(32), bits, mask.data());
      if (r != UHF_RFID_OK) return s.out.Fail("SetSelectMask", r);
    } else {
      UHF_RFID_IsoSelectPrm p{};
      p.selectOption = a.off ? 0 : a.option.value_or(1);
      p.truncate = a.truncate.value_or(0);
      p.target = a.target.value_or(4);
      p.action = a.action.value_or(0);
      p.memBank = a.m.bank.value_or(1);
      p.maskPtr = a.m.ptr.value_or(32);
      p.maskLen = a.off ? 0 : bits;
      if (!a.off) std::memcpy(p.mask, mask.data(), mask.size());
      r = UHF_RFID_ISO_SetSelectPRM(s.h, &p);
      if (r != UHF_RFID_OK) return s.out.Fail("SetSelectPRM", r);
      rec.Add("option", "option", p.selectOption)
          .Add("truncate", "truncate", p.truncate)
          .Add("target", "target", p.target)
          .Add("action", "action", p.action)
          .Add("bank", "bank", BankName(p.memBank));
    }
    rec.Add("ptr", "pointer (bits)", a.m.ptr.value_or(32))
        .Add("len", "length (bits)", a.off ? 0 : bits)
        .Add("mask", "mask", a.off ? "" : Hex(mask), a.off || mask.empty() ? "-" : "");
  }
  if (a.q.Any() && SetQuery(s, a.q, false, &rec) != kExitOk) status = kExitFailure;
  if (!rec.Empty()) s.out.Print(rec, "select");
  return status;
}

int RunSort(Session& s, const SortArgs& a) {
  Record rec;
  int status = kExitOk;
  if (!a.Any() && !a.q.Any()) {
    UHF_RFID_GbSortPrm p{};
    int32_t r = UHF_RFID_GB_GetSortPRM(s.h, &p);
    if (r == UHF_RFID_OK) {
      const size_t n = std::min<size_t>((p.maskLen + 7u) / 8u, sizeof p.mask);
      rec.Add("target", "target", p.target)
          .Add("rule", "rule", p.rule)
          .Add("bank", "bank", p.memBank)
          .Add("ptr", "pointer (bits)", p.maskPtr)
          .Add("len", "length (bits)", p.maskLen)
          .Add("mask", "mask", Hex(p.mask, n), n ? "" : "-");
    } else {
      status = s.out.Fail("GetSortPRM", r);
    }
    if (ShowQuery(s, true, &rec) != kExitOk) status = kExitFailure;
    if (!rec.Empty()) s.out.Print(rec, "sort");
    return status;
  }
  if (a.Any()) {
    uint8_t bits = 0;
    std::vector<uint8_t> mask;
    if (!MaskBits(s, a.m, &bits, &mask)) return kExitUsage;
    int32_t r;
    if (a.m.maskOnly) {
      r = UHF_RFID_GB_SetSortMask(s.h, a.m.ptr.value_or(0), bits, mask.data());
      if (r != UHF_RFID_OK) return s.out.Fail("SetSortMask", r);
    } else {
      UHF_RFID_GbSortPrm p{};
      p.target = a.target.value_or(0);
      p.rule = a.rule.value_or(0);
      p.memBank = a.m.bank.value_or(1);
      p.maskPtr = a.m.ptr.value_or(0);
      p.maskLen = bits;
      std::memcpy(p.mask, mask.data(), mask.size());
      r = UHF_RFID_GB_SetSortPRM(s.h, &p);
      if (r != UHF_RFID_OK) return s.out.Fail("SetSortPRM", r);
      rec.Add("target", "target", p.target)
          .Add("rule", "rule", p.rule)
          .Add("bank", "bank", p.memBank);
    }
    rec.Add("ptr", "pointer (bits)", a.m.ptr.value_or(0))
        .Add("len", "length (bits)", bits)
        .Add("mask", "mask", Hex(mask), mask.empty() ? "-" : "");
  }
  if (a.q.Any() && SetQuery(s, a.q, true, &rec) != kExitOk) status = kExitFailure;
  if (!rec.Empty()) s.out.Print(rec, "sort");
  return status;
}

}  // namespace

void RegisterFilterCommands(Tool& tool) {
  static SelectArgs select;
  static SortArgs sort;

  CLI::App* cmd = tool.app.add_subcommand(
      "select", "show or set the ISO 18000-63 Select (which tags take part) and Query parameters");
  AddOptional(cmd, "--option", &select.option, "the reader's Select option byte (default 1: on)",
              255);
  cmd->add_flag("--off", select.off, "switch the Select off (option 0, no mask)");
  AddOptional(cmd, "--truncate", &select.truncate, "Truncate flag (default 0)", 1);
  AddOptional(cmd, "--target", &select.target, "Select target, 0-7 (default 4: the SL flag)", 7);
  AddOptional(cmd, "--action", &select.action,
              "Select action, 0-7 (default 0: matching tags set, others clear)", 7);
  AddMaskOptions(cmd, &select.m, "epc", "32, the first UII bit");
  AddQueryOptions(cmd, &select.q);
  tool.Bind(cmd, [](Session& s) { return RunSelect(s, select); });

  cmd = tool.app.add_subcommand(
      "sort", "show or set the GB Sort (which tags take part) and GB Query parameters");
  AddOptional(cmd, "--target", &sort.target, "Sort target, 0-4 (default 0)", 4);
  AddOptional(cmd, "--rule", &sort.rule, "Sort rule, 0-3 (default 0: matching tags take part)", 3);
  AddMaskOptions(cmd, &sort.m, "1, the coding bank", "0");
  AddQueryOptions(cmd, &sort.q);
  tool.Bind(cmd, [](Session& s) { return RunSort(s, sort); });
}

}  // namespace uhfctl
