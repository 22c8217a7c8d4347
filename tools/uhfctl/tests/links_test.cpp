// The tool's own look at links the library could not open: the COMn
// mapping both ways, and the reasons a real pseudo-terminal or a loopback
// port give.
#include "links.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

namespace uhfctl {
namespace {

TEST(ComNames, MapBothWays) {
  struct Case {
    const char* name;
    const char* path;  // null: no device
  } cases[] = {
      {"COM1", "/dev/ttyS0"},     {"COM32", "/dev/ttyS31"},  {"COM33", "/dev/ttyUSB0"},
      {"COM64", "/dev/ttyUSB31"}, {"COM65", "/dev/ttyACM0"}, {"COM96", "/dev/ttyACM31"},
      {"COM0", nullptr},          {"COM97", nullptr},        {"COM", nullptr},
      {"com3", nullptr},          {"COM0x3", nullptr},       {"COM4294967297", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = ComDevicePath(c.name);
    if (c.path == nullptr) {
      EXPECT_FALSE(path.has_value());
      continue;
    }
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(*path, c.path);
    EXPECT_EQ(ComNameOfDevice(c.path), std::optional<std::string>(c.name));
  }
  for (const char* path : {"/dev/ttyS32", "/dev/ttyUSB01", "/dev/ttyAMA0", "/dev/null"}) {
    EXPECT_FALSE(ComNameOfDevice(path).has_value()) << path;
  }
}

TEST(SerialOpenFailure, NamesMissingAndBusyDevices) {
  EXPECT_EQ(SerialOpenFailure("/dev/ttyACM31-none"), "no such device /dev/ttyACM31-none");
  int master = -1, slave = -1;
  char name[128];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  EXPECT_EQ(SerialOpenFailure(name), "");
  // Held as the library holds a port it has open.
  ASSERT_EQ(flock(slave, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(SerialOpenFailure(name), std::string(name) + " is busy: another program holds it");
  close(slave);
  close(master);
}

TEST(TcpConnectFailure, RefusedAndAccepted) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const uint16_t port = ntohs(a.sin_port);
  // Bound but not listening: refused.
  EXPECT_EQ(TcpConnectFailure("127.0.0.1", port, 1000), "connection refused");
  ASSERT_EQ(listen(fd, 1), 0);
  EXPECT_EQ(TcpConnectFailure("127.0.0.1", port, 1000), "");
  close(fd);
}

}  // namespace
}  // namespace uhfctl
