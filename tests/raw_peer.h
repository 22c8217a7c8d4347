// A bare loopback TCP peer for tests that drive the real transports: it
// listens on a free port of 127.0.0.1, accepts, and then does what the test
// says with the accepted socket.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "free_port.h"

#include <cstdint>
#include <vector>

namespace uhftest {

// Reads exactly n bytes from fd into *out.  False when the other side
// closed or nothing came for waitMs; *out then holds what did come.
inline bool ReadExactly(int fd, size_t n, std::vector<uint8_t>* out, int waitMs = 5000) {
  out->resize(n);
  size_t got = 0;
  while (got < n) {
    pollfd p{fd, POLLIN, 0};
    const ssize_t r = poll(&p, 1, waitMs) == 1 ? recv(fd, out->data() + got, n - got, 0) : -1;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  out->resize(got);
  return got == n;
}

// Reads one command frame: CF FF, code (2), length L, L payload bytes, CRC (2).
inline bool ReadCommandFrame(int fd, std::vector<uint8_t>* frame, int waitMs = 5000) {
  std::vector<uint8_t> rest;
  if (!ReadExactly(fd, 5, frame, waitMs) || !ReadExactly(fd, (*frame)[4] + 2u, &rest, waitMs)) {
    return false;
  }
  frame->insert(frame->end(), rest.begin(), rest.end());
  return true;
}

class RawPeer {
 public:
  RawPeer() : listen_(ListenLoopback(&port_)) {}
  ~RawPeer() {
    if (conn_ >= 0) close(conn_);
    close(listen_);
  }
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  int Accept() {
    conn_ = accept(listen_, nullptr, nullptr);
    return conn_;
  }
  // Accept, giving up after waitMs when nobody connects: -1.
  int AcceptWithin(int waitMs) {
    pollfd p{listen_, POLLIN, 0};
    return poll(&p, 1, waitMs) == 1 ? Accept() : -1;
  }
  void Send(const std::vector<uint8_t>& b) {
    ASSERT_EQ(send(conn_, b.data(), b.size(), 0), ssize_t(b.size()));
  }
  // Ends the accepted connection: a plain close, or with reset one that
  // sends a reset (a linger of 0).
  void End(bool reset) {
    if (conn_ < 0) return;
    if (reset) {
      linger l{1, 0};
      setsockopt(conn_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    close(conn_);
    conn_ = -1;
  }
  uint16_t port() const { return port_; }
  int conn() const { return conn_; }

 private:
  uint16_t port_ = 0;
  int listen_ = -1;
  int conn_ = -1;
};

}  // namespace uhftest
