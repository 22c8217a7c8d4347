// A small read-ahead buffer: a transport reads whatever has arrived in one
// system call and serves single bytes from here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace uhf {

class ReadBuffer {
 public:
  // One system call fills it: a stream of 25-byte reports comes in blocks of
  // about 160.
  static constexpr size_t kCapacity = 4096;

  bool Empty() const { return pos_ == len_; }
  void Clear() { pos_ = len_ = 0; }
  uint8_t* Space() { return data_; }
  void Filled(size_t n) { pos_ = 0; len_ = n; }
  uint8_t Take() { return data_[pos_++]; }
  // The bytes not yet taken.
  const uint8_t* Unread() const { return data_ + pos_; }
  size_t UnreadCount() const { return len_ - pos_; }
  // Takes n of the unread bytes (n at most UnreadCount()).
  void Skip(size_t n) { pos_ += n; }
  // Copies up to cap buffered bytes to out; returns the count.
  size_t TakeSome(uint8_t* out, size_t cap) {
    size_t n = len_ - pos_;
    if (n > cap) n = cap;
    std::memcpy(out, data_ + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  uint8_t data_[kCapacity] = {};
  size_t pos_ = 0;
  size_t len_ = 0;
};

}  // namespace uhf
