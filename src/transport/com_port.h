// CComPort: the reader over a serial port, 115200 baud, 8N2, raw, no flow
// control.
#pragma once

#include <cstddef>

#include "protocol/device.h"
#include "transport/read_buffer.h"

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

class CComPort final : public IDevice {
 public:
  CComPort() = default;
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
  void PurgeInput() override;
  DeviceHandle GetHandle() const override { return portHandle; }
  uint32_t Write(DeviceHandle handle, const uint8_t* bytes, uint32_t count,
                 int32_t* dwError) override;
  uint32_t ReadByte(DeviceHandle handle, uint8_t* byte, int32_t* dwError,
                    uint32_t maxWaitMs = kNoWaitLimit) override;
  uint32_t Read(DeviceHandle handle, uint8_t* bytes, uint32_t capacity, int32_t* dwError,
                uint32_t maxWaitMs = kNoWaitLimit) override;
  bool HasBufferedInput() const override { return !rxBuffer.Empty(); }
  const uint8_t* PeekBuffered(size_t* count) const override {
    *count = rxBuffer.UnreadCount();
    return rxBuffer.Unread();
  }
  void ConsumeBuffered(size_t n) override { rxBuffer.Skip(n); }
  bool WaitBuffered(DeviceHandle handle, int32_t* dwError,
                    uint32_t maxWaitMs = kNoWaitLimit) override;
  void SetDiscardSink(ITraceSink* sink) override { discardSink = sink; }

 private:
  // Reports the read-ahead buffer's unread bytes as purged, then empties it.
  void DropBuffered();
  // Win32: opens the device at the wide path.
  int32_t OpenWide(const wchar_t* path, const char* settings);
  // Discards the driver's unread input (platform file), reporting it to the
  // discard sink when one is set and the platform lets it be read.
  void DiscardDriverInput(DeviceHandle handle);
  bool Fill(DeviceHandle handle, int32_t* dwError, uint32_t maxWaitMs);
  // Discards the driver's unread input, then writes within the write bound
  // (platform file).  *written counts what went out; a failure of the write
  // call is returned as a result code, a short write is not.
  int32_t WriteOut(DeviceHandle handle, const uint8_t* bytes, uint32_t count,
                   uint32_t* written);

  DeviceHandle portHandle = UHF_RFID_INVALID_HANDLE;
  void* event1 = nullptr;  // Win32 only: created at open, serve no operation
  void* event2 = nullptr;
  ReadBuffer rxBuffer;
  ITraceSink* discardSink = nullptr;  // not owned
};

}  // namespace uhf
