// CTcpClient: the reader over a TCP connection (IPv4 client).
#pragma once

#include "transport/buffered_device.h"

namespace uhf {

// Per-read wait of the TCP transport.
constexpr uint32_t kTcpReadWaitMs = 4000;

// An IPv4 peer: address and port, both in network order.
struct PeerAddress {
  uint32_t address = 0;
  uint16_t port = 0;
};
// Parses a dotted-decimal IPv4 address (and nothing else: a string that
// does not parse is refused, not taken as 255.255.255.255).  False for a
// null or malformed address.
bool ParsePeer(const char* address, uint16_t port, PeerAddress* peer);

// The TCP client.  Every operation on a closed client, and a null buffer
// given to Write, ReadByte or Read, is UHF_RFID_ERR_HANDLE.
class CTcpClient final : public BufferedDevice {
 public:
  CTcpClient() : BufferedDevice(UHF_RFID_ERR_HANDLE) {}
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
  // Why the last Connect failed, when the system said (refused,
  // unreachable, timed out); kNone after one that succeeded.
  LinkCause ConnectCause() const { return connectCause_; }

  void Close() override;
  int32_t Cancel() override;
  DeviceHandle GetHandle() const override {
    return tcpSocket == -1 ? UHF_RFID_INVALID_HANDLE : static_cast<DeviceHandle>(tcpSocket);
  }

 private:
  // The platform file's half of BufferedDevice.
  bool Fill(DeviceHandle handle, uint8_t* space, size_t capacity, size_t* got, int32_t* error,
            uint32_t maxWaitMs) override;
  int32_t WriteOut(DeviceHandle handle, const uint8_t* bytes, uint32_t count,
                   uint32_t* written) override;
  void DiscardPending() override;
  // Platform file: connects a new socket to peer within timeoutMs; 0 with
  // *socket set, or the failure's code.
  // *cause names why it failed, when the system said.
  int32_t ConnectSocket(const PeerAddress& peer, uint32_t timeoutMs, int32_t* socket,
                        LinkCause* cause);
  // Platform file: closes a socket.
  static void CloseSocket(int32_t socket);

  int32_t tcpSocket = -1;  // all ones: no socket
  PeerAddress peer_{};     // the peer of tcpSocket
  LinkCause connectCause_ = LinkCause::kNone;
  // POSIX: the receive timeout set on the socket, in ms; 0 when none is.
  uint32_t recvWaitMs_ = 0;
};

}  // namespace uhf
