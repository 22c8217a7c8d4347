/*
 * Converts between command-line text and the numbers, bytes, memory banks and IPv4 addresses the
 * tool works with. The parsers return nothing for malformed or out-of-range text and do not throw,
 * leaving the error message to the caller. ParseUnsigned and ParseHex share HexDigit, and
 * ParseBank falls back on ParseUnsigned.
 */
#include "parse.h"

#include <cstdio>

namespace uhfctl {

namespace {
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::optional<uint64_t> ParseUnsigned(const std::string& text, uint64_t max) {
  size_t i = 0;
  unsigned base = 10;
  // A bare "0x" is too short for this branch and fails later, at the 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    i = 2;
  }
  if (i >= text.size()) return std::nullopt;
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    int d = HexDigit(text[i]);
    // HexDigit also accepts letters, so the base comparison is what rejects "1a" in decimal.
    if (d < 0 || static_cast<unsigned>(d) >= base) return std::nullopt;
    // value * base + d <= max, without overflow (d alone may exceed max).
    if (static_cast<uint64_t>(d) > max || value > (max - static_cast<uint64_t>(d)) / base) {
      return std::nullopt;
    }
    // With max 96, "96" passes because 9 <= (96 - 6) / 10, while "97" fails because 9 > (96 - 7) /
    // 10 = 8.
    value = value * base + static_cast<uint64_t>(d);
  }
  return value;
}

// Separators may stand anywhere, so "0xE2:00" and "E200" give the same two bytes. Empty text gives
// an empty vector, not a failure; a caller that needs data must check for that.
std::optional<std::vector<uint8_t>> ParseHex(const std::string& text) {
  std::string digits;
  size_t i = 0;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) i = 2;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == ' ' || c == ':' || c == '-') continue;
    if (HexDigit(c) < 0) return std::nullopt;
    digits += c;
  }
  // Two digits make a byte, and the loop below reads them in pairs.
  if (digits.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(digits.size() / 2);
  for (size_t k = 0; k < digits.size(); k += 2) {
    out.push_back(static_cast<uint8_t>(HexDigit(digits[k]) * 16 + HexDigit(digits[k + 1])));
  }
  return out;
}

std::string HexByte(uint8_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", v);
  return buf;
}

std::string HexWord(uint16_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%04X", v);
  return buf;
}

std::optional<uint8_t> ParseBank(const std::string& text) {
  static const char* const kNames[] = {"reserved", "epc", "tid", "user"};
  for (uint8_t b = 0; b < 4; ++b) {
    if (text == kNames[b]) return b;
  }
  // Numbers 0 to 3 work as well as the names, which must be in lower case.
  auto n = ParseUnsigned(text, 3);
  if (n) return static_cast<uint8_t>(*n);
  return std::nullopt;
}

const char* BankName(uint8_t bank) {
  switch (bank) {
    case 0:
      return "reserved";
    case 1:
      return "epc";
    case 2:
      return "tid";
    case 3:
      return "user";
    // A printable fallback, so the result can be used without a null check.
    default:
      return "?";
  }
}

std::optional<uint32_t> ParseIpv4(const std::string& text) {
  uint32_t value = 0;
  size_t start = 0;
  for (int part = 0; part < 4; ++part) {
    size_t end = text.find('.', start);
    if (part < 3 && end == std::string::npos) return std::nullopt;
    // The last part must run to the end of the text, so a fifth part or trailing dot is refused.
    if (part == 3) {
      if (end != std::string::npos) return std::nullopt;
      end = text.size();
    }
    std::string piece = text.substr(start, end - start);
    if (piece.empty() || piece.size() > 3) return std::nullopt;
    for (char c : piece) {
      if (c < '0' || c > '9') return std::nullopt;
    }
    // At most three digits remain here, so stoul cannot throw. It reads decimal even with leading
    // zeros: "010" is 10.
    unsigned v = static_cast<unsigned>(std::stoul(piece));
    if (v > 255) return std::nullopt;
    value = (value << 8) | v;
    start = end + 1;
  }
  return value;
}

std::string FormatIpv4(uint32_t value) {
  return std::to_string(value >> 24) + "." + std::to_string((value >> 16) & 0xFF) + "." +
         std::to_string((value >> 8) & 0xFF) + "." + std::to_string(value & 0xFF);
}

// Stops at the first zero byte or at size, so the block needs no terminator. Bytes outside
// printable ASCII become dots: 41 07 42 00 gives "A.B".
std::string BlockText(const uint8_t* bytes, size_t size) {
  std::string out;
  for (size_t i = 0; i < size && bytes[i] != 0; ++i) {
    out += (bytes[i] >= 32 && bytes[i] < 127) ? static_cast<char>(bytes[i]) : '.';
  }
  return out;
}

}  // namespace uhfctl
