/*
 * Opens a firmware image and serves byte ranges of it by offset. Open must succeed before Read,
 * since it sets the descriptor and path that Read uses. Failures return false with a sentence in
 * *why; CheckImage runs the same checks without keeping the file open.
 */
#include "image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace uhfctl {

namespace {
const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}
}  // namespace

ImageFile::~ImageFile() {
  // Open's error paths leave fd_ set after a refusal, so the descriptor is released here.
  if (fd_ >= 0) ::close(fd_);
}

bool ImageFile::Open(const std::string& path, std::string* why) {
  path_ = path;
  // O_NONBLOCK: opening a FIFO must not wait for a writer; the file is
  // refused below before anything is read.
  fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    *why = "cannot open the image " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  // Checks the open descriptor, not the path, so a file renamed over the path cannot change what
  // is read.
  if (::fstat(fd_, &st) != 0) {
    *why = "cannot read the image " + path + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *why = "the image " + path + " is " + KindOf(st.st_mode) + "; give a firmware image file";
    return false;
  }
  size_ = static_cast<uint64_t>(st.st_size);
  if (size_ == 0) {
    *why = "the image " + path + " is empty";
    return false;
  }
  if (size_ > kMaxImageBytes) {
    *why = "the image " + path + " is " + std::to_string(size_) +
           " bytes; a firmware image is at most 16 MiB (" + std::to_string(kMaxImageBytes) +
           " bytes), so this is not one";
    return false;
  }
  return true;
}

bool ImageFile::Read(uint64_t offset, size_t n, uint8_t* out, std::string* why) const {
  size_t got = 0;
  // pread may return less than asked: if 1000 of 4096 bytes come, the next round asks for 3096 at
  // offset + 1000.
  while (got < n) {
    const ssize_t r = ::pread(fd_, out + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      *why = "reading the image " + path_ + " failed: " + std::strerror(errno);
      return false;
    }
    // Zero means end of file; without this exit the loop would never finish.
    if (r == 0) {
      *why = "the image " + path_ + " became shorter while it was being sent";
      return false;
    }
    got += static_cast<size_t>(r);
  }
  return true;
}

std::string CheckImage(const std::string& path) {
  ImageFile f;
  std::string why;
  // An empty string means the image passed.
  return f.Open(path, &why) ? std::string() : why;
}

}  // namespace uhfctl
