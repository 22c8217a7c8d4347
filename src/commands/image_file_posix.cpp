// ImageFile on a POSIX descriptor: open(2) without waiting, fstat(2) (at
// the open and for Unchanged) and a pread(2) loop.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "commands/image_file.h"
#include "transport/posix_fd.h"

namespace uhf {

namespace {

int Fd(intptr_t handle) { return static_cast<int>(handle); }

// The last write time of st in nanoseconds.
uint64_t WrittenNs(const struct stat& st) {
  // The seconds are widened before multiplying, so the product is 64-bit even where time_t is 32;
  // 2 s and 5 ns give 2000000005.
  return static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000u +
         static_cast<uint64_t>(st.st_mtim.tv_nsec);
}

ImageFile::Kind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return ImageFile::Kind::kRegular;
  if (S_ISDIR(mode)) return ImageFile::Kind::kDirectory;
  if (S_ISCHR(mode)) return ImageFile::Kind::kCharacterDevice;
  if (S_ISBLK(mode)) return ImageFile::Kind::kBlockDevice;
  if (S_ISFIFO(mode)) return ImageFile::Kind::kFifo;
  if (S_ISSOCK(mode)) return ImageFile::Kind::kSocket;
  return ImageFile::Kind::kOther;
}

}  // namespace

ImageFile::Failure ImageFile::Open(const std::string& path) {
  // Reopening would otherwise leak the earlier descriptor. A failed open leaves kind_, size_ and
  // written_ as they were.
  Close();
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  UniqueFd fd;
  do {
    fd = UniqueFd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  } while (!fd.Valid() && errno == EINTR);
  if (!fd.Valid()) {
    error_ = std::strerror(errno);
    return Failure::kOpen;
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) {
    error_ = std::strerror(errno);
    return Failure::kStat;
  }
  kind_ = KindOf(st.st_mode);
  size_ = static_cast<uint64_t>(st.st_size);
  written_ = WrittenNs(st);
  // Ownership passes from fd to handle_ only after the last step that can fail, so IsOpen() stays
  // false on both error returns.
  handle_ = fd.Release();
  return Failure::kNone;
}

int64_t ImageFile::ReadAt(uint64_t offset, uint8_t* buffer, size_t count) {
  if (!IsOpen()) {
    error_ = std::strerror(EBADF);
    return -1;
  }
  size_t got = 0;
  // A short read is continued: with count 4096 and 1000 bytes received, the next call asks for
  // 3096 at offset + 1000. A count of 0 returns 0 without a system call.
  while (got < count) {
    const ssize_t r =
        ::pread(Fd(handle_), buffer + got, count - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      error_ = std::strerror(errno);
      // Bytes from earlier passes stay in buffer, but their number is not reported.
      return -1;
    }
    if (r == 0) break;  // the end of the file
    got += static_cast<size_t>(r);
  }
  return static_cast<int64_t>(got);
}

bool ImageFile::Unchanged() {
  struct stat st {};
  if (!IsOpen() || ::fstat(Fd(handle_), &st) != 0) {
    // When closed, fstat is never called and errno would be stale, hence EBADF.
    error_ = std::strerror(IsOpen() ? errno : EBADF);
    return false;
  }
  return static_cast<uint64_t>(st.st_size) == size_ && WrittenNs(st) == written_;
}

void ImageFile::Close() {
  if (!IsOpen()) return;
  (void)::close(Fd(handle_));
  // Makes a repeated Close, as from the destructor, harmless: the system may already have reused
  // the number.
  handle_ = -1;
}

}  // namespace uhf
