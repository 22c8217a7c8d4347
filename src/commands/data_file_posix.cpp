// DataFile on a POSIX descriptor: open(2) with O_CLOEXEC, an advisory
// exclusive lock, ftruncate(2) and a write(2) loop.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "commands/data_file.h"
#include "base/clock.h"
#include "transport/posix_error.h"
#include "transport/posix_fd.h"
#include "uhf_rfid.h"

namespace uhf {

namespace {
int Fd(intptr_t handle) { return static_cast<int>(handle); }
}  // namespace

int32_t DataFile::Open(const char* path) {
  Close();
  // O_NONBLOCK keeps a FIFO without a reader from blocking the open (it
  // fails instead); O_NOCTTY keeps a terminal from becoming ours.  The
  // path is followed as the caller gave it.  O_TRUNC is not used: the file
  // is emptied only once the lock is held, so that a file another writer
  // holds is not cut under it.
  UniqueFd fd;
  do {
    fd = UniqueFd(::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666));
  } while (!fd.Valid() && errno == EINTR);
  if (!fd.Valid()) return UHF_RFID_ERR_TRANSPORT;

  // The file is ours alone while the test runs, as far as advisory locks
  // go: a file that another process holds locked is refused.
  if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    return UHF_RFID_ERR_TRANSPORT;
  }
  struct stat st;
  if (::fstat(fd.Get(), &st) != 0 || S_ISDIR(st.st_mode) ||
      (S_ISREG(st.st_mode) && ::ftruncate(fd.Get(), 0) != 0)) {
    return UHF_RFID_ERR_TRANSPORT;
  }
  // The descriptor stays non-blocking: a regular file ignores the flag,
  // and a FIFO or a device cannot hold a write up past its time (Write).
  handle_ = fd.Release();
  return UHF_RFID_OK;
}

int32_t DataFile::Write(const uint8_t* bytes, uint32_t count) {
  const uint32_t waitMs = writeWaitMs_;
  if (!IsOpen()) return UHF_RFID_ERR_TRANSPORT;
  const uint32_t start = TickMs();
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(Fd(handle_), bytes + done, count - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      // A FIFO or device that takes nothing now: wait for room, within the
      // time left.
      const uint32_t elapsed = TickMs() - start;
      short revents = 0;
      if (elapsed >= waitMs || PollOne(Fd(handle_), POLLOUT, waitMs - elapsed, &revents) <= 0) {
        return UHF_RFID_ERR_TRANSPORT;
      }
    } else {
      return UHF_RFID_ERR_TRANSPORT;  // an error, or no progress (disk full)
    }
  }
  return UHF_RFID_OK;
}

void DataFile::Close() {
  if (!IsOpen()) return;
  // The data is in the kernel's hands once write returned; close's own
  // result (EINTR, EIO on some file systems) cannot be acted on here.
  (void)::close(Fd(handle_));
  handle_ = -1;
}

}  // namespace uhf
