// CTcpClient on Winsock: a non-blocking IPv4 stream socket, connect with a
// select timeout, reads served from a small read-ahead buffer.  Winsock is
// started once per load of the library and never shut down.
#include "transport/tcp_client.h"
#include "transport/win32_headers.h"

namespace uhf {

namespace {

// Set after the first successful start-up; never cleared, since other code
// in the process may use Winsock after the library is done with it.
bool wsaStarted = false;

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
  if (tcpSocket != -1) return UHF_RFID_OK;
  if (!wsaStarted) {
    WSADATA data;
    if (WSAStartup(MAKEWORD(1, 1), &data) != 0) return UHF_RFID_ERR_TRANSPORT;
    wsaStarted = true;
  }

  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  // Only a dotted IPv4 address is accepted; a string that does not parse
  // fails here instead of sending to 255.255.255.255 (what inet_addr would
  // make of it).
  if (address == nullptr || inet_pton(AF_INET, address, &peer.sin_addr) != 1) {
    return UHF_RFID_ERR_TRANSPORT;
  }

  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return UHF_RFID_ERR_TRANSPORT;
  tcpSocket = static_cast<int32_t>(static_cast<uint32_t>(s));
  u_long nonBlocking = 1;
  (void)ioctlsocket(s, FIONBIO, &nonBlocking);
  BOOL one = TRUE;
  (void)setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);

  if (connect(s, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) {
    return UHF_RFID_OK;
  }
  if (WSAGetLastError() != WSAEWOULDBLOCK) {
    Close();
    return UHF_RFID_ERR_TRANSPORT;
  }
  fd_set writable;
  fd_set failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(s, &writable);
  FD_SET(s, &failed);
  timeval tv = MsToTimeval(timeoutMs);
  const int r = select(0, nullptr, &writable, &failed, &tv);
  if (r == 0) {
    Close();
    return UHF_RFID_ERR_TIMEOUT;
  }
  if (r == SOCKET_ERROR) {
    Close();
    return UHF_RFID_ERR_TRANSPORT;
  }
  // Winsock reports a failed attempt (a refused connection) in the
  // exception set; the pending error confirms an established one.
  int soError = 0;
  int len = sizeof soError;
  if (FD_ISSET(s, &failed) ||
      getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &len) != 0 ||
      soError != 0) {
    Close();
    return UHF_RFID_ERR_TRANSPORT;
  }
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
  rxBuffer.Clear();
  if (tcpSocket == -1) return;
  const SOCKET s = Sock(tcpSocket);
  // Stops when nothing more is waiting, on an error, or when the reader has
  // closed the connection (recv gives 0).
  while (WaitReadable(s, 0) > 0) {
    if (recv(s, reinterpret_cast<char*>(rxBuffer.Space()), ReadBuffer::kCapacity, 0) <= 0) {
      break;
    }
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

}  // namespace uhf
