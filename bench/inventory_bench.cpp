// Inventory report throughput: the simulator streams reports as fast as the
// link takes them and the library fetches them one per
// UHF_RFID_ISO_GetTagUii call.  Beside it, a baseline in the same run reads
// the same stream with plain large reads and parses it (the floor for this
// machine), and a fetch loop at the serial line rate reports its CPU use
// beside the same paced stream read in large blocks.  The ratios come from
// runs in which the floor and the library take turns (FetchOverFloor,
// LineRate), so that other work on the machine weighs on both alike.
//
// Figures: reports_per_s, cpu_us_per_report (CPU time of the fetching
// thread only; the simulator runs on threads of its own) and, at line rate,
// cpu_pct_of_core and cpu_ratio over the paced floor.
//
// At line rate on a terminal, each report is one wake-up, and the paced
// floor's blocking read is the cheapest wake-up there is.  A serial read
// must give up after 50 ms, and a terminal has no single call that waits
// that long and no longer: VTIME counts tenths of a second and starts again
// when a signal with SA_RESTART interrupts the read, so a process with a
// profiling timer would wait for ever on a silent line.  The least a bounded
// read costs is therefore a poll and then the read; the bounded floor reads
// so, and its CPU over the paced floor's (bound_cost) is what the bound
// itself costs on this machine.  cpu_ratio_bounded compares the library
// with that floor.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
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
constexpr double kLineSeconds = 6.0;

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

// The library's side of the comparisons below: one connection whose
// stream is started, read and stopped again in each of its turns.
class LibrarySide {
 public:
  LibrarySide(uhftest::Link link, uhfsim::Options options = {}) : conn_(link, options) {}
  bool Open() { return conn_.Open() == UHF_RFID_OK; }
  uhftest::SimConnection& conn() { return conn_; }
  // One report: false when none came.
  bool Fetch() {
    if (UHF_RFID_ISO_GetTagUii(conn_.handle(), &record_, 2000) != 0) return false;
    bytes_ += uhf::FrameLength(6u + record_.uiiLen);
    return true;
  }
  uint64_t TakeBytes() {
    const uint64_t b = bytes_;
    bytes_ = 0;
    return b;
  }

 private:
  uhftest::SimConnection conn_;
  UHF_RFID_TagUii record_{};
  uint64_t bytes_ = 0;
};

// The floor's side: the same stream on a raw descriptor, read in 64 KiB
// blocks and parsed with ParseBlock.  A bounded floor waits as a serial
// read that must give up after 50 ms has to: poll with that timeout, then
// read.
class FloorSide {
 public:
  explicit FloorSide(uhftest::Link link, uhfsim::Options options = {}, bool bounded = false)
      : sim_(options), fd_(RawLink(sim_, link)), buf_(1 << 16), bounded_(bounded) {}
  ~FloorSide() {
    if (fd_ >= 0) ::close(fd_);
  }
  FloorSide(const FloorSide&) = delete;
  FloorSide& operator=(const FloorSide&) = delete;
  bool Valid() const { return fd_ >= 0; }
  uhfsim::Simulator& sim() { return sim_; }
  bool Start() {
    const uhfsim::Bytes start = uhfsim::EncodeCommand(0x0001, {0, 0, 0, 0, 0});
    return ::write(fd_, start.data(), start.size()) == static_cast<ssize_t>(start.size());
  }
  // One blocking read and the whole reports in it, counted into f.
  bool ReadBlock(Figures* f) {
    if (bounded_) {
      pollfd p{fd_, POLLIN, 0};
      const int r = ::poll(&p, 1, 50);
      if (r == 0) return true;  // the wait expired: wait again
      if (r < 0) return false;
    }
    const ssize_t n = ::read(fd_, buf_.data() + have_, buf_.size() - have_);
    if (n <= 0) return false;
    have_ += static_cast<size_t>(n);
    ParseBlock(buf_, &have_, &record_, f);
    benchmark::DoNotOptimize(record_);
    return true;
  }

 private:
  uhfsim::Simulator sim_;
  int fd_;
  std::vector<uint8_t> buf_;
  size_t have_ = 0;
  UHF_RFID_TagUii record_{};
  bool bounded_;
};

