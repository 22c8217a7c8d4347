// Round trips of a short command (temperature read) against the in-process
// simulator, over loopback TCP and over a pseudo-terminal.
#include <benchmark/benchmark.h>

#include <memory>

#include "sim_fixture.h"

namespace {

void RoundTrip(benchmark::State& state, uhftest::Link link) {
  uhftest::SimConnection conn(link);
  if (conn.Open() != UHF_RFID_OK) {
    state.SkipWithError("open failed");
    return;
  }
  uint8_t t1 = 0, t2 = 0;
  int64_t failures = 0;
  for (auto _ : state) {
    if (UHF_RFID_GRL_GetTemperature(conn.handle(), &t1, &t2) != UHF_RFID_OK) ++failures;
  }
  state.counters["round_trips_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["failures"] = static_cast<double>(failures);
}

void BM_RoundTripTcp(benchmark::State& state) { RoundTrip(state, uhftest::Link::kTcp); }
void BM_RoundTripPty(benchmark::State& state) { RoundTrip(state, uhftest::Link::kPty); }

BENCHMARK(BM_RoundTripTcp)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_RoundTripPty)->UseRealTime()->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
