// A firmware image on disk, read one block at a time so that the tool never
// holds more of it than the block it is sending.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace uhfctl {

// The largest image the tool sends: 16 MiB, 131072 blocks of 128 bytes.
// Anything larger is taken for a wrong file rather than a firmware image.
constexpr uint64_t kMaxImageBytes = 16u * 1024u * 1024u;

class ImageFile {
 public:
  ImageFile() = default;
  ~ImageFile();
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;

  // Opens path for reading.  Only a regular file of 1 to kMaxImageBytes
  // bytes is taken: a directory, a device (/dev/zero), a FIFO or a socket is
  // refused without reading from it.  On failure returns false and sets why
  // to a sentence that names the path.
  bool Open(const std::string& path, std::string* why);
  uint64_t size() const { return size_; }
  // Reads exactly n bytes at offset.  Returns false when the file gives
  // fewer (it shrank while being sent) or fails; why says which.
  bool Read(uint64_t offset, size_t n, uint8_t* out, std::string* why) const;

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
  std::string path_;
};

// Checks that path names an image the tool would send (as Open does);
// returns an empty string or the reason it would not.
std::string CheckImage(const std::string& path);

}  // namespace uhfctl
