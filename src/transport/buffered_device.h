// BufferedDevice: the half of the device contract that every byte stream
// shares.  It keeps the read-ahead buffer and serves ReadByte, Read, the
// waits and peek/consume from it, and discards unread input before every
// write.  A device built on it supplies only what touches the system: open
// and close, cancel, Fill (one read of what has arrived), WriteOut (the
// write itself) and DiscardPending (the input the system still holds).
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/device.h"
#include "transport/read_buffer.h"

namespace uhf {

class BufferedDevice : public IDevice {
 public:
  // Every operation below first checks the device: an all-ones handle, or
  // a device that is closed, gives UHF_RFID_ERR_HANDLE; a null buffer gives
  // the device's own null-buffer code (its header says which).

  // Discards the read-ahead buffer (reported to the discard sink as a
  // purge), then what the system holds (DiscardPending).
  void PurgeInput() override;
  // Purges as PurgeInput does, then writes.  Returns the count written; a
  // short write sets UHF_RFID_ERR_SEND, a failed one the device's code and
  // returns 0.  A count of 0 writes and purges nothing.
  uint32_t Write(DeviceHandle handle, const uint8_t* bytes, uint32_t count,
                 int32_t* error) override;
  uint32_t ReadByte(DeviceHandle handle, uint8_t* byte, int32_t* error,
                    uint32_t maxWaitMs = kNoWaitLimit) override;
  uint32_t Read(DeviceHandle handle, uint8_t* bytes, uint32_t capacity, int32_t* error,
                uint32_t maxWaitMs = kNoWaitLimit) override;
  bool HasBufferedInput() const override { return !buffer_.Empty(); }
  const uint8_t* PeekBuffered(size_t* count) const override {
    *count = buffer_.UnreadCount();
    return buffer_.Unread();
  }
  void ConsumeBuffered(size_t n) override { buffer_.Skip(n); }
  bool WaitBuffered(DeviceHandle handle, int32_t* error,
                    uint32_t maxWaitMs = kNoWaitLimit) override;
  void SetDiscardSink(ITraceSink* sink) override { discardSink_ = sink; }
  LinkCause LastCause() const override { return cause_; }

 protected:
  explicit BufferedDevice(int32_t nullBufferError) : nullBufferError_(nullBufferError) {}
  ~BufferedDevice() override = default;

  // The wait of one Fill: maxWaitMs when it is shorter than the device's
  // per-read wait (but at least 1 ms), else the per-read wait.
  static uint32_t BoundedWait(uint32_t maxWaitMs, uint32_t perReadWaitMs) {
    if (maxWaitMs >= perReadWaitMs) return perReadWaitMs;
    return maxWaitMs == 0 ? 1 : maxWaitMs;
  }

  // One read of what has arrived into space (capacity bytes), waiting at
  // most the device's per-read wait, or maxWaitMs when that is shorter.
  // True with *got > 0; otherwise false with *error set (UHF_RFID_ERR_TIMEOUT
  // when nothing came in time).  Called only with the buffer empty.
  virtual bool Fill(DeviceHandle handle, uint8_t* space, size_t capacity, size_t* got,
                    int32_t* error, uint32_t maxWaitMs) = 0;
  // Writes count bytes within the device's write bound.  0 with *written
  // the count that went out (a short count is not a failure here), or the
  // write's failure as a result code.
  virtual int32_t WriteOut(DeviceHandle handle, const uint8_t* bytes, uint32_t count,
                           uint32_t* written) = 0;
  // Discards the input the system holds for an open device, reporting it to
  // the discard sink when one is set and the system lets it be read.
  virtual void DiscardPending() = 0;

  // Empties the read-ahead buffer without reporting (close, cancel).
  void ClearBuffered() { buffer_.Clear(); }
  // Reports the discarded bytes to the discard sink, when one is set.
  void ReportDiscarded(const uint8_t* bytes, size_t length) {
    if (discardSink_ != nullptr && length != 0) {
      discardSink_->OnDiscard(DiscardReason::kPurge, bytes, length);
    }
  }
  bool Tracing() const { return discardSink_ != nullptr; }
  // Fill and WriteOut name the cause of a failure here (Write and every
  // read start with none).
  void SetCause(LinkCause cause) { cause_ = cause; }
  // The buffer's storage, free for scratch use while it is empty (a purge
  // that reads what it discards).
  uint8_t* Scratch() { return buffer_.Space(); }

 private:
  // The checks every operation starts with: 0, or the code to report.
  int32_t Check(DeviceHandle handle, const void* buffer) const;
  // Reports the read-ahead buffer's unread bytes as purged, then empties it.
  void DropBuffered();
  bool Refill(DeviceHandle handle, int32_t* error, uint32_t maxWaitMs);

  ReadBuffer buffer_;
  ITraceSink* discardSink_ = nullptr;  // not owned
  int32_t nullBufferError_;
  LinkCause cause_ = LinkCause::kNone;
};

}  // namespace uhf
