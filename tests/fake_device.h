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

#include "protocol/frame.h"
#include "transport/buffered_device.h"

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

// Fills the library's BufferedDevice from a script: each Feed is one burst
// of bytes that "arrives" when the device next reads, a Gap a read that
// waits in vain, a Fail a read that fails.  Bytes become "arrived" only when
// read, so the purge before a write discards nothing scripted; an explicit
// PurgeInput also discards the scripted bytes up to the next gap.
class FakeDevice : public uhf::BufferedDevice {
 public:
  static constexpr DeviceHandle kHandle = 0x1234;
  // How long a "gap" lasts: the fake's per-read wait.
  std::chrono::milliseconds readWait{5};

  FakeDevice() : uhf::BufferedDevice(UHF_RFID_ERR_TRANSPORT) {}

  // ---- scripting ----
  void Feed(const Bytes& bytes) {
    if (bytes.empty()) return;
    for (uint8_t b : bytes) items_.push_back(Item{Item::kByte, b, 0, false});
    items_.back().burstEnd = true;
  }
  // One read that delivers nothing: the per-read wait expires (-238).
  void Gap(int count = 1) {
    for (int i = 0; i < count; ++i) items_.push_back(Item{Item::kGap, 0, 0, false});
  }
  // One read that fails with the given code.
  void Fail(int32_t code) { items_.push_back(Item{Item::kFail, 0, code, false}); }
  // Make the next writes fail: with UHF_RFID_ERR_SEND a short write of
  // `written` bytes, with any other code a failed write.
  void FailWrites(uint32_t written, int32_t code) {
    writeLimit_ = written;
    writeError_ = code;
  }
  // Scripted items not yet read, and bytes read ahead but not taken.
  size_t Pending() const {
    size_t buffered = 0;
    (void)PeekBuffered(&buffered);
    return items_.size() + buffered;
  }

  // ---- inspection ----
  std::vector<Bytes> writes;
  int purges = 0;
  int cancels = 0;
  int closes = 0;
  int reads = 0;  // reads that reached the script (each fill of the buffer)
  uint32_t lastMaxWait = 0;
  // The wait the engine allowed the first read after the last write.
  uint32_t firstWait = 0;
  bool open = true;

  // ---- IDevice ----
  void Close() override {
    ++closes;
    open = false;
    ClearBuffered();
  }
  int32_t Cancel() override {
    ++cancels;
    return open ? 0 : UHF_RFID_ERR_HANDLE;
  }
  void PurgeInput() override {
    // Discards what "has arrived": the bytes up to the next gap.
    ++purges;
    uhf::BufferedDevice::PurgeInput();
    while (!items_.empty() && items_.front().kind == Item::kByte) items_.pop_front();
  }
  DeviceHandle GetHandle() const override { return open ? kHandle : UHF_RFID_INVALID_HANDLE; }

 private:
  struct Item {
    enum Kind { kByte, kGap, kFail } kind;
    uint8_t byte;
    int32_t code;
    bool burstEnd;  // the last byte of one Feed
  };

  bool Fill(DeviceHandle, uint8_t* space, size_t capacity, size_t* got, int32_t* error,
            uint32_t maxWaitMs) override {
    ++reads;
    lastMaxWait = maxWaitMs;
    if (readsSinceWrite_++ == 0) firstWait = maxWaitMs;
    if (items_.empty() || items_.front().kind == Item::kGap) {
      if (!items_.empty()) items_.pop_front();
      Wait(maxWaitMs);
      *error = UHF_RFID_ERR_TIMEOUT;
      return false;
    }
    if (items_.front().kind == Item::kFail) {
      *error = items_.front().code;
      items_.pop_front();
      return false;
    }
    size_t n = 0;
    while (n < capacity && !items_.empty() && items_.front().kind == Item::kByte) {
      const Item it = items_.front();
      items_.pop_front();
      space[n++] = it.byte;
      if (it.burstEnd) break;
    }
    *got = n;
    return true;
  }
  int32_t WriteOut(DeviceHandle, const uint8_t* bytes, uint32_t count,
                   uint32_t* written) override {
    writes.emplace_back(bytes, bytes + count);
    readsSinceWrite_ = 0;
    if (writeError_ == UHF_RFID_ERR_SEND) {  // a short write
      *written = writeLimit_;
      return 0;
    }
    if (writeError_ != 0) return writeError_;  // a failed one
    *written = count;
    return 0;
  }
  // Scripted bytes arrive only when read: there is nothing else to discard.
  void DiscardPending() override {}

  void Wait(uint32_t maxWaitMs) {
    auto wait = readWait;
    if (maxWaitMs < static_cast<uint32_t>(wait.count())) wait = std::chrono::milliseconds(maxWaitMs);
    std::this_thread::sleep_for(wait);
  }
  std::deque<Item> items_;
  uint32_t writeLimit_ = 0;
  int32_t writeError_ = 0;
  int readsSinceWrite_ = 0;
};

}  // namespace uhftest
