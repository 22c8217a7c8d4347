// Streamed diagnostics against the in-process simulator sending as fast as
// the link takes it: a 10000-byte log readout (frames of 250 bytes) and a
// sensitivity test of 40 frames of 250 bytes written to a file, over
// loopback TCP and over a pseudo-terminal.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "sim_fixture.h"

namespace {

// Each benchmark opens one simulated connection, sets the model once to send without an interval,
// then repeats a whole transfer per iteration. The log path pulls frames one by one and checks the
// byte total, while the sensitivity path is a single call that is given a file path. Failed
// transfers are counted without ending the run, and the rates come from nominal sizes, so they
// hold only while the failures counter is 0.
constexpr uint16_t kLogBytes = 10000;
constexpr uint8_t kChunk = 250;
// Rounds up, so that a partial last frame would still be fetched: (10000 + 249) / 250 = 40.
constexpr size_t kLogFrames = (kLogBytes + kChunk - 1) / kChunk;
constexpr size_t kSensFrames = 40;

void LogReadout(benchmark::State& state, uhftest::Link link) {
  uhftest::SimConnection conn(link);
  // The log length is set only once the open has succeeded, since || stops at the first failure.
  if (conn.Open() != UHF_RFID_OK || UHF_RFID_TEST_SetLogLen(conn.handle(), kLogBytes) != 0) {
    state.SkipWithError("open failed");
    return;
  }
  conn.sim().WithModel([](uhfsim::ReaderModel& m) {
    m.logChunk = kChunk;
    m.logIntervalUs = 0;
  });
  uint8_t data[255];
  uint8_t length = 0;
  int64_t failures = 0;
  for (auto _ : state) {
    if (UHF_RFID_TEST_ReadLog(conn.handle()) != 0) ++failures;
    size_t got = 0;
    for (size_t i = 0; i < kLogFrames; ++i) {
      if (UHF_RFID_TEST_GetReadLogResp(conn.handle(), &length, data, 1000) != 0) {
        ++failures;
        // A missing frame ends this readout, and the short total then counts again below: a
        // timeout on the third frame leaves got at 500 and adds 2 failures.
        break;
      }
      got += length;
    }
    if (got != kLogBytes) ++failures;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kLogBytes);
  state.counters["frames_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * kLogFrames), benchmark::Counter::kIsRate);
  state.counters["failures"] = static_cast<double>(failures);
}

void Sensitivity(benchmark::State& state, uhftest::Link link) {
  uhftest::SimConnection conn(link);
  if (conn.Open() != UHF_RFID_OK) {
    state.SkipWithError("open failed");
    return;
  }
  conn.sim().WithModel([](uhfsim::ReaderModel& m) {
    m.sensFrames.assign(kSensFrames, std::vector<uint8_t>(kChunk, 0x5A));
    m.sensIntervalUs = 0;
  });
  // A writable array, because mkdtemp replaces the X's in place.
  char dir[] = "/tmp/uhf_sens_bench_XXXXXX";
  if (::mkdtemp(dir) == nullptr) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const std::string file = std::string(dir) + "/sens.bin";
  // Widens byte by byte, which is right only for an ASCII path such as this one.
  const std::u16string wide(file.begin(), file.end());
  int64_t failures = 0;
  for (auto _ : state) {
    if (UHF_RFID_TEST_TestSensitivity(conn.handle(), 0, 0, 1000,
                                      reinterpret_cast<const uint16_t*>(wide.c_str())) != 0) {
      ++failures;
    }
  }
  ::unlink(file.c_str());
  ::rmdir(dir);
  // 40 frames of 250 bytes make 10000 per iteration, the same volume as a log readout.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSensFrames * kChunk));
  state.counters["frames_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * kSensFrames), benchmark::Counter::kIsRate);
  state.counters["failures"] = static_cast<double>(failures);
}

void BM_LogReadoutTcp(benchmark::State& s) { LogReadout(s, uhftest::Link::kTcp); }
void BM_LogReadoutPty(benchmark::State& s) { LogReadout(s, uhftest::Link::kPty); }
void BM_SensitivityTcp(benchmark::State& s) { Sensitivity(s, uhftest::Link::kTcp); }
void BM_SensitivityPty(benchmark::State& s) { Sensitivity(s, uhftest::Link::kPty); }

// Wall time is the measure, as the calling thread spends part of a transfer waiting for the link.
BENCHMARK(BM_LogReadoutTcp)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_LogReadoutPty)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_SensitivityTcp)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_SensitivityPty)->UseRealTime()->MinTime(1.0);

}  // namespace
