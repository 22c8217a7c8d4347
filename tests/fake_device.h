// A scripted IDevice for unit tests of the protocol engine: the test queues
// the bytes the "reader" sends, with gaps and failures between them, and
// inspects what the engine wrote.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <thread>
#include <vector>

#include "protocol/device.h"
#include "protocol/frame.h"

namespace uhftest {

using Bytes = std::vector<uint8_t>;

// A response frame with a correct CRC (the reader's range: N+4 bytes).
inline Bytes Response(uint16_t code, const Bytes& payload) {
  Bytes f{0xCF, 0x00, static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code),
          static_cast<uint8_t>(payload.size())};
  f.reserve(f.size() + payload.size() + 2);
  for (uint8_t b : payload) f.push_back(b);  // (insert() trips a GCC 12 false warning)
  const uint16_t crc = uhf::CalcCrc16(f.data(), uhf::ResponseCrcSpan(payload.size()));
  f.push_back(static_cast<uint8_t>(crc >> 8));
  f.push_back(static_cast<uint8_t>(crc));
  return f;
}

// Damaged frames, so that a test says what it breaks.
// The same frame with its CRC wrong (the last byte flipped).
inline Bytes WithBadCrc(const Bytes& frame) {
  // Built anew rather than changed in place (which trips a GCC 12 false
  // -Wstringop-overflow).
  Bytes f(frame.begin(), frame.end() - 1);
  f.push_back(static_cast<uint8_t>(frame.back() ^ 0xFF));
  return f;
}
// The first `keep` bytes of a frame: one cut short.
inline Bytes Truncated(const Bytes& frame, size_t keep) {
  return Bytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(keep));
}
// The bytes of a frame from `from` on: what follows a cut.
inline Bytes Rest(const Bytes& frame, size_t from) {
  return Bytes(frame.begin() + static_cast<std::ptrdiff_t>(from), frame.end());
}
// The same response under another command code, its CRC made good again:
// a well-formed frame that the awaited code must not accept.
inline Bytes WithCode(const Bytes& frame, uint16_t code) {
  return Response(code, Bytes(frame.begin() + uhf::kOffPayload, frame.end() - uhf::kCrcLen));
}

class FakeDevice : public uhf::IDevice {
 public:
  static constexpr DeviceHandle kHandle = 0x1234;
  // How long a "gap" lasts: the fake's per-read wait.
  std::chrono::milliseconds readWait{5};

  // ---- scripting ----
  void Feed(const Bytes& bytes) {
    for (uint8_t b : bytes) items_.push_back(Item{Item::kByte, b, 0});
  }
  // One read that delivers nothing: the per-read wait expires (-238).
  void Gap(int count = 1) {
    for (int i = 0; i < count; ++i) items_.push_back(Item{Item::kGap, 0, 0});
  }
  // One read that fails with the given code.
  void Fail(int32_t code) { items_.push_back(Item{Item::kFail, 0, code}); }
  // Make the next writes fail: return `written` bytes and set `code`.
  void FailWrites(uint32_t written, int32_t code) {
    writeLimit_ = written;
    writeError_ = code;
  }
  size_t Pending() const { return items_.size(); }

  // ---- inspection ----
  std::vector<Bytes> writes;
  int purges = 0;
  int cancels = 0;
  int closes = 0;
  int reads = 0;
  uint32_t lastMaxWait = 0;
  bool open = true;

  // ---- IDevice ----
  void Close() override {
    ++closes;
    open = false;
  }
  int32_t Cancel() override {
    ++cancels;
    return open ? 0 : UHF_RFID_ERR_HANDLE;
  }
  void PurgeInput() override {
    // Discards what "has arrived": the bytes up to the next gap.
    ++purges;
    while (!items_.empty() && items_.front().kind == Item::kByte) items_.pop_front();
  }
  DeviceHandle GetHandle() const override { return open ? kHandle : UHF_RFID_INVALID_HANDLE; }
  uint32_t Write(DeviceHandle, const uint8_t* bytes, uint32_t count, int32_t* dwError) override {
    *dwError = 0;
    writes.emplace_back(bytes, bytes + count);
    if (writeError_ != 0) {
      *dwError = writeError_;
      return writeLimit_;
    }
    return count;
  }
  uint32_t ReadByte(DeviceHandle, uint8_t* byte, int32_t* dwError, uint32_t maxWaitMs) override {
    *dwError = 0;
    ++reads;
    lastMaxWait = maxWaitMs;
    if (items_.empty()) {
      Wait(maxWaitMs);
      *dwError = UHF_RFID_ERR_TIMEOUT;
      return 0;
    }
    Item it = items_.front();
    items_.pop_front();
    switch (it.kind) {
      case Item::kByte:
        *byte = it.byte;
        return 1;
      case Item::kGap:
        Wait(maxWaitMs);
        *dwError = UHF_RFID_ERR_TIMEOUT;
        return 0;
      case Item::kFail:
        *dwError = it.code;
        return 0;
    }
    return 0;
  }
  uint32_t Read(DeviceHandle h, uint8_t* bytes, uint32_t capacity, int32_t* dwError,
                uint32_t maxWaitMs) override {
    if (capacity == 0) return 0;
    return ReadByte(h, bytes, dwError, maxWaitMs);
  }

 private:
  struct Item {
    enum Kind { kByte, kGap, kFail } kind;
    uint8_t byte;
    int32_t code;
  };
  void Wait(uint32_t maxWaitMs) {
    auto wait = readWait;
    if (maxWaitMs < static_cast<uint32_t>(wait.count())) wait = std::chrono::milliseconds(maxWaitMs);
    std::this_thread::sleep_for(wait);
  }
  std::deque<Item> items_;
  uint32_t writeLimit_ = 0;
  int32_t writeError_ = 0;
};

}  // namespace uhftest
