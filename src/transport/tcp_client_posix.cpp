// CTcpClient on BSD sockets: a non-blocking IPv4 stream socket, connect with
// a poll timeout, reads served from a small read-ahead buffer.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "transport/posix_error.h"
#include "transport/posix_fd.h"
#include "transport/resolve.h"
#include "transport/tcp_client.h"

namespace uhf {

int32_t CTcpClient::Connect(const char* address, uint16_t port, uint32_t timeoutMs) {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  // Only a dotted IPv4 address is accepted; a string that does not parse
  // fails here instead of sending to 255.255.255.255.
  if (address == nullptr || inet_pton(AF_INET, address, &peer.sin_addr) != 1) {
    return UHF_RFID_ERR_TRANSPORT;
  }
  if (tcpSocket != -1 && peer.sin_addr.s_addr == peerAddress && peer.sin_port == peerPort) {
    return UHF_RFID_OK;
  }

  // The socket stays local until it is connected: every failure below
  // closes it on the way out.
  UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) return UHF_RFID_ERR_TRANSPORT;
  (void)fcntl(fd.Get(), F_SETFL, fcntl(fd.Get(), F_GETFL, 0) | O_NONBLOCK);
  int one = 1;
  (void)setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  if (connect(fd.Get(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
    if (errno != EINPROGRESS) return UHF_RFID_ERR_TRANSPORT;
    short revents = 0;
    const int r = PollOne(fd.Get(), POLLOUT, timeoutMs, &revents);
    if (r == 0) return UHF_RFID_ERR_TIMEOUT;
    if (r < 0) return UHF_RFID_ERR_TRANSPORT;
    // Writable or in error: the pending error tells a refused connection
    // from an established one.
    int soError = 0;
    socklen_t len = sizeof soError;
    if (getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &soError, &len) != 0 || soError != 0) {
      return UHF_RFID_ERR_TRANSPORT;
    }
  }
  // Connected.  From here on the socket blocks, and every call that must
  // not wait says so (MSG_DONTWAIT): a receive that waits then needs no
  // poll before it, its receive timeout bounds it (Fill).
  (void)fcntl(fd.Get(), F_SETFL, fcntl(fd.Get(), F_GETFL, 0) & ~O_NONBLOCK);
  // Only now is a connection to another peer given up.
  Close();
  recvWaitMs = 0;
  tcpSocket = fd.Release();
  peerAddress = peer.sin_addr.s_addr;
  peerPort = peer.sin_port;
  return UHF_RFID_OK;
}

void CTcpClient::Close() {
  rxBuffer.Clear();
  if (tcpSocket != -1) {
    UniqueFd old(tcpSocket);
    tcpSocket = -1;
  }
}

int32_t CTcpClient::Cancel() {
  if (tcpSocket == -1) return UHF_RFID_ERR_HANDLE;
  ::shutdown(tcpSocket, SHUT_WR);
  return UHF_RFID_OK;
}

void CTcpClient::PurgeInput() {
  DropBuffered();
  if (tcpSocket == -1) return;
  // What has arrived so far, and no more: a reader that never stops
  // sending cannot hold the purge (and the command behind it) up.  The
  // first read needs no poll: on an empty socket it fails at once.
  uint8_t* const scratch = rxBuffer.Space();
  ssize_t n = recv(tcpSocket, scratch, ReadBuffer::kCapacity, MSG_DONTWAIT);
  if (n <= 0) return;
  if (discardSink != nullptr) {
    discardSink->OnDiscard(DiscardReason::kPurge, scratch, static_cast<size_t>(n));
  }
  if (static_cast<size_t>(n) < ReadBuffer::kCapacity) return;
  // More may wait: discard what the socket holds now.
  int queued = 0;
  if (ioctl(tcpSocket, FIONREAD, &queued) != 0 || queued <= 0) return;
  size_t left = static_cast<size_t>(queued);
  while (left > 0) {
    n = recv(tcpSocket, scratch, left < ReadBuffer::kCapacity ? left : ReadBuffer::kCapacity,
             MSG_DONTWAIT);
    if (n <= 0) return;
    if (discardSink != nullptr) {
      discardSink->OnDiscard(DiscardReason::kPurge, scratch, static_cast<size_t>(n));
    }
    left -= static_cast<size_t>(n);
  }
}

int32_t CTcpClient::SendOnce(const uint8_t* bytes, uint32_t count, uint32_t* sent) {
  // MSG_NOSIGNAL: a reader that dropped the connection gives an error code,
  // never SIGPIPE.
  const ssize_t n = send(tcpSocket, bytes, count, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n < 0) return SocketError(errno, UHF_RFID_ERR_TRANSPORT);
  *sent = static_cast<uint32_t>(n);
  return UHF_RFID_OK;
}

bool CTcpClient::Fill(int32_t* dwError, uint32_t maxWaitMs) {
  const uint32_t wait = maxWaitMs < kTcpReadWaitMs ? (maxWaitMs == 0 ? 1 : maxWaitMs)
                                                   : kTcpReadWaitMs;
  // The wait is the socket's receive timeout, so that one blocking receive
  // both waits and reads.  It is set again only when it would be longer
  // than this wait, or more than kSlackMs shorter (returning a little early
  // is harmless: the caller tests its deadline and reads again); the whole
  // per-read wait is kept exact.  Waits are set in steps of kStepMs.
  constexpr uint32_t kSlackMs = 100;
  constexpr uint32_t kStepMs = 50;
  const bool exact = wait == kTcpReadWaitMs;
  if (recvWaitMs == 0 || recvWaitMs > wait || recvWaitMs + kSlackMs < wait ||
      (exact && recvWaitMs != wait)) {
    const uint32_t set = exact || wait < kStepMs ? wait : wait - wait % kStepMs;
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(set / 1000u);
    tv.tv_usec = static_cast<suseconds_t>((set % 1000u) * 1000u);
    if (setsockopt(tcpSocket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
      *dwError = SocketError(errno, UHF_RFID_ERR_RECEIVE);
      return false;
    }
    recvWaitMs = set;
  }
  const ssize_t got = recv(tcpSocket, rxBuffer.Space(), ReadBuffer::kCapacity, 0);
  if (got > 0) {
    rxBuffer.Filled(static_cast<size_t>(got));
    return true;
  }
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    *dwError = UHF_RFID_ERR_TIMEOUT;  // the wait expired (or a signal cut it short)
    return false;
  }
  // 0: the reader closed the connection.
  *dwError = got == 0 ? UHF_RFID_ERR_RECEIVE : SocketError(errno, UHF_RFID_ERR_RECEIVE);
  return false;
}

std::string ResolveIpv4(const std::string& host) {
  in_addr addr{};
  if (inet_pton(AF_INET, host.c_str(), &addr) == 1) return host;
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
