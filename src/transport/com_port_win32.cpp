// CComPort on the Win32 serial API: an exclusive synchronous handle on
// "\\.\COMn", line settings through the mode-string parser, a 50 ms read
// timeout that bounds each read.
#include <cstring>
#include <initializer_list>

#include "transport/com_port.h"
#include "transport/win32_handle.h"
#include "transport/win32_headers.h"

namespace uhf {

namespace {

// Device path and name buffers, in wide characters with the terminator.
constexpr size_t kPathChars = 128;
constexpr wchar_t kDevicePrefix[] = L"\\\\.\\";
constexpr size_t kPrefixChars = 4;
// A device path given whole (OpenPath), in wide characters with the
// terminator.
constexpr size_t kLongPathChars = 1024;
static_assert(kPrefixChars + kComMaxNameLength + 1 == kPathChars,
              "the longest name and its prefix fill the path buffer");

// Driver queue sizes.
constexpr DWORD kInQueue = 16384;
constexpr DWORD kOutQueue = 4096;

HANDLE Handle(DeviceHandle h) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(h)); }
DeviceHandle FromHandle(HANDLE h) {
  return static_cast<DeviceHandle>(reinterpret_cast<uintptr_t>(h));
}

// Widens an ASCII string into out (capacity wide characters with the
// terminator).  False when it does not fit.
bool Widen(const char* in, wchar_t* out, size_t capacity) {
  const size_t n = std::strlen(in);
  if (n + 1 > capacity) return false;
  for (size_t i = 0; i <= n; ++i) out[i] = static_cast<wchar_t>(static_cast<unsigned char>(in[i]));
  return true;
}

// The errors of a port whose device went away (a USB adapter unplugged):
// the far end is gone.
LinkCause CauseOf(DWORD err) {
  switch (err) {
    case ERROR_DEVICE_REMOVED:
    case ERROR_BAD_COMMAND:
    case ERROR_ACCESS_DENIED:
    case ERROR_GEN_FAILURE: return LinkCause::kClosed;
    default: return LinkCause::kNone;
  }
}

COMMTIMEOUTS Timeouts(DWORD readTotalMs) {
  COMMTIMEOUTS t{};
  t.ReadIntervalTimeout = 0;
  t.ReadTotalTimeoutMultiplier = 0;
  t.ReadTotalTimeoutConstant = readTotalMs;
  t.WriteTotalTimeoutMultiplier = 0;
  t.WriteTotalTimeoutConstant = kComWriteTimeoutMs;
  return t;
}

// Reads the line state, parses the mode string into it and writes it back.
// The parser turns XON/XOFF and hardware flow control off unless the string
// asks for them; every other setting keeps the port's value.
int32_t ApplySettings(HANDLE h, const char* settings) {
  if (settings == nullptr) return UHF_RFID_ERR_PARAM;
  wchar_t wide[64];
  if (!Widen(settings, wide, sizeof wide / sizeof wide[0])) return UHF_RFID_ERR_PARAM;
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(h, &dcb)) return UHF_RFID_ERR_TRANSPORT;
  if (!BuildCommDCBW(wide, &dcb)) return UHF_RFID_ERR_PARAM;
  dcb.fBinary = TRUE;
  if (!SetCommState(h, &dcb)) return UHF_RFID_ERR_PARAM;
  return UHF_RFID_OK;
}


}  // namespace

int32_t CComPort::Open(const char* name, const char* settings) {
  if (name == nullptr) return UHF_RFID_ERR_HANDLE;
  if (settings == nullptr) return UHF_RFID_ERR_PARAM;
  wchar_t path[kPathChars];
  std::memcpy(path, kDevicePrefix, sizeof kDevicePrefix);
  if (!Widen(name, path + kPrefixChars, kPathChars - kPrefixChars)) {
    return UHF_RFID_ERR_OPEN_PORT;
  }
  return OpenWide(path, settings);
}

int32_t CComPort::OpenPath(const char* devicePath, const char* settings) {
  if (devicePath == nullptr) return UHF_RFID_ERR_HANDLE;
  if (settings == nullptr) return UHF_RFID_ERR_PARAM;
  unsigned number = 0;
  if (ParseComNumber(devicePath, &number)) return Open(devicePath, settings);
  // Any other path is opened as given (for example \\.\COM12), in UTF-8.
  wchar_t path[kLongPathChars];
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, devicePath, -1, path,
                          static_cast<int>(kLongPathChars)) == 0) {
    return UHF_RFID_ERR_OPEN_PORT;
  }
  return OpenWide(path, settings);
}

