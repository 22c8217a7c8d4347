// DataFile: the one file the library ever writes, the sensitivity test's
// data file, named by the application.  One implementation per platform
// (data_file_posix.cpp, data_file_win32.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace uhf {

class DataFile {
 public:
  DataFile() = default;
  ~DataFile() { Close(); }
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;

  // Opens path for writing, creating it or truncating it to zero length.
  // The path is the application's: symbolic links in it are followed.
  // Returns 0, or -253 (UHF_RFID_ERR_TRANSPORT) when it cannot be opened.
  int32_t Open(const char* path);
  // How long a write to a file that is not a regular one (a FIFO whose
  // reader stalls, a terminal) may be held up; 0xFFFFFFFF (the default) sets
  // no bound.  A regular file is written as usual.  The Win32 build applies
  // no bound.
  void SetWriteWait(uint32_t waitMs) { writeWaitMs_ = waitMs; }
  // Appends count bytes.  Returns 0, or -253 when the write fails, falls
  // short or runs out of time; the bytes written before stay.
  int32_t Write(const uint8_t* bytes, uint32_t count);
  // Closes the file; harmless when not open.
  void Close();
  bool IsOpen() const { return handle_ != -1; }

 private:
  intptr_t handle_ = -1;  // descriptor or HANDLE; -1 when closed
  uint32_t writeWaitMs_ = 0xFFFFFFFFu;
};

}  // namespace uhf
