// Round trips of a short command (temperature read) against the in-process
// simulator, over loopback TCP and over a pseudo-terminal.  Beside them, in
// the same run, the floor: a plain client that writes the command and parses
// the reply out of blocking reads, with the same checks; the library's rate
// over the floor's is printed as rate_ratio.
#include <benchmark/benchmark.h>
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

constexpr double kSeconds = 1.0;

// Round trips per second of the library for about kSeconds.
double LibraryRate(uhftest::Link link, int64_t* failures) {
  uhftest::SimConnection conn(link);
  if (conn.Open() != UHF_RFID_OK) return 0;
  uint8_t t1 = 0, t2 = 0;
  int64_t n = 0;
  const auto t0 = std::chrono::steady_clock::now();
  double wall = 0;
  while ((wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count()) <
         kSeconds) {
    if (UHF_RFID_GRL_GetTemperature(conn.handle(), &t1, &t2) != UHF_RFID_OK) ++*failures;
    ++n;
  }
  return static_cast<double>(n) / wall;
}

// The floor: write the frame, read until the reply with code 0x61 and a
// good CRC is whole.  Blocking descriptor, no purge, no poll.
double FloorRate(uhftest::Link link) {
  uhfsim::Simulator sim;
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
      return 0;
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
  if (fd < 0) return 0;
  const uint8_t command[7] = {0xCF, 0xFF, 0x00, 0x61, 0x00, 0xA8, 0x5C};
  std::vector<uint8_t> buf(1 << 16);
  int64_t n = 0;
  const auto t0 = std::chrono::steady_clock::now();
  double wall = 0;
  while ((wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count()) <
         kSeconds) {
    if (::write(fd, command, sizeof command) != static_cast<ssize_t>(sizeof command)) break;
    size_t have = 0;
    bool done = false;
    while (!done) {
      const ssize_t got = ::read(fd, buf.data() + have, buf.size() - have);
      if (got <= 0) break;
      have += static_cast<size_t>(got);
      for (size_t at = 0; !done && have - at >= uhf::kHeaderLen; ++at) {
        const uint8_t* p = buf.data() + at;
        if (p[0] != uhf::kStartByte || p[1] != uhf::kDirResponse || uhf::GetU16(p + 2) != 0x61) {
          continue;
        }
        const size_t len = p[uhf::kOffLength];
        if (have - at < uhf::FrameLength(len)) break;
        done = uhf::CalcCrc16(p, uhf::ResponseCrcSpan(len)) == uhf::GetU16(p + uhf::kOffPayload + len);
      }
    }
    if (!done) break;
    ++n;
  }
  ::close(fd);
  return static_cast<double>(n) / wall;
}

void RoundTrip(benchmark::State& state, uhftest::Link link) {
  for (auto _ : state) {
    int64_t failures = 0;
    const double floor = FloorRate(link);
    const double lib = LibraryRate(link, &failures);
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
