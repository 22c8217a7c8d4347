// UniqueHandle: owns one Win32 HANDLE and closes it when it goes out of
// scope, so that every early return of an open path releases what it made.
// Both null and INVALID_HANDLE_VALUE stand for "no handle": CreateEventW
// fails with the one, CreateFileW with the other.
#pragma once

#include <cstdint>

#include "transport/win32_headers.h"
#include "uhf_rfid.h"

namespace uhf {

class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE h) : h_(h) {}
  ~UniqueHandle() { Reset(); }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  HANDLE Get() const { return h_; }
  bool Valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  // Gives up ownership: the caller closes the handle.
  HANDLE Release() {
    const HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void Reset() {
    if (Valid()) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

// Errors of the serial port's read, write and state calls.  An invalid
// handle has a code of its own.  Any other failure (among them the errors a
// removed USB adapter gives: ERROR_ACCESS_DENIED, ERROR_BAD_COMMAND,
// ERROR_GEN_FAILURE, ERROR_DEVICE_REMOVED, ERROR_OPERATION_ABORTED) is a
// failure of the direction that met it.
inline int32_t ComError(DWORD err, int32_t failure) {
  return err == ERROR_INVALID_HANDLE ? UHF_RFID_ERR_HANDLE : failure;
}

}  // namespace uhf