// The floor and the library take turns, in the order ABBA ABBA ..., so that
// the load of the machine (shared with other work) weighs on both alike;
// each side's figures are summed over its turns.
// A turn of the streaming comparison (2500 reports) lasts some milliseconds,
// short enough for the load to change little within a pair of turns.  A
// line-rate turn lasts a quarter of a second (about 90 reports): with eight
// turns of 0.4 s the ratio wandered from 1.0 to 1.3 between runs on an idle
// machine, with 24 it stays within a few hundredths.
constexpr int kTurns = 24;
constexpr int kStreamTurns = 40;

bool FloorFirst(int turn) { return turn % 4 == 0 || turn % 4 == 3; }

void AddTurn(Figures* sum, const Figures& turn) {
  sum->reports += turn.reports;
  sum->bytes += turn.bytes;
  sum->cpu += turn.cpu;
  sum->wall += turn.wall;
}

void PublishRatio(benchmark::State& state, const Figures& floor, const Figures& lib) {
  const double floorUs = floor.reports ? floor.cpu * 1e6 / static_cast<double>(floor.reports) : 0;
  const double libUs = lib.reports ? lib.cpu * 1e6 / static_cast<double>(lib.reports) : 0;
  state.counters["floor_cpu_us_per_report"] = floorUs;
  state.counters["lib_cpu_us_per_report"] = libUs;
  state.counters["cpu_ratio"] = floorUs > 0 ? libUs / floorUs : 0;
}

// Both in one run, kReports each in kStreamTurns turns: the library's CPU per
// report over the floor's, the figure to hold under 1.5.
void FetchOverFloor(benchmark::State& state, uhftest::Link link) {
  constexpr uint64_t kTurnReports = kReports / kStreamTurns;
  for (auto _ : state) {
    FloorSide floorSide(link);
    LibrarySide libSide(link);
    if (!floorSide.Valid() || !libSide.Open()) {
      state.SkipWithError("open failed");
      return;
    }
    Figures floor, lib;
    auto floorTurn = [&]() {
      FastStream(floorSide.sim(), kTurnReports);
      Figures f;
      const auto t0 = std::chrono::steady_clock::now();
      const double c0 = ThreadCpuSeconds();
      if (!floorSide.Start()) return false;
      while (f.reports < kTurnReports) {
        if (!floorSide.ReadBlock(&f)) return false;
      }
      f.cpu = ThreadCpuSeconds() - c0;
      f.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      AddTurn(&floor, f);
      return true;
    };
    auto libTurn = [&]() {
      const DeviceHandle h = libSide.conn().handle();
      FastStream(libSide.conn().sim(), kTurnReports);
      Figures f;
      const auto t0 = std::chrono::steady_clock::now();
      const double c0 = ThreadCpuSeconds();
      UHF_RFID_ISO_InventoryContinue(h, 0, 0);
      for (; f.reports < kTurnReports; ++f.reports) {
        if (!libSide.Fetch()) return false;
      }
      f.cpu = ThreadCpuSeconds() - c0;
      f.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      f.bytes = libSide.TakeBytes();
      UHF_RFID_ISO_InventoryStop(h, 1000);
      AddTurn(&lib, f);
      return true;
    };
    for (int turn = 0; turn < kStreamTurns; ++turn) {
      const bool ok = FloorFirst(turn) ? floorTurn() && libTurn() : libTurn() && floorTurn();
      if (!ok) {
        state.SkipWithError("stream failed");
        return;
      }
    }
    PublishRatio(state, floor, lib);
  }
}

