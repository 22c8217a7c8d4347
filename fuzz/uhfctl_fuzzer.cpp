// Fuzzes what uhfctl reads from its user: numbers, hex byte strings, IPv4
// addresses and memory bank names (tools/uhfctl/parse.h).  Input: a
// selector byte, then what the chosen reader gets.  (Firmware images are
// the library's: firmware_image_fuzzer.)
//
//   0  ParseUnsigned: eight bytes of the maximum (big-endian), the text
//   1  ParseHex: the text
//   2  ParseIpv4: the text
//   3  ParseBank and BlockText: the text
//
// Each result is checked against a plain transcription of the rule the
// header states (a value, the digits, the dotted form).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "parse.h"

namespace {

using namespace uhfctl;

[[noreturn]] void Fail(const char* what, const std::string& input) {
  std::fprintf(stderr, "uhfctl_fuzzer: %s: \"%s\"\n", what, input.c_str());
  std::abort();
}

int DigitValue(char c, unsigned base) {
  int d = -1;
  if (c >= '0' && c <= '9') d = c - '0';
  if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
  if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
  return d >= 0 && static_cast<unsigned>(d) < base ? d : -1;
}

// Decimal, or hexadecimal after 0x or 0X, digits only, at most max.
std::optional<uint64_t> Unsigned(const std::string& t, uint64_t max) {
  size_t i = 0;
  unsigned base = 10;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    base = 16;
    i = 2;
  }
  if (i >= t.size()) return std::nullopt;
  unsigned __int128 v = 0;
  for (; i < t.size(); ++i) {
    const int d = DigitValue(t[i], base);
    if (d < 0) return std::nullopt;
    v = v * base + static_cast<unsigned>(d);
    if (v > max) v = static_cast<unsigned __int128>(max) + 1;  // stays above max
  }
  if (v > max) return std::nullopt;
  return static_cast<uint64_t>(v);
}

void CheckUnsigned(const uint8_t* data, size_t size) {
  if (size < 8) return;
  uint64_t max = 0;
  for (int i = 0; i < 8; ++i) max = max << 8 | data[i];
  const std::string text(reinterpret_cast<const char*>(data + 8), size - 8);
  if (ParseUnsigned(text, max) != Unsigned(text, max)) Fail("ParseUnsigned", text);
}

void CheckHex(const std::string& text) {
  size_t i = text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') ? 2 : 0;
  std::string digits;
  bool clean = true;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' || c == ':' || c == '-') continue;
    if (DigitValue(c, 16) < 0) clean = false;
    digits += static_cast<char>(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c);
  }
  const auto bytes = ParseHex(text);
  if (!clean || digits.size() % 2 != 0) {
    if (bytes) Fail("ParseHex took what is not hex", text);
    return;
  }
  if (!bytes) Fail("ParseHex refused hex", text);
  if (Hex(*bytes) != digits) Fail("ParseHex gave other bytes", text);
}

void CheckIpv4(const std::string& text) {
  // Four parts of one to three digits, each at most 255.
  std::optional<uint32_t> want = 0u;
  size_t start = 0;
  for (int part = 0; part < 4 && want; ++part) {
    const size_t end = part < 3 ? text.find('.', start) : text.size();
    if (end == std::string::npos) {
      want.reset();
      break;
    }
    const std::string piece = text.substr(start, end - start);
    if (piece.empty() || piece.size() > 3 || piece.find_first_not_of("0123456789") != std::string::npos) {
      want.reset();
      break;
    }
    const unsigned v = static_cast<unsigned>(std::stoul(piece));
    if (v > 255) {
      want.reset();
      break;
    }
    *want = *want << 8 | v;
    start = end + 1;
  }
  const auto got = ParseIpv4(text);
  if (got != want) Fail("ParseIpv4", text);
  if (got && ParseIpv4(FormatIpv4(*got)) != got) Fail("FormatIpv4 does not read back", text);
}

void CheckBank(const std::string& text) {
  static const char* const kNames[] = {"reserved", "epc", "tid", "user"};
  std::optional<uint8_t> want;
  for (uint8_t b = 0; b < 4; ++b) {
    if (text == kNames[b]) want = b;
  }
  if (!want) {
    if (auto n = Unsigned(text, 3)) want = static_cast<uint8_t>(*n);
  }
  const auto got = ParseBank(text);
  if (got != want) Fail("ParseBank", text);
  if (got && ParseBank(BankName(*got)) != got) Fail("BankName does not read back", text);
  const std::string shown = BlockText(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  if (shown.size() != std::min(text.find('\0'), text.size())) {
    Fail("BlockText does not stop at the first zero", text);
  }
  for (size_t i = 0; i < shown.size(); ++i) {
    const char c = text[i];
    if (c == '\0' || shown[i] != (c >= 32 && c < 127 ? c : '.')) Fail("BlockText", text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 4) {
    case 0: return CheckUnsigned(data + 1, size - 1), 0;
    case 1: return CheckHex(text), 0;
    case 2: return CheckIpv4(text), 0;
    default: return CheckBank(text), 0;
  }
}
