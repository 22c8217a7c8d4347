// Text forms of the EPC codec: hex, decimal fields, GS1 check digits,
// element strings and URIs.
#include "epc/format.h"

#include "epc/bits.h"
#include "epc/chars.h"

namespace uhf {
namespace epc {

std::string Hex(const uint8_t* data, size_t length) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(length * 2);
  for (size_t i = 0; i < length; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 0x0F];
  }
  return out;
}

namespace detail {

bool ParseHex(std::string_view text, std::vector<uint8_t>& out) {
  out.clear();
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else {
      return false;
    }
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  return high < 0;
}

std::string Padded(uint64_t value, unsigned digits) {
  std::string text = std::to_string(value);
  if (text.size() < digits) text.insert(0, digits - text.size(), '0');
  return text;
}

uint64_t PowerOfTen(unsigned digits) {
  uint64_t p = 1;
  for (unsigned i = 0; i < digits; ++i) p *= 10;
  return p;
}

char CheckDigit(std::string_view digits) {
  // GS1 mod 10: weights 3, 1, 3, ... from the rightmost digit.
  unsigned sum = 0;
  bool three = true;
  for (size_t i = digits.size(); i-- > 0;) {
    unsigned d = static_cast<unsigned>(digits[i] - '0');
    sum += three ? 3 * d : d;
    three = !three;
  }
  return static_cast<char>('0' + (10 - sum % 10) % 10);
}

std::string ElementString(const Scheme& s, const std::vector<Field>& f) {
  // f holds, in order: filter, company prefix, the reference, and the tail
  // when the scheme has one that is part of the identity.
  if (s.element == Element::kNone || f.size() < 3) return std::string();
  const std::string& cp = f[1].value;
  const std::string& ref = f[2].value;
  const std::string tail = f.size() > 3 ? f[3].value : std::string();
  std::string body;
  switch (s.element) {
    case Element::kNone:
      return std::string();
    case Element::kSgtin:
      body = ref.substr(0, 1) + cp + ref.substr(1);
      return "(01)" + body + CheckDigit(body) + "(21)" + tail;
    case Element::kSscc:
      body = ref.substr(0, 1) + cp + ref.substr(1);
      return "(00)" + body + CheckDigit(body);
    case Element::kSgln:
      body = cp + ref;
      return "(414)" + body + CheckDigit(body) + (tail == "0" ? std::string() : "(254)" + tail);
    case Element::kGrai:
      body = "0" + cp + ref;
      return "(8003)" + body + CheckDigit(body) + tail;
    case Element::kGiai:
      return "(8004)" + cp + ref;
    case Element::kGdti:
      body = cp + ref;
      return "(253)" + body + CheckDigit(body) + tail;
    case Element::kGsrn:
      body = cp + ref;
      return "(8018)" + body + CheckDigit(body);
    case Element::kGsrnp:
      body = cp + ref;
      return "(8017)" + body + CheckDigit(body);
  }
  return std::string();
}

void SetUris(const Scheme& s, Result& r) {
  // Pure identity: the fields after the filter; tag URI: all of them.
  // Alphanumeric values are escaped; the reserved field is never there.
  std::string parts;
  size_t first = s.table ? 1 : 0;
  for (size_t i = first; i < r.fields.size(); ++i) {
    if (i > first) parts += '.';
    parts += UriEscape(r.fields[i].value);
  }
  r.uri = std::string("urn:epc:id:") + s.id_name + ":" + parts;
  r.tag_uri = std::string("urn:epc:tag:") + s.name + ":" +
              (s.table ? r.fields[0].value + "." : std::string()) + parts;
}

}  // namespace detail

}  // namespace epc
}  // namespace uhf
