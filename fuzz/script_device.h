// ScriptDevice: an IDevice that plays a byte script taken from the fuzzer's
// input.  Most bytes are delivered as they stand; the escape byte 0xE5
// followed by one more byte stands for an event:
//   E5 E5        the byte 0xE5 itself
//   E5 00..7F    a read that delivers nothing (the per-read wait expires)
//   E5 80..FF    a read that fails with a transport error
// Once the script is used up every read waits in vain, unless the device
// has an endless tail: then the tail's bytes follow over and over, as from a
// reader that never stops sending (a flood), each byte taking its time on
// the line.  Waiting moves the virtual clock (virtual_clock.cpp), never the
// real one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "transport/buffered_device.h"

namespace uhffuzz {

// The virtual clock behind uhf::TickMs and uhf::SleepMs in the harnesses.
void SetNow(uint32_t ms);
uint32_t Now();
void Advance(uint32_t ms);

constexpr uint8_t kEscape = 0xE5;

// Appends bytes to a script so that each is delivered as it stands.
inline void AppendEscaped(std::vector<uint8_t>& script, const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    script.push_back(bytes[i]);
    if (bytes[i] == kEscape) script.push_back(kEscape);
  }
}

// The transport errors a failing read reports.
inline int32_t ReadFailure(uint8_t selector) {
  static const int32_t kCodes[] = {UHF_RFID_ERR_RECEIVE, UHF_RFID_ERR_CONN_RESET,
                                   UHF_RFID_ERR_NOT_CONNECTED, UHF_RFID_ERR_HANDLE,
                                   UHF_RFID_ERR_TRANSPORT};
  return kCodes[selector % (sizeof kCodes / sizeof kCodes[0])];
}

// Fills the library's BufferedDevice: one fill takes the script's bytes up
// to the next event (or an endless tail's bytes up to the end of one copy;
// one byte when bytes take their time on the line), an event is met by the
// fill that reaches it.  Script bytes arrive only
// when read, so the purge before a write discards none of them.
class ScriptDevice final : public uhf::BufferedDevice {
 public:
  static constexpr DeviceHandle kHandle = 0x00005A5Au;

  ScriptDevice(const uint8_t* script, size_t size, uint32_t perReadWaitMs, bool failWrites)
      : uhf::BufferedDevice(UHF_RFID_ERR_TRANSPORT),
        script_(script),
        size_(size),
        waitMs_(perReadWaitMs),
        failWrites_(failWrites) {}

  // After the script, `tail` (not empty) again and again; every byte
  // delivered, script or tail, then takes byteUs microseconds.
  void SetEndlessTail(std::vector<uint8_t> tail, uint32_t byteUs) {
    tail_ = std::move(tail);
    byteUs_ = byteUs;
  }
  // Bytes of the tail delivered or purged so far.
  uint64_t TailBytes() const { return tailPos_; }

  // What a purge discards of an endless tail: what has arrived, which is
  // at most one read-ahead buffer, as a transport would hold.
  static constexpr size_t kTailPurgeBytes = 512;

  std::vector<std::vector<uint8_t>> writes;
  int purges = 0;
  int reads = 0;
  size_t Position() const { return pos_; }
  uint32_t PerReadWait() const { return waitMs_; }

  void Close() override {
    open_ = false;
    ClearBuffered();
  }
  int32_t Cancel() override { return open_ ? UHF_RFID_OK : UHF_RFID_ERR_HANDLE; }
  void PurgeInput() override {
    // What "has arrived" is what was read ahead and everything up to the
    // next event.
    ++purges;
    uhf::BufferedDevice::PurgeInput();
    while (pos_ < size_ && !(script_[pos_] == kEscape &&
                             (pos_ + 1 >= size_ || script_[pos_ + 1] != kEscape))) {
      pos_ += script_[pos_] == kEscape ? 2 : 1;
    }
    if (pos_ >= size_ && !tail_.empty()) tailPos_ += kTailPurgeBytes;
  }
  DeviceHandle GetHandle() const override { return open_ ? kHandle : UHF_RFID_INVALID_HANDLE; }

 private:
  bool Fill(DeviceHandle, uint8_t* space, size_t capacity, size_t* got, int32_t* dwError,
            uint32_t maxWaitMs) override {
    ++reads;
    // Bytes that take their time on the line arrive one at a time: a fill
    // never takes a byte before the clock has reached it.
    if (byteUs_ != 0) capacity = 1;
    size_t n = 0;
    if (pos_ >= size_) {
      if (tail_.empty()) return Wait(dwError, maxWaitMs);
      do {
        space[n++] = tail_[tailPos_++ % tail_.size()];
      } while (n < capacity && tailPos_ % tail_.size() != 0);
      return Deliver(n, got);
    }
    while (n < capacity && pos_ < size_) {
      const uint8_t b = script_[pos_];
      if (b != kEscape) {
        space[n++] = b;
        ++pos_;
        continue;
      }
      if (pos_ + 1 < size_ && script_[pos_ + 1] == kEscape) {
        space[n++] = kEscape;
        pos_ += 2;
        continue;
      }
      if (n > 0) break;  // the event is met by the next fill
      ++pos_;
      if (pos_ >= size_) return Wait(dwError, maxWaitMs);
      const uint8_t event = script_[pos_++];
      if (event < 0x80) return Wait(dwError, maxWaitMs);
      *dwError = ReadFailure(event);
      return false;
    }
    if (n == 0) return Wait(dwError, maxWaitMs);
    return Deliver(n, got);
  }

  int32_t WriteOut(DeviceHandle, const uint8_t* bytes, uint32_t count,
                   uint32_t* written) override {
    writes.emplace_back(bytes, bytes + count);
    *written = failWrites_ ? count / 2 : count;
    return UHF_RFID_OK;
  }
  // Script bytes arrive only when read: there is nothing else to discard.
  void DiscardPending() override {}

  bool Deliver(size_t n, size_t* got) {
    *got = n;
    if (byteUs_ != 0) {
      lineUs_ += uint64_t{byteUs_} * n;
      Advance(static_cast<uint32_t>(lineUs_ / 1000));
      lineUs_ %= 1000;
    }
    return true;
  }

  bool Wait(int32_t* dwError, uint32_t maxWaitMs) {
    const uint32_t limit = maxWaitMs == 0 ? 1 : maxWaitMs;
    Advance(limit < waitMs_ ? limit : waitMs_);
    *dwError = UHF_RFID_ERR_TIMEOUT;
    return false;
  }

  const uint8_t* script_;
  size_t size_;
  size_t pos_ = 0;
  uint32_t waitMs_;
  bool failWrites_;
  bool open_ = true;
  std::vector<uint8_t> tail_;
  uint64_t tailPos_ = 0;
  uint32_t byteUs_ = 0;
  uint64_t lineUs_ = 0;
};

}  // namespace uhffuzz
