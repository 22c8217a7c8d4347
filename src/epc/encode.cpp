// EPC encoding: fields or a tag URI to the EPC bits.  The partition comes
// from the number of digits of the company prefix; every value is checked
// against the field it goes into before a bit is written.
#include <map>

#include "epc/bits.h"
#include "epc/chars.h"
#include "epc/format.h"
#include "epc/schemes.h"
#include "uhf_rfid/epc.hpp"

namespace uhf {
namespace epc {

using detail::Kind;
using detail::Scheme;

namespace {

Encoding Error(std::string field, std::string why) {
  Encoding e;
  e.error_field = std::move(field);
  e.error = e.error_field + ": " + why;
  return e;
}

// True for an empty string as well, so callers that need at least one digit test for that
// themselves. Digits relies on it for fields of 0 digits.
bool AllDigits(const std::string& s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Decimal text to a number below 2^bits; false when it is not one.
bool ParseBelow(const std::string& s, unsigned bits, uint64_t& out) {
  // 20 digits is the length of the largest 64-bit number. Leading zeros count towards it.
  if (s.empty() || s.size() > 20 || !AllDigits(s)) return false;
  // A shift by 64 would be undefined, hence the separate case.
  uint64_t limit = bits >= 64 ? UINT64_MAX : (uint64_t{1} << bits) - 1;
  uint64_t v = 0;
  for (char c : s) {
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so v never passes the limit or wraps. With 4 bits the limit is 15:
    // for "16", v is 1 and (15 - 6) / 10 is 0, so it fails; for "15", (15 - 5) / 10 is 1 and it
    // passes.
    if (v > (limit - d) / 10) return false;
    v = v * 10 + d;
  }
  out = v;
  return true;
}

// Encodes one EPC: out_ collects bits in the order of the writes and is not reset, so each EPC
// needs its own Encoder. The helpers return an Encoding that carries just an error or nothing; Run
// adds the bits at the end.
class Encoder {
 public:
  explicit Encoder(const Scheme& s) : s_(s) {}

  Encoding Run(const std::vector<Field>& fields) {
    // The fields may come in any order, since they are looked up by name. The map is local, so
    // values_ and the pointers from Value hold only until Run returns.
    std::map<std::string, std::string> byName;
    for (const Field& f : fields) {
      if (!Known(f.name)) return Error(f.name, std::string("is not a field of ") + s_.name);
      // emplace keeps the first value and reports false for a name already present.
      if (!byName.emplace(f.name, f.value).second) return Error(f.name, "is given twice");
    }
    values_ = &byName;
    Encoding e = s_.table ? Partitioned() : Gid();
    // After an error the bits written so far are left in out_ and do not reach the caller.
    if (e.ok()) e.epc = out_.Words();
    return e;
  }

 private:
  bool Known(const std::string& name) const {
    // The early return also keeps the null ref_name of gid-96 out of the comparison below; the
    // kind tests do the same for the null tail_name of the giai schemes. A caller may not give
    // "reserved".
    if (!s_.table) return name == "general_manager" || name == "object_class" || name == "serial";
    if (name == "filter" || name == "company_prefix" || name == s_.ref_name) return true;
    return s_.tail_kind != Kind::kNone && s_.tail_kind != Kind::kReserved && name == s_.tail_name;
  }

  const std::string* Value(const char* name) const {
    auto it = values_->find(name);
    return it == values_->end() ? nullptr : &it->second;
  }

  Encoding Gid() {
    out_.Write(s_.header, detail::kHeaderBits);
    const struct {
      const char* name;
      unsigned bits;
    } parts[] = {{"general_manager", detail::kGidManagerBits},
                 {"object_class", detail::kGidClassBits},
                 {"serial", detail::kGidSerialBits}};
    for (const auto& p : parts) {
      // 20 digits is no real limit here; the bits decide. The general manager's 28 bits stop at
      // 268435455.
      Encoding e = Integer(p.name, p.bits, 20);
      if (!e.ok()) return e;
    }
    return Encoding();
  }

  Encoding Partitioned() {
    const std::string* filter = Value("filter");
    if (!filter) return Error("filter", "is missing");
    // Exactly one character, because the filter is later turned into a number by subtracting '0'
    // from it.
    if (filter->size() != 1 || (*filter)[0] < '0' || (*filter)[0] > '7') {
      return Error("filter", "'" + *filter + "' is not 0-7");
    }
    const std::string* cp = Value("company_prefix");
    if (!cp) return Error("company_prefix", "is missing");
    if (!AllDigits(*cp) || cp->empty())
      return Error("company_prefix", "'" + *cp + "' is not digits");
    // kPartitions stands for "no row found". The digit counts 12 to 6 each occur in one row, so at
    // most one matches: a 7-digit prefix gives partition 5.
    unsigned partition = detail::kPartitions;
    for (unsigned p = 0; p < detail::kPartitions; ++p) {
      if (s_.table[p].cp_digits == cp->size()) partition = p;
    }
    if (partition == detail::kPartitions) {
      return Error("company_prefix", "has " + std::to_string(cp->size()) +
                                         " digits; a GS1 company prefix has 6 to 12");
    }
    const detail::PartitionRow& row = s_.table[partition];

    out_.Write(s_.header, detail::kHeaderBits);
    out_.Write(static_cast<uint64_t>((*filter)[0] - '0'), detail::kFilterBits);
    out_.Write(partition, detail::kPartitionBits);
    uint64_t cpValue = 0;
    ParseBelow(*cp, row.cp_bits, cpValue);  // 12 digits always fit 40 bits
    out_.Write(cpValue, row.cp_bits);

    // Reference first, then tail: the order of the calls is the order of the bits.
    Encoding e = Put(s_.ref_name, s_.ref_kind, row.ref_bits, row.ref_digits);
    if (!e.ok() || s_.tail_kind == Kind::kNone) return e;
    return Put(s_.tail_name, s_.tail_kind, s_.tail_bits, s_.tail_chars);
  }

  Encoding Put(const char* name, Kind kind, unsigned bits, unsigned digits) {
    switch (kind) {
      case Kind::kDigits:
        return Digits(name, bits, digits);
      case Kind::kInteger:
        // A scheme's tail_chars is 0 for an integer tail, which here means no digit limit of its
        // own. A giai-96 reference brings the digits of its row instead.
        return Integer(name, bits, digits ? digits : 20);
      case Kind::kString:
        return String(name, bits, digits);
      case Kind::kReserved:
        // Nothing is asked of the caller, but the zeros must be written to bring the EPC to its
        // full length: 14 + 58 + 24 = 96 for sscc-96.
        out_.Write(0, bits);
        return Encoding();
      case Kind::kNone:
        break;
    }
    return Encoding();
  }

  // Exactly digits decimal digits (none at all for a field of 0 digits).
  Encoding Digits(const char* name, unsigned bits, unsigned digits) {
    const std::string* v = Value(name);
    if (!v) return Error(name, "is missing");
    // The count must match exactly: an sgtin with a 7-digit prefix needs a 6-digit item reference.
    // With 0 digits the field must still be given, as an empty string.
    if (!AllDigits(*v) || v->size() != digits) {
      return Error(name, "'" + *v + "' is not " + std::to_string(digits) +
                             " digits, as the company prefix's length asks");
    }
    uint64_t n = 0;
    if (digits) ParseBelow(*v, bits, n);  // the table's bits always hold its digits
    out_.Write(n, bits);
    return Encoding();
  }

  // A decimal number without leading zeros of at most max_digits digits that
  // fits bits.
  Encoding Integer(const char* name, unsigned bits, unsigned max_digits) {
    const std::string* v = Value(name);
    if (!v) return Error(name, "is missing");
    if (v->empty() || !AllDigits(*v)) return Error(name, "'" + *v + "' is not a number");
    // The bits hold only the number, so 007 would come back as 7. A single 0 is fine.
    if (v->size() > 1 && (*v)[0] == '0') {
      return Error(name, "'" + *v + "' has leading zeros, which " + s_.name + " cannot carry");
    }
    uint64_t n = 0;
    if (v->size() > max_digits || !ParseBelow(*v, bits, n)) {
      return Error(name,
                   "'" + *v + "' does not fit the " + std::to_string(bits) + " bits of " + s_.name);
    }
    out_.Write(n, bits);
    return Encoding();
  }

  // 1 to max_chars characters of set 82, 7 bits each, zero-filled to bits.
  Encoding String(const char* name, unsigned bits, unsigned max_chars) {
    constexpr unsigned kCharBits = 7;
    const std::string* v = Value(name);
    if (!v) return Error(name, "is missing");
    if (v->empty()) return Error(name, "is empty");
    if (v->size() > max_chars) {
      return Error(name, "has " + std::to_string(v->size()) + " characters; " + s_.name +
                             " takes at most " + std::to_string(max_chars) + " here");
    }
    // Checks the whole value before writing any of it. Characters of the set are ASCII, so each
    // fits the 7 bits it gets below.
    for (char c : *v) {
      if (!detail::IsEncodable(c)) {
        return Error(name, std::string("character '") + c + "' is not in the GS1 character set");
      }
    }
    for (char c : *v) out_.Write(static_cast<uint64_t>(c), kCharBits);
    // The limit on characters keeps this from going below zero, as the tables give at least 7 bits
    // to each allowed character. Three characters in 140 bits leave 119 zeros, which the decoder
    // insists on.
    out_.Write(0, bits - static_cast<unsigned>(v->size()) * kCharBits);
    return Encoding();
  }

  const Scheme& s_;
  const std::map<std::string, std::string>* values_ = nullptr;
  detail::BitWriter out_;
};

// The names of a scheme's URI parts, in order.
std::vector<const char*> UriParts(const Scheme& s) {
  // Must match the order in which SetUris writes the tag URI, because EncodeUri assigns the parts
  // to these names by position.
  if (!s.table) return {"general_manager", "object_class", "serial"};
  std::vector<const char*> names = {"filter", "company_prefix", s.ref_name};
  if (s.tail_kind != Kind::kNone && s.tail_kind != Kind::kReserved) names.push_back(s.tail_name);
  return names;
}

}  // namespace

// The full qualification is needed: inside the member, plain Hex would find the member itself.
std::string Encoding::Hex() const { return uhf::epc::Hex(epc.data(), epc.size()); }

Encoding Encode(std::string_view scheme, const std::vector<Field>& fields) {
  const Scheme* s = detail::SchemeByName(scheme);
  if (!s)
    return Error("scheme", "'" + std::string(scheme) + "' is not a scheme that can be encoded");
  return Encoder(*s).Run(fields);
}

Encoding EncodeUri(std::string_view uri) {
  constexpr std::string_view kTag = "urn:epc:tag:";
  constexpr std::string_view kId = "urn:epc:id:";
  if (uri.substr(0, kId.size()) == kId) {
    return Error("uri",
                 "a pure-identity URI names no filter and no size: give the tag URI "
                 "(urn:epc:tag:...)");
  }
  if (uri.substr(0, kTag.size()) != kTag) {
    return Error("uri", "'" + std::string(uri) + "' is not an EPC tag URI (urn:epc:tag:...)");
  }
  std::string_view rest = uri.substr(kTag.size());
  size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return Error("uri", "no ':' after the scheme");
  const Scheme* s = detail::SchemeByName(rest.substr(0, colon));
  if (!s) {
    return Error("scheme", "'" + std::string(rest.substr(0, colon)) +
                               "' is not a scheme that can be encoded");
  }
  rest = rest.substr(colon + 1);

  // The parts are separated by dots; only the last part may be
  // alphanumeric, and a dot stands raw in it, so the last part takes the
  // rest of the URI.
  std::vector<const char*> names = UriParts(*s);
  std::vector<Field> fields;
  // For sgtin-96, the text 3.0614141.812345.6789 gives filter 3, company prefix 0614141, item
  // reference 812345 and serial 6789. A surplus dot ends up in the last part, where a numeric
  // field rejects it.
  for (size_t i = 0; i < names.size(); ++i) {
    std::string_view part;
    if (i + 1 < names.size()) {
      size_t dot = rest.find('.');
      if (dot == std::string_view::npos) {
        return Error("uri", std::string(s->name) + " takes " + std::to_string(names.size()) +
                                " parts separated by '.'");
      }
      part = rest.substr(0, dot);
      rest = rest.substr(dot + 1);
    } else {
      part = rest;
    }
    // Unescaped only after the split, so an escape cannot add a separator.
    std::optional<std::string> value = detail::UriUnescape(part);
    if (!value) {
      return Error(names[i], "'" + std::string(part) +
                                 "' holds a character that a URI must escape, or a bad escape");
    }
    fields.push_back(uhf::epc::Field{names[i], *value});
  }
  return Encoder(*s).Run(fields);
}

uint16_t PcWord(size_t epc_bytes, bool user_memory) {
  constexpr unsigned kLengthShift = 11;
  constexpr size_t kMaxWords = 31;  // five bits of length
  constexpr uint16_t kUserMemory = 0x0400;
  // An odd byte count rounds up to a whole word: 12 bytes give 6 words and 0x3000, 25 bytes give
  // 13 words and 0x6800.
  size_t words = (epc_bytes + 1) / 2;
  // Without the cap, 32 words shifted by 11 would be 0x10000, which the 16-bit result would cut to
  // 0.
  if (words > kMaxWords) words = kMaxWords;
  return static_cast<uint16_t>(words << kLengthShift | (user_memory ? kUserMemory : 0));
}

}  // namespace epc
}  // namespace uhf
