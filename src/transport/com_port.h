// CComPort: the reader over a serial port, 115200 baud, 8N2, raw, no flow
// control.
#pragma once

#include <cstddef>

#include "transport/buffered_device.h"

namespace uhf {

// Per-read wait of the serial transport, and the bound on one write.
constexpr uint32_t kComReadWaitMs = 50;
constexpr uint32_t kComWriteTimeoutMs = 1000;
// The line settings every port is opened with.
constexpr const char* kComSettings = "115200,N,8,2";
// Longest port name: the device path "\\.\" + name fits 128 wide characters
// with its terminator (4 + 123 + 1).
constexpr size_t kComMaxNameLength = 123;

// Reads the port number of a name "COM" + decimal digits, exactly: no sign,
// no leading zero, nothing after the digits, and no value that does not fit
// in 32 bits.  False for any other name.
bool ParseComNumber(const char* name, unsigned* number);

// POSIX builds: maps a port number (the n of "COMn") to a device path.
// Returns false when the number has no mapping.  Tests replace it to reach a
// pseudo-terminal through the same open path as a real port.  The Win32
// build opens "\\.\" + name and has no such mapping.
//
// The resolver is one setting for the whole process, shared by every
// CComPort and every engine: it is meant for tests, which set it before
// they open and restore it after.  Setting it while another thread opens a
// port is a data race.
using ComPathResolver = bool (*)(unsigned number, char* path, size_t capacity);
bool DefaultComPath(unsigned number, char* path, size_t capacity);
void SetComPathResolver(ComPathResolver resolver);  // null restores the default

// The serial port.  A null buffer given to Write, ReadByte or Read is
// UHF_RFID_ERR_TRANSPORT; an all-ones handle, or a port that is closed,
// UHF_RFID_ERR_HANDLE.
class CComPort final : public BufferedDevice {
 public:
  CComPort() : BufferedDevice(UHF_RFID_ERR_TRANSPORT) {}
  // Destroying the port object does not close the port.
  ~CComPort() override = default;
  CComPort(const CComPort&) = delete;
  CComPort& operator=(const CComPort&) = delete;

  // Opens the port named "COM" + number (already validated by the caller)
  // with a mode string such as "115200,N,8,2".  The new port is opened
  // exclusively into a local; only when every step has passed does it
  // replace (and close) a port held before.
  // -255 null name; -254 no such port, held elsewhere, or queue sizing
  // failed; -253 line state unreadable; -252 settings refused.
  int32_t Open(const char* name, const char* settings);
  // Opens a device by its path (POSIX: any terminal device, symlinks
  // followed; Win32: the path as given, and "COMn" as "\\.\COMn"), with
  // the same exclusive open, line settings and result codes as Open.
  int32_t OpenPath(const char* devicePath, const char* settings);

  void Close() override;
  int32_t Cancel() override;
  DeviceHandle GetHandle() const override { return portHandle; }

 private:
  // Win32: opens the device at the wide path.
  int32_t OpenWide(const wchar_t* path, const char* settings);
  // The platform file's half of BufferedDevice.
  bool Fill(DeviceHandle handle, uint8_t* space, size_t capacity, size_t* got, int32_t* error,
            uint32_t maxWaitMs) override;
  int32_t WriteOut(DeviceHandle handle, const uint8_t* bytes, uint32_t count,
                   uint32_t* written) override;
  void DiscardPending() override;

  DeviceHandle portHandle = UHF_RFID_INVALID_HANDLE;
  void* event1 = nullptr;  // Win32 only: created at open, serve no operation
  void* event2 = nullptr;
};

}  // namespace uhf
