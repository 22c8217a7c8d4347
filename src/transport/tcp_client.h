// CTcpClient: the reader over a TCP connection (IPv4 client).
#pragma once

#include "protocol/device.h"
#include "transport/read_buffer.h"

namespace uhf {

// Per-read wait of the TCP transport.
constexpr uint32_t kTcpReadWaitMs = 4000;

class CTcpClient final : public IDevice {
 public:
  CTcpClient() = default;
  // Destroying the client does not close its socket.
  ~CTcpClient() override = default;
  CTcpClient(const CTcpClient&) = delete;
  CTcpClient& operator=(const CTcpClient&) = delete;

  // Connects to a dotted-decimal IPv4 address.  Returns 0 at once, without
  // any traffic, when already connected to that address and port (the
  // existing connection stays in use).  Connected to another peer, it
  // connects anew and only on success closes the old connection; on failure
  // the old one stays as it was.
  // -253: the address does not parse, a socket cannot be made, or the
  // connection fails or is refused; -238: not connected within timeoutMs.
  int32_t Connect(const char* address, uint16_t port, uint32_t timeoutMs);

  void Close() override;
  int32_t Cancel() override;
  void PurgeInput() override;
  DeviceHandle GetHandle() const override { return static_cast<DeviceHandle>(tcpSocket); }
  // Discards unread input first (as the serial port does), then sends.
  uint32_t Write(DeviceHandle handle, const uint8_t* bytes, uint32_t count,
                 int32_t* dwError) override;
  uint32_t ReadByte(DeviceHandle handle, uint8_t* byte, int32_t* dwError,
                    uint32_t maxWaitMs = kNoWaitLimit) override;
  uint32_t Read(DeviceHandle handle, uint8_t* bytes, uint32_t capacity, int32_t* dwError,
                uint32_t maxWaitMs = kNoWaitLimit) override;
  bool HasBufferedInput() const override { return !rxBuffer.Empty(); }
  const uint8_t* PeekBuffered(size_t* count) const override {
    *count = rxBuffer.UnreadCount();
    return rxBuffer.Unread();
  }
  void ConsumeBuffered(size_t n) override { rxBuffer.Skip(n); }
  bool WaitBuffered(DeviceHandle handle, int32_t* dwError,
                    uint32_t maxWaitMs = kNoWaitLimit) override;
  void SetDiscardSink(ITraceSink* sink) override { discardSink = sink; }

 private:
  // Reports the read-ahead buffer's unread bytes as purged, then empties it.
  void DropBuffered();
  // Fills rxBuffer with what has arrived, waiting at most the per-read wait
  // (or maxWaitMs).  Returns false with *dwError set when nothing came.
  bool Fill(int32_t* dwError, uint32_t maxWaitMs);
  // One send call on the socket (platform file).  0 with *sent the count
  // taken, or the send's failure as a result code.
  int32_t SendOnce(const uint8_t* bytes, uint32_t count, uint32_t* sent);

  int32_t tcpSocket = -1;  // all ones: no socket
  // The peer of tcpSocket: IPv4 address and port, both in network order.
  uint32_t peerAddress = 0;
  uint16_t peerPort = 0;
  // POSIX: the receive timeout set on the socket, in ms; 0 when none is.
  uint32_t recvWaitMs = 0;
  ReadBuffer rxBuffer;
  ITraceSink* discardSink = nullptr;  // not owned
};

}  // namespace uhf
