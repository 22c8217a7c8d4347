/*
 * Translates between COMn names and Linux device paths, and repeats a failed open or connect with
 * direct system calls to put the cause into words. The two name functions are inverses built on
 * one table of device families, 32 numbers to each. The two failure functions hold their
 * descriptor in an Fd, so every return path closes it, and they return an empty string on success.
 */
#include "links.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "parse.h"

namespace uhfctl {

namespace {
// The order fixes the numbering: a family's index times 32 is the offset of its COM numbers.
const char* const kFamilies[] = {"/dev/ttyS", "/dev/ttyUSB", "/dev/ttyACM"};

// strerror's text with a lower-case first letter, to sit inside a sentence.
std::string Reason(int error) {
  std::string text = std::strerror(error);
  // An upper-case second letter marks an abbreviation, which stays as it is; "I/O error" is also
  // kept, since '/' sorts before 'Z'.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && (text.size() < 2 || text[1] > 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

// Closes a descriptor when it goes out of scope.
struct Fd {
  // Each copy would close the descriptor again, so keep a single Fd for it.
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};
}  // namespace

std::optional<std::string> ComDevicePath(const std::string& comName) {
  if (comName.size() <= 3 || comName.compare(0, 3, "COM") != 0) return std::nullopt;
  // Checked here because ParseUnsigned would also accept a 0x prefix.
  for (size_t i = 3; i < comName.size(); ++i) {
    if (comName[i] < '0' || comName[i] > '9') return std::nullopt;
  }
  auto n = ParseUnsigned(comName.substr(3), 96);
  if (!n || *n < 1) return std::nullopt;
  // COM33 gives index 32: family 1, number 0, so /dev/ttyUSB0.
  const unsigned index = static_cast<unsigned>(*n) - 1;
  return std::string(kFamilies[index / 32]) + std::to_string(index % 32);
}

std::optional<std::string> ComNameOfDevice(const std::string& path) {
  char resolved[PATH_MAX];
  // When the path cannot be resolved, for example because the device is unplugged, its own
  // spelling is used.
  const std::string real = ::realpath(path.c_str(), resolved) != nullptr ? resolved : path;
  for (unsigned family = 0; family < 3; ++family) {
    const std::string prefix = kFamilies[family];
    if (real.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string digits = real.substr(prefix.size());
    // ttyUSB01 is not the same file as ttyUSB1, so leading zeros are refused. This also rules out
    // 0x prefixes.
    if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
    auto n = ParseUnsigned(digits, 31);
    if (!n) return std::nullopt;
    // /dev/ttyACM3 gives 2 * 32 + 3 + 1, COM68.
    return "COM" + std::to_string(family * 32 + *n + 1);
  }
  return std::nullopt;
}

std::string SerialOpenFailure(const std::string& path) {
  Fd f{::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)};
  if (f.fd < 0) {
    // Saved before the strings below are built, as later calls may change errno.
    const int error = errno;
    if (error == ENOENT || error == ENODEV || error == ENXIO) return "no such device " + path;
    if (error == EACCES || error == EPERM) {
      return "permission denied on " + path + " (is the user in the group that owns it?)";
    }
    if (error == EBUSY) return path + " is busy: another program holds it";
    return path + ": " + Reason(error);
  }
  // The lock is advisory, so it detects only programs that lock the device too. It is released
  // when f closes on return.
  if (::flock(f.fd, LOCK_EX | LOCK_NB) != 0) {
    return path + " is busy: another program holds it";
  }
  return std::string();
}

std::string TcpConnectFailure(const std::string& dotted, uint16_t port, uint32_t timeoutMs) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (inet_pton(AF_INET, dotted.c_str(), &addr.sin_addr) != 1) return "not an IPv4 address";
  Fd f{::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
  if (f.fd < 0) return Reason(errno);
  if (::connect(f.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
    return std::string();
  }
  if (errno != EINPROGRESS) return Reason(errno);
  pollfd p{f.fd, POLLOUT, 0};
  // Clamped because a negative timeout would make poll wait forever.
  const int ready = ::poll(&p, 1, static_cast<int>(std::min<uint32_t>(timeoutMs, INT_MAX)));
  if (ready == 0) return "no answer within " + std::to_string(timeoutMs) + " ms";
  if (ready < 0) return Reason(errno);
  // The socket also becomes writable when the connection fails, so SO_ERROR has to tell the two
  // outcomes apart.
  int error = 0;
  socklen_t len = sizeof error;
  if (::getsockopt(f.fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return Reason(errno);
  return error == 0 ? std::string() : Reason(error);
}

}  // namespace uhfctl
