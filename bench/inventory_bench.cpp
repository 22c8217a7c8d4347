// Inventory report throughput: the simulator streams reports as fast as the
// link takes them and the library fetches them one per
// UHF_RFID_ISO_GetTagUii call.  Beside it, a baseline in the same run reads
// the same stream with plain large reads and parses it (the floor for this
// machine), and a fetch loop at the serial line rate reports its CPU use
// beside the same paced stream read in large blocks.
//
// Figures: reports_per_s, cpu_us_per_report (CPU time of the fetching
// thread only; the simulator runs on threads of its own) and, at line rate,
// cpu_pct_of_core and cpu_ratio over the paced floor.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <arpa/inet.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "protocol/frame.h"
#include "sim_fixture.h"

namespace {

constexpr uint64_t kReports = 100000;

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A stream of `limit` reports, sent in batches as fast as the link allows.
void FastStream(uhfsim::Simulator& sim, uint64_t limit) {
  sim.WithModel([limit](uhfsim::ReaderModel& m) {
    m.isoField.reportIntervalUs = 0;
    m.isoField.reportsPerTick = 32;
    m.isoField.reportLimit = limit;
    return 0;
  });
}

struct Figures {
  uint64_t reports = 0;
  uint64_t bytes = 0;
  double wall = 0;
  double cpu = 0;
};

void Publish(benchmark::State& state, const Figures& f) {
  state.counters["reports"] = static_cast<double>(f.reports);
  state.counters["reports_per_s"] = f.wall > 0 ? static_cast<double>(f.reports) / f.wall : 0;
  state.counters["cpu_us_per_report"] = f.reports ? f.cpu * 1e6 / static_cast<double>(f.reports) : 0;
  if (f.bytes) state.counters["bytes_per_report"] = static_cast<double>(f.bytes) / static_cast<double>(f.reports);
}

// The library: one UHF_RFID_ISO_GetTagUii per report.  False when the
// stream could not be read whole.
bool FetchFigures(uhftest::Link link, Figures* out) {
  {
    uhftest::SimConnection conn(link);
    if (conn.Open() != UHF_RFID_OK) return false;
    FastStream(conn.sim(), kReports);
    Figures f;
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = ThreadCpuSeconds();
    UHF_RFID_ISO_InventoryContinue(conn.handle(), 0, 0);
    UHF_RFID_TagUii record;
    while (f.reports < kReports) {
      const int32_t r = UHF_RFID_ISO_GetTagUii(conn.handle(), &record, 2000);
      if (r != 0) return false;
      ++f.reports;
      f.bytes += uhf::FrameLength(6u + record.uiiLen);
    }
    f.cpu = ThreadCpuSeconds() - c0;
    f.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    UHF_RFID_ISO_InventoryStop(conn.handle(), 1000);
    *out = f;
  }
  return true;
}

void LibraryFetch(benchmark::State& state, uhftest::Link link) {
  for (auto _ : state) {
    Figures f;
    if (!FetchFigures(link, &f)) {
      state.SkipWithError("fetch failed");
      return;
    }
    Publish(state, f);
  }
}

// The baseline's parser: takes the whole reports in buf[0, *have), with the
// same checks a fetch makes (header, code, CRC, length rule) and the same
// copy, and keeps a cut report at the front for the next block.
void ParseBlock(std::vector<uint8_t>& buf, size_t* have, UHF_RFID_TagUii* record, Figures* f) {
  size_t at = 0;
  while (*have - at >= uhf::kHeaderLen) {
    const uint8_t* p = buf.data() + at;
    if (p[0] != uhf::kStartByte || p[1] != uhf::kDirResponse || uhf::GetU16(p + 2) != 0x0001) {
      ++at;
      continue;
    }
    const size_t len = p[uhf::kOffLength];
    const size_t total = uhf::FrameLength(len);
    if (*have - at < total) break;
    if (uhf::CalcCrc16(p, uhf::ResponseCrcSpan(len)) == uhf::GetU16(p + uhf::kOffPayload + len) &&
        len >= 6 && p[5] == 0 && p[10] + 6u == len) {
      record->reportWord = uhf::GetU16(p + 6);
      record->uiiLen = p[10];
      std::memcpy(record->uii, p + 11, record->uiiLen);
      ++f->reports;
      f->bytes += total;
    }
    at += total;
  }
  std::memmove(buf.data(), buf.data() + at, *have - at);
  *have -= at;
}

// A raw descriptor on the simulator's link: a TCP connection, or the
// pseudo-terminal in raw mode.  -1 on failure.
int RawLink(uhfsim::Simulator& sim, uhftest::Link link) {
  int fd = -1;
  if (link == uhftest::Link::kTcp) {
    const uint16_t port = sim.ListenTcp(0);
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      fd = -1;
    }
  } else {
    fd = ::open(sim.OpenPty().c_str(), O_RDWR | O_NOCTTY);
    termios tio{};
    ::tcgetattr(fd, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(fd, TCSANOW, &tio);
  }
  return fd;
}

// The baseline: the same stream through plain 64 KiB reads and ParseBlock.
bool FloorFigures(uhftest::Link link, Figures* out) {
  {
    uhfsim::Simulator sim;
    const int fd = RawLink(sim, link);
    if (fd < 0) return false;
    FastStream(sim, kReports);
    const uhfsim::Bytes start = uhfsim::EncodeCommand(0x0001, {0, 0, 0, 0, 0});
    Figures f;
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = ThreadCpuSeconds();
    if (::write(fd, start.data(), start.size()) != static_cast<ssize_t>(start.size())) {
      ::close(fd);
      return false;
    }
    std::vector<uint8_t> buf(1 << 16);
    size_t have = 0;
    UHF_RFID_TagUii record;
    while (f.reports < kReports) {
      const ssize_t n = ::read(fd, buf.data() + have, buf.size() - have);
      if (n <= 0) break;
      have += static_cast<size_t>(n);
      ParseBlock(buf, &have, &record, &f);
    }
    f.cpu = ThreadCpuSeconds() - c0;
    f.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(record);
    ::close(fd);
    *out = f;
  }
  return true;
}

// The serial line rate: 115200 baud 8N2 = 10472 bytes/s, one report at a
// time.
constexpr uint32_t kLineBytesPerSecond = 10472;
constexpr double kLineSeconds = 3.0;

uhfsim::Options LineRate() {
  uhfsim::Options options;
  options.bytesPerSecond = kLineBytesPerSecond;
  return options;
}

void OneReportAtATime(uhfsim::Simulator& sim) {
  sim.WithModel([](uhfsim::ReaderModel& m) {
    m.isoField.reportIntervalUs = 0;
    m.isoField.reportsPerTick = 1;
    return 0;
  });
}

// The paced floor: the line-rate stream through blocking 64 KiB reads and
// ParseBlock, for kLineSeconds after the first 20 reports.
bool PacedFloorFigures(uhftest::Link link, Figures* out) {
  uhfsim::Simulator sim(LineRate());
  const int fd = RawLink(sim, link);
  if (fd < 0) return false;
  OneReportAtATime(sim);
  const uhfsim::Bytes start = uhfsim::EncodeCommand(0x0001, {0, 0, 0, 0, 0});
  if (::write(fd, start.data(), start.size()) != static_cast<ssize_t>(start.size())) {
    ::close(fd);
    return false;
  }
  std::vector<uint8_t> buf(1 << 16);
  size_t have = 0;
  UHF_RFID_TagUii record;
  Figures settle;
  while (settle.reports < 20) {
    const ssize_t n = ::read(fd, buf.data() + have, buf.size() - have);
    if (n <= 0) break;
    have += static_cast<size_t>(n);
    ParseBlock(buf, &have, &record, &settle);
  }
  Figures f;
  const auto t0 = std::chrono::steady_clock::now();
  const double c0 = ThreadCpuSeconds();
  while (std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() <
         kLineSeconds) {
    const ssize_t n = ::read(fd, buf.data() + have, buf.size() - have);
    if (n <= 0) break;
    have += static_cast<size_t>(n);
    ParseBlock(buf, &have, &record, &f);
  }
  f.cpu = ThreadCpuSeconds() - c0;
  f.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  benchmark::DoNotOptimize(record);
  ::close(fd);
  *out = f;
  return f.reports > 0;
}

void BaselineRead(benchmark::State& state, uhftest::Link link) {
  for (auto _ : state) {
    Figures f;
    if (!FloorFigures(link, &f)) {
      state.SkipWithError("baseline read failed");
      return;
    }
    Publish(state, f);
  }
}

// Both in one run: the library's CPU per report over the floor's, the
// figure to hold under 1.5.
void FetchOverFloor(benchmark::State& state, uhftest::Link link) {
  for (auto _ : state) {
    Figures floor, lib;
    if (!FloorFigures(link, &floor) || !FetchFigures(link, &lib)) {
      state.SkipWithError("stream failed");
      return;
    }
    const double floorUs = floor.cpu * 1e6 / static_cast<double>(floor.reports);
    const double libUs = lib.cpu * 1e6 / static_cast<double>(lib.reports);
    state.counters["floor_cpu_us_per_report"] = floorUs;
    state.counters["lib_cpu_us_per_report"] = libUs;
    state.counters["cpu_ratio"] = floorUs > 0 ? libUs / floorUs : 0;
  }
}

// At the serial line rate the fetch loop mostly waits: what share of one
// core does it use, and what CPU per report beside the paced floor (the
// same stream read in 64 KiB blocks) measured in the same run?
void LineRateFetch(benchmark::State& state, uhftest::Link link) {
  for (auto _ : state) {
    Figures floor;
    if (!PacedFloorFigures(link, &floor)) {
      state.SkipWithError("paced floor failed");
      return;
    }
    uhftest::SimConnection conn(link, LineRate());
    if (conn.Open() != UHF_RFID_OK) {
      state.SkipWithError("open failed");
      return;
    }
    OneReportAtATime(conn.sim());
    Figures f;
    UHF_RFID_ISO_InventoryContinue(conn.handle(), 0, 0);
    UHF_RFID_TagUii record;
    // Let the stream settle, then measure.
    for (int i = 0; i < 20; ++i) UHF_RFID_ISO_GetTagUii(conn.handle(), &record, 2000);
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = ThreadCpuSeconds();
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() <
           kLineSeconds) {
      if (UHF_RFID_ISO_GetTagUii(conn.handle(), &record, 2000) != 0) {
        state.SkipWithError("fetch failed");
        break;
      }
      ++f.reports;
      f.bytes += uhf::FrameLength(6u + record.uiiLen);
    }
    f.cpu = ThreadCpuSeconds() - c0;
    f.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    UHF_RFID_ISO_InventoryStop(conn.handle(), 2000);
    Publish(state, f);
    state.counters["cpu_pct_of_core"] = 100.0 * f.cpu / f.wall;
    state.counters["line_bytes_per_s"] = static_cast<double>(f.bytes) / f.wall;
    const double floorUs = floor.cpu * 1e6 / static_cast<double>(floor.reports);
    const double libUs = f.reports ? f.cpu * 1e6 / static_cast<double>(f.reports) : 0;
    state.counters["floor_cpu_us_per_report"] = floorUs;
    state.counters["cpu_ratio"] = floorUs > 0 ? libUs / floorUs : 0;
  }
}

