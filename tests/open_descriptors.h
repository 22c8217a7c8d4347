// How many file descriptors this process holds open, for tests that check
// that a piece lets go of everything it opened.
#pragma once

#include <dirent.h>

#include <cstddef>

namespace uhftest {

// The entries of /proc/self/fd while it is read: every descriptor held,
// plus the directory's own and "." and "..", the same in every call.
inline size_t OpenDescriptors() {
  size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d) != nullptr) ++n;
    ::closedir(d);
  }
  return n;
}

}  // namespace uhftest
