// CTcpClient's address parsing, connect and name resolution, the same on
// every platform: the platform file makes the socket (ConnectSocket), moves
// the bytes (Fill, WriteOut, DiscardPending) and readies the resolver
// (ResolverReady); BufferedDevice serves the reads.
#include "transport/tcp_client.h"

#include "transport/resolve.h"
#include "transport/socket_headers.h"

namespace uhf {

bool ParsePeer(const char* address, uint16_t port, PeerAddress* peer) {
  if (address == nullptr) return false;
  // Four decimal parts of 0 to 255 between dots, no sign, no leading zero,
  // nothing before or after.
  uint8_t parts[4] = {};
  const char* p = address;
  for (int i = 0; i < 4; ++i) {
    if (i > 0 && *p++ != '.') return false;
    if (*p < '0' || *p > '9') return false;
    unsigned value = 0;
    int digits = 0;
    for (; *p >= '0' && *p <= '9'; ++p, ++digits) {
      if (digits == 3 || (digits == 1 && value == 0)) return false;
      value = value * 10u + static_cast<unsigned>(*p - '0');
    }
    if (value > 255) return false;
    parts[i] = static_cast<uint8_t>(value);
  }
  if (*p != '\0') return false;
  // In network order: the first part in the lowest-addressed byte.
  uint32_t a = 0;
  uint8_t* bytes = reinterpret_cast<uint8_t*>(&a);
  for (int i = 0; i < 4; ++i) bytes[i] = parts[i];
  uint16_t n = 0;
  uint8_t* portBytes = reinterpret_cast<uint8_t*>(&n);
  portBytes[0] = static_cast<uint8_t>(port >> 8);
  portBytes[1] = static_cast<uint8_t>(port);
  peer->address = a;
  peer->port = n;
  return true;
}

int32_t CTcpClient::Connect(const char* address, uint16_t port, uint32_t timeoutMs) {
  connectCause_ = LinkCause::kNone;
  PeerAddress peer;
  if (!ParsePeer(address, port, &peer)) return UHF_RFID_ERR_TRANSPORT;
  if (tcpSocket != -1 && peer.address == peer_.address && peer.port == peer_.port) {
    return UHF_RFID_OK;
  }
  int32_t socket = -1;
  const int32_t r = ConnectSocket(peer, timeoutMs, &socket, &connectCause_);
  if (r != 0) return r;
  // Connected: only now is a connection to another peer given up.
  Close();
  recvWaitMs_ = 0;
  tcpSocket = socket;
  peer_ = peer;
  return UHF_RFID_OK;
}

void CTcpClient::Close() {
  ClearBuffered();
  if (tcpSocket != -1) {
    const int32_t old = tcpSocket;
    tcpSocket = -1;
    CloseSocket(old);
  }
}

std::string ResolveIpv4(const std::string& host) {
  in_addr addr{};
  if (inet_pton(AF_INET, host.c_str(), &addr) == 1) return host;
  if (!ResolverReady()) return {};
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return {};
  char text[INET_ADDRSTRLEN] = {};
  const auto* sin = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text);
  freeaddrinfo(found);
  return text;
}

}  // namespace uhf
