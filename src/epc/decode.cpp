// EPC decoding: bits to fields, URIs and the GS1 element string.  Built on
// the scheme table; every read goes through BitReader, which stops at the
// end of the input.
#include <cstdio>

#include "epc/bits.h"
#include "epc/chars.h"
#include "epc/format.h"
#include "epc/schemes.h"
#include "uhf_rfid/epc.hpp"

namespace uhf {
namespace epc {

using detail::BitReader;
using detail::Kind;
using detail::Scheme;

namespace {

using detail::Padded;
using detail::PowerOfTen;

// Decoding of one EPC; the first failure wins.
class Decoder {
 public:
  Decoder(const Scheme& s, const uint8_t* data, size_t length) : s_(s), in_(data, length) {}

  bool Run(Result& r) {
    // Only too few bits fail here. A scheme need not end on a byte: sgtin-198 takes 25 bytes, and
    // the two spare bits are left to the zero check at the end.
    if (in_.bits() < s_.bits) {
      return Fail(
          r, "length",
          std::to_string(in_.bits()) + " bits, " + s_.name + " needs " + std::to_string(s_.bits));
    }
    if (!s_.table) {
      if (!DecodeGid(r)) return false;
    } else if (!DecodePartitioned(r)) {
      return false;
    }
    // Words of EPC memory past the scheme's bits hold zeros.
    if (!in_.ZeroFrom(s_.bits)) {
      return Fail(r, "padding",
                  std::string("bits after the ") + std::to_string(s_.bits) + " of " + s_.name +
                      " are not zero");
    }
    return true;
  }

 private:
  // The three widths and the header add up to the 96 bits that Run has already checked for, and no
  // value is out of range, so this cannot fail; the bool matches DecodePartitioned.
  bool DecodeGid(Result& r) {
    size_t at = detail::kHeaderBits;
    Add(r, "general_manager", std::to_string(in_.Read(at, detail::kGidManagerBits)));
    at += detail::kGidManagerBits;
    Add(r, "object_class", std::to_string(in_.Read(at, detail::kGidClassBits)));
    at += detail::kGidClassBits;
    Add(r, "serial", std::to_string(in_.Read(at, detail::kGidSerialBits)));
    return true;
  }

  bool DecodePartitioned(Result& r) {
    unsigned filter = static_cast<unsigned>(in_.Read(detail::kHeaderBits, detail::kFilterBits));
    unsigned partition =
        static_cast<unsigned>(in_.Read(detail::kPartitionOffset, detail::kPartitionBits));
    // Three bits can hold 7, but the table has rows 0 to 6, so this test must come before the row
    // is indexed.
    if (partition >= detail::kPartitions) {
      return Fail(r, "partition",
                  "partition value " + std::to_string(partition) + " is not assigned (0-6)");
    }
    const detail::PartitionRow& row = s_.table[partition];
    Add(r, "filter", std::to_string(filter));

    size_t at = detail::kCompanyPrefixOffset;
    uint64_t cp = in_.Read(at, row.cp_bits);
    // The bits hold more than the digits do: 20 bits reach 1048575 while 6 digits stop at 999999,
    // so 1000000 fails here.
    if (cp >= PowerOfTen(row.cp_digits)) {
      return Fail(
          r, "company_prefix",
          std::to_string(cp) + " has more than " + std::to_string(row.cp_digits) + " digits");
    }
    // Leading zeros count: 614141 read with a 7-digit row becomes 0614141. The encoder picks the
    // partition by the digit count, so a dropped zero would lead to different bits.
    Add(r, "company_prefix", Padded(cp, row.cp_digits));
    at += row.cp_bits;

    std::string ref;
    if (!Read(r, s_.ref_name, s_.ref_kind, at, row.ref_bits, row.ref_digits, ref)) return false;
    Add(r, s_.ref_name, ref);
    at += row.ref_bits;

    if (s_.tail_kind == Kind::kNone) return true;
    std::string tail;
    if (!Read(r, s_.tail_name, s_.tail_kind, at, s_.tail_bits, s_.tail_chars, tail)) {
      return false;
    }
    // Reserved bits have been checked by now but stay out of the fields, because SetUris would put
    // them into the URIs.
    if (s_.tail_kind != Kind::kReserved) Add(r, s_.tail_name, tail);
    return true;
  }

  // One field of width bits at bit offset at; digits is the digit count
  // (kDigits) or the most characters (kString).
  bool Read(Result& r, const char* name, Kind kind, size_t at, unsigned width, unsigned digits,
            std::string& out) {
    switch (kind) {
      // digits is 0 for sgln with a 12-digit company prefix: PowerOfTen(0) is 1, so the single bit
      // must be 0 and the value is an empty string.
      case Kind::kDigits: {
        uint64_t v = in_.Read(at, width);
        if (v >= PowerOfTen(digits)) {
          return Fail(r, name,
                      std::to_string(v) + " has more than " + std::to_string(digits) + " digits");
        }
        out = digits ? Padded(v, digits) : std::string();
        return true;
      }
      case Kind::kInteger:
        out = std::to_string(in_.Read(at, width));
        return true;
      case Kind::kString:
        return ReadString(r, name, at, width, digits, out);
      case Kind::kReserved:
        if (in_.Read(at, width) != 0) {
          return Fail(r, name, std::to_string(width) + " reserved bits are not zero");
        }
        return true;
      case Kind::kNone:
        break;
    }
    return true;
  }

