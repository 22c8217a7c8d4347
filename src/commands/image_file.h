// ImageFile: a file the library reads, named by the application: the
// firmware image of an update, read block by block.  One implementation per
// platform, beside the data file's (data_file_posix.cpp,
// data_file_win32.cpp).  What to accept (only a regular file, its size) is
// the caller's decision; this class says what it found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace uhf {

class ImageFile {
 public:
  enum class Kind : uint8_t {
    kRegular,
    kDirectory,
    kCharacterDevice,
    kBlockDevice,
    kFifo,  // also a Win32 pipe
    kSocket,
    kOther,
  };
  enum class Failure : uint8_t {
    kNone,
    kOpen,  // the path could not be opened
    kStat,  // opened, but its kind and size could not be read
  };

  ImageFile() = default;
  ~ImageFile() { Close(); }
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;

  // Opens path (UTF-8) for reading.  Nothing is read; a FIFO is opened
  // without waiting for a writer.  kNone: open, with kind() and size() as
  // the file was at the open; otherwise error() says why (the system's
  // text) and the file is closed.
  Failure Open(const std::string& path);
  Kind kind() const { return kind_; }
  uint64_t size() const { return size_; }
  // Reads up to count bytes at offset, as many as there are: fewer only at
  // the end of the file.  -1 when a read fails, with error() set.
  int64_t ReadAt(uint64_t offset, uint8_t* buffer, size_t count);
  // True while the file's size and last write time are those it had at the
  // open; false once either differs (it was written since), or when they
  // cannot be read (error() set).  A write within the file system's
  // timestamp granularity of the open may go unseen.
  bool Unchanged();
  const std::string& error() const { return error_; }
  void Close();
  bool IsOpen() const { return handle_ != -1; }

 private:
  intptr_t handle_ = -1;  // descriptor or HANDLE; -1 when closed
  Kind kind_ = Kind::kOther;
  uint64_t size_ = 0;
  uint64_t written_ = 0;  // the last write time at the open, in the system's units
  std::string error_;
};

}  // namespace uhf