void BM_InventoryBaselineTcp(benchmark::State& s) { BaselineRead(s, uhftest::Link::kTcp); }
void BM_InventoryFetchTcp(benchmark::State& s) { LibraryFetch(s, uhftest::Link::kTcp); }
void BM_InventoryBaselinePty(benchmark::State& s) { BaselineRead(s, uhftest::Link::kPty); }
void BM_InventoryFetchPty(benchmark::State& s) { LibraryFetch(s, uhftest::Link::kPty); }
void BM_InventoryFetchOverFloorTcp(benchmark::State& s) { FetchOverFloor(s, uhftest::Link::kTcp); }
void BM_InventoryFetchOverFloorPty(benchmark::State& s) { FetchOverFloor(s, uhftest::Link::kPty); }
void BM_InventoryLineRatePty(benchmark::State& s) { LineRateFetch(s, uhftest::Link::kPty); }
void BM_InventoryLineRateTcp(benchmark::State& s) { LineRateFetch(s, uhftest::Link::kTcp); }

BENCHMARK(BM_InventoryBaselineTcp)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InventoryFetchTcp)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InventoryBaselinePty)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InventoryFetchPty)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InventoryFetchOverFloorTcp)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InventoryFetchOverFloorPty)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InventoryLineRatePty)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InventoryLineRateTcp)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
