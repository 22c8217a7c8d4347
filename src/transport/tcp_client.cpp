// CTcpClient's reads, the same on every platform: bytes are served from the
// read-ahead buffer, which Fill (platform file) refills with what arrived.
#include "transport/tcp_client.h"

namespace uhf {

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
