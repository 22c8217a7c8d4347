// Many readers in one process: N uhf::Reader objects (1 to 64), each on a
// thread of its own, each running an inventory against a simulator of its
// own that streams at the serial line rate (115200 baud 8N2 = 10472
// bytes/s) over loopback TCP.  The cost per report should not grow with N.
//
// Figures: readers, reports (all readers), reports_per_s, and
// cpu_us_per_report: the CPU time of the reader threads only (each thread
// measures its own; the simulators run on threads of their own), divided by
// the reports they delivered.
#include <benchmark/benchmark.h>
#include <time.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "simulator.h"
#include "uhf_rfid/reader.hpp"

namespace {

using namespace std::chrono_literals;

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void ReadersAtLineRate(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  constexpr auto kMeasure = 3s;
  for (auto _ : state) {
    std::vector<std::unique_ptr<uhfsim::Simulator>> sims;
    std::vector<uhf::Reader> readers;
    uhfsim::Options options;
    options.bytesPerSecond = 10472;
    for (size_t i = 0; i < n; ++i) {
      sims.push_back(std::make_unique<uhfsim::Simulator>(options));
      sims.back()->WithModel([](uhfsim::ReaderModel& m) {
        m.isoField.reportIntervalUs = 0;
        m.isoField.reportsPerTick = 1;
        return 0;
      });
      const uint16_t port = sims.back()->ListenTcp(0);
      readers.push_back(uhf::Reader::Tcp("127.0.0.1", port, 2s));
    }
    std::vector<double> cpu(n, 0);
    std::vector<size_t> reports(n, 0);
    std::atomic<size_t> failures{0};
    std::vector<std::thread> threads;
    const auto t0 = std::chrono::steady_clock::now();
    for (size_t i = 0; i < n; ++i) {
      threads.emplace_back([&, i] {
        uhf::InventoryOptions o;
        o.duration = kMeasure;
        std::error_code ec;
        const double c0 = ThreadCpuSeconds();
        const uhf::InventoryStats stats =
            readers[i].Inventory(o, [](const uhf::TagRead&) { return true; }, ec);
        cpu[i] = ThreadCpuSeconds() - c0;
        reports[i] = stats.reads;
        if (ec) ++failures;
      });
    }
    for (std::thread& t : threads) t.join();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (failures > 0) state.SkipWithError("an inventory failed");
    double cpuSum = 0;
    size_t total = 0;
    for (size_t i = 0; i < n; ++i) {
      cpuSum += cpu[i];
      total += reports[i];
    }
    state.counters["readers"] = static_cast<double>(n);
    state.counters["reports"] = static_cast<double>(total);
    state.counters["reports_per_s"] = static_cast<double>(total) / wall;
    state.counters["cpu_us_per_report"] = total ? cpuSum * 1e6 / static_cast<double>(total) : 0;
    readers.clear();
    for (auto& s : sims) s->Stop();
  }
}

BENCHMARK(ReadersAtLineRate)
    ->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Arg(32)->Arg(64)
    ->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
