// The firmware update's image sources (bytes in memory, a file read block
// by block) and its error type.  Apart from the sender (firmware.cpp) so
// that they build without a reader, as the image fuzz harness takes them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "uhf_rfid/reader.hpp"

namespace uhf {

namespace {

class BytesSource final : public FirmwareSource {
 public:
  explicit BytesSource(ByteView image) : image_(image) {}
  size_t Size() const override { return image_.size; }
  size_t Read(size_t offset, uint8_t* buffer, size_t capacity) override {
    if (offset >= image_.size) return 0;
    const size_t n = std::min(capacity, image_.size - offset);
    std::copy(image_.data + offset, image_.data + offset + n, buffer);
    return n;
  }

 private:
  ByteView image_;
};

[[noreturn]] void Refuse(FirmwareStep step, std::string detail) {
  throw FirmwareError(UHF_RFID_ERR_PARAM, step, std::string(), std::move(detail));
}

// A firmware image on disk, read block by block with pread.  The size is
// the one taken at the open; a read that comes back short before that
// size means the file shrank while it was being sent, and the transfer
// fails there (Read throws), before the end of transfer goes out.
class FileSource final : public FirmwareSource {
 public:
  FileSource(int fd, size_t size, std::string path)
      : fd_(fd), size_(size), path_(std::move(path)) {}
  ~FileSource() override { ::close(fd_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  size_t Size() const override { return size_; }
  size_t Read(size_t offset, uint8_t* buffer, size_t capacity) override {
    if (offset >= size_) return 0;
    capacity = std::min(capacity, size_ - offset);
    size_t got = 0;
    while (got < capacity) {
      const ssize_t r =
          ::pread(fd_, buffer + got, capacity - got, static_cast<off_t>(offset + got));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        const int e = errno;
        Refuse(FirmwareStep::kImageRead,
               "reading the image " + path_ + " failed: " + std::strerror(e));
      }
      if (r == 0) {
        Refuse(FirmwareStep::kImageRead,
               "the image " + path_ + " became shorter while it was being sent");
      }
      got += static_cast<size_t>(r);
    }
    return got;
  }

 private:
  int fd_;
  size_t size_;
  std::string path_;
};

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

}  // namespace

FirmwareError::FirmwareError(int32_t code, FirmwareStep step, const std::string& where,
                             std::string detail, std::size_t block, std::size_t blocks,
                             const FirmwareResult& done)
    : Error(code, where.empty() ? detail : where + ": " + detail),
      step_(step),
      block_(block),
      blocks_(blocks),
      done_(done),
      detail_(std::move(detail)) {}

std::unique_ptr<FirmwareSource> FirmwareFromBytes(ByteView image) {
  return std::make_unique<BytesSource>(image);
}

std::unique_ptr<FirmwareSource> FirmwareFromFile(const std::string& path) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.  Only a regular
  // file is taken, and nothing is read before that is known.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    Refuse(FirmwareStep::kImage, "cannot open the image " + path + ": " + std::strerror(e));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    Refuse(FirmwareStep::kImage, "cannot read the image " + path + ": " + std::strerror(e));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    Refuse(FirmwareStep::kImage,
           "the image " + path + " is " + KindOf(st.st_mode) + ", not a regular file");
  }
  const unsigned long long size = static_cast<unsigned long long>(st.st_size);
  if (size == 0) {
    ::close(fd);
    Refuse(FirmwareStep::kImage, "the image " + path + " is empty");
  }
  if (size > kMaxFirmwareSize) {
    ::close(fd);
    Refuse(FirmwareStep::kImage, "the image " + path + " is " + std::to_string(size) +
                                     " bytes; a firmware image is at most 16 MiB (" +
                                     std::to_string(kMaxFirmwareSize) + " bytes)");
  }
  return std::make_unique<FileSource>(fd, static_cast<size_t>(size), path);
}

}  // namespace uhf
