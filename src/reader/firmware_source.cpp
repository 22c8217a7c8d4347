// The firmware update's image sources (bytes in memory, a file read block
// by block) and its error type.  Apart from the sender (firmware.cpp) so
// that they build without a reader, as the image fuzz harness takes them.
#include <algorithm>
#include <memory>

#include "commands/image_file.h"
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

// A firmware image on disk, read block by block at its offset.  The size
// is the one taken at the open; a read that comes back short before that
// size means the file shrank while it was being sent, and one after which
// the file's size or last write time is no longer that of the open means
// it was written meanwhile: either way the transfer fails there (Read
// throws), before that block or the end of transfer goes out, so that no
// mix of two images is sent as one.
class FileSource final : public FirmwareSource {
 public:
  FileSource(std::unique_ptr<ImageFile> file, std::string path)
      : file_(std::move(file)), size_(static_cast<size_t>(file_->size())), path_(std::move(path)) {}
  size_t Size() const override { return size_; }
  size_t Read(size_t offset, uint8_t* buffer, size_t capacity) override {
    if (offset >= size_) return 0;
    capacity = std::min(capacity, size_ - offset);
    const int64_t got = file_->ReadAt(offset, buffer, capacity);
    if (got < 0) {
      Refuse(FirmwareStep::kImageRead, "reading the image " + path_ + " failed: " + file_->error());
    }
    if (static_cast<size_t>(got) < capacity) {
      Refuse(FirmwareStep::kImageRead,
             "the image " + path_ + " became shorter while it was being sent");
    }
    if (!file_->Unchanged()) {
      Refuse(FirmwareStep::kImageRead, "the image " + path_ + " changed while it was being sent");
    }
    return static_cast<size_t>(got);
  }

 private:
  std::unique_ptr<ImageFile> file_;
  size_t size_;
  std::string path_;
};

const char* KindOf(ImageFile::Kind kind) {
  switch (kind) {
    case ImageFile::Kind::kDirectory: return "a directory";
    case ImageFile::Kind::kCharacterDevice: return "a character device";
    case ImageFile::Kind::kBlockDevice: return "a block device";
    case ImageFile::Kind::kFifo: return "a FIFO";
    case ImageFile::Kind::kSocket: return "a socket";
    case ImageFile::Kind::kRegular:
    case ImageFile::Kind::kOther: break;
  }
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
  // The system ends a path at its first zero byte: a path holding one
  // names another file than the one it would open.
  if (path.find('\0') != std::string::npos) {
    Refuse(FirmwareStep::kImage, "the image path " + path.substr(0, path.find('\0')) +
                                     "\\0... holds a zero byte, where the system would cut it");
  }
  // Only a regular file is taken, and nothing is read before that is known.
  auto file = std::make_unique<ImageFile>();
  switch (file->Open(path)) {
    case ImageFile::Failure::kNone: break;
    case ImageFile::Failure::kOpen:
      Refuse(FirmwareStep::kImage, "cannot open the image " + path + ": " + file->error());
    case ImageFile::Failure::kStat:
      Refuse(FirmwareStep::kImage, "cannot read the image " + path + ": " + file->error());
  }
  if (file->kind() != ImageFile::Kind::kRegular) {
    Refuse(FirmwareStep::kImage,
           "the image " + path + " is " + KindOf(file->kind()) + ", not a regular file");
  }
  const uint64_t size = file->size();
  if (size == 0) Refuse(FirmwareStep::kImage, "the image " + path + " is empty");
  if (size > kMaxFirmwareSize) {
    Refuse(FirmwareStep::kImage, "the image " + path + " is " + std::to_string(size) +
                                     " bytes; a firmware image is at most 16 MiB (" +
                                     std::to_string(kMaxFirmwareSize) + " bytes)");
  }
  return std::make_unique<FileSource>(std::move(file), path);
}

}  // namespace uhf
