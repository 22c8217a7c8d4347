// CTcpClient on Winsock: a non-blocking IPv4 stream socket, connect with a
// select timeout, reads served from a small read-ahead buffer.  Winsock is
// started once per load of the library and never shut down.
#include "transport/resolve.h"
#include "transport/tcp_client.h"
#include "transport/win32_headers.h"

namespace uhf {

namespace {

// Winsock is started once per process, by whichever thread connects first;
// a failed start-up is tried again by the next connect.  It is never shut
// down, since other code in the process may use Winsock after the library
// is done with it.
INIT_ONCE wsaOnce = INIT_ONCE_STATIC_INIT;

BOOL CALLBACK StartWinsock(PINIT_ONCE, PVOID, PVOID*) {
  WSADATA data;
  return WSAStartup(MAKEWORD(1, 1), &data) == 0 ? TRUE : FALSE;
}

bool WinsockStarted() { return InitOnceExecuteOnce(&wsaOnce, StartWinsock, nullptr, nullptr) != 0; }

// Owns a socket until it is connected, so that every failure of Connect
// closes it on the way out.
class UniqueSocket {
 public:
  explicit UniqueSocket(SOCKET s) : s_(s) {}
  ~UniqueSocket() {
    if (s_ != INVALID_SOCKET) closesocket(s_);
  }
  UniqueSocket(const UniqueSocket&) = delete;
  UniqueSocket& operator=(const UniqueSocket&) = delete;
  SOCKET Get() const { return s_; }
  bool Valid() const { return s_ != INVALID_SOCKET; }
  SOCKET Release() {
    const SOCKET s = s_;
    s_ = INVALID_SOCKET;
    return s;
  }

 private:
  SOCKET s_;
};

SOCKET Sock(int32_t s) { return static_cast<SOCKET>(static_cast<uint32_t>(s)); }

// Winsock errors of send, select and recv: the two that the reader's side
// causes have codes of their own.
int32_t SocketError(int err, int32_t other) {
  switch (err) {
    case WSAENOTCONN: return UHF_RFID_ERR_NOT_CONNECTED;
    case WSAECONNRESET: return UHF_RFID_ERR_CONN_RESET;
    default: return other;
  }
}

timeval MsToTimeval(uint32_t ms) {
  timeval tv;
  tv.tv_sec = static_cast<long>(ms / 1000u);
  tv.tv_usec = static_cast<long>(ms % 1000u) * 1000L;
  return tv;
}

// select() for readability of one socket: >0 readable, 0 nothing within
// waitMs, SOCKET_ERROR on failure.
int WaitReadable(SOCKET s, uint32_t waitMs) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(s, &readable);
  timeval tv = MsToTimeval(waitMs);
  return select(0, &readable, nullptr, nullptr, &tv);  // nfds is ignored
}

}  // namespace

