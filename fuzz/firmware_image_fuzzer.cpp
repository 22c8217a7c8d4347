// Fuzzes the firmware update's image file source (uhf::FirmwareFromFile)
// and the block builder (src/reader/xmodem.h) that cuts the image into
// XMODEM-style blocks, as the update sends them.  Input: one byte of
// options, then the image's bytes.
//
//   bit 0     1024-byte blocks (else 128)
//   bit 1     the one-byte sum (else CRC-16/XMODEM)
//   bit 2     the file is cut once opened, to (bits 3..7) / 32 of its size
//
// The image is written to a file, opened, and read block by block; each
// block is checked against a plain transcription of the layout (header,
// number from 1 modulo 256, complement, data, 0x1A padding, the CRC
// computed bit by bit or the sum).  A file cut once opened has changed: the
// first block read after the cut must fail, with the step and code the
// header names, as "became shorter" when the file no longer holds that
// block whole and as "changed" when it does.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "reader/xmodem.h"
#include "uhf_rfid/reader.hpp"

namespace {

using uhf::xmodem::Check;

[[noreturn]] void Fail(const char* what, const std::string& input) {
  std::fprintf(stderr, "firmware_image_fuzzer: %s: %s\n", what, input.c_str());
  std::abort();
}

uint16_t CrcBitByBit(const uint8_t* p, size_t n) {
  // CRC-16/XMODEM as a shift register: polynomial 0x1021, initial 0.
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

// The block of index k as the layout prescribes it.
void CheckBlock(const std::vector<uint8_t>& block, size_t k, const std::vector<uint8_t>& image,
                size_t blockSize, Check check, const std::string& desc) {
  const size_t at = k * blockSize;
  const size_t n = std::min(blockSize, image.size() - at);
  const uint8_t number = static_cast<uint8_t>(k + 1);
  const size_t checkLen = check == Check::kCrc16 ? 2 : 1;
  if (block.size() != 3 + blockSize + checkLen) Fail("block length", desc);
  if (block.size() != uhf::xmodem::BlockLength(blockSize, check)) Fail("BlockLength", desc);
  if (block[0] != (blockSize == 1024 ? 0x02 : 0x01) || block[1] != number ||
      block[2] != static_cast<uint8_t>(255 - number)) {
    Fail("block header", desc);
  }
  for (size_t i = 0; i < blockSize; ++i) {
    if (block[3 + i] != (i < n ? image[at + i] : 0x1A)) Fail("block data or padding", desc);
  }
  if (check == Check::kCrc16) {
    const uint16_t crc = CrcBitByBit(block.data() + 3, blockSize);
    if (block[3 + blockSize] != (crc >> 8) || block[4 + blockSize] != (crc & 0xFF)) {
      Fail("block CRC", desc);
    }
  } else {
    uint8_t sum = 0;
    for (size_t i = 0; i < blockSize; ++i) sum = static_cast<uint8_t>(sum + block[3 + i]);
    if (block[3 + blockSize] != sum) Fail("block sum", desc);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool checked = [] {
    // The published check value of CRC-16/XMODEM.
    const uint8_t nine[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    if (CrcBitByBit(nine, 9) != 0x31C3 || uhf::xmodem::Crc16(nine, 9) != 0x31C3) {
      Fail("CRC check value", "");
    }
    return true;
  }();
  (void)checked;
  if (size < 1) return 0;
  const size_t blockSize = (data[0] & 1) ? 1024 : 128;
  const Check check = (data[0] & 2) ? Check::kSum : Check::kCrc16;
  const bool cut = (data[0] & 4) != 0;
  const std::vector<uint8_t> image(data + 1, data + size);
  const std::string desc = std::to_string(image.size()) + " bytes, options " +
                           std::to_string(static_cast<unsigned>(data[0]));

  // In the working directory, as the sensitivity test's file.
  static const std::string path = "firmware-fuzz-image.bin";
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(image.data()),
             static_cast<std::streamsize>(image.size()));
  std::unique_ptr<uhf::FirmwareSource> file;
  try {
    file = uhf::FirmwareFromFile(path);
  } catch (const uhf::FirmwareError& e) {
    if (!image.empty()) Fail(("a regular file was refused: " + e.detail()).c_str(), desc);
    if (e.step() != uhf::FirmwareStep::kImage || e.code() != UHF_RFID_ERR_PARAM ||
        e.detail() != "the image " + path + " is empty") {
      Fail("an empty image refused otherwise", desc);
    }
    return 0;
  }
  if (image.empty()) Fail("an empty image was taken", desc);
  if (file->Size() != image.size()) Fail("the image's size", desc);
  const size_t kept = cut ? image.size() * (data[0] >> 3) / 32 : image.size();
  if (cut && truncate(path.c_str(), static_cast<off_t>(kept)) != 0) Fail("truncate", desc);

  // Block by block, as the update sends them, into one reused buffer.
  const size_t count = uhf::xmodem::BlockCount(image.size(), blockSize);
  if (count != (image.size() + blockSize - 1) / blockSize) Fail("BlockCount", desc);
  std::vector<uint8_t> chunk(blockSize);
  std::vector<uint8_t> block;
  for (size_t k = 0; k < count; ++k) {
    const size_t at = k * blockSize;
    const size_t n = std::min(blockSize, image.size() - at);
    size_t got = 0;
    try {
      got = file->Read(at, chunk.data(), blockSize);
    } catch (const uhf::FirmwareError& e) {
      if (!cut) Fail(("a block of a file left alone was not read: " + e.detail()).c_str(), desc);
      const std::string why = at + n > kept ? " became shorter" : " changed";
      if (e.step() != uhf::FirmwareStep::kImageRead || e.code() != UHF_RFID_ERR_PARAM ||
          e.detail() != "the image " + path + why + " while it was being sent") {
        Fail(("a cut file failed otherwise: " + e.detail()).c_str(), desc);
      }
      return 0;
    }
    if (cut) Fail("a block was read from a file cut after its open", desc);
    if (got != n) Fail("a block's byte count", desc);
    uhf::xmodem::BuildBlock(uhf::xmodem::BlockNumber(k), chunk.data(), got, blockSize, check,
                            &block);
    CheckBlock(block, k, image, blockSize, check, desc);
  }
  // Past the end there is nothing to read.
  if (file->Read(image.size(), chunk.data(), 1) != 0) Fail("read past the end", desc);
  return 0;
}
