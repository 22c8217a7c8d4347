// BufferedDevice: checks, the purge before a write, and the read-ahead
// buffer that serves every read.
#include "transport/buffered_device.h"

namespace uhf {

int32_t BufferedDevice::Check(DeviceHandle handle, const void* buffer) const {
  if (handle == UHF_RFID_INVALID_HANDLE || GetHandle() == UHF_RFID_INVALID_HANDLE) {
    return UHF_RFID_ERR_HANDLE;
  }
  return buffer == nullptr ? nullBufferError_ : UHF_RFID_OK;
}

void BufferedDevice::DropBuffered() {
  ReportDiscarded(buffer_.Unread(), buffer_.UnreadCount());
  buffer_.Clear();
}

void BufferedDevice::PurgeInput() {
  DropBuffered();
  if (GetHandle() != UHF_RFID_INVALID_HANDLE) DiscardPending();
}

uint32_t BufferedDevice::Write(DeviceHandle handle, const uint8_t* bytes, uint32_t count,
                               int32_t* error) {
  cause_ = LinkCause::kNone;
  *error = Check(handle, bytes);
  if (*error != 0 || count == 0) return 0;
  // Whatever the reader sent that nobody read (a late reply to a command
  // that timed out, a repeated frame) is discarded before a command:
  // replies carry no sequence number, so a stale one with the same code
  // would otherwise stand for the new command's reply.  (The purge itself,
  // not PurgeInput, which a scripted device widens.)
  DropBuffered();
  DiscardPending();
  uint32_t written = 0;
  const int32_t r = WriteOut(handle, bytes, count, &written);
  if (r != 0) {
    *error = r;
    return 0;
  }
  if (written < count) *error = UHF_RFID_ERR_SEND;
  return written;
}

bool BufferedDevice::Refill(DeviceHandle handle, int32_t* error, uint32_t maxWaitMs) {
  cause_ = LinkCause::kNone;
  size_t got = 0;
  if (!Fill(handle, buffer_.Space(), ReadBuffer::kCapacity, &got, error, maxWaitMs)) return false;
  buffer_.Filled(got);
  return true;
}

uint32_t BufferedDevice::ReadByte(DeviceHandle handle, uint8_t* byte, int32_t* error,
                                  uint32_t maxWaitMs) {
  *error = Check(handle, byte);
  if (*error != 0) return 0;
  if (buffer_.Empty() && !Refill(handle, error, maxWaitMs)) return 0;
  *byte = buffer_.Take();
  return 1;
}

uint32_t BufferedDevice::Read(DeviceHandle handle, uint8_t* bytes, uint32_t capacity,
                              int32_t* error, uint32_t maxWaitMs) {
  *error = Check(handle, bytes);
  if (*error != 0 || capacity == 0) return 0;
  if (buffer_.Empty() && !Refill(handle, error, maxWaitMs)) return 0;
  return static_cast<uint32_t>(buffer_.TakeSome(bytes, capacity));
}

bool BufferedDevice::WaitBuffered(DeviceHandle handle, int32_t* error, uint32_t maxWaitMs) {
  *error = Check(handle, this);
  if (*error != 0) return false;
  return !buffer_.Empty() || Refill(handle, error, maxWaitMs);
}

}  // namespace uhf