int32_t CComPort::OpenWide(const wchar_t* path, const char* settings) {
  // Opened into locals: a failure leaves a port held before untouched.
  UniqueHandle h(CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0 /* not shared */, nullptr,
                             OPEN_EXISTING, 0 /* synchronous */, nullptr));
  if (!h.Valid()) return UHF_RFID_ERR_OPEN_PORT;
  if (!SetupComm(h.Get(), kInQueue, kOutQueue)) return UHF_RFID_ERR_OPEN_PORT;
  const int32_t r = ApplySettings(h.Get(), settings);
  if (r != 0) return r;
  // Manual reset, not signalled, unnamed.  No operation waits on them.
  UniqueHandle e1(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!e1.Valid()) return UHF_RFID_ERR_TRANSPORT;
  UniqueHandle e2(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!e2.Valid()) return UHF_RFID_ERR_TRANSPORT;
  COMMTIMEOUTS timeouts = Timeouts(kComReadWaitMs);
  (void)SetCommTimeouts(h.Get(), &timeouts);
  (void)PurgeComm(h.Get(), PURGE_TXABORT | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_RXCLEAR);

  // Only now does the new port replace one held before, which is closed so
  // that no handle is orphaned.
  Close();
  portHandle = FromHandle(h.Release());
  event1 = e1.Release();
  event2 = e2.Release();
  return UHF_RFID_OK;
}

void CComPort::Close() {
  ClearBuffered();
  if (portHandle != UHF_RFID_INVALID_HANDLE) {
    UniqueHandle old(Handle(portHandle));
    portHandle = UHF_RFID_INVALID_HANDLE;
  }
  for (void** e : {&event1, &event2}) {
    UniqueHandle old(*e);
    *e = nullptr;
  }
}

int32_t CComPort::Cancel() {
  if (portHandle == UHF_RFID_INVALID_HANDLE) return UHF_RFID_ERR_HANDLE;
  ClearBuffered();
  const HANDLE h = Handle(portHandle);
  (void)CancelIo(h);
  return PurgeComm(h, PURGE_TXABORT | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_RXCLEAR)
             ? UHF_RFID_OK
             : UHF_RFID_ERR_TRANSPORT;
}

void CComPort::DiscardPending() {
  const HANDLE h = Handle(portHandle);
  if (Tracing()) {
    // Traced: read what the driver holds at this moment and report it; the
    // reads return at once, since the bytes are there.
    DWORD errors = 0;
    COMSTAT status{};
    DWORD left = ClearCommError(h, &errors, &status) ? status.cbInQue : 0;
    uint8_t* const scratch = Scratch();
    while (left > 0) {
      DWORD got = 0;
      const DWORD want = left < ReadBuffer::kCapacity ? left : static_cast<DWORD>(ReadBuffer::kCapacity);
      if (!ReadFile(h, scratch, want, &got, nullptr) || got == 0) break;
      ReportDiscarded(scratch, got);
      left -= got < left ? got : left;
    }
  }
  // One call, however much is queued or keeps arriving.
  (void)PurgeComm(h, PURGE_RXABORT | PURGE_RXCLEAR);
}

int32_t CComPort::WriteOut(DeviceHandle handle, const uint8_t* bytes, uint32_t count,
                           uint32_t* written) {
  const HANDLE h = Handle(handle);
  DWORD done = 0;
  if (!WriteFile(h, bytes, count, &done, nullptr)) {
    const DWORD err = GetLastError();
    SetCause(CauseOf(err));
    return ComError(err, UHF_RFID_ERR_SEND);
  }
  *written = done;
  return UHF_RFID_OK;
}

bool CComPort::Fill(DeviceHandle handle, uint8_t* space, size_t capacity, size_t* got,
                    int32_t* dwError, uint32_t maxWaitMs) {
  const HANDLE h = Handle(handle);
  // Ask for what the driver holds (at once), or for one byte, which the
  // read timeout bounds when the line is idle.
  DWORD errors = 0;
  COMSTAT status{};
  if (!ClearCommError(h, &errors, &status)) {
    // A removed USB adapter fails here first (access denied, bad command or
    // device removed): the same receive failure as a failed read.
    const DWORD err = GetLastError();
    SetCause(CauseOf(err));
    *dwError = ComError(err, UHF_RFID_ERR_RECEIVE);
    return false;
  }
  DWORD want = status.cbInQue;
  if (want == 0) want = 1;
  if (want > capacity) want = static_cast<DWORD>(capacity);

  // Near the caller's deadline the wait is shortened for this one read.
  const bool shortWait = maxWaitMs < kComReadWaitMs && status.cbInQue == 0;
  if (shortWait) {
    COMMTIMEOUTS t = Timeouts(maxWaitMs == 0 ? 1 : maxWaitMs);
    (void)SetCommTimeouts(h, &t);
  }
  DWORD n = 0;
  const BOOL ok = ReadFile(h, space, want, &n, nullptr);
  const DWORD err = ok ? 0 : GetLastError();
  if (shortWait) {
    COMMTIMEOUTS t = Timeouts(kComReadWaitMs);
    (void)SetCommTimeouts(h, &t);
  }
  if (ok) {
    if (n == 0) {
      *dwError = UHF_RFID_ERR_TIMEOUT;
      return false;
    }
    *got = n;
    return true;
  }
  SetCause(CauseOf(err));
  *dwError = err == ERROR_TIMEOUT || err == ERROR_IO_PENDING
                 ? UHF_RFID_ERR_TIMEOUT
                 : ComError(err, UHF_RFID_ERR_RECEIVE);
  return false;
}

}  // namespace uhf
