// CTcpClient on BSD sockets: a non-blocking IPv4 stream socket, connect with
// a poll timeout, then blocking receives bounded by the receive timeout.
#include <arpa/inet.h>
#include <fcntl.h>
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

namespace {

// The causes that a socket error names.
LinkCause CauseOf(int err) {
  switch (err) {
    case ECONNREFUSED: return LinkCause::kRefused;
    case EHOSTUNREACH:
    case ENETUNREACH: return LinkCause::kUnreachable;
    case ETIMEDOUT: return LinkCause::kTimedOut;
    case ECONNRESET:
    case EPIPE: return LinkCause::kReset;
    default: return LinkCause::kNone;
  }
}

}  // namespace

int32_t CTcpClient::ConnectSocket(const PeerAddress& peer, uint32_t timeoutMs, int32_t* socket,
                                  LinkCause* cause) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = peer.port;
  to.sin_addr.s_addr = peer.address;
  // The socket stays local until it is connected: every failure below
  // closes it on the way out.
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) return UHF_RFID_ERR_TRANSPORT;
  (void)fcntl(fd.Get(), F_SETFL, fcntl(fd.Get(), F_GETFL, 0) | O_NONBLOCK);
  int one = 1;
  (void)setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  if (connect(fd.Get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    if (errno != EINPROGRESS) {
      *cause = CauseOf(errno);
      return UHF_RFID_ERR_TRANSPORT;
    }
    short revents = 0;
    const int r = PollOne(fd.Get(), POLLOUT, timeoutMs, &revents);
    if (r == 0) {
      *cause = LinkCause::kTimedOut;
      return UHF_RFID_ERR_TIMEOUT;
    }
    if (r < 0) return UHF_RFID_ERR_TRANSPORT;
    // Writable or in error: the pending error tells a refused connection
    // from an established one.
    int soError = 0;
    socklen_t len = sizeof soError;
    if (getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &soError, &len) != 0 || soError != 0) {
      *cause = CauseOf(soError);
      return UHF_RFID_ERR_TRANSPORT;
    }
  }
  // Connected.  From here on the socket blocks, and every call that must
  // not wait says so (MSG_DONTWAIT): a receive that waits then needs no
  // poll before it, its receive timeout bounds it (Fill).
  (void)fcntl(fd.Get(), F_SETFL, fcntl(fd.Get(), F_GETFL, 0) & ~O_NONBLOCK);
  *socket = fd.Release();
  return UHF_RFID_OK;
}

void CTcpClient::CloseSocket(int32_t socket) { UniqueFd old(socket); }

int32_t CTcpClient::Cancel() {
  if (tcpSocket == -1) return UHF_RFID_ERR_HANDLE;
  ::shutdown(tcpSocket, SHUT_WR);
  return UHF_RFID_OK;
}

void CTcpClient::DiscardPending() {
  // What has arrived so far, and no more: a reader that never stops
  // sending cannot hold the purge (and the command behind it) up.  The
  // first read needs no poll: on an empty socket it fails at once.
  uint8_t* const scratch = Scratch();
  ssize_t n = recv(tcpSocket, scratch, ReadBuffer::kCapacity, MSG_DONTWAIT);
  if (n <= 0) return;
  ReportDiscarded(scratch, static_cast<size_t>(n));
  if (static_cast<size_t>(n) < ReadBuffer::kCapacity) return;
  // More may wait: discard what the socket holds now.
  int queued = 0;
  if (ioctl(tcpSocket, FIONREAD, &queued) != 0 || queued <= 0) return;
  size_t left = static_cast<size_t>(queued);
  while (left > 0) {
    n = recv(tcpSocket, scratch, left < ReadBuffer::kCapacity ? left : ReadBuffer::kCapacity,
             MSG_DONTWAIT);
    if (n <= 0) return;
    ReportDiscarded(scratch, static_cast<size_t>(n));
    left -= static_cast<size_t>(n);
  }
}

int32_t CTcpClient::WriteOut(DeviceHandle, const uint8_t* bytes, uint32_t count,
                             uint32_t* written) {
  // One send call.  MSG_NOSIGNAL: a reader that dropped the connection
  // gives an error code, never SIGPIPE.
  const ssize_t n = send(tcpSocket, bytes, count, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n < 0) {
    SetCause(CauseOf(errno));
    return SocketError(errno, UHF_RFID_ERR_TRANSPORT);
  }
  *written = static_cast<uint32_t>(n);
  return UHF_RFID_OK;
}

bool CTcpClient::Fill(DeviceHandle, uint8_t* space, size_t capacity, size_t* got,
                      int32_t* error, uint32_t maxWaitMs) {
  const uint32_t wait = BoundedWait(maxWaitMs, kTcpReadWaitMs);
  // The wait is the socket's receive timeout, so that one blocking receive
  // both waits and reads.  It is set again only when it would be longer
  // than this wait, or more than kSlackMs shorter (returning a little early
  // is harmless: the caller tests its deadline and reads again); the whole
  // per-read wait is kept exact.  Waits are set in steps of kStepMs.
  constexpr uint32_t kSlackMs = 100;
  constexpr uint32_t kStepMs = 50;
  const bool exact = wait == kTcpReadWaitMs;
  if (recvWaitMs_ == 0 || recvWaitMs_ > wait || recvWaitMs_ + kSlackMs < wait ||
      (exact && recvWaitMs_ != wait)) {
    const uint32_t set = exact || wait < kStepMs ? wait : wait - wait % kStepMs;
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(set / 1000u);
    tv.tv_usec = static_cast<suseconds_t>((set % 1000u) * 1000u);
    if (setsockopt(tcpSocket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
      *error = SocketError(errno, UHF_RFID_ERR_RECEIVE);
      return false;
    }
    recvWaitMs_ = set;
  }
  const ssize_t n = recv(tcpSocket, space, capacity, 0);
  if (n > 0) {
    *got = static_cast<size_t>(n);
    return true;
  }
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    *error = UHF_RFID_ERR_TIMEOUT;  // the wait expired (or a signal cut it short)
    return false;
  }
  // 0: the reader closed the connection.
  SetCause(n == 0 ? LinkCause::kClosed : CauseOf(errno));
  *error = n == 0 ? UHF_RFID_ERR_RECEIVE : SocketError(errno, UHF_RFID_ERR_RECEIVE);
  return false;
}

bool ResolverReady() { return true; }

}  // namespace uhf
