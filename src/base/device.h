// The byte-stream device through which the protocol engine reaches the
// reader.  CTcpClient and CComPort implement it on BufferedDevice
// (transport/buffered_device.h), as do the scripted devices of the tests
// and the fuzzers.
#pragma once

#include <cstdint>

#include "base/link_cause.h"
#include "base/trace.h"
#include "uhf_rfid.h"

namespace uhf {

// No limit on a read's wait beyond the device's own per-read wait.
constexpr uint32_t kNoWaitLimit = 0xFFFFFFFFu;

// IDevice: one open (or closed) byte stream.  All operations block the
// calling thread and are called from one thread at a time; the device keeps
// no reference to the caller's buffers after returning.
//
// The error out-parameter of Write, ReadByte and Read is set to 0 first,
// then to a negative result code when the operation falls short.
class IDevice {
 public:
  virtual ~IDevice() = default;

  // Releases every operating-system resource the device holds and discards
  // buffered input.  Afterwards GetHandle() returns UHF_RFID_INVALID_HANDLE.
  // Harmless when already closed.
  virtual void Close() = 0;

  // Abandons pending I/O (called just before Close).  -255 when closed,
  // otherwise 0 or a transport code.
  virtual int32_t Cancel() = 0;

  // Discards every byte that has arrived but was not read, including bytes
  // the device buffered itself.  Returns at once.
  virtual void PurgeInput() = 0;

  // The open connection's handle, the same value while it stays open;
  // UHF_RFID_INVALID_HANDLE when closed.
  virtual DeviceHandle GetHandle() const = 0;

  // Writes count bytes.  Returns the count written; when that is short of
  // count (0 for an outright failure), *dwError holds the reason.
  virtual uint32_t Write(DeviceHandle handle, const uint8_t* bytes, uint32_t count,
                         int32_t* dwError) = 0;

  // Delivers one byte.  Waits at most the device's per-read wait (50 ms on
  // the serial port, 4 s on TCP), or maxWaitMs when that is shorter (but at
  // least 1 ms).  Returns 1 when *byte was stored; otherwise 0 with
  // *dwError = -238 when the wait expired, or another negative code.
  // A device may read ahead into a buffer of its own; PurgeInput, Close and
  // Write discard that buffer, so the byte stream seen through ReadByte is
  // the same as if each byte were read alone.
  virtual uint32_t ReadByte(DeviceHandle handle, uint8_t* byte, int32_t* dwError,
                            uint32_t maxWaitMs = kNoWaitLimit) = 0;

  // True when the next ReadByte will deliver a byte from the device's own
  // read-ahead buffer without waiting (PeekBuffered shows a count above 0).
  virtual bool HasBufferedInput() const { return false; }

  // For a device that reads ahead into a buffer of its own: the bytes
  // buffered and not yet delivered, in stream order (*count 0 when none).
  // The caller may take several at once with ConsumeBuffered; the stream
  // seen is the same as through ReadByte.  The pointer is valid until the
  // next call on the device.  The default has no buffer.
  virtual const uint8_t* PeekBuffered(size_t* count) const {
    *count = 0;
    return nullptr;
  }
  // Marks the first n bytes that PeekBuffered showed as delivered.
  virtual void ConsumeBuffered(size_t n) { (void)n; }
  // Waits as ReadByte does until bytes are buffered, without delivering
  // any: true when PeekBuffered now shows some; otherwise false with
  // *dwError set as ReadByte would set it.  The default (no buffer) returns
  // false with *dwError 0: the caller reads with ReadByte instead.
  virtual bool WaitBuffered(DeviceHandle handle, int32_t* dwError,
                            uint32_t maxWaitMs = kNoWaitLimit) {
    (void)handle;
    (void)maxWaitMs;
    *dwError = 0;
    return false;
  }

  // As ReadByte, but delivers up to capacity bytes that have arrived.
  virtual uint32_t Read(DeviceHandle handle, uint8_t* bytes, uint32_t capacity,
                        int32_t* dwError, uint32_t maxWaitMs = kNoWaitLimit) = 0;

  // Where the device reports the bytes its purges discard (PurgeInput, and
  // the purge before a write), as DiscardReason::kPurge.  Not owned; null
  // (the default) turns the reports off.  A device that cannot see what it
  // discards reports nothing.
  virtual void SetDiscardSink(ITraceSink* sink) { (void)sink; }

  // Why the last Write, ReadByte, Read or WaitBuffered that failed did, when
  // the system said more than its result code (the reader reset or closed
  // the connection).  kNone after one that succeeded.  The default knows
  // no causes.
  virtual LinkCause LastCause() const { return LinkCause::kNone; }
};

}  // namespace uhf
