// CComPort's writes and reads, the same on every platform: the platform
// file's WriteOut purges the driver's input and writes, and bytes are served
// from the read-ahead buffer, which its Fill refills with what arrived.
// Both work on the handle they are given, which the entry checks make equal
// to the open port's.
#include "transport/com_port.h"

namespace uhf {

bool ParseComNumber(const char* name, unsigned* number) {
  if (name == nullptr || name[0] != 'C' || name[1] != 'O' || name[2] != 'M') return false;
  const char* p = name + 3;
  if (*p < '1' || *p > '9') return false;  // no digits, or a leading zero
  uint64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10u + static_cast<unsigned>(*p - '0');
    if (value > 0xFFFFFFFFu) return false;
  }
  if (*p != '\0') return false;
  *number = static_cast<unsigned>(value);
  return true;
}

void CComPort::DropBuffered() {
  if (discardSink != nullptr && !rxBuffer.Empty()) {
    discardSink->OnDiscard(DiscardReason::kPurge, rxBuffer.Unread(), rxBuffer.UnreadCount());
  }
  rxBuffer.Clear();
}

uint32_t CComPort::Write(DeviceHandle handle, const uint8_t* bytes, uint32_t count,
                         int32_t* dwError) {
  *dwError = 0;
  if (handle == UHF_RFID_INVALID_HANDLE) {
    *dwError = UHF_RFID_ERR_HANDLE;
    return 0;
  }
  if (bytes == nullptr) {
    *dwError = UHF_RFID_ERR_TRANSPORT;
    return 0;
  }
  if (count == 0) return 0;
  // Whatever the reader sent that nobody read is discarded before a command:
  // here the read-ahead buffer, in WriteOut the driver's input queue.
  DropBuffered();
  uint32_t written = 0;
  const int32_t r = WriteOut(handle, bytes, count, &written);
  if (r != 0) {
    *dwError = r;
  } else if (written < count) {
    *dwError = UHF_RFID_ERR_SEND;
  }
  return written;
}

uint32_t CComPort::ReadByte(DeviceHandle handle, uint8_t* byte, int32_t* dwError,
                            uint32_t maxWaitMs) {
  *dwError = 0;
  if (handle == UHF_RFID_INVALID_HANDLE) {
    *dwError = UHF_RFID_ERR_HANDLE;
    return 0;
  }
  if (byte == nullptr) {
    *dwError = UHF_RFID_ERR_TRANSPORT;
    return 0;
  }
  if (rxBuffer.Empty() && !Fill(handle, dwError, maxWaitMs)) return 0;
  *byte = rxBuffer.Take();
  return 1;
}

bool CComPort::WaitBuffered(DeviceHandle handle, int32_t* dwError, uint32_t maxWaitMs) {
  *dwError = 0;
  if (handle == UHF_RFID_INVALID_HANDLE) {
    *dwError = UHF_RFID_ERR_HANDLE;
    return false;
  }
  return !rxBuffer.Empty() || Fill(handle, dwError, maxWaitMs);
}

uint32_t CComPort::Read(DeviceHandle handle, uint8_t* bytes, uint32_t capacity, int32_t* dwError,
                        uint32_t maxWaitMs) {
  *dwError = 0;
  if (handle == UHF_RFID_INVALID_HANDLE) {
    *dwError = UHF_RFID_ERR_HANDLE;
    return 0;
  }
  if (bytes == nullptr) {
    *dwError = UHF_RFID_ERR_TRANSPORT;
    return 0;
  }
  if (capacity == 0) return 0;
  if (rxBuffer.Empty() && !Fill(handle, dwError, maxWaitMs)) return 0;
  return static_cast<uint32_t>(rxBuffer.TakeSome(bytes, capacity));
}

}  // namespace uhf
