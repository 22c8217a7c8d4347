// CComPort on a POSIX terminal device: termios raw mode, an exclusive open
// (TIOCEXCL and an advisory lock, since root ignores TIOCEXCL), poll-bounded
// reads and writes.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/clock.h"
#include "transport/com_port.h"
#include "transport/posix_error.h"
#include "transport/posix_fd.h"

namespace uhf {

namespace {

ComPathResolver comPathResolver = &DefaultComPath;

int Fd(DeviceHandle h) { return static_cast<int>(h); }

speed_t BaudConstant(long baud) {
  switch (baud) {
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    default: return 0;
  }
}

// Parses a mode string "baud,parity,data,stop" (for example "115200,N,8,2")
// into tio.  Only what the string names changes.  Returns false when the
// string is not understood.
bool ParseMode(const char* settings, termios* tio) {
  char parity = 0;
  int data = 0;
  int stop = 0;
  long baud = 0;
  char tail = 0;
  if (std::sscanf(settings, "%ld,%c,%d,%d%c", &baud, &parity, &data, &stop, &tail) != 4) {
    return false;
  }
  const speed_t speed = BaudConstant(baud);
  if (speed == 0) return false;
  tcflag_t size = 0;
  switch (data) {
    case 5: size = CS5; break;
    case 6: size = CS6; break;
    case 7: size = CS7; break;
    case 8: size = CS8; break;
    default: return false;
  }
  if (stop != 1 && stop != 2) return false;
  tio->c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB);
  tio->c_cflag |= size;
  if (stop == 2) tio->c_cflag |= CSTOPB;
  switch (parity) {
    case 'N': case 'n': break;
    case 'E': case 'e': tio->c_cflag |= PARENB; break;
    case 'O': case 'o': tio->c_cflag |= PARENB | PARODD; break;
    default: return false;
  }
  cfsetispeed(tio, speed);
  cfsetospeed(tio, speed);
  return true;
}

// Reads the line state, applies the mode string in raw mode without flow
// control, and writes it back.
int32_t ApplySettings(int fd, const char* settings) {
  if (settings == nullptr) return UHF_RFID_ERR_PARAM;
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) return UHF_RFID_ERR_TRANSPORT;
  cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  tio.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (!ParseMode(settings, &tio)) return UHF_RFID_ERR_PARAM;
  if (tcsetattr(fd, TCSANOW, &tio) != 0) return UHF_RFID_ERR_PARAM;
  return UHF_RFID_OK;
}

}  // namespace

bool DefaultComPath(unsigned number, char* path, size_t capacity) {
  // COM1-32 /dev/ttyS0-31, COM33-64 /dev/ttyUSB0-31, COM65-96 /dev/ttyACM0-31.
  static const char* const kFamilies[] = {"/dev/ttyS", "/dev/ttyUSB", "/dev/ttyACM"};
  if (number < 1 || number > 96) return false;
  const unsigned index = number - 1;
  int n = std::snprintf(path, capacity, "%s%u", kFamilies[index / 32], index % 32);
  return n > 0 && static_cast<size_t>(n) < capacity;
}

void SetComPathResolver(ComPathResolver resolver) {
  comPathResolver = resolver != nullptr ? resolver : &DefaultComPath;
}

int32_t CComPort::Open(const char* name, const char* settings) {
  if (name == nullptr) return UHF_RFID_ERR_HANDLE;
  if (settings == nullptr) return UHF_RFID_ERR_PARAM;
  unsigned number = 0;
  char path[128];
  if (!ParseComNumber(name, &number) || !comPathResolver(number, path, sizeof path)) {
    return UHF_RFID_ERR_OPEN_PORT;
  }
  return OpenPath(path, settings);
}

