// CTcpClient on Winsock: a non-blocking IPv4 stream socket, connect with a
// select timeout, each receive after a select for readability.  Winsock is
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

// The causes that a Winsock error names.
LinkCause CauseOf(int err) {
  switch (err) {
    case WSAECONNREFUSED: return LinkCause::kRefused;
    case WSAEHOSTUNREACH:
    case WSAENETUNREACH: return LinkCause::kUnreachable;
    case WSAETIMEDOUT: return LinkCause::kTimedOut;
    case WSAECONNRESET:
    case WSAECONNABORTED: return LinkCause::kReset;
    default: return LinkCause::kNone;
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

int32_t CTcpClient::ConnectSocket(const PeerAddress& peer, uint32_t timeoutMs, int32_t* socket,
                                  LinkCause* cause) {
  if (!WinsockStarted()) return UHF_RFID_ERR_TRANSPORT;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = peer.port;
  to.sin_addr.s_addr = peer.address;

  UniqueSocket s(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (!s.Valid()) return UHF_RFID_ERR_TRANSPORT;
  u_long nonBlocking = 1;
  (void)ioctlsocket(s.Get(), FIONBIO, &nonBlocking);
  BOOL one = TRUE;
  (void)setsockopt(s.Get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one),
                   sizeof one);

  if (connect(s.Get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    const int err = WSAGetLastError();
    if (err != WSAEWOULDBLOCK) {
      *cause = CauseOf(err);
      return UHF_RFID_ERR_TRANSPORT;
    }
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s.Get(), &writable);
    FD_SET(s.Get(), &failed);
    timeval tv = MsToTimeval(timeoutMs);
    const int r = select(0, nullptr, &writable, &failed, &tv);
    if (r == 0) {
      *cause = LinkCause::kTimedOut;
      return UHF_RFID_ERR_TIMEOUT;
    }
    if (r == SOCKET_ERROR) return UHF_RFID_ERR_TRANSPORT;
    // Winsock reports a failed attempt (a refused connection) in the
    // exception set; the pending error confirms an established one.
    int soError = 0;
    int len = sizeof soError;
    const bool read =
        getsockopt(s.Get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &len) == 0;
    if (FD_ISSET(s.Get(), &failed) || !read || soError != 0) {
      *cause = read ? CauseOf(soError) : LinkCause::kNone;
      return UHF_RFID_ERR_TRANSPORT;
    }
  }
  *socket = static_cast<int32_t>(static_cast<uint32_t>(s.Release()));
  return UHF_RFID_OK;
}

void CTcpClient::CloseSocket(int32_t socket) { closesocket(Sock(socket)); }

int32_t CTcpClient::Cancel() {
  if (tcpSocket == -1) return UHF_RFID_ERR_HANDLE;
  shutdown(Sock(tcpSocket), SD_SEND);
  return UHF_RFID_OK;
}

void CTcpClient::DiscardPending() {
  // What has arrived so far, and no more: a reader that never stops
  // sending cannot hold the purge (and the command behind it) up.
  const SOCKET s = Sock(tcpSocket);
  u_long queued = 0;
  if (ioctlsocket(s, FIONREAD, &queued) != 0) return;
  uint8_t* const scratch = Scratch();
  while (queued > 0) {
    const int want = queued < ReadBuffer::kCapacity ? static_cast<int>(queued)
                                                     : static_cast<int>(ReadBuffer::kCapacity);
    const int n = recv(s, reinterpret_cast<char*>(scratch), want, 0);
    if (n <= 0) break;  // an error, or the reader closed the connection
    ReportDiscarded(scratch, static_cast<size_t>(n));
    queued -= static_cast<u_long>(n) < queued ? static_cast<u_long>(n) : queued;
  }
}

int32_t CTcpClient::WriteOut(DeviceHandle, const uint8_t* bytes, uint32_t count,
                             uint32_t* written) {
  const int n = send(Sock(tcpSocket), reinterpret_cast<const char*>(bytes),
                     static_cast<int>(count), 0);
  if (n == SOCKET_ERROR) {
    const int err = WSAGetLastError();
    SetCause(CauseOf(err));
    return SocketError(err, UHF_RFID_ERR_TRANSPORT);
  }
  *written = static_cast<uint32_t>(n);
  return UHF_RFID_OK;
}

bool CTcpClient::Fill(DeviceHandle, uint8_t* space, size_t capacity, size_t* got,
                      int32_t* error, uint32_t maxWaitMs) {
  const SOCKET s = Sock(tcpSocket);
  const int r = WaitReadable(s, BoundedWait(maxWaitMs, kTcpReadWaitMs));
  if (r == 0) {
    *error = UHF_RFID_ERR_TIMEOUT;
    return false;
  }
  if (r == SOCKET_ERROR) {
    const int err = WSAGetLastError();
    SetCause(CauseOf(err));
    *error = SocketError(err, UHF_RFID_ERR_RECEIVE);
    return false;
  }
  const int n = recv(s, reinterpret_cast<char*>(space), static_cast<int>(capacity), 0);
  if (n > 0) {
    *got = static_cast<size_t>(n);
    return true;
  }
  // 0: the reader closed the connection.
  const int err = n == 0 ? 0 : WSAGetLastError();
  SetCause(n == 0 ? LinkCause::kClosed : CauseOf(err));
  *error = n == 0 ? UHF_RFID_ERR_RECEIVE : SocketError(err, UHF_RFID_ERR_RECEIVE);
  return false;
}

// getaddrinfo needs Winsock started, as a connect does.
bool ResolverReady() { return WinsockStarted(); }

}  // namespace uhf