  // 7-bit characters up to the first zero one; everything after it, and
  // the bits that no character fits in, must be zero.
  bool ReadString(Result& r, const char* name, size_t at, unsigned width, unsigned max_chars,
                  std::string& out) {
    constexpr unsigned kCharBits = 7;
    // The smaller limit wins: giai-202 with a 12-digit prefix has 148 bits, room for 21
    // characters, but allows 18.
    unsigned chars = width / kCharBits < max_chars ? width / kCharBits : max_chars;
    size_t end = at + width;
    size_t i = 0;
    for (; i < chars; ++i) {
      unsigned c = static_cast<unsigned>(in_.Read(at + i * kCharBits, kCharBits));
      if (c == 0) break;
      if (!detail::IsEncodable(static_cast<char>(c))) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "character 0x%02X at position %u is not allowed", c,
                      static_cast<unsigned>(i + 1));
        return Fail(r, name, buf);
      }
      out += static_cast<char>(c);
    }
    if (out.empty()) return Fail(r, name, "is empty");
    // Starts right after the last accepted character, so it also covers the zero character that
    // ended the loop: for AB in a 140-bit field, bits 14 to 139 of the field.
    for (size_t bit = at + out.size() * kCharBits; bit < end; ++bit) {
      if (in_.Bit(bit)) return Fail(r, name, "bits after the last character are not zero");
    }
    return true;
  }

  // The order of the calls matters: SetUris and ElementString find the filter, company prefix,
  // reference and tail by their position in r.fields.
  void Add(Result& r, const char* name, std::string value) {
    r.fields.push_back(Field{name, std::move(value)});
  }

  // Drops the fields added so far, so a failed decode never shows half of them; r.hex and
  // r.raw_uri stay. Returns false so that a caller can fail and return in one statement.
  bool Fail(Result& r, const std::string& field, const std::string& why) {
    r.scheme = "invalid";
    r.header_scheme = s_.name;
    r.error_field = field;
    r.error = std::string(s_.name) + ": " + field + ": " + why;
    r.fields.clear();
    return false;
  }

  const Scheme& s_;
  BitReader in_;
};

// Takes the result by value to keep the hex and raw URI that the caller has already filled in.
Result Unknown(Result r, std::string why) {
  r.scheme = "unknown";
  r.error = std::move(why);
  return r;
}

}  // namespace

const std::string* Result::Get(std::string_view name) const {
  for (const Field& f : fields) {
    if (f.name == name) return &f.value;
  }
  return nullptr;
}

Result Decode(const uint8_t* epc, size_t length) {
  Result r;
  if (!epc) length = 0;
  r.hex = Hex(epc, length);
  r.raw_uri = "urn:epc:raw:" + std::to_string(length * 8);
  if (length) r.raw_uri += ".x" + r.hex;
  if (length == 0) return Unknown(std::move(r), "no EPC bits");

  const Scheme* s = detail::SchemeByHeader(epc[0]);
  if (!s) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "header 0x%02X is not a known scheme", epc[0]);
    return Unknown(std::move(r), buf);
  }
  Decoder d(*s, epc, length);
  if (!d.Run(r)) return r;
  // Set only after Run succeeds, since Fail writes "invalid" into the same member. The URIs and
  // the element string are built from the finished fields, so they come last.
  r.scheme = s->name;
  detail::SetUris(*s, r);
  r.element_string = detail::ElementString(*s, r.fields);
  return r;
}

Result Decode(const std::vector<uint8_t>& epc) { return Decode(epc.data(), epc.size()); }

Result Decode(std::string_view hex) {
  std::vector<uint8_t> bytes;
  if (!detail::ParseHex(hex, bytes)) {
    Result r;
    r.scheme = "invalid";
    r.error_field = "hex";
    r.error = "hex: '" + std::string(hex) + "' is not an even number of hex digits";
    return r;
  }
  return Decode(bytes.data(), bytes.size());
}

Result DecodeWithPc(uint16_t pc, const uint8_t* uii, size_t length) {
  constexpr uint16_t kToggle = 0x0100;
  constexpr unsigned kLengthShift = 11;
  if (!uii) length = 0;
  // The top five bits count 16-bit words: PC 0x3000 gives 6 words, so 12 bytes. UII bytes beyond
  // that are not decoded.
  size_t claimed = static_cast<size_t>(pc >> kLengthShift) * 2;
  Result r = Decode(uii, claimed < length ? claimed : length);
  // Tested before the length mismatch, so it takes precedence. A fresh result drops whatever
  // fields the bits happened to decode to.
  if (pc & kToggle) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "PC 0x%04X: an ISO application family identifier, not a GS1 EPC",
                  pc);
    Result u;
    u.hex = r.hex;
    u.raw_uri = r.raw_uri;
    return Unknown(std::move(u), buf);
  }
  if (claimed <= length || r.scheme == "unknown") return r;
  Result bad;
  bad.hex = r.hex;
  bad.raw_uri = r.raw_uri;
  bad.scheme = "invalid";
  // The lookup cannot return null here: empty input and headers outside the table gave "unknown"
  // and returned above.
  bad.header_scheme = detail::SchemeByHeader(uii[0])->name;
  bad.error_field = "length";
  bad.error = bad.header_scheme + ": length: the PC word says " + std::to_string(claimed) +
              " bytes, the UII has " + std::to_string(length);
  return bad;
}

}  // namespace epc
}  // namespace uhf
