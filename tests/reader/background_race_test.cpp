// Concurrent sequences on one reader's background inventory: stops and
// closes at once, a start racing a stop, and a reader stopped, closed or
// destroyed from its own callbacks.  Each sequence runs a few rounds (each
// ends with the reader's 200 ms stop) against a simulated reader over
// loopback TCP; `make test-tsan` runs them under
// ThreadSanitizer.  A round that hangs ends the program with the case's
// name (a watchdog), since a hung join cannot be failed any other way.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "reader_fixture.h"

namespace {

using namespace std::chrono_literals;
using readertest::Link;
using readertest::SimReader;

constexpr uint16_t kIsoStart = 0x0001;
constexpr uint16_t kIsoStop = 0x0002;

// Aborts the program when a round does not end within its bound.
class Watchdog {
 public:
  Watchdog(const char* what, std::chrono::seconds bound)
      : thread_([this, what, bound] {
          std::unique_lock<std::mutex> lock(mu_);
          if (!cv_.wait_for(lock, bound, [this] { return done_; })) {
            std::fprintf(stderr, "hung: %s\n", what);
            std::abort();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

// Runs each body on a thread of its own, all released at once.
void AtOnce(const std::vector<std::function<void()>>& bodies) {
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (const auto& body : bodies) {
    threads.emplace_back([&go, &body] {
      while (!go) std::this_thread::yield();
      body();
    });
  }
  go = true;
  for (std::thread& t : threads) t.join();
}

// The simulator's inventory is not running and a stop followed the last start.
void ExpectStoppedInTheReader(SimReader& s) {
  const std::vector<uint16_t> codes = s.Codes();
  auto start = std::find(codes.rbegin(), codes.rend(), kIsoStart);
  ASSERT_NE(start, codes.rend());
  EXPECT_NE(std::find(codes.rbegin(), start, kIsoStop), start) << "no stop after the last start";
  EXPECT_FALSE(s.sim->WithModel([](uhfsim::ReaderModel& m) { return m.isoField.running; }));
}

bool WaitFor(const std::atomic<bool>& flag, std::chrono::milliseconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!flag && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  return flag;
}

struct RaceCase {
  const char* name;
  int rounds;
  // One round on a fresh connection to the simulator of s (s.reader is
  // the round's reader, opened anew).
  std::function<void(SimReader& s, int round)> round;
};

void StopsAndCloseAtOnce(SimReader& s, int round) {
  std::atomic<size_t> reads{0};
  s.reader.StartBackgroundInventory({}, [&](const uhf::TagRead&) { ++reads; });
  if (round % 2 == 1) {
    while (reads == 0) std::this_thread::sleep_for(100us);
  }
  AtOnce({[&] { (void)s.reader.StopBackgroundInventory(); },
          [&] { (void)s.reader.StopBackgroundInventory(); }, [&] { s.reader.Close(); }});
  EXPECT_FALSE(s.reader.BackgroundInventoryRunning());
  EXPECT_FALSE(s.reader.IsOpen());
  const size_t after = reads;
  std::this_thread::sleep_for(2ms);
  EXPECT_EQ(reads.load(), after) << "a callback ran after the stops returned";
}

void StartRacingStop(SimReader& s, int round) {
  uhf::InventoryOptions o;
  // Every third round the inventory also ends on its own at once.
  if (round % 3 == 2) o.maxReads = 1;
  // The start finds no inventory, or one that ended on its own, or one
  // that runs (then it is refused with kErrBusy).
  if (round % 2 == 1) s.reader.StartBackgroundInventory(o, [](const uhf::TagRead&) {});
  AtOnce({[&] {
            try {
              s.reader.StartBackgroundInventory(o, [](const uhf::TagRead&) {});
            } catch (const uhf::Error& e) {
              EXPECT_EQ(e.code(), uhf::kErrBusy) << e.what();
            }
          },
          [&] { (void)s.reader.StopBackgroundInventory(); }});
  (void)s.reader.StopBackgroundInventory();
  EXPECT_FALSE(s.reader.BackgroundInventoryRunning());
  ExpectStoppedInTheReader(s);
  // The reader is its own again.
  EXPECT_EQ(s.reader.GetTemperature().first, 0x19);
}

// The callback that stops, closes or destroys its own reader.
enum class Own { kStop, kClose, kDestroy, kDestroyInOnEnd };

void FromOwnCallback(SimReader& s, Own what) {
  auto reader = std::make_unique<uhf::Reader>(std::move(s.reader));
  std::atomic<bool> ended{false};
  std::atomic<bool> acted{false};
  std::error_code endCode;
  uhf::InventoryStats endStats;
  uhf::InventoryOptions o;
  if (what == Own::kDestroyInOnEnd) o.maxReads = 3;
  reader->StartBackgroundInventory(
      o,
      [&](const uhf::TagRead&) {
        if (acted.exchange(true)) return;
        switch (what) {
          case Own::kStop: (void)reader->StopBackgroundInventory(); break;
          case Own::kClose: reader->Close(); break;
          case Own::kDestroy: reader.reset(); break;
          case Own::kDestroyInOnEnd: break;
        }
      },
      [&](std::error_code ec, const uhf::InventoryStats& stats) {
        endCode = ec;
        endStats = stats;
        if (what == Own::kDestroyInOnEnd) reader.reset();
        ended = true;
      });
  if (what == Own::kStop) {
    // The outside stop meets the one from inside.
    while (!acted) std::this_thread::sleep_for(100us);
    (void)reader->StopBackgroundInventory();
  }
  ASSERT_TRUE(WaitFor(ended, 3s)) << "onEnd was not called";
  EXPECT_FALSE(endCode) << endCode.message();
  EXPECT_EQ(endStats.end, uhf::InventoryEnd::kCompleted);
  EXPECT_GE(endStats.reads, 1u);
  if (what == Own::kDestroy || what == Own::kDestroyInOnEnd) {
    // The reader is gone; its thread ends by itself.  Its inventory was
    // stopped in the reader before the connection closed.
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (s.sim->WithModel([](uhfsim::ReaderModel& m) { return m.isoField.running; }) &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(1ms);
    }
  } else {
    (void)reader->StopBackgroundInventory();
    EXPECT_FALSE(reader->BackgroundInventoryRunning());
    EXPECT_EQ(reader->IsOpen(), what != Own::kClose);
  }
  ExpectStoppedInTheReader(s);
  reader.reset();
}

class BackgroundRace : public testing::TestWithParam<RaceCase> {};

TEST_P(BackgroundRace, EndsWithTheInventoryStoppedAndNoThreadLeft) {
  const RaceCase& c = GetParam();
  SimReader s(Link::kTcp);
  for (int round = 0; round < c.rounds; ++round) {
    SCOPED_TRACE(round);
    s.reader = uhf::Reader::Tcp("127.0.0.1", s.port, 2s);
    {
      Watchdog watchdog(c.name, 20s);
      c.round(s, round);
    }
    s.reader.Close();
    s.sim->ClearReceived();
    if (HasFailure()) break;
  }
}

const RaceCase kCases[] = {
    {"TwoStopsAndACloseAtOnce", 10, StopsAndCloseAtOnce},
    {"StartRacingStop", 12, StartRacingStop},
    {"StopFromTheCallbackAndFromOutside", 3,
     [](SimReader& s, int) { FromOwnCallback(s, Own::kStop); }},
    {"CloseFromTheCallback", 3, [](SimReader& s, int) { FromOwnCallback(s, Own::kClose); }},
    {"DestroyFromTheTagCallback", 3,
     [](SimReader& s, int) { FromOwnCallback(s, Own::kDestroy); }},
    {"DestroyFromOnEnd", 3, [](SimReader& s, int) { FromOwnCallback(s, Own::kDestroyInOnEnd); }},
};

INSTANTIATE_TEST_SUITE_P(Sequences, BackgroundRace, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<RaceCase>& info) {
                           return std::string(info.param.name);
                         });

// A call during a background inventory is refused at once, without
// waiting for the reader's lock that the inventory takes for each fetch.
// An empty field makes every fetch hold the lock for its whole wait.
TEST(BackgroundBusy, CallsAreRefusedWithoutWaitingForTheLock) {
  SimReader s(Link::kTcp);
  s.sim->WithModel([](uhfsim::ReaderModel& m) { return m.isoField.tags.clear(), 0; });
  uhf::InventoryOptions o;
  o.silenceLimit = 0ms;
  o.fetchWait = 100ms;
  s.reader.StartBackgroundInventory(o, [](const uhf::TagRead&) {});
  std::this_thread::sleep_for(20ms);  // inside a fetch
  constexpr int kCalls = 100;
  int busy = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kCalls; ++i) {
    try {
      (void)s.reader.Info();
    } catch (const uhf::Error& e) {
      if (e.code() == uhf::kErrBusy) ++busy;
    }
  }
  const auto spent = std::chrono::steady_clock::now() - t0;
  (void)s.reader.StopBackgroundInventory();
  EXPECT_EQ(busy, kCalls);
  // About a microsecond each; the bound only tells "at once" from "after
  // the fetch waits" (100 ms each).
  EXPECT_LT(spent, 50ms) << std::chrono::duration_cast<std::chrono::milliseconds>(spent).count()
                         << " ms for " << kCalls << " calls";
}

}  // namespace
