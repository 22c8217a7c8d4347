// LinkPoller on Linux: epoll for the links' readiness (level-triggered),
// an eventfd for the wake-up, and recv (read for a device that is not a
// socket) without waiting.
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "reader/link_poller.h"
#include "transport/posix_error.h"

namespace uhf {

namespace {

// Puts the links and the wake-up eventfd in one epoll set, so a single epoll_wait covers both. Add
// registers a link under the caller's key and Wait hands those keys back; kWakeKey, with its 64
// bits set, marks the eventfd, so no link may be added under it. Create opens the two descriptors
// and passes them to EpollPoller, whose destructor closes them. WaitForWake polls the eventfd by
// itself.
constexpr uint64_t kWakeKey = ~uint64_t{0};

class EpollPoller final : public LinkPoller {
 public:
  EpollPoller(int epfd, int wakefd) : epfd_(epfd), wakefd_(wakefd) {}
  ~EpollPoller() override {
    close(wakefd_);
    close(epfd_);
  }

  int32_t Add(DeviceHandle handle, uint64_t key) override {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = key;
    if (epoll_ctl(epfd_, EPOLL_CTL_ADD, static_cast<int>(handle), &ev) != 0) {
      return UHF_RFID_ERR_TRANSPORT;
    }
    return UHF_RFID_OK;
  }

  void Remove(DeviceHandle handle) override {
    (void)epoll_ctl(epfd_, EPOLL_CTL_DEL, static_cast<int>(handle), nullptr);
  }

  void Wait(int timeoutMs, std::vector<uint64_t>& ready) override {
    epoll_event events[256];
    // A timeout gives 0 and an interrupted wait -1; either way the loop is skipped and ready keeps
    // what it held. Links beyond 256 are reported by a later Wait, as level triggering keeps them
    // ready.
    const int n = epoll_wait(epfd_, events, 256, timeoutMs);
    for (int i = 0; i < n; ++i) {
      if (events[i].data.u64 == kWakeKey) {
        Drain();
      } else {
        ready.push_back(events[i].data.u64);
      }
    }
  }

  bool WaitForWake(int timeoutMs) override {
    pollfd p{wakefd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    Drain();
    return true;
  }

  void Wake() override {
    const uint64_t one = 1;
    (void)!write(wakefd_, &one, sizeof one);
  }

  int32_t ReadAvailable(DeviceHandle handle, uint8_t* bytes, size_t capacity,
                        size_t* got) override {
    *got = 0;
    const int fd = static_cast<int>(handle);
    // capacity must be above 0: recv also returns 0 for an empty buffer, which below means a
    // closed link.
    ssize_t n = recv(fd, bytes, capacity, MSG_DONTWAIT);
    if (n < 0 && errno == ENOTSOCK) n = read(fd, bytes, capacity);  // a serial device
    if (n > 0) {
      *got = static_cast<size_t>(n);
      return UHF_RFID_OK;
    }
    if (n == 0) return UHF_RFID_ERR_RECEIVE;  // closed by the far end
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return UHF_RFID_OK;
    return SocketError(errno, UHF_RFID_ERR_RECEIVE);
  }

 private:
  void Drain() {
    // Reading an eventfd resets its counter, so several Wakes end one wait together.
    uint64_t count = 0;
    (void)!read(wakefd_, &count, sizeof count);
  }
  int epfd_;
  int wakefd_;
};

}  // namespace

std::unique_ptr<LinkPoller> LinkPoller::Create(int32_t* error) {
  *error = UHF_RFID_OK;
  const int epfd = epoll_create1(EPOLL_CLOEXEC);
  if (epfd < 0) {
    *error = UHF_RFID_ERR_TRANSPORT;
    return nullptr;
  }
  // Non-blocking, so Drain returns at once when the counter is already 0.
  const int wakefd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakefd < 0) {
    close(epfd);
    *error = UHF_RFID_ERR_TRANSPORT;
    return nullptr;
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kWakeKey;
  if (epoll_ctl(epfd, EPOLL_CTL_ADD, wakefd, &ev) != 0) {
    close(wakefd);
    close(epfd);
    *error = UHF_RFID_ERR_TRANSPORT;
    return nullptr;
  }
  return std::make_unique<EpollPoller>(epfd, wakefd);
}

}  // namespace uhf
