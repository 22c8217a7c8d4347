// CTcpClient's writes and reads, the same on every platform: the platform
// file's SendOnce makes the one send call, and bytes are served from the
// read-ahead buffer, which its Fill refills with what arrived.
#include "transport/tcp_client.h"

namespace uhf {

void CTcpClient::DropBuffered() {
  if (discardSink != nullptr && !rxBuffer.Empty()) {
    discardSink->OnDiscard(DiscardReason::kPurge, rxBuffer.Unread(), rxBuffer.UnreadCount());
  }
  rxBuffer.Clear();
}

uint32_t CTcpClient::Write(DeviceHandle, const uint8_t* bytes, uint32_t count, int32_t* dwError) {
  *dwError = 0;
  if (tcpSocket == -1 || bytes == nullptr) {
    *dwError = UHF_RFID_ERR_HANDLE;
    return 0;
  }
  // Whatever the reader sent that nobody read (a late reply to a command
  // that timed out, a repeated frame) is discarded before a command, as on
  // the serial port: replies carry no sequence number, so a stale one with
  // the same code would otherwise stand for the new command's reply.
  PurgeInput();
  uint32_t sent = 0;
  const int32_t r = SendOnce(bytes, count, &sent);
  if (r != 0) {
    *dwError = r;
    return 0;
  }
  if (sent < count) *dwError = UHF_RFID_ERR_SEND;
  return sent;
}

uint32_t CTcpClient::ReadByte(DeviceHandle, uint8_t* byte, int32_t* dwError, uint32_t maxWaitMs) {
  *dwError = 0;
  if (tcpSocket == -1 || byte == nullptr) {
    *dwError = UHF_RFID_ERR_HANDLE;
    return 0;
  }
  if (rxBuffer.Empty() && !Fill(dwError, maxWaitMs)) return 0;
  *byte = rxBuffer.Take();
  return 1;
}

bool CTcpClient::WaitBuffered(DeviceHandle, int32_t* dwError, uint32_t maxWaitMs) {
  *dwError = 0;
  if (tcpSocket == -1) {
    *dwError = UHF_RFID_ERR_HANDLE;
    return false;
  }
  return !rxBuffer.Empty() || Fill(dwError, maxWaitMs);
}

uint32_t CTcpClient::Read(DeviceHandle, uint8_t* bytes, uint32_t capacity, int32_t* dwError,
                          uint32_t maxWaitMs) {
  *dwError = 0;
  if (tcpSocket == -1 || bytes == nullptr) {
    *dwError = UHF_RFID_ERR_HANDLE;
    return 0;
  }
  if (capacity == 0) return 0;
  if (rxBuffer.Empty() && !Fill(dwError, maxWaitMs)) return 0;
  return static_cast<uint32_t>(rxBuffer.TakeSome(bytes, capacity));
}

}  // namespace uhf