int32_t CComPort::OpenPath(const char* devicePath, const char* settings) {
  if (devicePath == nullptr) return UHF_RFID_ERR_HANDLE;
  if (settings == nullptr) return UHF_RFID_ERR_PARAM;
  UniqueFd fd;
  int raw;
  do {
    raw = ::open(devicePath, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  fd = UniqueFd(raw);
  if (!fd.Valid()) return UHF_RFID_ERR_OPEN_PORT;
  // Held exclusively: TIOCEXCL keeps other openers out (root excepted), the
  // advisory lock keeps out every opener that also locks, root included.
  if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0 || ioctl(fd.Get(), TIOCEXCL) != 0) {
    return UHF_RFID_ERR_OPEN_PORT;
  }
  const int32_t r = ApplySettings(fd.Get(), settings);
  if (r != 0) return r;
  (void)tcflush(fd.Get(), TCIOFLUSH);

  // Only now does the new port replace one held before, which is closed so
  // that no handle is orphaned.
  Close();
  portHandle = static_cast<DeviceHandle>(fd.Release());
  return UHF_RFID_OK;
}

void CComPort::Close() {
  ClearBuffered();
  if (portHandle != UHF_RFID_INVALID_HANDLE) {
    UniqueFd old(Fd(portHandle));
    portHandle = UHF_RFID_INVALID_HANDLE;
  }
}

int32_t CComPort::Cancel() {
  if (portHandle == UHF_RFID_INVALID_HANDLE) return UHF_RFID_ERR_HANDLE;
  ClearBuffered();
  return tcflush(Fd(portHandle), TCIOFLUSH) == 0 ? UHF_RFID_OK : UHF_RFID_ERR_TRANSPORT;
}

void CComPort::DiscardPending() {
  const int fd = Fd(portHandle);
  if (!Tracing()) {
    // One call, however much is queued or keeps arriving.
    (void)tcflush(fd, TCIFLUSH);
    return;
  }
  // Traced: read what is queued at this moment, no more, and report it.
  int queued = 0;
  if (ioctl(fd, FIONREAD, &queued) != 0) return;
  uint8_t* const scratch = Scratch();
  size_t left = queued > 0 ? static_cast<size_t>(queued) : 0;
  while (left > 0) {
    const ssize_t n = ::read(fd, scratch, left < ReadBuffer::kCapacity ? left : ReadBuffer::kCapacity);
    if (n <= 0) break;
    ReportDiscarded(scratch, static_cast<size_t>(n));
    left -= static_cast<size_t>(n);
  }
}

int32_t CComPort::WriteOut(DeviceHandle handle, const uint8_t* bytes, uint32_t count,
                           uint32_t* written) {
  const uint32_t start = TickMs();
  while (*written < count) {
    ssize_t n = ::write(Fd(handle), bytes + *written, count - *written);
    if (n > 0) {
      *written += static_cast<uint32_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      if (errno == EIO || errno == ENODEV || errno == ENXIO) SetCause(LinkCause::kClosed);
      return DeviceError(errno, UHF_RFID_ERR_SEND);
    }
    const uint32_t elapsed = TickMs() - start;
    short revents = 0;
    if (elapsed >= kComWriteTimeoutMs ||
        PollOne(Fd(handle), POLLOUT, kComWriteTimeoutMs - elapsed, &revents) <= 0) {
      break;  // the write bound: short, reported by the caller
    }
  }
  return UHF_RFID_OK;
}

bool CComPort::Fill(DeviceHandle handle, uint8_t* space, size_t capacity, size_t* got,
                    int32_t* dwError, uint32_t maxWaitMs) {
  short revents = 0;
  int r = PollOne(Fd(handle), POLLIN, BoundedWait(maxWaitMs, kComReadWaitMs), &revents);
  if (r == 0) {
    *dwError = UHF_RFID_ERR_TIMEOUT;
    return false;
  }
  if (r < 0) {
    *dwError = DeviceError(errno, UHF_RFID_ERR_RECEIVE);
    return false;
  }
  if (revents & POLLNVAL) {
    *dwError = UHF_RFID_ERR_HANDLE;
    return false;
  }
  const ssize_t n = ::read(Fd(handle), space, capacity);
  if (n > 0) {
    *got = static_cast<size_t>(n);
    return true;
  }
  // Bytes that came before a hang-up are still delivered (n > 0 above).
  // After it the device stays readable with nothing to read: that is a
  // failed read, reported at once, not a per-read wait that would have the
  // caller poll again at full speed until its deadline.
  const bool hungUp = (revents & (POLLHUP | POLLERR)) != 0;
  if (n == 0 || errno == EAGAIN || errno == EINTR) {
    *dwError = hungUp ? UHF_RFID_ERR_RECEIVE : UHF_RFID_ERR_TIMEOUT;
    if (hungUp) SetCause(LinkCause::kClosed);
  } else {
    // EIO, ENODEV, ENXIO: the device went away (the far end closed).
    if (errno == EIO || errno == ENODEV || errno == ENXIO) SetCause(LinkCause::kClosed);
    *dwError = DeviceError(errno, UHF_RFID_ERR_RECEIVE);
  }
  return false;
}

}  // namespace uhf
