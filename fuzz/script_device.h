// ScriptDevice: an IDevice that plays a byte script taken from the fuzzer's
// input.  Most bytes are delivered as they stand; the escape byte 0xE5
// followed by one more byte stands for an event:
//   E5 E5        the byte 0xE5 itself
//   E5 00..7F    a read that delivers nothing (the per-read wait expires)
//   E5 80..FF    a read that fails with a transport error
// Once the script is used up every read waits in vain.  Waiting moves the
// virtual clock (virtual_clock.cpp), never the real one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "protocol/device.h"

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

class ScriptDevice final : public uhf::IDevice {
 public:
  static constexpr DeviceHandle kHandle = 0x00005A5Au;

  ScriptDevice(const uint8_t* script, size_t size, uint32_t perReadWaitMs, bool failWrites)
      : script_(script), size_(size), waitMs_(perReadWaitMs), failWrites_(failWrites) {}

  std::vector<std::vector<uint8_t>> writes;
  int purges = 0;
  int reads = 0;
  size_t Position() const { return pos_; }
  uint32_t PerReadWait() const { return waitMs_; }

  void Close() override { open_ = false; }
  int32_t Cancel() override { return open_ ? UHF_RFID_OK : UHF_RFID_ERR_HANDLE; }
  void PurgeInput() override {
    // What "has arrived" is everything up to the next event.
    ++purges;
    while (pos_ < size_ && !(script_[pos_] == kEscape &&
                             (pos_ + 1 >= size_ || script_[pos_ + 1] != kEscape))) {
      pos_ += script_[pos_] == kEscape ? 2 : 1;
    }
  }
  DeviceHandle GetHandle() const override { return open_ ? kHandle : UHF_RFID_INVALID_HANDLE; }
  bool HasBufferedInput() const override {
    // Only when the next read is a byte, not an event.
    return pos_ < size_ && (script_[pos_] != kEscape ||
                            (pos_ + 1 < size_ && script_[pos_ + 1] == kEscape));
  }

  uint32_t Write(DeviceHandle, const uint8_t* bytes, uint32_t count, int32_t* dwError) override {
    *dwError = 0;
    writes.emplace_back(bytes, bytes + count);
    if (failWrites_) {
      *dwError = UHF_RFID_ERR_SEND;
      return count / 2;
    }
    return count;
  }

  uint32_t ReadByte(DeviceHandle, uint8_t* byte, int32_t* dwError, uint32_t maxWaitMs) override {
    *dwError = 0;
    ++reads;
    if (pos_ >= size_) return Wait(dwError, maxWaitMs);
    const uint8_t b = script_[pos_++];
    if (b != kEscape) {
      *byte = b;
      return 1;
    }
    if (pos_ >= size_) return Wait(dwError, maxWaitMs);
    const uint8_t event = script_[pos_++];
    if (event == kEscape) {
      *byte = kEscape;
      return 1;
    }
    if (event < 0x80) return Wait(dwError, maxWaitMs);
    *dwError = ReadFailure(event);
    return 0;
  }

  uint32_t Read(DeviceHandle h, uint8_t* bytes, uint32_t capacity, int32_t* dwError,
                uint32_t maxWaitMs) override {
    *dwError = 0;
    if (capacity == 0) return 0;
    return ReadByte(h, bytes, dwError, maxWaitMs);
  }

 private:
  uint32_t Wait(int32_t* dwError, uint32_t maxWaitMs) {
    const uint32_t limit = maxWaitMs == 0 ? 1 : maxWaitMs;
    Advance(limit < waitMs_ ? limit : waitMs_);
    *dwError = UHF_RFID_ERR_TIMEOUT;
    return 0;
  }

  const uint8_t* script_;
  size_t size_;
  size_t pos_ = 0;
  uint32_t waitMs_;
  bool failWrites_;
  bool open_ = true;
};

}  // namespace uhffuzz
