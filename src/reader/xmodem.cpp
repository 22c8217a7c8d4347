/*
 * Builds one transfer block in the caller's vector, with a bitwise CRC that is run over the data
 * area once its padding is in place.
 */
#include "reader/xmodem.h"

#include <algorithm>

namespace uhf {
namespace xmodem {

uint16_t Crc16(const uint8_t* data, std::size_t size) {
  uint16_t crc = 0;
  for (std::size_t i = 0; i < size; ++i) {
    // The byte goes into the high half because the loop shifts bits out from bit 15.
    crc = static_cast<uint16_t>(crc ^ (data[i] << 8));
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                           : static_cast<uint16_t>(crc << 1);
    }
  }
  return crc;
}

void BuildBlock(uint8_t number, const uint8_t* data, std::size_t size, std::size_t dataSize,
                Check check, std::vector<uint8_t>* block) {
  size = std::min(size, dataSize);
  block->reserve(BlockLength(dataSize, check));
  // Padding comes first and the data overwrites it: with size 100 and dataSize 128, the last 28
  // data bytes stay kPad and count in the check.
  block->assign(kHeadLength + dataSize, kPad);
  uint8_t* b = block->data();
  b[0] = dataSize == 1024 ? kStx : kSoh;
  b[1] = number;
  b[2] = static_cast<uint8_t>(0xFF - number);
  if (size != 0) std::copy(data, data + size, b + kHeadLength);
  if (check == Check::kSum) {
    uint8_t sum = 0;
    for (std::size_t i = 0; i < dataSize; ++i) sum = static_cast<uint8_t>(sum + b[kHeadLength + i]);
    block->push_back(sum);
  } else {
    const uint16_t crc = Crc16(b + kHeadLength, dataSize);
    block->push_back(static_cast<uint8_t>(crc >> 8));
    block->push_back(static_cast<uint8_t>(crc & 0xFF));
  }
}

}  // namespace xmodem
}  // namespace uhf
