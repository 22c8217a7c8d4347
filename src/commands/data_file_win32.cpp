// DataFile on the Win32 file API.  The path arrives as UTF-8 bytes and is
// widened for CreateFileW.  Only a file on disk is taken (not a pipe or a
// device).  The file is held without sharing while open.  A
// new file gets the temporary-file attribute; an existing one is emptied
// before use.  The file only ever grows by what is written to it, so no
// stale disk content can become part of it (the valid-data length is never
// moved ahead of the data).
#include <vector>

#include "commands/data_file.h"
#include "transport/win32_headers.h"
#include "uhf_rfid.h"

namespace uhf {

namespace {

// Longest path accepted, in wide characters with the terminator: the
// limit of the "\\?\" long-path form.
constexpr int kMaxPathChars = 32768;

HANDLE Handle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

int32_t DataFile::Open(const char* path) {
  Close();
  if (path == nullptr || path[0] == '\0') return UHF_RFID_ERR_TRANSPORT;
  // One buffer per call: several engines (the reader library's) may open
  // their files at the same time.
  std::vector<wchar_t> wide(kMaxPathChars);
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide.data(), kMaxPathChars) ==
      0) {
    return UHF_RFID_ERR_TRANSPORT;
  }
  const HANDLE h = CreateFileW(wide.data(), GENERIC_WRITE, 0 /* no sharing */, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_TEMPORARY /* used for a new file only */, nullptr);
  if (h == INVALID_HANDLE_VALUE) return UHF_RFID_ERR_TRANSPORT;
  // Only a file on disk: a write to a pipe or a device could block for as
  // long as its reader stalls, past the call's deadline, and Win32 has no
  // bounded write for those here.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return UHF_RFID_ERR_TRANSPORT;
  }
  // OPEN_ALWAYS keeps an existing file's attributes and content: cut it to
  // zero length before anything is written.
  if (SetFilePointer(h, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER || !SetEndOfFile(h)) {
    CloseHandle(h);
    return UHF_RFID_ERR_TRANSPORT;
  }
  handle_ = reinterpret_cast<intptr_t>(h);
  return UHF_RFID_OK;
}

// The write wait is not needed here: only files on disk are opened.
int32_t DataFile::Write(const uint8_t* bytes, uint32_t count) {
  if (handle_ == -1 || (bytes == nullptr && count != 0)) return UHF_RFID_ERR_TRANSPORT;
  while (count > 0) {
    DWORD written = 0;
    if (!WriteFile(Handle(handle_), bytes, count, &written, nullptr) || written == 0) {
      return UHF_RFID_ERR_TRANSPORT;
    }
    bytes += written;
    count -= written;
  }
  return UHF_RFID_OK;
}

void DataFile::Close() {
  if (handle_ != -1) {
    const HANDLE h = Handle(handle_);
    handle_ = -1;
    CloseHandle(h);
  }
}

}  // namespace uhf
