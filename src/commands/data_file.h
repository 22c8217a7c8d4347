// CDataFile: the one file the library ever writes, the sensitivity test's
// data file, named by the application.  One implementation per platform
// (data_file_posix.cpp, data_file_win32.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace uhf {

class CDataFile {
 public:
  CDataFile() = default;
  ~CDataFile() { Close(); }
  CDataFile(const CDataFile&) = delete;
  CDataFile& operator=(const CDataFile&) = delete;

  // Opens path for writing, creating it or truncating it to zero length.
  // Returns 0, or -253 (UHF_RFID_ERR_TRANSPORT) when it cannot be opened.
  int32_t Open(const char* path);
  // Appends count bytes.  Returns 0, or -253 when the write fails or falls
  // short; the bytes written before stay in the file.
  int32_t Write(const uint8_t* bytes, uint32_t count);
  // Closes the file; harmless when not open.
  void Close();
  bool IsOpen() const { return handle_ != -1; }

 private:
  intptr_t handle_ = -1;  // descriptor or HANDLE; -1 when closed
};

}  // namespace uhf
