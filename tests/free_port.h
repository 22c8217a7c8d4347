// Loopback TCP for the tests: a port that nothing listens on, a listener
// on a free port, and a connection to a port.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <random>
#include <set>

namespace uhftest {

inline sockaddr_in LoopbackAddress(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

// Whether a socket can be bound to 127.0.0.1:port at this moment.
inline bool Bindable(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  const sockaddr_in a = LoopbackAddress(port);
  const bool ok = bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// A port that nothing listens on: a connection to it is refused, and a
// server of the test can listen on it.  It is taken below the kernel's
// range of ephemeral ports, from which every outgoing connection on the
// machine takes its local port: a port the kernel handed out there could
// be the local end of some connection by the time the server binds it.
// No port is given twice in one program.
inline uint16_t FreePort() {
  unsigned low = 32768;
  if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (std::fscanf(f, "%u", &low) != 1) low = 32768;
    std::fclose(f);
  }
  if (low > 65535) low = 32768;
  if (low > 2048) {
    const unsigned first = low > 12288 ? low - 12288 : 1024;
    static std::mt19937 pick(std::random_device{}());
    // Every port given: the servers of a test are often started after all
    // their ports are chosen, so a port is never given twice.
    static std::set<uint16_t> given;
    static std::mutex mu;
    std::lock_guard<std::mutex> lock(mu);
    std::uniform_int_distribution<unsigned> in(first, low - 1);
    for (int tries = 0; tries < 64; ++tries) {
      const auto port = static_cast<uint16_t>(in(pick));
      if (given.count(port) == 0 && Bindable(port)) {
        given.insert(port);
        return port;
      }
    }
  }
  // No room below the range: one the kernel hands out.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = LoopbackAddress(0);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// A socket listening on a free loopback port with the backlog given; its
// port goes to *port.
inline int ListenLoopback(uint16_t* port, int backlog = 4) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = LoopbackAddress(0);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(fd, backlog);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

// A socket connected to 127.0.0.1:port, or -1 when the connection fails.
inline int ConnectLoopback(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  const sockaddr_in a = LoopbackAddress(port);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A socket connecting to 127.0.0.1:port without waiting for the
// connection, or -1.
inline int ConnectLoopbackNonBlocking(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  const sockaddr_in a = LoopbackAddress(port);
  (void)connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  return fd;
}

// Whether something accepts connections on 127.0.0.1:port.
inline bool Listening(uint16_t port) {
  const int fd = ConnectLoopback(port);
  if (fd < 0) return false;
  close(fd);
  return true;
}

}  // namespace uhftest