int32_t CTcpClient::Connect(const char* address, uint16_t port, uint32_t timeoutMs) {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  // Only a dotted IPv4 address is accepted; a string that does not parse
  // fails here instead of sending to 255.255.255.255 (what inet_addr would
  // make of it).
  if (address == nullptr || inet_pton(AF_INET, address, &peer.sin_addr) != 1) {
    return UHF_RFID_ERR_TRANSPORT;
  }
  if (tcpSocket != -1 && peer.sin_addr.s_addr == peerAddress && peer.sin_port == peerPort) {
    return UHF_RFID_OK;
  }
  if (!WinsockStarted()) return UHF_RFID_ERR_TRANSPORT;

  UniqueSocket s(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (!s.Valid()) return UHF_RFID_ERR_TRANSPORT;
  u_long nonBlocking = 1;
  (void)ioctlsocket(s.Get(), FIONBIO, &nonBlocking);
  BOOL one = TRUE;
  (void)setsockopt(s.Get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one),
                   sizeof one);

  if (connect(s.Get(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
    if (WSAGetLastError() != WSAEWOULDBLOCK) return UHF_RFID_ERR_TRANSPORT;
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s.Get(), &writable);
    FD_SET(s.Get(), &failed);
    timeval tv = MsToTimeval(timeoutMs);
    const int r = select(0, nullptr, &writable, &failed, &tv);
    if (r == 0) return UHF_RFID_ERR_TIMEOUT;
    if (r == SOCKET_ERROR) return UHF_RFID_ERR_TRANSPORT;
    // Winsock reports a failed attempt (a refused connection) in the
    // exception set; the pending error confirms an established one.
    int soError = 0;
    int len = sizeof soError;
    if (FD_ISSET(s.Get(), &failed) ||
        getsockopt(s.Get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &len) != 0 ||
        soError != 0) {
      return UHF_RFID_ERR_TRANSPORT;
    }
  }
  // Connected: only now is a connection to another peer given up.
  Close();
  tcpSocket = static_cast<int32_t>(static_cast<uint32_t>(s.Release()));
  peerAddress = peer.sin_addr.s_addr;
  peerPort = peer.sin_port;
  return UHF_RFID_OK;
}

void CTcpClient::Close() {
  rxBuffer.Clear();
  if (tcpSocket != -1) {
    const SOCKET s = Sock(tcpSocket);
    tcpSocket = -1;
    closesocket(s);
  }
}

int32_t CTcpClient::Cancel() {
  if (tcpSocket == -1) return UHF_RFID_ERR_HANDLE;
  shutdown(Sock(tcpSocket), SD_SEND);
  return UHF_RFID_OK;
}

void CTcpClient::PurgeInput() {
  DropBuffered();
  if (tcpSocket == -1) return;
  // What has arrived so far, and no more: a reader that never stops
  // sending cannot hold the purge (and the command behind it) up.
  const SOCKET s = Sock(tcpSocket);
  u_long queued = 0;
  if (ioctlsocket(s, FIONREAD, &queued) != 0) return;
  char* const scratch = reinterpret_cast<char*>(rxBuffer.Space());
  while (queued > 0) {
    const int want = queued < ReadBuffer::kCapacity ? static_cast<int>(queued)
                                                     : static_cast<int>(ReadBuffer::kCapacity);
    const int n = recv(s, scratch, want, 0);
    if (n <= 0) break;  // an error, or the reader closed the connection
    if (discardSink != nullptr) {
      discardSink->OnDiscard(DiscardReason::kPurge, rxBuffer.Space(), static_cast<size_t>(n));
    }
    queued -= static_cast<u_long>(n) < queued ? static_cast<u_long>(n) : queued;
  }
  rxBuffer.Clear();
}

int32_t CTcpClient::SendOnce(const uint8_t* bytes, uint32_t count, uint32_t* sent) {
  const int n = send(Sock(tcpSocket), reinterpret_cast<const char*>(bytes),
                     static_cast<int>(count), 0);
  if (n == SOCKET_ERROR) return SocketError(WSAGetLastError(), UHF_RFID_ERR_TRANSPORT);
  *sent = static_cast<uint32_t>(n);
  return UHF_RFID_OK;
}

bool CTcpClient::Fill(int32_t* dwError, uint32_t maxWaitMs) {
  const uint32_t wait = maxWaitMs < kTcpReadWaitMs ? (maxWaitMs == 0 ? 1 : maxWaitMs)
                                                   : kTcpReadWaitMs;
  const SOCKET s = Sock(tcpSocket);
  const int r = WaitReadable(s, wait);
  if (r == 0) {
    *dwError = UHF_RFID_ERR_TIMEOUT;
    return false;
  }
  if (r == SOCKET_ERROR) {
    *dwError = SocketError(WSAGetLastError(), UHF_RFID_ERR_RECEIVE);
    return false;
  }
  const int got = recv(s, reinterpret_cast<char*>(rxBuffer.Space()), ReadBuffer::kCapacity, 0);
  if (got > 0) {
    rxBuffer.Filled(static_cast<size_t>(got));
    return true;
  }
  // 0: the reader closed the connection.
  *dwError = got == 0 ? UHF_RFID_ERR_RECEIVE
                      : SocketError(WSAGetLastError(), UHF_RFID_ERR_RECEIVE);
  return false;
}

// getaddrinfo needs Winsock started, as a connect does.
std::string ResolveIpv4(const std::string& host) {
  in_addr addr{};
  if (inet_pton(AF_INET, host.c_str(), &addr) == 1) return host;
  if (!WinsockStarted()) return {};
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
