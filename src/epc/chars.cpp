// Character set 82 and the URI escapes of the GS1 EPC Tag Data Standard.
#include "epc/chars.h"

#include <cstdio>

namespace uhf {
namespace epc {
namespace detail {

namespace {

// The characters that a URI carries only as %-escapes.
constexpr std::string_view kEscaped = "\"%&/<>?";
// The punctuation of character set 82.
constexpr std::string_view kPunctuation = "!\"%&'()*+,-./:;<=>?_";

bool NeedsEscape(char c) { return kEscaped.find(c) != std::string_view::npos; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool IsEncodable(char c) {
  if (c >= '0' && c <= '9') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= 'a' && c <= 'z') return true;
  return kPunctuation.find(c) != std::string_view::npos;
}

std::string UriEscape(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (NeedsEscape(c)) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::string> UriUnescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      if (text.size() - i < 3) return std::nullopt;  // fewer than two hex digits follow
      int hi = HexValue(text[i + 1]);
      int lo = HexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      char decoded = static_cast<char>(hi * 16 + lo);
      if (!IsEncodable(decoded)) return std::nullopt;
      out += decoded;
      i += 2;
    } else {
      if (!IsEncodable(c) || NeedsEscape(c)) return std::nullopt;
      out += c;
    }
  }
  return out;
}

}  // namespace detail
}  // namespace epc
}  // namespace uhf