// At the serial line rate the fetch loop mostly waits: what share of one
// core does it use, and what CPU per report beside the paced floor (the
// same stream read in 64 KiB blocks) measured in the same run?  Both
// streams run throughout; a turn first takes what queued while the other
// side read (until a read has had to wait, so the queue is empty), unmeasured,
// then measures kLineSeconds / kTurns of reports as they come.  On the
// pseudo-terminal a bounded floor takes its turns as well: the same reads
// behind a 50 ms poll, the least a serial read that must give up in time
// costs (bounded_floor_cpu_us_per_report, cpu_ratio_bounded).
void LineRateFetch(benchmark::State& state, uhftest::Link link) {
  constexpr double kTurnSeconds = kLineSeconds / kTurns;
  constexpr double kWaitedSeconds = 0.001;  // a read that took this long waited
  using Clock = std::chrono::steady_clock;
  auto since = [](Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
  };
  const bool withBounded = link == uhftest::Link::kPty;
  for (auto _ : state) {
    FloorSide floorSide(link, LineRate());
    FloorSide boundedSide(link, LineRate(), true);
    LibrarySide libSide(link, LineRate());
    if (!floorSide.Valid() || !boundedSide.Valid() || !libSide.Open()) {
      state.SkipWithError("open failed");
      return;
    }
    OneReportAtATime(floorSide.sim());
    OneReportAtATime(boundedSide.sim());
    OneReportAtATime(libSide.conn().sim());
    if (!floorSide.Start() || (withBounded && !boundedSide.Start())) {
      state.SkipWithError("floor start failed");
      return;
    }
    UHF_RFID_ISO_InventoryContinue(libSide.conn().handle(), 0, 0);
    Figures floor, bounded, lib;
    auto floorTurn = [&](FloorSide& side, Figures* sum) {
      Figures f;
      for (;;) {
        const auto t = Clock::now();
        if (!side.ReadBlock(&f)) return false;
        if (since(t) >= kWaitedSeconds) break;
      }
      f = Figures();
      const auto t0 = Clock::now();
      const double c0 = ThreadCpuSeconds();
      while (since(t0) < kTurnSeconds) {
        if (!side.ReadBlock(&f)) return false;
      }
      f.cpu = ThreadCpuSeconds() - c0;
      f.wall = since(t0);
      AddTurn(sum, f);
      return true;
    };
    auto libTurn = [&]() {
      for (;;) {
        const auto t = Clock::now();
        if (!libSide.Fetch()) return false;
        if (since(t) >= kWaitedSeconds) break;
      }
      libSide.TakeBytes();
      Figures f;
      const auto t0 = Clock::now();
      const double c0 = ThreadCpuSeconds();
      for (; since(t0) < kTurnSeconds; ++f.reports) {
        if (!libSide.Fetch()) return false;
      }
      f.cpu = ThreadCpuSeconds() - c0;
      f.wall = since(t0);
      f.bytes = libSide.TakeBytes();
      AddTurn(&lib, f);
      return true;
    };
    auto boundedTurn = [&]() { return !withBounded || floorTurn(boundedSide, &bounded); };
    for (int turn = 0; turn < kTurns; ++turn) {
      const bool ok = FloorFirst(turn) ? floorTurn(floorSide, &floor) && boundedTurn() && libTurn()
                                       : libTurn() && boundedTurn() && floorTurn(floorSide, &floor);
      if (!ok) {
        state.SkipWithError("stream failed");
        return;
      }
    }
    UHF_RFID_ISO_InventoryStop(libSide.conn().handle(), 2000);
    Publish(state, lib);
    state.counters["cpu_pct_of_core"] = lib.wall > 0 ? 100.0 * lib.cpu / lib.wall : 0;
    state.counters["line_bytes_per_s"] =
        lib.wall > 0 ? static_cast<double>(lib.bytes) / lib.wall : 0;
    PublishRatio(state, floor, lib);
    if (withBounded && bounded.reports > 0 && lib.reports > 0) {
      const double boundedUs = bounded.cpu * 1e6 / static_cast<double>(bounded.reports);
      const double libUs = lib.cpu * 1e6 / static_cast<double>(lib.reports);
      const double floorUs = floor.reports ? floor.cpu * 1e6 / static_cast<double>(floor.reports) : 0;
      state.counters["bounded_floor_cpu_us_per_report"] = boundedUs;
      state.counters["cpu_ratio_bounded"] = boundedUs > 0 ? libUs / boundedUs : 0;
      state.counters["bound_cost"] = floorUs > 0 ? boundedUs / floorUs : 0;
    }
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
