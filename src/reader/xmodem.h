// The blocks of the firmware update's transfer, XMODEM style: the layout of
// XMODEM-CRC (128 data bytes, SOH) and XMODEM-1K (1024, STX), or the classic
// one-byte sum in place of the CRC.  Internal to the library; the sender is
// Reader::UpdateFirmware / SendFirmwareBlocks (firmware.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace uhf {
namespace xmodem {

constexpr uint8_t kSoh = 0x01;          // header of a block of 128 data bytes
constexpr uint8_t kStx = 0x02;          // header of a block of 1024 data bytes
constexpr uint8_t kEot = 0x04;          // end of transfer
constexpr uint8_t kCan = 0x18;          // cancel: two in a row end the transfer, either way
constexpr uint8_t kPad = 0x1A;          // fills the last block (CP/M end of file)
constexpr std::size_t kHeadLength = 3;  // header byte, number, complement

// CRC-16/XMODEM: polynomial 0x1021, initial value 0, no reflection, no final
// XOR (check value 0x31C3 for "123456789").
uint16_t Crc16(const uint8_t* data, std::size_t size);

// How a block's data is checked: CRC-16/XMODEM (two bytes, high first) or
// the one-byte sum of the data modulo 256.
enum class Check { kCrc16, kSum };

// Blocks of dataSize bytes that carry an image of imageSize bytes (the
// last one padded); an image of whole blocks gets no extra block.
constexpr std::size_t BlockCount(std::size_t imageSize, std::size_t dataSize) {
  return (imageSize + dataSize - 1) / dataSize;
}
// The number of the block at index i (0 for the first): from 1, modulo 256.
constexpr uint8_t BlockNumber(std::size_t index) { return static_cast<uint8_t>(index + 1); }
// Bytes on the wire of one block.
constexpr std::size_t BlockLength(std::size_t dataSize, Check check) {
  return kHeadLength + dataSize + (check == Check::kCrc16 ? 2 : 1);
}

// Lays out one block in *block: the header byte (SOH for 128 data bytes,
// STX for 1024), number, 255 - number, the size bytes at data padded with
// kPad to dataSize, then the check of all dataSize bytes.  dataSize is 128
// or 1024; size is at most dataSize.  *block keeps its capacity, so a
// sender reuses one buffer for every block.
void BuildBlock(uint8_t number, const uint8_t* data, std::size_t size, std::size_t dataSize,
                Check check, std::vector<uint8_t>* block);

}  // namespace xmodem
}  // namespace uhf
