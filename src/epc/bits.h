// Bit fields of an EPC, most significant bit first, as the GS1 EPC Tag Data
// Standard numbers them.  Internal to the EPC codec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace uhf {
namespace epc {
namespace detail {

// Reads fields of up to 64 bits from a byte string.  Every read is checked
// against the bit length, so a caller that got its arithmetic wrong gets
// zeros, never a byte past the input.
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t bytes) : data_(data), bits_(bytes * 8) {}

  size_t bits() const { return bits_; }

  // The width bits starting at bit offset, as an unsigned number (width at
  // most 64).
  uint64_t Read(size_t offset, unsigned width) const {
    uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) value = (value << 1) | Bit(offset + i);
    return value;
  }

  unsigned Bit(size_t offset) const {
    if (offset >= bits_) return 0;
    return (data_[offset / 8] >> (7 - offset % 8)) & 1u;
  }

  // True when every bit from offset to the end of the input is zero.
  bool ZeroFrom(size_t offset) const {
    for (size_t i = offset; i < bits_; ++i) {
      if (Bit(i)) return false;
    }
    return true;
  }

 private:
  const uint8_t* data_;
  size_t bits_;
};

// Appends fields to a byte string, most significant bit first.
class BitWriter {
 public:
  // The low width bits of value; a field wider than 64 bits gets zeros in
  // front (the zero fill after a string).
  void Write(uint64_t value, unsigned width) {
    for (unsigned i = width; i-- > 0;) Push(i < 64 ? (value >> i) & 1u : 0u);
  }

  size_t bits() const { return bits_; }

  // The bytes written, zero-padded to whole 16-bit words.
  std::vector<uint8_t> Words() const {
    std::vector<uint8_t> out = bytes_;
    if (out.size() % 2) out.push_back(0);
    return out;
  }

 private:
  void Push(unsigned bit) {
    if (bits_ % 8 == 0) bytes_.push_back(0);
    if (bit) bytes_.back() |= static_cast<uint8_t>(0x80u >> (bits_ % 8));
    ++bits_;
  }

  std::vector<uint8_t> bytes_;
  size_t bits_ = 0;
};

// Upper-case hex of length bytes.
// Hex digits (white space ignored) to bytes; false unless they pair up.
bool ParseHex(std::string_view text, std::vector<uint8_t>& out);

}  // namespace detail
}  // namespace epc
}  // namespace uhf
