// CTcpClient on BSD sockets: a non-blocking IPv4 stream socket, connect with
// a poll timeout, reads served from a small read-ahead buffer.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "transport/posix_error.h"
#include "transport/tcp_client.h"

namespace uhf {

int32_t CTcpClient::Connect(const char* address, uint16_t port, uint32_t timeoutMs) {
  if (tcpSocket != -1) return UHF_RFID_OK;

  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  // Only a dotted IPv4 address is accepted; a string that does not parse
  // fails here instead of sending to 255.255.255.255.
  if (address == nullptr || inet_pton(AF_INET, address, &peer.sin_addr) != 1) {
    return UHF_RFID_ERR_TRANSPORT;
  }

  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return UHF_RFID_ERR_TRANSPORT;
  tcpSocket = fd;
  (void)fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
  int one = 1;
  (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  if (connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) {
    return UHF_RFID_OK;
  }
  if (errno != EINPROGRESS) {
    Close();
    return UHF_RFID_ERR_TRANSPORT;
  }
  short revents = 0;
  int r = PollOne(fd, POLLOUT, timeoutMs, &revents);
  if (r == 0) {
    Close();
    return UHF_RFID_ERR_TIMEOUT;
  }
  if (r < 0) {
    Close();
    return UHF_RFID_ERR_TRANSPORT;
  }
  // Writable or in error: the pending error tells a refused connection from
  // an established one.
  int soError = 0;
  socklen_t len = sizeof soError;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0 || soError != 0) {
    Close();
    return UHF_RFID_ERR_TRANSPORT;
  }
  return UHF_RFID_OK;
}

void CTcpClient::Close() {
  rxBuffer.Clear();
  if (tcpSocket != -1) {
    ::close(tcpSocket);
    tcpSocket = -1;
  }
}

int32_t CTcpClient::Cancel() {
  if (tcpSocket == -1) return UHF_RFID_ERR_HANDLE;
  ::shutdown(tcpSocket, SHUT_WR);
  return UHF_RFID_OK;
}

void CTcpClient::PurgeInput() {
  rxBuffer.Clear();
  if (tcpSocket == -1) return;
  for (;;) {
    short revents = 0;
    if (PollOne(tcpSocket, POLLIN, 0, &revents) <= 0) return;
    if (recv(tcpSocket, rxBuffer.Space(), ReadBuffer::kCapacity, MSG_DONTWAIT) <= 0) return;
  }
}

int32_t CTcpClient::SendOnce(const uint8_t* bytes, uint32_t count, uint32_t* sent) {
  // MSG_NOSIGNAL: a reader that dropped the connection gives an error code,
  // never SIGPIPE.
  const ssize_t n = send(tcpSocket, bytes, count, MSG_NOSIGNAL);
  if (n < 0) return SocketError(errno, UHF_RFID_ERR_TRANSPORT);
  *sent = static_cast<uint32_t>(n);
  return UHF_RFID_OK;
}

bool CTcpClient::Fill(int32_t* dwError, uint32_t maxWaitMs) {
  const uint32_t wait = maxWaitMs < kTcpReadWaitMs ? (maxWaitMs == 0 ? 1 : maxWaitMs)
                                                   : kTcpReadWaitMs;
  short revents = 0;
  int r = PollOne(tcpSocket, POLLIN, wait, &revents);
  if (r == 0) {
    *dwError = UHF_RFID_ERR_TIMEOUT;
    return false;
  }
  if (r < 0) {
    *dwError = SocketError(errno, UHF_RFID_ERR_RECEIVE);
    return false;
  }
  ssize_t got = recv(tcpSocket, rxBuffer.Space(), ReadBuffer::kCapacity, MSG_DONTWAIT);
  if (got > 0) {
    rxBuffer.Filled(static_cast<size_t>(got));
    return true;
  }
  // 0: the reader closed the connection.
  *dwError = got == 0 ? UHF_RFID_ERR_RECEIVE : SocketError(errno, UHF_RFID_ERR_RECEIVE);
  return false;
}

}  // namespace uhf
