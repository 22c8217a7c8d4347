// uhf::ReaderGroup against simulated readers over loopback TCP (and one
// pseudo-terminal): every report of every reader arrives on the group's one
// thread or is counted as damaged, a failed reader ends alone with its
// reason, readers come and go while the group runs, and stops from other
// threads and from a callback.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <cstdlib>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "fake_device.h"
#include "protocol/frame_scan.h"
#include "reader_fixture.h"
#include "uhf_rfid/reader_group.hpp"

namespace {

using namespace std::chrono_literals;
using readertest::Link;
using readertest::SimReader;

constexpr uint16_t kIsoStop = 0x0002;
constexpr uint16_t kGetTemperature = 0x0061;

uint8_t Prefix(size_t i) { return static_cast<uint8_t>(0x40 + i); }

// The group's parser: what it finds in a buffer as the reads left it.
TEST(FindResponse, WholeFramesWhereTheyLie) {
  using uhftest::Response;
  using K = uhf::FoundFrame::Kind;
  const readertest::Bytes report = Response(0x0001, {0, 0x30, 0, 0x41, 1, 2, 0xAA, 0xCF});
  const auto cat = [](std::initializer_list<readertest::Bytes> parts) {
    readertest::Bytes all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  const struct {
    const char* name;
    readertest::Bytes bytes;
    K kind;
    size_t start;
  } cases[] = {
      {"a report alone", report, K::kFrame, 0},
      {"noise first", cat({{0x55, 0x00, 0x12}, report}), K::kFrame, 3},
      {"a run of start bytes", cat({{0xCF, 0xCF}, report}), K::kFrame, 2},
      {"another code's frame is passed over", cat({Response(0x0061, {0, 0x19, 5}), report}),
       K::kFrame, 10},
      {"a command frame is passed over", cat({{0xCF, 0xFF, 0x00, 0x01, 0x00}, report}), K::kFrame, 5},
      {"a header cut short before a report", cat({{0xCF, 0x00}, report}), K::kFrame, 2},
      {"a damaged report", uhftest::WithBadCrc(report), K::kBadCrc, 0},
      {"half a header", uhftest::Truncated(report, 3), K::kPartial, 0},
      {"a header without the rest", uhftest::Truncated(report, 9), K::kPartial, 0},
      {"noise, then half a report", cat({{0x01}, uhftest::Truncated(report, 12)}), K::kPartial, 1},
      {"noise only", {0x00, 0x01, 0xFF}, K::kNone, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uhf::FoundFrame f = uhf::FindResponse(c.bytes.data(), c.bytes.size(), 0x0001);
    EXPECT_EQ(f.kind, c.kind);
    if (c.kind != K::kNone) {
      EXPECT_EQ(f.start, c.start);
    }
    if (c.kind == K::kFrame || c.kind == K::kBadCrc) {
      EXPECT_EQ(f.length, report.size());
    }
  }
}

// Readers, each with a simulator of its own and tags of its own prefix,
// and what the group told about each.
class ReaderGroupTest : public testing::Test {
 protected:
  struct Seen {
    size_t reads = 0;
    size_t foreign = 0;
    size_t ends = 0;
    std::error_code endCode;
    uhf::InventoryStats endStats;
  };

  // Two reports per tick, except with reportLimit (one per tick, so
  // that a damaged one is always one whole report: the fault injector
  // damages what one tick sends).
  void MakeReaders(size_t n, uint64_t reportLimit = 0, size_t ptys = 0) {
    for (size_t i = 0; i < n; ++i) {
      sims_.push_back(std::make_unique<SimReader>(i < ptys ? Link::kPty : Link::kTcp));
      sims_[i]->sim->WithModel([&](uhfsim::ReaderModel& m) {
        m.isoField.tags = readertest::TagsWithPrefix(Prefix(i), 3);
        m.isoField.reportsPerTick = reportLimit == 0 ? 2 : 1;
        m.isoField.reportLimit = reportLimit;
        return 0;
      });
    }
  }

  uhf::ReaderGroup::Id Add(uhf::ReaderGroup& group, size_t i, uhf::InventoryOptions o = {}) {
    const uhf::ReaderGroup::Id id = group.Add(
        std::move(sims_[i]->reader), o,
        [this, i](uhf::ReaderGroup::Id, const std::vector<uhf::TagRead>& reads) {
          std::lock_guard<std::mutex> lock(mu_);
          threads_.insert(std::this_thread::get_id());
          for (const uhf::TagRead& t : reads) {
            ++seen_[i].reads;
            if (t.uii.empty() || t.uii[0] != Prefix(i)) ++seen_[i].foreign;
          }
        },
        [this, i](uhf::ReaderGroup::Id, std::error_code ec, const uhf::InventoryStats& stats) {
          std::lock_guard<std::mutex> lock(mu_);
          ++seen_[i].ends;
          seen_[i].endCode = ec;
          seen_[i].endStats = stats;
        });
    return id;
  }

  Seen Get(size_t i) {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_[i];
  }

  template <typename F>
  bool WaitUntil(F&& done, std::chrono::milliseconds bound = 10s) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }

  bool RunningInReader(size_t i) {
    return sims_[i]->sim->WithModel([](uhfsim::ReaderModel& m) { return m.isoField.running; });
  }

  std::vector<std::unique_ptr<SimReader>> sims_;
  std::mutex mu_;
  std::map<size_t, Seen> seen_;
  std::set<std::thread::id> threads_;
};

TEST_F(ReaderGroupTest, EveryReportOfEveryReaderArrivesOnOneThreadOrIsCountedDamaged) {
  constexpr size_t kReaders = 6;
  constexpr uint64_t kReports = 300;
  MakeReaders(kReaders, kReports, /*ptys=*/1);
  // Two readers whose link damages one report in ten.
  for (size_t i : {1, 2}) {
    uhfsim::FaultOptions faults;
    faults.crcRate = 0.1;
    faults.seed = 3 + i;
    sims_[i]->sim->SetFaults(faults);
  }
  uhf::ReaderGroup group;
  std::vector<uhf::ReaderGroup::Id> ids;
  for (size_t i = 0; i < kReaders; ++i) ids.push_back(Add(group, i));
  EXPECT_EQ(group.Size(), kReaders);
  // The simulators send kReports each, then nothing: each one is read or
  // counted as damaged.
  std::vector<uint64_t> corrupted(kReaders, 0);
  for (size_t i = 0; i < kReaders; ++i) {
    EXPECT_TRUE(WaitUntil([&] {
      return Get(i).reads + sims_[i]->sim->Faults().crcErrors >= kReports;
    })) << "reader " << i << ": " << Get(i).reads << " reads";
    corrupted[i] = sims_[i]->sim->Faults().crcErrors;
    sims_[i]->sim->SetFaults({});  // the stop's reply goes out clean
  }
  for (size_t i = 0; i < kReaders; ++i) {
    SCOPED_TRACE(i);
    const uint64_t damaged = i == 1 || i == 2 ? 1 : 0;
    uhf::Reader reader = group.Remove(ids[i]);
    const Seen s = Get(i);
    EXPECT_EQ(s.ends, 1u);
    EXPECT_FALSE(s.endCode) << s.endCode.message();
    EXPECT_EQ(s.endStats.end, uhf::InventoryEnd::kCompleted);
    EXPECT_EQ(s.foreign, 0u);
    EXPECT_EQ(s.endStats.reads, s.reads);
    EXPECT_EQ(s.endStats.tags, 3u);
    EXPECT_EQ(s.endStats.crcErrors, corrupted[i]);
    if (damaged) {
      EXPECT_GT(s.endStats.crcErrors, 0u);
    }
    EXPECT_EQ(s.endStats.damaged, s.endStats.crcErrors);
    EXPECT_EQ(s.endStats.reads + s.endStats.crcErrors, kReports);
    EXPECT_FALSE(RunningInReader(i));
    // Handed back stopped and usable.
    EXPECT_EQ(reader.GetTemperature().first, 0x19);
  }
  EXPECT_EQ(group.Size(), 0u);
  std::lock_guard<std::mutex> lock(mu_);
  EXPECT_EQ(threads_.size(), 1u) << "the reads came on more than one thread";
  EXPECT_EQ(threads_.count(std::this_thread::get_id()), 0u);
}

// One reader fails; it alone ends, with the reason of the library's own
// inventory loop, and the others read on.
TEST_F(ReaderGroupTest, AFailedReaderEndsAloneWithItsReason) {
  const struct {
    const char* name;
    std::function<void(SimReader&)> fail;
    uhf::InventoryEnd end;
    int32_t code;
  } cases[] = {
      {"simulator killed", [](SimReader& s) { s.sim->Stop(); }, uhf::InventoryEnd::kLinkFailed,
       UHF_RFID_ERR_RECEIVE},
      {"silent, probe unanswered",
       [](SimReader& s) {
         s.sim->ScriptNext(kGetTemperature, {uhfsim::Delay(2500)});
         s.sim->WithModel([](uhfsim::ReaderModel& m) { return m.isoField.tags.clear(), 0; });
       },
       uhf::InventoryEnd::kReaderSilent, UHF_RFID_ERR_TIMEOUT},
      {"silent, the stop query unanswered",
       [](SimReader& s) {
         s.sim->ScriptNext(kIsoStop, {uhfsim::Delay(2500)});
         s.sim->WithModel([](uhfsim::ReaderModel& m) { return m.isoField.tags.clear(), 0; });
       },
       uhf::InventoryEnd::kReaderSilent, UHF_RFID_ERR_TIMEOUT},
      {"rebooted",
       [](SimReader& s) {
         uhfsim::FaultOptions faults;
         faults.rebootRate = 1;
         faults.rebootMs = 50;
         s.sim->SetFaults(faults);
       },
       uhf::InventoryEnd::kInventoryEnded, UHF_RFID_ERR_TIMEOUT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sims_.clear();
    seen_.clear();
    constexpr size_t kReaders = 3, kVictim = 1;
    MakeReaders(kReaders);
    uhf::ReaderGroup group;
    uhf::InventoryOptions o;
    o.silenceLimit = 300ms;
    o.stopTimeout = 300ms;
    for (size_t i = 0; i < kReaders; ++i) Add(group, i, o);
    ASSERT_TRUE(WaitUntil([&] { return Get(kVictim).reads >= 10; }));
    c.fail(*sims_[kVictim]);
    ASSERT_TRUE(WaitUntil([&] { return Get(kVictim).ends == 1; }));
    const Seen v = Get(kVictim);
    EXPECT_EQ(v.endStats.end, c.end);
    EXPECT_EQ(v.endCode.value(), c.code) << v.endCode.message();
    EXPECT_GE(v.endStats.reads, 10u);
    // The others go on.
    const size_t before = Get(0).reads + Get(2).reads;
    EXPECT_TRUE(WaitUntil([&] { return Get(0).reads + Get(2).reads >= before + 40; }));
    EXPECT_EQ(Get(0).ends + Get(2).ends, 0u);
    group.Stop();
    EXPECT_EQ(Get(0).endStats.end, uhf::InventoryEnd::kCompleted);
    EXPECT_EQ(Get(2).endStats.end, uhf::InventoryEnd::kCompleted);
    EXPECT_EQ(Get(kVictim).ends, 1u);
  }
}

// The limits of a reader's options end its inventory alone, exactly
// where the blocking loop ends it.
TEST_F(ReaderGroupTest, TheLimitsOfItsOptionsEndOneReader) {
  const struct {
    const char* name;
    uhf::InventoryOptions options;
    size_t reads;  // 0: not exact
  } cases[] = {
      {"maxReads", [] { uhf::InventoryOptions o; o.maxReads = 25; return o; }(), 25},
      {"maxTags", [] { uhf::InventoryOptions o; o.maxTags = 2; return o; }(), 2},
      {"duration", [] { uhf::InventoryOptions o; o.duration = 300ms; return o; }(), 0},
  };
  MakeReaders(1 + std::size(cases));
  uhf::ReaderGroup group;
  Add(group, 0);
  for (size_t k = 0; k < std::size(cases); ++k) Add(group, 1 + k, cases[k].options);
  for (size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(cases[k].name);
    ASSERT_TRUE(WaitUntil([&] { return Get(1 + k).ends == 1; }, 3s));
    const Seen s = Get(1 + k);
    EXPECT_FALSE(s.endCode) << s.endCode.message();
    EXPECT_EQ(s.endStats.end, uhf::InventoryEnd::kCompleted);
    EXPECT_EQ(s.endStats.reads, s.reads);
    if (cases[k].reads != 0) {
      EXPECT_EQ(s.reads, cases[k].reads);
    } else {
      EXPECT_GE(s.endStats.elapsed, 300ms);
      EXPECT_LT(s.endStats.elapsed, 600ms);
    }
    EXPECT_FALSE(RunningInReader(1 + k));
  }
  EXPECT_EQ(Get(0).ends, 0u);
  EXPECT_TRUE(RunningInReader(0));
}

TEST_F(ReaderGroupTest, AnEmptyFieldIsProbedAndTheInventoryGoesOn) {
  MakeReaders(2);
  sims_[0]->sim->WithModel([](uhfsim::ReaderModel& m) { return m.isoField.tags.clear(), 0; });
  uhf::ReaderGroup group;
  uhf::InventoryOptions o;
  o.silenceLimit = 150ms;
  std::atomic<int> idle{0};
  o.onIdle = [&] { ++idle; };
  const auto quiet = Add(group, 0, o);
  Add(group, 1, o);
  // Silent for 150 ms, then the check (about 200 ms: the stop query
  // waits before its reply), twice in a second.
  std::this_thread::sleep_for(1000ms);
  // Tags come: the inventory that was started again reads them.
  sims_[0]->sim->WithModel([](uhfsim::ReaderModel& m) {
    return m.isoField.tags = readertest::TagsWithPrefix(Prefix(0), 2), 0;
  });
  EXPECT_TRUE(WaitUntil([&] { return Get(0).reads >= 5; }));
  (void)group.Remove(quiet);
  const Seen s = Get(0);
  EXPECT_FALSE(s.endCode) << s.endCode.message();
  EXPECT_GE(s.endStats.restarts, 2u);
  EXPECT_GE(idle.load(), 4);  // about one per 100 ms fetch wait
  const std::vector<uint16_t> codes = sims_[0]->Codes();
  EXPECT_GE(std::count(codes.begin(), codes.end(), kGetTemperature), 2);
  EXPECT_EQ(Get(1).ends, 0u);
}

// What a reader may send for the probe of its silence check, on the
// group's loop: a reply twice, a damaged one, one behind noise that begins
// a frame claiming 255 bytes (given up after a fetch wait with no byte),
// one that comes late while the tags come back: each is a reader that
// answers, and the inventory goes on, the reports of the meanwhile
// delivered once each; a link that dies instead is a silent reader.
TEST_F(ReaderGroupTest, WhateverAnswersTheProbeTheInventoryGoesOnOrEndsSilent) {
  const uhfsim::Action reply = uhfsim::Reply(kGetTemperature, 0, {0x00, 0x19});
  const struct {
    const char* name;
    uhfsim::Script probe;
    bool tagsMeanwhile;
    uhf::InventoryEnd end;  // kNotStarted: no end
  } cases[] = {
      {"answered twice", {reply, reply}, false, uhf::InventoryEnd::kNotStarted},
      {"a damaged reply", {uhfsim::ReplyBadCrc(kGetTemperature, 0, {0x00, 0x19})}, false,
       uhf::InventoryEnd::kNotStarted},
      {"noise that begins a long frame, then the reply",
       {uhfsim::SendBytes({0x12, 0xCF, 0x00, 0x00, 0x61, 0xFF, 0x00}), uhfsim::Delay(250), reply},
       false, uhf::InventoryEnd::kNotStarted},
      {"a late reply while the tags come back", {uhfsim::Delay(400), reply}, true,
       uhf::InventoryEnd::kNotStarted},
      {"the link dies", {uhfsim::CloseLink()}, false, uhf::InventoryEnd::kReaderSilent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sims_.clear();
    seen_.clear();
    MakeReaders(1);
    sims_[0]->sim->WithModel([](uhfsim::ReaderModel& m) { return m.isoField.tags.clear(), 0; });
    sims_[0]->sim->ScriptNext(kGetTemperature, c.probe);
    uhf::ReaderGroup group;
    uhf::InventoryOptions o;
    o.silenceLimit = 150ms;
    const auto id = Add(group, 0, o);
    ASSERT_TRUE(WaitUntil([&] {
      const auto codes = sims_[0]->Codes();
      return std::count(codes.begin(), codes.end(), kGetTemperature) >= 1;
    }));
    if (c.tagsMeanwhile) {
      sims_[0]->sim->WithModel([](uhfsim::ReaderModel& m) {
        return m.isoField.tags = readertest::TagsWithPrefix(Prefix(0), 2), 0;
      });
    }
    if (c.end != uhf::InventoryEnd::kNotStarted) {
      ASSERT_TRUE(WaitUntil([&] { return Get(0).ends == 1; }));
      EXPECT_EQ(Get(0).endStats.end, c.end) << Get(0).endCode.message();
      continue;
    }
    // Past the check: the stop query answered and the inventory restarted.
    ASSERT_TRUE(WaitUntil([&] {
      const auto codes = sims_[0]->Codes();
      return std::count(codes.begin(), codes.end(), kIsoStop) >= 1 &&
             std::count(codes.begin(), codes.end(), uint16_t{0x0001}) >= 2;
    }));
    sims_[0]->sim->WithModel([](uhfsim::ReaderModel& m) {
      return m.isoField.tags = readertest::TagsWithPrefix(Prefix(0), 2), 0;
    });
    EXPECT_TRUE(WaitUntil([&] { return Get(0).reads >= 10; }));
    (void)group.Remove(id);
    const Seen s = Get(0);
    EXPECT_FALSE(s.endCode) << s.endCode.message();
    EXPECT_EQ(s.endStats.end, uhf::InventoryEnd::kCompleted);
    EXPECT_EQ(s.endStats.reads, s.reads);
    EXPECT_EQ(s.foreign, 0u);
    EXPECT_GE(s.endStats.restarts, 1u);
    EXPECT_EQ(s.endStats.damaged, 0u);
  }
}

// A Remove while the probe is unanswered ends the inventory at once, the
// reader's inventory stopped, without waiting for the probe's reply.
TEST_F(ReaderGroupTest, ARemoveWhileTheProbeIsOutstandingStopsAtOnce) {
  MakeReaders(1);
  sims_[0]->sim->WithModel([](uhfsim::ReaderModel& m) { return m.isoField.tags.clear(), 0; });
  sims_[0]->sim->ScriptNext(kGetTemperature, {uhfsim::Delay(1500)});
  uhf::ReaderGroup group;
  uhf::InventoryOptions o;
  o.silenceLimit = 100ms;
  const auto id = Add(group, 0, o);
  ASSERT_TRUE(WaitUntil([&] {
    const auto codes = sims_[0]->Codes();
    return std::count(codes.begin(), codes.end(), kGetTemperature) >= 1;
  }));
  const auto before = std::chrono::steady_clock::now();
  (void)group.Remove(id);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1000ms);
  EXPECT_FALSE(Get(0).endCode) << Get(0).endCode.message();
  EXPECT_EQ(Get(0).endStats.end, uhf::InventoryEnd::kCompleted);
  EXPECT_FALSE(RunningInReader(0));
}

// The ids of this process's threads now.
std::set<long> ThreadIds() {
  std::set<long> ids;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ids.insert(std::strtol(e->d_name, nullptr, 10));
    closedir(d);
  }
  return ids;
}

// Readers with empty fields are probed again and again; the probes run on
// the group's own loop, so no thread comes or goes while they do.
TEST_F(ReaderGroupTest, IdleReadersAreProbedWithoutThreadsComingAndGoing) {
  constexpr size_t kReaders = 6;
  MakeReaders(kReaders);
  for (auto& s : sims_) {
    s->sim->WithModel([](uhfsim::ReaderModel& m) { return m.isoField.tags.clear(), 0; });
  }
  uhf::ReaderGroup group;
  uhf::InventoryOptions o;
  o.silenceLimit = 100ms;
  for (size_t i = 0; i < kReaders; ++i) Add(group, i, o);
  // Past the first probes: whatever the group keeps for them exists now.
  std::this_thread::sleep_for(500ms);
  const std::set<long> before = ThreadIds();
  std::vector<long> probesBefore;
  for (auto& s : sims_) {
    const auto codes = s->Codes();
    probesBefore.push_back(std::count(codes.begin(), codes.end(), kGetTemperature));
  }
  std::set<long> seen;
  for (const auto until = std::chrono::steady_clock::now() + 1200ms;
       std::chrono::steady_clock::now() < until;) {
    for (long id : ThreadIds()) seen.insert(id);
    std::this_thread::sleep_for(5ms);
  }
  std::vector<long> fresh;
  std::set_difference(seen.begin(), seen.end(), before.begin(), before.end(),
                      std::back_inserter(fresh));
  EXPECT_TRUE(fresh.empty()) << fresh.size() << " threads came and went while " << kReaders
                             << " idle readers were probed";
  for (size_t i = 0; i < kReaders; ++i) {
    const auto codes = sims_[i]->Codes();
    EXPECT_GE(std::count(codes.begin(), codes.end(), kGetTemperature) - probesBefore[i], 2)
        << "reader " << i << " was not probed";
    EXPECT_EQ(Get(i).ends, 0u) << Get(i).endCode.message();
  }
}

// The reader's trace sees the frames the group parses, the damaged ones
// as discarded.
TEST_F(ReaderGroupTest, TheReadersTraceSeesTheFramesItParses) {
  MakeReaders(1, /*reportLimit=*/100);
  uhfsim::FaultOptions faults;
  faults.crcRate = 0.2;
  sims_[0]->sim->SetFaults(faults);
  std::atomic<size_t> reports{0}, badCrc{0};
  sims_[0]->reader.SetTrace([&](const uhf::TraceEvent& e) {
    if (e.kind == uhf::TraceEvent::Kind::kReceived && e.bytes.size > 3 && e.bytes.data[3] == 0x01) {
      ++reports;
    }
    if (e.kind == uhf::TraceEvent::Kind::kDiscarded && e.reason == uhf::TraceEvent::Discard::kBadCrc) {
      ++badCrc;
    }
  });
  uhf::ReaderGroup group;
  const auto id = Add(group, 0);
  ASSERT_TRUE(WaitUntil([&] { return reports + badCrc >= 100; }));
  sims_[0]->sim->SetFaults({});
  (void)group.Remove(id);
  const Seen s = Get(0);
  EXPECT_EQ(reports.load(), s.endStats.reads);
  EXPECT_EQ(badCrc.load(), s.endStats.crcErrors);
  EXPECT_GT(badCrc.load(), 0u);
}

// Links that add noise, repeat, stall, damage and flood: every reader
// reads on or ends with a reason, and the group stops whole.
TEST_F(ReaderGroupTest, HostileLinksReadOnOrEndWithAReason) {
  constexpr size_t kReaders = 3;
  MakeReaders(kReaders);
  for (size_t i = 0; i < kReaders; ++i) {
    uhfsim::FaultOptions f;
    f.seed = 11 + i;
    f.noiseRate = 0.2;
    f.duplicateRate = 0.1;
    f.stallRate = 0.05;
    f.stallMs = 30;
    f.crcRate = 0.1;
    f.floodRate = 0.005;
    f.floodMs = 150;
    sims_[i]->sim->SetFaults(f);
  }
  {
    uhf::ReaderGroup group;
    for (size_t i = 0; i < kReaders; ++i) Add(group, i);
    std::this_thread::sleep_for(1s);
    for (size_t i = 0; i < kReaders; ++i) sims_[i]->sim->SetFaults({});
    group.Stop();
  }
  for (size_t i = 0; i < kReaders; ++i) {
    SCOPED_TRACE(i);
    const Seen s = Get(i);
    EXPECT_EQ(s.ends, 1u);
    EXPECT_EQ(s.foreign, 0u);
    EXPECT_GT(s.reads, 100u);
    EXPECT_EQ(s.endStats.reads, s.reads);
    EXPECT_GT(s.endStats.crcErrors, 0u);
    // A normal end, or a stop whose reply the faults kept from coming.
    if (s.endCode) {
      EXPECT_EQ(s.endStats.end, uhf::InventoryEnd::kStopFailed) << s.endCode.message();
    } else {
      EXPECT_EQ(s.endStats.end, uhf::InventoryEnd::kCompleted);
    }
  }
}

TEST_F(ReaderGroupTest, ReadersComeAndGoWhileItRuns) {
  MakeReaders(3);
  uhf::ReaderGroup group;
  const auto first = Add(group, 0);
  Add(group, 1);
  ASSERT_TRUE(WaitUntil([&] { return Get(0).reads >= 10 && Get(1).reads >= 10; }));
  // By host and port, while the others stream; a GB inventory.
  std::atomic<size_t> thirdReads{0}, notGb{0};
  uhf::InventoryOptions gb;
  gb.gb = true;
  const auto third = group.Add("127.0.0.1", sims_[2]->port, gb,
                               [&](uhf::ReaderGroup::Id, const std::vector<uhf::TagRead>& r) {
                                 thirdReads += r.size();
                                 for (const auto& t : r) notGb += !t.gb || t.uii.empty();
                               });
  ASSERT_TRUE(WaitUntil([&] { return thirdReads >= 10; }));
  EXPECT_EQ(notGb.load(), 0u);
  // Removed from two threads at once: one gets the reader, the other an
  // error.
  uhf::Reader back;
  std::atomic<int> refusedRemoves{0};
  std::thread other([&] {
    try {
      back = group.Remove(first);
    } catch (const uhf::Error& e) {
      EXPECT_EQ(e.code(), UHF_RFID_ERR_PARAM);
      ++refusedRemoves;
    }
  });
  try {
    uhf::Reader mine = group.Remove(first);
    other.join();
    back = std::move(mine);
  } catch (const uhf::Error& e) {
    EXPECT_EQ(e.code(), UHF_RFID_ERR_PARAM);
    ++refusedRemoves;
    other.join();
  }
  EXPECT_EQ(refusedRemoves.load(), 1);
  ASSERT_TRUE(back.IsOpen());
  EXPECT_FALSE(RunningInReader(0));
  EXPECT_EQ(Get(0).endStats.end, uhf::InventoryEnd::kCompleted);
  EXPECT_EQ(back.GetTemperature().second, 0x05);
  EXPECT_THROW(group.Remove(first), uhf::Error);
  // The same reader again, and the others never stopped.
  const size_t before = Get(1).reads;
  sims_[0]->reader = std::move(back);
  Add(group, 0);
  EXPECT_TRUE(WaitUntil([&] { return Get(0).reads >= Get(0).endStats.reads + 10; }));
  EXPECT_GT(Get(1).reads, before);
  EXPECT_EQ(Get(1).ends, 0u);
  EXPECT_EQ(group.Size(), 3u);
  (void)group.Remove(third);
  EXPECT_EQ(sims_[2]->Codes().back(), 0x003D);  // the GB stop
  // A group that would never wait.
  uhf::ReaderGroup::Options busyLoop;
  busyLoop.drainInterval = 0ms;
  EXPECT_THROW(uhf::ReaderGroup{busyLoop}, uhf::Error);
  // A reader that cannot be added stays the caller's.
  uhf::Reader closed;
  EXPECT_THROW(group.Add(std::move(closed), {}, [](uhf::ReaderGroup::Id, const std::vector<uhf::TagRead>&) {}),
               uhf::Error);
}

// Adds and removes from two threads at once, while a third reader
// streams throughout, then a stop racing the last of them.
TEST_F(ReaderGroupTest, AddsAndRemovesFromSeveralThreadsAtOnce) {
  MakeReaders(3);
  uhf::ReaderGroup group;
  Add(group, 2);
  std::atomic<int> failures{0};
  auto churn = [&](size_t i) {
    for (int round = 0; round < 4; ++round) {
      try {
        const auto id = Add(group, i);
        const size_t before = Get(i).reads;
        if (!WaitUntil([&] { return Get(i).reads > before; }, 3s)) ++failures;
        sims_[i]->reader = group.Remove(id);
        if (RunningInReader(i)) ++failures;
      } catch (const uhf::Error& e) {
        ADD_FAILURE() << "reader " << i << ": " << e.what();
        return;
      }
    }
  };
  std::thread a(churn, 0), b(churn, 1);
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(Get(0).ends, 4u);
  EXPECT_EQ(Get(1).ends, 4u);
  EXPECT_EQ(Get(2).ends, 0u);
  // Added before the stop (then ended by it), or refused after it and
  // left to its owner.
  std::atomic<bool> refused{false};
  std::thread c([&] {
    try {
      (void)Add(group, 0);
    } catch (const uhf::Error& e) {
      EXPECT_EQ(e.code(), UHF_RFID_ERR_HANDLE) << e.what();
      refused = true;
    }
  });
  group.Stop();
  c.join();
  if (refused) {
    EXPECT_TRUE(sims_[0]->reader.IsOpen());
  } else {
    EXPECT_EQ(Get(0).ends, 5u);
  }
  EXPECT_FALSE(RunningInReader(0));
  EXPECT_FALSE(RunningInReader(2));
  EXPECT_EQ(Get(2).ends, 1u);
}

TEST_F(ReaderGroupTest, StopsFromOtherThreadsAndFromACallback) {
  MakeReaders(3);
  {
    uhf::ReaderGroup group;
    for (size_t i = 0; i < 3; ++i) Add(group, i);
    ASSERT_TRUE(WaitUntil([&] { return Get(0).reads >= 10 && Get(2).reads >= 10; }));
    std::thread a([&] { group.Stop(); });
    std::thread b([&] { group.Stop(); });
    a.join();
    b.join();
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(Get(i).ends, 1u);
      EXPECT_EQ(Get(i).endStats.end, uhf::InventoryEnd::kCompleted);
      EXPECT_FALSE(RunningInReader(i));
    }
    const size_t reads = Get(0).reads;
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(Get(0).reads, reads) << "reads after the stop";
    EXPECT_THROW(group.Add("127.0.0.1", sims_[0]->port, {},
                           [](uhf::ReaderGroup::Id, const std::vector<uhf::TagRead>&) {}),
                 uhf::Error);
    // The readers are still there to take back after the stop.
    EXPECT_EQ(group.Size(), 3u);
  }
  // A callback stops its own group; the destructor then waits for it.
  sims_.clear();
  seen_.clear();
  MakeReaders(2);
  std::atomic<bool> asked{false};
  {
    uhf::ReaderGroup group;
    Add(group, 0);
    group.Add(std::move(sims_[1]->reader), {},
              [&](uhf::ReaderGroup::Id, const std::vector<uhf::TagRead>&) {
                if (!asked.exchange(true)) group.Stop();
              });
    ASSERT_TRUE(WaitUntil([&] { return Get(0).ends == 1; }));
  }
  EXPECT_TRUE(asked);
  EXPECT_FALSE(RunningInReader(0));
  EXPECT_FALSE(RunningInReader(1));
}

}  // namespace
