// poll() with EINTR handled, for the POSIX transports.
#include "transport/posix_error.h"

#include "base/clock.h"

namespace uhf {

int PollOne(int fd, short events, uint32_t waitMs, short* revents) {
  const uint32_t start = TickMs();
  for (;;) {
    pollfd pfd{fd, events, 0};
    const uint32_t elapsed = TickMs() - start;
    const uint32_t left = elapsed >= waitMs ? 0 : waitMs - elapsed;
    int r = poll(&pfd, 1, ClampMs(left));
    if (r < 0 && errno == EINTR) continue;
    *revents = pfd.revents;
    return r;
  }
}

}  // namespace uhf
