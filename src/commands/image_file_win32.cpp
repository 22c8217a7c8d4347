// ImageFile on the Win32 file API: the UTF-8 path widened for
// CreateFileW, opened for reading with every sharing mode, and ReadFile at
// an offset.
#include <algorithm>
#include <string>
#include <vector>

#include "commands/image_file.h"
#include "transport/win32_headers.h"

namespace uhf {

namespace {

// Longest path accepted, in wide characters with the terminator: the
// limit of the "\\?\" long-path form.
constexpr int kMaxPathChars = 32768;

HANDLE Handle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

uint64_t SizeOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

// The last write time, in the system's units (100 ns).
uint64_t LastWriteOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return (static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
         info.ftLastWriteTime.dwLowDateTime;
}

// The system's text for a Win32 error code, without the line end.
std::string SystemText(DWORD code) {
  char text[512] = {};
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           code, 0, text, sizeof text, nullptr);
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ' ||
                   text[n - 1] == '.')) {
    text[--n] = '\0';
  }
  if (n == 0) return "Win32 error " + std::to_string(code);
  return std::string(text, n);
}

}  // namespace

ImageFile::Failure ImageFile::Open(const std::string& path) {
  Close();
  std::vector<wchar_t> wide(kMaxPathChars);
  if (path.empty() || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.c_str(), -1,
                                          wide.data(), kMaxPathChars) == 0) {
    error_ = SystemText(path.empty() ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_NAME);
    return Failure::kOpen;
  }
  // Backup semantics let a directory be opened, so that it is refused for
  // what it is; the sharing modes leave the file to its other users.
  const HANDLE h = CreateFileW(wide.data(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error_ = SystemText(GetLastError());
    return Failure::kOpen;
  }
  handle_ = reinterpret_cast<intptr_t>(h);
  const DWORD type = GetFileType(h);
  if (type == FILE_TYPE_CHAR) {
    kind_ = Kind::kCharacterDevice;
  } else if (type == FILE_TYPE_PIPE) {
    kind_ = Kind::kFifo;
  } else if (type != FILE_TYPE_DISK) {
    kind_ = Kind::kOther;
  } else {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) {
      error_ = SystemText(GetLastError());
      Close();
      return Failure::kStat;
    }
    kind_ = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Kind::kDirectory
                                                                   : Kind::kRegular;
    size_ = SizeOf(info);
    written_ = LastWriteOf(info);
  }
  return Failure::kNone;
}

bool ImageFile::Unchanged() {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!IsOpen() || !GetFileInformationByHandle(Handle(handle_), &info)) {
    error_ = SystemText(IsOpen() ? GetLastError() : ERROR_INVALID_HANDLE);
    return false;
  }
  return SizeOf(info) == size_ && LastWriteOf(info) == written_;
}

int64_t ImageFile::ReadAt(uint64_t offset, uint8_t* buffer, size_t count) {
  if (!IsOpen()) {
    error_ = SystemText(ERROR_INVALID_HANDLE);
    return -1;
  }
  size_t got = 0;
  while (got < count) {
    // A synchronous handle reads at the offset the OVERLAPPED names.
    OVERLAPPED at{};
    const uint64_t where = offset + got;
    at.Offset = static_cast<DWORD>(where & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(where >> 32);
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(count - got, 1u << 30));
    if (!ReadFile(Handle(handle_), buffer + got, want, &n, &at)) {
      const DWORD e = GetLastError();
      if (e == ERROR_HANDLE_EOF) break;
      error_ = SystemText(e);
      return -1;
    }
    if (n == 0) break;  // the end of the file
    got += n;
  }
  return static_cast<int64_t>(got);
}

void ImageFile::Close() {
  if (handle_ != -1) {
    const HANDLE h = Handle(handle_);
    handle_ = -1;
    CloseHandle(h);
  }
}

}  // namespace uhf
