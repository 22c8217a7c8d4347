// Implements the file checks with open(O_NONBLOCK) and fstat: the type and
// the size are those of the file actually opened, and the read stops one
// byte past the bound, whatever the file claims.
#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace gw {

namespace {

// OpenChecked does the work for both CheckReadableFile and ReadBoundedFile: it returns an open
// descriptor, which the caller must close, or -1 with the reason set. The first closes it at once;
// the second reads on from the same descriptor, so the file checked is the file read. The reasons
// are phrased to follow a file's name. OthersMayAccess and PasswordFromText stand apart from this
// path.
const char* Kind(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a plain file";
}

std::string TooLarge(uint64_t size, uint64_t maxBytes) {
  return "is " + std::to_string(size) + " bytes or more, more than the " +
         std::to_string(maxBytes) + " a file of this kind may have";
}

// Opens path and checks it; -1 with *error set otherwise.
int OpenChecked(const std::string& path, uint64_t maxBytes, std::string* error) {
  // O_NOCTTY keeps a terminal opened by mistake from becoming the controlling one, and O_CLOEXEC
  // keeps the descriptor out of programs started meanwhile.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *error = std::string("cannot be read: ") + std::strerror(errno);
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    *error = std::string("cannot be read: ") + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = std::string("is ") + Kind(st.st_mode) + ", not a regular file";
    ::close(fd);
    return -1;
  }
  // The bound itself is allowed: with 4096, a file of 4096 bytes passes and one of 4097 fails.
  if (static_cast<uint64_t>(st.st_size) > maxBytes) {
    *error = TooLarge(static_cast<uint64_t>(st.st_size), maxBytes);
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::string CheckReadableFile(const std::string& path, uint64_t maxBytes) {
  std::string error;
  const int fd = OpenChecked(path, maxBytes, &error);
  if (fd >= 0) ::close(fd);
  return error;
}

bool ReadBoundedFile(const std::string& path, uint64_t maxBytes, std::string* out,
                     std::string* error) {
  const int fd = OpenChecked(path, maxBytes, error);
  if (fd < 0) return false;
  out->clear();
  char buf[16384];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal interrupted the read before any data came; try again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = std::string("cannot be read: ") + std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out->append(buf, static_cast<size_t>(n));
    // Checked after each append, so *out can pass the bound by up to one buffer, and it keeps
    // those bytes when this returns false.
    if (out->size() > maxBytes) {  // it grew since fstat
      *error = TooLarge(out->size(), maxBytes);
      ::close(fd);
      return false;
    }
  }
  ::close(fd);
  return true;
}

bool OthersMayAccess(const std::string& path) {
  struct stat st {};
  // Mode 0640 gives true, 0600 false. A failed stat also gives false. For a symbolic link, the
  // target's mode counts.
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0;
}

std::string PasswordFromText(std::string text) {
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  const size_t end = text.find('\n');
  if (end != std::string::npos) text.resize(end);
  // Only one CR goes, even without an LF: "pw\r\nx" and "pw\r" both give "pw".
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

}  // namespace gw
