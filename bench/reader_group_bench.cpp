// Many readers at the serial line rate (115200 baud 8N2 = 10472 bytes/s,
// paced by each simulator as its --bytes-per-second does), read two ways
// in the same run: a thread per reader (the background inventory, which
// wakes for every report) and one ReaderGroup thread for all of them.
//
// Figures: readers, reports (delivered in the measured window, all
// readers), reports_per_s, cpu_us_per_report: the CPU time of the reading
// threads only (each reads its own thread clock from its callbacks, at
// the first and the last report of the window; the simulators run on
// threads of their own) divided by the reports delivered between.  The
// thread-per-reader figure is the floor the group is measured against.
#include <benchmark/benchmark.h>
#include <time.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "simulator.h"
#include "uhf_rfid/reader.hpp"
#include "uhf_rfid/reader_group.hpp"

namespace {

using namespace std::chrono_literals;
constexpr auto kWarmUp = 1s;
constexpr auto kMeasure = 3s;

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// One reading thread's window: CPU and reports from its first report after
// the window opened to its last before it closed.
struct Window {
  std::mutex mu;
  bool open = false, closed = false;
  double cpu0 = 0, cpu1 = 0;
  size_t reports = 0;
  bool started = false;
  void Took(size_t n, const std::atomic<int>& phase) {
    const int p = phase.load(std::memory_order_relaxed);
    if (p != 1) return;  // 0: warming up, 2: over
    const double now = ThreadCpuSeconds();
    if (!started) {
      started = true;
      cpu0 = now;
      return;  // the reports of the first wake came before the window
    }
    reports += n;
    cpu1 = now;
  }
  double Cpu() const { return started ? cpu1 - cpu0 : 0; }
};

struct Site {
  std::vector<std::unique_ptr<uhfsim::Simulator>> sims;
  std::vector<uint16_t> ports;
  explicit Site(size_t n) {
    uhfsim::Options options;
    options.bytesPerSecond = 10472;
    for (size_t i = 0; i < n; ++i) {
      sims.push_back(std::make_unique<uhfsim::Simulator>(options));
      sims.back()->WithModel([](uhfsim::ReaderModel& m) {
        m.isoField.reportIntervalUs = 0;
        m.isoField.reportsPerTick = 1;
        return 0;
      });
      ports.push_back(sims.back()->ListenTcp(0));
    }
  }
  ~Site() {
    for (auto& s : sims) s->Stop();
  }
};

void Report(benchmark::State& state, size_t n, double cpu, size_t reports) {
  state.counters["readers"] = static_cast<double>(n);
  state.counters["reports"] = static_cast<double>(reports);
  state.counters["reports_per_s"] =
      static_cast<double>(reports) / std::chrono::duration<double>(kMeasure).count();
  state.counters["cpu_us_per_report"] = reports ? cpu * 1e6 / static_cast<double>(reports) : 0;
}

void ThreadPerReader(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    Site site(n);
    std::vector<uhf::Reader> readers;
    for (size_t i = 0; i < n; ++i) readers.push_back(uhf::Reader::Tcp("127.0.0.1", site.ports[i], 2s));
    std::vector<Window> windows(n);
    std::atomic<int> phase{0};
    for (size_t i = 0; i < n; ++i) {
      readers[i].StartBackgroundInventory({}, [&, i](const uhf::TagRead&) { windows[i].Took(1, phase); });
    }
    std::this_thread::sleep_for(kWarmUp);
    phase = 1;
    std::this_thread::sleep_for(kMeasure);
    phase = 2;
    bool failed = false;
    for (auto& r : readers) {
      try {
        (void)r.StopBackgroundInventory();
      } catch (const uhf::Error&) {
        failed = true;
      }
    }
    if (failed) state.SkipWithError("an inventory failed");
    double cpu = 0;
    size_t reports = 0;
    for (const Window& w : windows) {
      cpu += w.Cpu();
      reports += w.reports;
    }
    Report(state, n, cpu, reports);
  }
}

void OneGroup(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    Site site(n);
    Window window;  // the group's one thread
    std::atomic<int> phase{0};
    std::atomic<size_t> failures{0};
    {
      uhf::ReaderGroup group;
      for (size_t i = 0; i < n; ++i) {
        group.Add(
            "127.0.0.1", site.ports[i], {},
            [&](uhf::ReaderGroup::Id, const std::vector<uhf::TagRead>& reads) {
              window.Took(reads.size(), phase);
            },
            [&](uhf::ReaderGroup::Id, std::error_code ec, const uhf::InventoryStats&) {
              if (ec) ++failures;
            });
      }
      std::this_thread::sleep_for(kWarmUp);
      phase = 1;
      std::this_thread::sleep_for(kMeasure);
      phase = 2;
      group.Stop();
    }
    if (failures > 0) state.SkipWithError("an inventory failed");
    Report(state, n, window.Cpu(), window.reports);
  }
}

BENCHMARK(ThreadPerReader)->Arg(1)->Arg(10)->Arg(50)->Arg(200)
    ->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(OneGroup)->Arg(1)->Arg(10)->Arg(50)->Arg(200)
    ->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
