// ImageFile on a POSIX descriptor: open(2) without waiting, fstat(2) and
// a pread(2) loop.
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
  handle_ = fd.Release();
  return Failure::kNone;
}

int64_t ImageFile::ReadAt(uint64_t offset, uint8_t* buffer, size_t count) {
  if (!IsOpen()) {
    error_ = std::strerror(EBADF);
    return -1;
  }
  size_t got = 0;
  while (got < count) {
    const ssize_t r =
        ::pread(Fd(handle_), buffer + got, count - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      error_ = std::strerror(errno);
      return -1;
    }
    if (r == 0) break;  // the end of the file
    got += static_cast<size_t>(r);
  }
  return static_cast<int64_t>(got);
}

void ImageFile::Close() {
  if (!IsOpen()) return;
  (void)::close(Fd(handle_));
  handle_ = -1;
}

}  // namespace uhf
