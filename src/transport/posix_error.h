// Translation of POSIX errors into result codes, and poll helpers, shared by
// the POSIX transports.
#pragma once

#include <poll.h>

#include <cerrno>
#include <climits>
#include <cstdint>

#include "uhf_rfid.h"

namespace uhf {

// Socket errors of send, poll and recv: the two that the reader's side
// causes have codes of their own.
inline int32_t SocketError(int err, int32_t other) {
  switch (err) {
    case ENOTCONN: return UHF_RFID_ERR_NOT_CONNECTED;
    case ECONNRESET: return UHF_RFID_ERR_CONN_RESET;
    default: return other;
  }
}

// Errors of read and write on a serial device.  EBADF is a handle error;
// EIO, ENODEV and ENXIO mean the device went away (a USB adapter unplugged,
// the far end of a pseudo-terminal closed), which is a failure of the
// direction that met it, as is any other error.
inline int32_t DeviceError(int err, int32_t failure) {
  return err == EBADF ? UHF_RFID_ERR_HANDLE : failure;
}

// poll() on one descriptor, retried on EINTR with the time left.  Returns
// poll's result; revents holds the events.
int PollOne(int fd, short events, uint32_t waitMs, short* revents);

inline int ClampMs(uint64_t ms) { return ms > INT_MAX ? INT_MAX : static_cast<int>(ms); }

}  // namespace uhf
