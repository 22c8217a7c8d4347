// How long a call on a reader whose background inventory runs takes to
// fail with kErrBusy, beside the floor of a call refused without any lock
// (a closed reader: the same throw and catch).  The inventory runs over an
// empty field, so that each of its fetches holds the reader's lock for
// its whole 100 ms wait: a call that waited for the lock would take that.
#include <benchmark/benchmark.h>

#include <thread>

#include "simulator.h"
#include "uhf_rfid/reader.hpp"

namespace {

using namespace std::chrono_literals;

void BM_BusyDuringBackgroundInventory(benchmark::State& state) {
  uhfsim::Simulator sim;
  sim.WithModel([](uhfsim::ReaderModel& m) { return m.isoField.tags.clear(), 0; });
  uhf::Reader reader = uhf::Reader::Tcp("127.0.0.1", sim.ListenTcp(0), 2s);
  uhf::InventoryOptions o;
  o.silenceLimit = 0ms;
  reader.StartBackgroundInventory(o, [](const uhf::TagRead&) {});
  std::this_thread::sleep_for(20ms);
  size_t busy = 0;
  for (auto _ : state) {
    try {
      (void)reader.Info();
    } catch (const uhf::Error& e) {
      busy += e.code() == uhf::kErrBusy;
    }
  }
  (void)reader.StopBackgroundInventory();
  if (busy != static_cast<size_t>(state.iterations())) state.SkipWithError("a call was not refused with kErrBusy");
  sim.Stop();
}

// The floor: the same refusal without a reader behind it.
void BM_RefusedOnAClosedReader(benchmark::State& state) {
  uhf::Reader reader;
  for (auto _ : state) {
    try {
      (void)reader.Info();
    } catch (const uhf::Error& e) {
      benchmark::DoNotOptimize(e.code());
    }
  }
}

BENCHMARK(BM_BusyDuringBackgroundInventory)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RefusedOnAClosedReader)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
