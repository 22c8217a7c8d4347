// Helpers of the Win32 tests: where the native simulator serves (given by
// the environment that scripts/test-win32.sh sets up), and a bare Winsock
// peer that misbehaves as a test tells it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "transport/win32_headers.h"
#include "uhf_rfid.h"

namespace uhfwine {

// The simulator's TCP port (UHF_SIM_TCP_PORT) and the COM port name linked
// to its pseudo-terminal (UHF_SIM_COM).  Tests that need them fail, never
// skip, when they are missing.
inline uint16_t SimTcpPort() {
  const char* v = std::getenv("UHF_SIM_TCP_PORT");
  return v != nullptr ? static_cast<uint16_t>(std::atoi(v)) : 0;
}
inline std::string SimComName() {
  const char* v = std::getenv("UHF_SIM_COM");
  return v != nullptr ? v : "";
}
#define UHF_REQUIRE_SIM()                                                             \
  do {                                                                                \
    ASSERT_NE(::uhfwine::SimTcpPort(), 0) << "UHF_SIM_TCP_PORT is not set";           \
    ASSERT_FALSE(::uhfwine::SimComName().empty()) << "UHF_SIM_COM is not set";        \
  } while (0)

// Test timing uses the high-resolution clock: GetTickCount, which the
// library uses, advances in steps of 10 to 16 ms.
inline uint32_t NowMs() {
  LARGE_INTEGER f, c;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&c);
  return static_cast<uint32_t>(c.QuadPart * 1000 / f.QuadPart);
}
inline uint32_t ElapsedSince(uint32_t start) { return NowMs() - start; }

// Winsock for the test's own sockets (the library starts its own).
inline void StartWinsock() {
  static const bool started = [] {
    WSADATA d;
    return WSAStartup(MAKEWORD(2, 2), &d) == 0;
  }();
  ASSERT_TRUE(started);
}

// A listening loopback socket; Accept takes the library's connection, after
// which the test sends, stays silent or closes as it likes.
class RawPeer {
 public:
  explicit RawPeer(int backlog = 4) {
    StartWinsock();
    listen_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listen_, backlog);
    int len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~RawPeer() {
    if (conn_ != INVALID_SOCKET) closesocket(conn_);
    closesocket(listen_);
  }
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  bool Accept() {
    conn_ = accept(listen_, nullptr, nullptr);
    return conn_ != INVALID_SOCKET;
  }
  bool Send(const void* bytes, int count) {
    return send(conn_, static_cast<const char*>(bytes), count, 0) == count;
  }
  void CloseConnection() {
    closesocket(conn_);
    conn_ = INVALID_SOCKET;
  }
  uint16_t port() const { return port_; }

 private:
  SOCKET listen_ = INVALID_SOCKET;
  SOCKET conn_ = INVALID_SOCKET;
  uint16_t port_ = 0;
};

// A loopback port with nothing listening: bind, read the port, close.
inline uint16_t ClosedPort() {
  StartWinsock();
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  closesocket(s);
  return ntohs(a.sin_port);
}

// GetTemperature as a command frame: CF FF 00 61 00 + CRC.
constexpr uint8_t kGetTemperatureFrame[7] = {0xCF, 0xFF, 0x00, 0x61, 0x00, 0xA8, 0x5C};

}  // namespace uhfwine
