// Fuzzes what uhfctl reads from its user: numbers, hex byte strings, IPv4
// addresses and memory bank names (tools/uhfctl/parse.h), and firmware
// images (image_file.h) as they are cut into XMODEM-style blocks
// (xmodem.h).  Input: a selector byte, then what the chosen reader gets.
//
//   0  ParseUnsigned: eight bytes of the maximum (big-endian), the text
//   1  ParseHex: the text
//   2  ParseIpv4: the text
//   3  ParseBank and BlockText: the text
//   4  an image: one byte of options (bit 0: 1024-byte blocks, bit 1: the
//      one-byte sum, bits 2..7: the pad byte), then the image's bytes,
//      written to a file and read back block by block
//
// Each result is checked against a plain transcription of the rule the
// header states (a value, the digits, the dotted form, the block layout).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "image_file.h"
#include "parse.h"
#include "xmodem.h"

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

uint16_t Crc16Ccitt(const uint8_t* p, size_t n) {
  // CRC-16/XMODEM, bit by bit: polynomial 0x1021, initial 0.
  uint16_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    for (int bit = 7; bit >= 0; --bit) {
      const bool in = ((p[i] >> bit) & 1) != 0;
      const bool top = (crc & 0x8000) != 0;
      crc = static_cast<uint16_t>(crc << 1);
      if (in != top) crc ^= 0x1021;
    }
  }
  return crc;
}

void CheckImage(const uint8_t* data, size_t size) {
  if (size < 1) return;
  const size_t blockSize = (data[0] & 1) ? 1024 : 128;
  const BlockCheck check = (data[0] & 2) ? BlockCheck::kSum : BlockCheck::kCrc16;
  const uint8_t pad = static_cast<uint8_t>(data[0] >> 2);
  const std::vector<uint8_t> image(data + 1, data + size);
  const std::string desc = std::to_string(image.size()) + " bytes";

  // In the working directory, as the sensitivity test's file.
  static const std::string path = "uhfctl-fuzz-image.bin";
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  ImageFile file;
  std::string why;
  const bool opened = file.Open(path, &why);
  if (image.empty()) {
    if (opened || why.empty()) Fail("an empty image was taken", desc);
    return;
  }
  if (!opened) Fail(("a regular file was refused: " + why).c_str(), desc);
  if (file.size() != image.size()) Fail("the image's size", desc);

  // Block by block, as the tool sends it: each block as the whole-image
  // split makes it, and laid out as XMODEM says.
  const auto whole = SplitIntoBlocks(image, blockSize, check, pad);
  const size_t count = (image.size() + blockSize - 1) / blockSize;
  if (whole.size() != count) Fail("SplitIntoBlocks: block count", desc);
  std::vector<uint8_t> chunk(blockSize);
  for (size_t k = 0; k < count; ++k) {
    const size_t at = k * blockSize;
    const size_t n = std::min(blockSize, image.size() - at);
    if (!file.Read(at, n, chunk.data(), &why)) Fail(("a block could not be read: " + why).c_str(), desc);
    const uint8_t number = static_cast<uint8_t>(k + 1);
    const auto block = BuildXmodemBlock(number, chunk.data(), n, blockSize, check, pad);
    if (block != whole[k]) Fail("a block read from the file differs from the split", desc);
    const size_t checkLen = check == BlockCheck::kCrc16 ? 2 : 1;
    if (block.size() != 3 + blockSize + checkLen) Fail("block length", desc);
    if (block[0] != (blockSize == 1024 ? kXmodemStx : kXmodemSoh) || block[1] != number ||
        block[2] != static_cast<uint8_t>(255 - number)) {
      Fail("block header", desc);
    }
    for (size_t i = 0; i < blockSize; ++i) {
      const uint8_t want = i < n ? image[at + i] : pad;
      if (block[3 + i] != want) Fail("block data or padding", desc);
    }
    if (check == BlockCheck::kCrc16) {
      const uint16_t crc = Crc16Ccitt(block.data() + 3, blockSize);
      if (block[3 + blockSize] != (crc >> 8) || block[4 + blockSize] != (crc & 0xFF)) {
        Fail("block CRC", desc);
      }
    } else {
      uint8_t sum = 0;
      for (size_t i = 0; i < blockSize; ++i) sum = static_cast<uint8_t>(sum + block[3 + i]);
      if (block[3 + blockSize] != sum) Fail("block sum", desc);
    }
  }
  // Past the end there is nothing to read.
  if (file.Read(image.size(), 1, chunk.data(), &why)) Fail("read past the end", desc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const bool checked = [] {
    // The published check value of CRC-16/XMODEM.
    const uint8_t nine[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    if (Crc16Ccitt(nine, 9) != 0x31C3 || Crc16Xmodem(nine, 9) != 0x31C3) Fail("CRC check value", "");
    return true;
  }();
  (void)checked;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 5) {
    case 0: return CheckUnsigned(data + 1, size - 1), 0;
    case 1: return CheckHex(text), 0;
    case 2: return CheckIpv4(text), 0;
    case 3: return CheckBank(text), 0;
    default: return CheckImage(data + 1, size - 1), 0;
  }
}
