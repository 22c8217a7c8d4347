// CRC-16/MCRF4XX, table-driven (one lookup per byte).
#include "protocol/frame.h"

#include <array>

namespace uhf {
namespace {

// Runs the eight shift steps for each possible low byte at compile time, so that CalcCrc16 needs
// no bit loop; entry 1 is 0x1189.
constexpr std::array<uint16_t, 256> MakeTable() {
  std::array<uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    uint16_t crc = static_cast<uint16_t>(i);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1u) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408u) : static_cast<uint16_t>(crc >> 1);
    }
    table[i] = crc;
  }
  return table;
}

constexpr std::array<uint16_t, 256> kTable = MakeTable();

}  // namespace

// With a count of 0, data is not read and the result is 0xFFFF.
uint16_t CalcCrc16(const uint8_t* data, size_t count) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < count; ++i) {
    crc = static_cast<uint16_t>((crc >> 8) ^ kTable[(crc ^ data[i]) & 0xFFu]);
  }
  return crc;
}

}  // namespace uhf
