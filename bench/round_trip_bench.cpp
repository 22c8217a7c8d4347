// Round trips of a short command (temperature read) against the in-process
// simulator, over loopback TCP and over a pseudo-terminal.  Beside them, in
// the same run, the floor: a plain client that writes the command and parses
// the reply out of blocking reads, with the same checks; the library's rate
// over the floor's is printed as rate_ratio.
//
// Both clients and both simulators run on the same two cores.  Left to the
// scheduler, each simulator's threads settle on cores of their own for the
// whole run, and the ratio wandered from 0.81 to 1.06 between runs on an
// idle machine as one side's threads happened to wake on a sleepier core.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <vector>

#include "protocol/frame.h"
#include "sim_fixture.h"

namespace {

// The two clients take turns in short slices, so that the load of the
// machine weighs on both alike.
constexpr int kSlices = 40;
constexpr double kSliceSeconds = 0.05;

double Since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The floor's descriptor to its own simulator: blocking, raw.
int FloorConnect(uhfsim::Simulator& sim, uhftest::Link link) {
  int fd = -1;
  if (link == uhftest::Link::kTcp) {
    const uint16_t port = sim.ListenTcp(0);
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      return -1;
    }
  } else {
    fd = ::open(sim.OpenPty().c_str(), O_RDWR | O_NOCTTY);
    termios tio{};
    ::tcgetattr(fd, &tio);
    ::cfmakeraw(&tio);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    ::tcsetattr(fd, TCSANOW, &tio);
  }
  return fd;
}

// One floor round trip: write the frame, read until the reply with code
// 0x61 and a good CRC is whole.  No purge, no poll.
bool FloorRoundTrip(int fd, std::vector<uint8_t>& buf) {
  static const uint8_t kCommand[7] = {0xCF, 0xFF, 0x00, 0x61, 0x00, 0xA8, 0x5C};
  if (::write(fd, kCommand, sizeof kCommand) != static_cast<ssize_t>(sizeof kCommand)) return false;
  size_t have = 0;
  for (;;) {
    const ssize_t got = ::read(fd, buf.data() + have, buf.size() - have);
    if (got <= 0) return false;
    have += static_cast<size_t>(got);
    for (size_t at = 0; have - at >= uhf::kHeaderLen; ++at) {
      const uint8_t* p = buf.data() + at;
      if (p[0] != uhf::kStartByte || p[1] != uhf::kDirResponse || uhf::GetU16(p + 2) != 0x61) {
        continue;
      }
      const size_t len = p[uhf::kOffLength];
      if (have - at < uhf::FrameLength(len)) break;
      if (uhf::CalcCrc16(p, uhf::ResponseCrcSpan(len)) == uhf::GetU16(p + uhf::kOffPayload + len)) {
        return true;
      }
    }
  }
}

// Holds the calling thread, and the threads it starts, to two of the cores
// it may use, for its lifetime.
class TwoCores {
 public:
  TwoCores() {
    if (sched_getaffinity(0, sizeof saved_, &saved_) != 0) return;
    cpu_set_t two;
    CPU_ZERO(&two);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
      if (CPU_ISSET(cpu, &saved_)) {
        CPU_SET(cpu, &two);
        ++taken;
      }
    }
    pinned_ = sched_setaffinity(0, sizeof two, &two) == 0;
  }
  ~TwoCores() {
    if (pinned_) sched_setaffinity(0, sizeof saved_, &saved_);
  }
  TwoCores(const TwoCores&) = delete;
  TwoCores& operator=(const TwoCores&) = delete;

 private:
  cpu_set_t saved_{};
  bool pinned_ = false;
};

void RoundTrip(benchmark::State& state, uhftest::Link link) {
  for (auto _ : state) {
    TwoCores cores;
    uhfsim::Simulator floorSim;
    const int fd = FloorConnect(floorSim, link);
    uhftest::SimConnection conn(link);
    if (fd < 0 || conn.Open() != UHF_RFID_OK) {
      state.SkipWithError("connect failed");
      if (fd >= 0) ::close(fd);
      return;
    }
    std::vector<uint8_t> buf(1 << 16);
    uint8_t t1 = 0, t2 = 0;
    int64_t floorTrips = 0, libTrips = 0, failures = 0;
    double floorSeconds = 0, libSeconds = 0;
    for (int slice = 0; slice < kSlices; ++slice) {
      auto t0 = std::chrono::steady_clock::now();
      while (Since(t0) < kSliceSeconds) {
        if (!FloorRoundTrip(fd, buf)) ++failures;
        ++floorTrips;
      }
      floorSeconds += Since(t0);
      t0 = std::chrono::steady_clock::now();
      while (Since(t0) < kSliceSeconds) {
        if (UHF_RFID_GRL_GetTemperature(conn.handle(), &t1, &t2) != UHF_RFID_OK) ++failures;
        ++libTrips;
      }
      libSeconds += Since(t0);
    }
    ::close(fd);
    const double floor = static_cast<double>(floorTrips) / floorSeconds;
    const double lib = static_cast<double>(libTrips) / libSeconds;
    state.counters["floor_round_trips_per_s"] = floor;
    state.counters["round_trips_per_s"] = lib;
    state.counters["rate_ratio"] = floor > 0 ? lib / floor : 0;
    state.counters["failures"] = static_cast<double>(failures);
  }
}

void BM_RoundTripTcp(benchmark::State& state) { RoundTrip(state, uhftest::Link::kTcp); }
void BM_RoundTripPty(benchmark::State& state) { RoundTrip(state, uhftest::Link::kPty); }

BENCHMARK(BM_RoundTripTcp)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoundTripPty)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
