// uhf::Reader against one simulated reader, over loopback TCP and over a
// pseudo-terminal: typed values, the inventory loop and its ends, the
// background inventory, tag access by UII, the firmware update, the wire
// trace, and the refusals of bad input.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <future>
#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>

#include "firmware_receiver.h"
#include "reader_fixture.h"

namespace {

using namespace std::chrono_literals;
using readertest::Bytes;
using readertest::Link;
using readertest::SimReader;

constexpr uint16_t kIsoStop = 0x0002;
constexpr uint16_t kGetTemperature = 0x0061;

class ReaderTest : public testing::TestWithParam<Link> {
 protected:
  void SetUp() override { s_ = std::make_unique<SimReader>(GetParam()); }
  void TearDown() override { s_.reset(); }
  uhf::Reader& reader() { return s_->reader; }
  uhfsim::Simulator& sim() { return *s_->sim; }
  std::set<Bytes> SimUiis() {
    return sim().WithModel([](uhfsim::ReaderModel& m) {
      std::set<Bytes> uiis;
      for (const auto& t : m.isoField.tags) uiis.insert(t.Uii());
      return uiis;
    });
  }
  // The reader's inventory was stopped: a stop command went out after the
  // last inventory start.
  void ExpectStoppedLast() {
    const std::vector<uint16_t> codes = s_->Codes();
    auto start = std::find(codes.rbegin(), codes.rend(), uint16_t{0x0001});
    ASSERT_NE(start, codes.rend()) << "no inventory was started";
    EXPECT_NE(std::find(codes.rbegin(), start, kIsoStop), start) << "no stop after the start";
    EXPECT_FALSE(sim().WithModel([](uhfsim::ReaderModel& m) { return m.isoField.running; }));
  }
  // The simulator's firmware receiver once it has recorded an image (it
  // does when the last report is accepted), or after a second as it is.
  uhfsim::ReaderModel::FirmwareUpdate ReceivedFirmware() {
    auto fw = sim().WithModel([](uhfsim::ReaderModel& m) { return m.firmware; });
    for (int i = 0; i < 200 && fw.completed == 0; ++i) {
      std::this_thread::sleep_for(5ms);
      fw = sim().WithModel([](uhfsim::ReaderModel& m) { return m.firmware; });
    }
    return fw;
  }
  std::unique_ptr<SimReader> s_;
};

TEST_P(ReaderTest, SettingsTravelAsTypedValues) {
  reader().SetRFPower(0x11, 0x22);
  const uhf::BytePair power = reader().GetRFPower();
  EXPECT_EQ(power.first, 0x11);
  EXPECT_EQ(power.second, 0x22);
  EXPECT_EQ(sim().WithModel([](uhfsim::ReaderModel& m) { return m.current.power1; }), 0x11);

  uhf::NetworkInfo net{0x0A000001, 0xFFFF0000, 0x0A0000FE, 5000};
  reader().SetNetworkInfo(net);
  const uhf::NetworkInfo back = reader().GetNetworkInfo();
  EXPECT_EQ(back.ip1, net.ip1);
  EXPECT_EQ(back.ip3, net.ip3);
  EXPECT_EQ(back.port, 5000);

  const uhf::BytePair t = reader().GetTemperature();
  EXPECT_EQ(t.first, 0x19);
  EXPECT_EQ(t.second, 0x05);
  EXPECT_TRUE(reader().IsOpen());
  EXPECT_EQ(reader().Link().rfind(GetParam() == Link::kTcp ? "tcp:127.0.0.1:" : "serial:/dev/", 0),
            0u);
}

TEST_P(ReaderTest, InventoryEndsOnEachOfItsLimits) {
  const std::set<Bytes> field = SimUiis();
  struct Case {
    const char* name;
    uhf::InventoryOptions options;
    size_t stopAfterCallbacks;  // onTag returns false at this read (0: never)
    size_t expectReads;         // 0: any number above zero
  };
  uhf::InventoryOptions byDuration;
  byDuration.duration = 300ms;
  uhf::InventoryOptions byCount;
  byCount.maxReads = 7;
  uhf::InventoryOptions byCallback;
  const Case cases[] = {
      {"duration", byDuration, 0, 0},
      {"maxReads", byCount, 0, 7},
      {"callback", byCallback, 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t seen = 0;
    const auto started = std::chrono::steady_clock::now();
    const uhf::InventoryStats stats = reader().Inventory(c.options, [&](const uhf::TagRead& t) {
      EXPECT_EQ(field.count(t.uii), 1u) << "a UII that the field does not hold";
      EXPECT_FALSE(t.gb);
      ++seen;
      return c.stopAfterCallbacks == 0 || seen < c.stopAfterCallbacks;
    });
    EXPECT_EQ(stats.reads, seen);
    if (c.expectReads != 0) {
      EXPECT_EQ(seen, c.expectReads);
    } else {
      EXPECT_GT(seen, 0u);
      EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    }
    EXPECT_EQ(stats.damaged, 0u);
    ExpectStoppedLast();
  }
  // The reader is usable afterwards.
  EXPECT_EQ(reader().GetTemperature().first, 0x19);
}

TEST_P(ReaderTest, MaxTagsCountsDifferentUiis) {
  sim().WithModel([](uhfsim::ReaderModel& m) {
    m.isoField.tags = readertest::TagsWithPrefix(0x50, 5);
    return 0;
  });
  uhf::InventoryOptions o;
  o.maxTags = 3;
  std::set<Bytes> uiis;
  const uhf::InventoryStats stats = reader().Inventory(o, [&](const uhf::TagRead& t) {
    uiis.insert(t.uii);
    return true;
  });
  EXPECT_EQ(stats.tags, 3u);
  EXPECT_EQ(uiis.size(), 3u);
  EXPECT_GE(stats.reads, 3u);
  ExpectStoppedLast();
}

TEST_P(ReaderTest, StopInventoryFromAnotherThread) {
  std::atomic<size_t> reads{0};
  std::thread stopper([&] {
    while (reads < 5) std::this_thread::sleep_for(1ms);
    reader().StopInventory();
  });
  const uhf::InventoryStats stats =
      reader().Inventory({}, [&](const uhf::TagRead&) { return ++reads, true; });
  stopper.join();
  EXPECT_GE(stats.reads, 5u);
  ExpectStoppedLast();
}

// A Close from a tag callback of the Inventory() it interrupts, on the
// same thread: the inventory ends as a stop ends it, the reader's
// inventory stopped before the connection closes, and the reader is
// closed when the Inventory() returns.
TEST_P(ReaderTest, CloseFromATagCallbackEndsTheInventoryThenCloses) {
  size_t reads = 0;
  uhf::InventoryStats stats;
  EXPECT_NO_THROW(stats = reader().Inventory({}, [&](const uhf::TagRead&) {
    if (++reads == 3) reader().Close();
    return true;
  }));
  EXPECT_EQ(reads, 3u);
  EXPECT_EQ(stats.end, uhf::InventoryEnd::kCompleted);
  ExpectStoppedLast();
  EXPECT_FALSE(reader().IsOpen());
  EXPECT_EQ(reader().Link(), "");
  EXPECT_THROW((void)reader().GetTemperature(), uhf::Error);
}

// A Close from another thread while an Inventory() waits for the reader
// or runs ends that inventory at once, the reader's inventory stopped:
// never does it run on past the Close, nor stay running in the reader.
// While it waits: a temperature read that the simulator answers late holds
// the reader while both wait for it, so that the race is run every time,
// not by chance (the Inventory() asked first, the Close after).
TEST_P(ReaderTest, CloseWhileAnInventoryWaitsOrRunsStopsIt) {
  for (const bool waits : {true, false}) {
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE(std::string(waits ? "waits" : "runs") + ", round " + std::to_string(round));
      SimReader s(GetParam());
      s.sim->ScriptNext(kGetTemperature, {uhfsim::Delay(150), uhfsim::Default()});
      std::thread holder([&] {
        try {
          if (waits) (void)s.reader.GetTemperature();
        } catch (const uhf::Error&) {
        }
      });
      if (waits) std::this_thread::sleep_for(30ms);
      std::atomic<bool> ran{false};
      std::atomic<size_t> reads{0};
      uhf::InventoryStats stats;
      std::thread inventory([&] {
        uhf::InventoryOptions o;
        o.duration = 3s;  // bounds the test when the Close is lost
        try {
          stats = s.reader.Inventory(o, [&](const uhf::TagRead&) { return ++reads, true; });
          ran = true;
        } catch (const uhf::Error& e) {
          EXPECT_EQ(e.code(), UHF_RFID_ERR_HANDLE) << e.what();  // closed before it began
        }
      });
      if (waits) {
        std::this_thread::sleep_for(30ms);
      } else {
        while (reads < 3) std::this_thread::sleep_for(1ms);
      }
      const auto before = std::chrono::steady_clock::now();
      s.reader.Close();
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - before);
      inventory.join();
      holder.join();
      EXPECT_LT(took.count(), 1500) << "the Close waited for the inventory's own end";
      // What the simulator received, and how the inventory ended, for a
      // failure's message.
      const std::vector<uint16_t> codes = s.Codes();
      std::string told = "commands received:";
      for (uint16_t c : codes) told += " " + std::to_string(c);
      told += "; inventory end " + std::to_string(static_cast<int>(stats.end)) + ", " +
              std::to_string(stats.reads) + " reads, " + std::to_string(stats.restarts) +
              " restarts";
      EXPECT_FALSE(s.sim->WithModel([](uhfsim::ReaderModel& m) { return m.isoField.running; }))
          << "the inventory was left running in the reader; " << told;
      if (!waits) {
        EXPECT_TRUE(ran);
        const auto start = std::find(codes.rbegin(), codes.rend(), uint16_t{0x0001});
        EXPECT_NE(std::find(codes.rbegin(), start, kIsoStop), start)
            << "no stop after the start; " << told;
      }
    }
  }
}

TEST_P(ReaderTest, DamagedReportsAreCountedAndSkipped) {
  sim().WithModel([](uhfsim::ReaderModel& m) { return m.isoField.malformedReports = 3; });
  uhf::InventoryOptions o;
  o.maxReads = 20;
  const uhf::InventoryStats stats = reader().Inventory(o, [](const uhf::TagRead&) { return true; });
  EXPECT_EQ(stats.reads, 20u);
  EXPECT_GE(stats.malformed, 1u);
  EXPECT_EQ(stats.crcErrors, 0u);
  EXPECT_EQ(stats.damaged, stats.malformed);
  EXPECT_EQ(stats.end, uhf::InventoryEnd::kCompleted);
  ExpectStoppedLast();
}

TEST_P(ReaderTest, ReportsWithBadCrcAreCountedAndSkipped) {
  uhfsim::FaultOptions faults;
  faults.crcRate = 0.2;
  faults.seed = 7;
  sim().SetFaults(faults);
  uhf::InventoryOptions o;
  o.maxReads = 40;
  uint64_t corrupted = 0;
  size_t reads = 0;
  const uhf::InventoryStats stats = reader().Inventory(o, [&](const uhf::TagRead&) {
    // The stop's reply, the last frame, goes out clean.
    if (++reads == 39) {
      corrupted = sim().Faults().crcErrors;
      sim().SetFaults({});
    }
    return true;
  });
  EXPECT_EQ(stats.reads, 40u);
  EXPECT_GT(corrupted, 0u);
  EXPECT_GE(stats.crcErrors, 1u);
  EXPECT_EQ(stats.damaged, stats.crcErrors + stats.malformed);
}

TEST_P(ReaderTest, SilenceIsProbedAndAnInventoryWithoutTagsGoesOn) {
  sim().WithModel([](uhfsim::ReaderModel& m) { return m.isoField.tags.clear(), 0; });
  uhf::InventoryOptions o;
  o.duration = 900ms;
  o.silenceLimit = 200ms;
  int idle = 0;
  o.onIdle = [&] { ++idle; };
  const uhf::InventoryStats stats = reader().Inventory(o, [](const uhf::TagRead&) { return true; });
  EXPECT_EQ(stats.reads, 0u);
  EXPECT_GE(idle, 3);  // about one per 100 ms fetch wait
  const std::vector<uint16_t> codes = s_->Codes();
  EXPECT_GE(std::count(codes.begin(), codes.end(), kGetTemperature), 2);
  ExpectStoppedLast();
}

TEST_P(ReaderTest, AReaderThatGoesSilentFailsTheInventoryClearly) {
  sim().WithModel([](uhfsim::ReaderModel& m) { return m.isoField.tags.clear(), 0; });
  // The probe is not answered within its 2 s.
  sim().ScriptNext(kGetTemperature, {uhfsim::Delay(2100)});
  uhf::InventoryOptions o;
  o.silenceLimit = 200ms;
  o.stopTimeout = 300ms;
  try {
    reader().Inventory(o, [](const uhf::TagRead&) { return true; });
    FAIL() << "the inventory did not fail";
  } catch (const uhf::Error& e) {
    EXPECT_EQ(e.code(), UHF_RFID_ERR_TIMEOUT);
    EXPECT_NE(std::string(e.what()).find("does not answer"), std::string::npos) << e.what();
  }
  // No stop goes into the silence: it would only wait out its timeouts.
  const std::vector<uint16_t> codes = s_->Codes();
  const auto probe = std::find(codes.rbegin(), codes.rend(), kGetTemperature);
  ASSERT_NE(probe, codes.rend());
  EXPECT_EQ(std::find(codes.rbegin(), probe, kIsoStop), probe) << "a stop followed the probe";

  // The no-throw form says how the inventory ended and what came before.
  std::this_thread::sleep_for(200ms);  // the unanswered probe's delay is over
  sim().WithModel([](uhfsim::ReaderModel& m) {
    return m.isoField.tags = readertest::TagsWithPrefix(0x60, 1), 0;
  });
  sim().ScriptNext(kGetTemperature, {uhfsim::Delay(2100)});
  size_t reads = 0;
  std::error_code ec;
  const uhf::InventoryStats stats = reader().Inventory(
      o,
      [&](const uhf::TagRead&) {
        // The tag leaves after a few reads; the reader then goes silent.
        if (++reads == 3) {
          sim().WithModel([](uhfsim::ReaderModel& m) { return m.isoField.tags.clear(), 0; });
        }
        return true;
      },
      ec);
  EXPECT_EQ(ec.value(), UHF_RFID_ERR_TIMEOUT);
  EXPECT_EQ(&ec.category(), &uhf::ErrorCategory());
  EXPECT_EQ(stats.end, uhf::InventoryEnd::kReaderSilent);
  EXPECT_GE(stats.reads, 3u);
  EXPECT_EQ(stats.reads, reads);
  EXPECT_GE(stats.elapsed, 200ms);
}

// After a silence the reader answers; whether its inventory still runs
// tells an empty field (go on: tags that come later are read) from an
// inventory that ended in the reader (a reboot: fail, no report would come).
TEST_P(ReaderTest, SilenceTellsAnEmptyFieldFromAnInventoryThatEndedInTheReader) {
  // An empty field, filled after 600 ms: the inventory was started again
  // and its reports arrive.
  const std::vector<uhfsim::IsoTag> tags = readertest::TagsWithPrefix(0x50, 2);
  sim().WithModel([](uhfsim::ReaderModel& m) { return m.isoField.tags.clear(), 0; });
  uhf::InventoryOptions o;
  o.duration = 1500ms;
  o.silenceLimit = 200ms;
  const auto start = std::chrono::steady_clock::now();
  bool filled = false;
  o.onIdle = [&] {
    if (!filled && std::chrono::steady_clock::now() - start > 600ms) {
      filled = true;
      sim().WithModel([&](uhfsim::ReaderModel& m) { return m.isoField.tags = tags, 0; });
    }
  };
  o.maxReads = 5;
  uhf::InventoryStats stats = reader().Inventory(o, [](const uhf::TagRead&) { return true; });
  EXPECT_TRUE(filled);
  EXPECT_EQ(stats.reads, 5u);
  EXPECT_GE(stats.restarts, 1u);
  ExpectStoppedLast();

  // The reader reboots at the first report of the inventory.
  const struct {
    const char* name;
    std::chrono::milliseconds silenceLimit;
  } cases[] = {{"checked", 300ms}, {"check off", 0ms}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::this_thread::sleep_for(300ms);  // the previous reboot is over
    uhfsim::FaultOptions faults;
    faults.rebootRate = 1;
    faults.rebootMs = 100;
    sim().SetFaults(faults);
    sim().ClearReceived();
    uhf::InventoryOptions r;
    r.duration = 1500ms;
    r.silenceLimit = c.silenceLimit;
    const auto t0 = std::chrono::steady_clock::now();
    if (c.silenceLimit.count() > 0) {
      try {
        reader().Inventory(r, [](const uhf::TagRead&) { return true; });
        FAIL() << "a reader whose inventory ended was waited for";
      } catch (const uhf::Error& e) {
        EXPECT_EQ(e.code(), UHF_RFID_ERR_TIMEOUT);
        EXPECT_NE(std::string(e.what()).find("the inventory ended in the reader"), std::string::npos)
            << e.what();
      }
      EXPECT_LT(std::chrono::steady_clock::now() - t0, 1200ms);
    } else {
      // Nothing is asked: the inventory waits out its duration.
      stats = reader().Inventory(r, [](const uhf::TagRead&) { return true; });
      EXPECT_EQ(stats.reads, 0u);
      EXPECT_GE(std::chrono::steady_clock::now() - t0, 1500ms);
      const std::vector<uint16_t> codes = s_->Codes();
      EXPECT_EQ(std::count(codes.begin(), codes.end(), kGetTemperature), 0);
    }
    sim().SetFaults({});
  }
}

TEST_P(ReaderTest, ACallbackThatThrowsStopsTheReadersInventory) {
  EXPECT_THROW(reader().Inventory({}, [](const uhf::TagRead&) -> bool {
    throw std::runtime_error("application failure");
  }),
               std::runtime_error);
  ExpectStoppedLast();
  EXPECT_EQ(reader().GetTemperature().second, 0x05);
}

TEST_P(ReaderTest, BackgroundInventoryOwnsTheFramesUntilStopped) {
  std::atomic<size_t> reads{0};
  std::atomic<bool> ended{false};
  reader().StartBackgroundInventory(
      {}, [&](const uhf::TagRead&) { ++reads; },
      [&](std::error_code ec, const uhf::InventoryStats&) {
        EXPECT_FALSE(ec) << ec.message();
        ended = true;
      });
  EXPECT_TRUE(reader().BackgroundInventoryRunning());
  while (reads < 10) std::this_thread::sleep_for(1ms);
  try {
    reader().GetRFPower();
    FAIL() << "a call ran during the background inventory";
  } catch (const uhf::Error& e) {
    EXPECT_EQ(e.code(), uhf::kErrBusy);
    EXPECT_STREQ(e.name(), "UHF_RFID_ERR_BUSY");
  }
  EXPECT_THROW(reader().StartBackgroundInventory({}, [](const uhf::TagRead&) {}), uhf::Error);
  const uhf::InventoryStats stats = reader().StopBackgroundInventory();
  EXPECT_TRUE(ended);
  EXPECT_FALSE(reader().BackgroundInventoryRunning());
  EXPECT_GE(stats.reads, 10u);
  EXPECT_EQ(stats.reads, reads.load());
  ExpectStoppedLast();
  EXPECT_EQ(reader().GetTemperature().first, 0x19);
}

TEST_P(ReaderTest, ABackgroundCallbackThatThrowsIsRethrownByStop) {
  std::error_code endCode;
  reader().StartBackgroundInventory(
      {}, [](const uhf::TagRead&) { throw std::logic_error("bad tag handler"); },
      [&](std::error_code ec, const uhf::InventoryStats&) { endCode = ec; });
  while (reader().BackgroundInventoryRunning()) std::this_thread::sleep_for(1ms);
  EXPECT_THROW(reader().StopBackgroundInventory(), std::logic_error);
  EXPECT_TRUE(endCode);
  ExpectStoppedLast();
  EXPECT_EQ(reader().GetTemperature().first, 0x19);
}

TEST_P(ReaderTest, DestroyingAReaderDuringItsBackgroundInventoryStopsItFirst) {
  std::atomic<size_t> reads{0};
  {
    uhf::Reader r = std::move(reader());
    r.StartBackgroundInventory({}, [&](const uhf::TagRead&) { ++reads; });
    while (reads < 5) std::this_thread::sleep_for(1ms);
  }  // destroyed while streaming
  ExpectStoppedLast();
  const size_t after = reads;
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(reads.load(), after) << "the callback ran after the reader was destroyed";
  EXPECT_FALSE(reader().IsOpen());  // moved from
}

TEST_P(ReaderTest, TagAccessByUiiReachesOneTagAndRestoresTheFilter) {
  sim().WithModel([](uhfsim::ReaderModel& m) {
    m.isoField.tags = readertest::TagsWithPrefix(0x30, 3);
    return 0;
  });
  const std::vector<uhfsim::IsoTag> tags =
      sim().WithModel([](uhfsim::ReaderModel& m) { return m.isoField.tags; });
  const Bytes target = tags[1].Uii();
  // A filter of the application's own, which the access must put back:
  // Select on the TID bank (not enabled), Query session 1.
  uhf::IsoSelectParams before{};
  before.selectOption = 0;
  before.target = 2;
  before.action = 1;
  before.memBank = 2;
  before.maskPtr = 16;
  before.maskLen = 8;
  before.mask[0] = 0xE2;
  reader().IsoSetSelect(before);
  const uhf::QueryParams queryBefore{0, 1, 0};
  reader().IsoSetQuery(queryBefore);

  const Bytes data = {0xBE, 0xEF, 0x12, 0x34};
  reader().WriteTagData({target.data(), target.size()}, uhf::MemBank::kUser, 2,
                        {data.data(), data.size()});
  EXPECT_EQ(reader().ReadTagData({target.data(), target.size()}, uhf::MemBank::kUser, 2, 2), data);

  const std::vector<uhfsim::IsoTag> after =
      sim().WithModel([](uhfsim::ReaderModel& m) { return m.isoField.tags; });
  EXPECT_EQ(after[1].banks[uhfsim::kBankUser][2], 0xBEEF);
  EXPECT_EQ(after[0].banks[uhfsim::kBankUser][2], tags[0].banks[uhfsim::kBankUser][2]);
  EXPECT_EQ(after[2].banks[uhfsim::kBankUser][2], tags[2].banks[uhfsim::kBankUser][2]);

  // A UII that no tag has: nobody answers, and the filter is still put back.
  const Bytes nobody = {0x99, 0x99};
  try {
    reader().ReadTagData({nobody.data(), nobody.size()}, uhf::MemBank::kUser, 0, 1);
    FAIL() << "a tag answered";
  } catch (const uhf::Error& e) {
    EXPECT_EQ(e.code(), UHF_RFID_ERR_TIMEOUT);
  }
  const uhf::IsoSelectParams restored = reader().IsoGetSelect();
  EXPECT_EQ(restored.selectOption, before.selectOption);
  EXPECT_EQ(restored.target, before.target);
  EXPECT_EQ(restored.action, before.action);
  EXPECT_EQ(restored.memBank, before.memBank);
  EXPECT_EQ(restored.maskPtr, before.maskPtr);
  EXPECT_EQ(restored.maskLen, before.maskLen);
  EXPECT_EQ(restored.mask[0], before.mask[0]);
  const uhf::QueryParams queryAfter = reader().IsoGetQuery();
  EXPECT_EQ(queryAfter.sel, queryBefore.sel);
  EXPECT_EQ(queryAfter.session, queryBefore.session);
  EXPECT_EQ(queryAfter.target, queryBefore.target);
}

// The ISO Select and Query reads share their frames with the RF power and
// frequency reads; the simulated reader answers them in the form of the
// write that came last.  A filter that cannot be read back is reported,
// and the power and frequency reads go on answering as before.
TEST_P(ReaderTest, AccessByUiiOnAFilterThatCannotBeReadBackKeepsThePowerAndFrequencyReads) {
  sim().WithModel([](uhfsim::ReaderModel& m) {
    m.isoField.tags = readertest::TagsWithPrefix(0x40, 2);
    return 0;
  });
  const Bytes target = sim().WithModel([](uhfsim::ReaderModel& m) { return m.isoField.tags[1].Uii(); });
  const Bytes userWord = sim().WithModel([](uhfsim::ReaderModel& m) {
    const uint16_t w = m.isoField.tags[1].banks[uhfsim::kBankUser][0];
    return Bytes{static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w)};
  });
  reader().SetRFPower(25, 30);
  const uhf::FreqConfig freqBefore = reader().GetFreq();
  uhf::IsoSelectParams sel{};
  sel.selectOption = 0;
  sel.target = 2;
  sel.memBank = 2;
  sel.maskLen = 8;
  sel.mask[0] = 0xE2;
  const uhf::QueryParams query{0, 1, 0};

  const struct {
    const char* name;
    bool writeQuery, writeSelect;  // written before the access: read back in their own form
    bool selectLost, queryLost;
  } cases[] = {
      {"neither readable", false, false, true, true},
      {"the Query readable", true, false, true, false},
      {"both readable", true, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.writeQuery) reader().IsoSetQuery(query);
    if (c.writeSelect) reader().IsoSetSelect(sel);
    std::vector<uhf::FilterNotice> notices;
    uhf::AccessOptions o;
    o.onFilterNotice = [&](const uhf::FilterNotice& n) { notices.push_back(n); };
    EXPECT_EQ(reader().ReadTagData({target.data(), target.size()}, uhf::MemBank::kUser, 0, 1, {}, o),
              userWord);
    if (!c.selectLost && !c.queryLost) {
      EXPECT_TRUE(notices.empty());
    } else {
      ASSERT_EQ(notices.size(), 1u);
      const uhf::FilterNotice& n = notices[0];
      EXPECT_EQ(n.selectLost, c.selectLost);
      EXPECT_EQ(n.queryLost, c.queryLost);
      EXPECT_EQ(n.powerRewritten, c.selectLost);
      EXPECT_EQ(n.freqRewritten, c.queryLost);
      EXPECT_NE(n.message.find("could not be read back"), std::string::npos) << n.message;
      EXPECT_TRUE(n.ReadsAnswerAsBefore());
    }
    // What could be read back is back; the power is readable and unchanged.
    if (c.selectLost) {
      const uhf::BytePair power = reader().GetRFPower();
      EXPECT_EQ(power.first, 25);
      EXPECT_EQ(power.second, 30);
      EXPECT_EQ(sim().WithModel([](uhfsim::ReaderModel& m) { return m.current.iso.select.option; }),
                0);
    } else {
      EXPECT_EQ(reader().IsoGetSelect().maskLen, sel.maskLen);
    }
    if (c.queryLost) {
      const uhf::FreqConfig f = reader().GetFreq();
      EXPECT_EQ(f.freqByte1, freqBefore.freqByte1);
      EXPECT_EQ(f.freqWord1, freqBefore.freqWord1);
      EXPECT_EQ(f.freqWord2, freqBefore.freqWord2);
      EXPECT_EQ(f.freqWord3, freqBefore.freqWord3);
      EXPECT_EQ(f.freqByte2, freqBefore.freqByte2);
    } else {
      EXPECT_EQ(reader().IsoGetQuery().session, query.session);
    }
  }
}

// A reader that answers the shared Select read in neither form: the RF
// power cannot be kept either, and the notice says the reads may not
// answer as before.
TEST_P(ReaderTest, AFilterReadAnsweredInNeitherFormIsNotCalledRestored) {
  constexpr uint16_t kSharedRead = 0x54;
  sim().ScriptNext(kSharedRead, {uhfsim::Reply(kSharedRead, 0x00, {0x01})});  // the Select read
  sim().ScriptNext(kSharedRead, {uhfsim::Reply(kSharedRead, 0x00, {0x01})});  // the power read
  std::vector<uhf::FilterNotice> notices;
  const Bytes uii = {0x40, 0x41};
  reader().WithTagSelected({uii.data(), uii.size()}, false, [] {},
                           [&](const uhf::FilterNotice& n) { notices.push_back(n); });
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_TRUE(notices[0].selectLost);
  EXPECT_FALSE(notices[0].powerRewritten);
  EXPECT_TRUE(notices[0].freqRewritten);
  EXPECT_FALSE(notices[0].ReadsAnswerAsBefore());
  EXPECT_EQ(notices[0].message.find('\n'), std::string::npos);
}

// WithTagSelected reports the same, also when its body fails.
TEST_P(ReaderTest, WithTagSelectedReportsAFilterThatCannotBeReadBack) {
  const Bytes uii = {0x40, 0x41};
  int notices = 0;
  auto onNotice = [&](const uhf::FilterNotice& n) {
    ++notices;
    EXPECT_TRUE(n.selectLost && n.queryLost && n.powerRewritten && n.freqRewritten);
  };
  bool ran = false;
  reader().WithTagSelected({uii.data(), uii.size()}, false,
                           [&] { ran = reader().GetTemperature().second == 0x05; }, onNotice);
  EXPECT_TRUE(ran);
  EXPECT_EQ(notices, 1);
  EXPECT_THROW(reader().WithTagSelected({uii.data(), uii.size()}, false,
                                        [] { throw std::runtime_error("body failed"); }, onNotice),
               std::runtime_error);
  EXPECT_EQ(notices, 2);
  EXPECT_NO_THROW(reader().GetRFPower());
  EXPECT_NO_THROW(reader().GetFreq());
}

TEST_P(ReaderTest, GbInventoryAndAccessByUii) {
  uhf::InventoryOptions o;
  o.gb = true;
  o.maxReads = 5;
  std::vector<uhf::TagRead> reads;
  reader().Inventory(o, [&](const uhf::TagRead& t) {
    reads.push_back(t);
    return true;
  });
  ASSERT_EQ(reads.size(), 5u);
  EXPECT_TRUE(reads[0].gb);
  const std::vector<uint16_t> codes = s_->Codes();
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.back(), 0x003D);  // the GB stop

  const Bytes uii = reads[0].uii;
  ASSERT_FALSE(uii.empty());
  uhf::AccessOptions gb;
  gb.gb = true;
  const Bytes data = {0x0B, 0xAD, 0xF0, 0x0D};
  reader().WriteTagData({uii.data(), uii.size()}, uhf::MemBank::kUser, 0,
                        {data.data(), data.size()}, {}, gb);
  EXPECT_EQ(reader().ReadTagData({uii.data(), uii.size()}, uhf::MemBank::kUser, 0, 2, {}, gb),
            data);
  // The Sort is back as it was: every tag matches again.
  EXPECT_EQ(reader().GbGetSort().maskLen, 0);
}

TEST_P(ReaderTest, FirmwareUpdateStreamsBlocksWithProgressAndNakResend) {
  sim().WithModel([](uhfsim::ReaderModel& m) {
    m.firmware.injectNaks = 2;
    m.firmware.injectBadReports = 1;
  });
  Bytes image(3000);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13 + 5);
  auto source = uhf::FirmwareFromBytes({image.data(), image.size()});
  std::vector<uhf::FirmwareProgress> steps;
  std::vector<uhf::FirmwareEvent> events;
  uhf::FirmwareOptions options;
  options.onEvent = [&](const uhf::FirmwareEvent& e) { events.push_back(e); };
  const uhf::FirmwareResult result = reader().UpdateFirmware(
      *source, options, [&](const uhf::FirmwareProgress& p) { steps.push_back(p); });
  EXPECT_EQ(result.bytes, image.size());
  EXPECT_EQ(result.blocks, 24u);  // 3000 / 128, rounded up
  EXPECT_EQ(result.outcome, 0);
  EXPECT_EQ(result.reports, 2u);
  EXPECT_EQ(result.retries, 0u);  // the NAK resends are not retries
  // The start, the report of the wrong length (rejected), then the two
  // reports; the NAKs are no event.
  using Kind = uhf::FirmwareEvent::Kind;
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].kind, Kind::kStarted);
  EXPECT_EQ(events[1].kind, Kind::kReportRejected);
  EXPECT_EQ(events[1].length, 20);
  EXPECT_EQ(events[2].kind, Kind::kReport);
  EXPECT_EQ(events[2].length, 16);
  EXPECT_EQ(events[3].kind, Kind::kReport);
  EXPECT_EQ(events[3].length, 17);
  EXPECT_EQ(events[3].result, 0);
  for (const uhf::FirmwareEvent& e : events) EXPECT_EQ(e.blocks, 24u);
  ASSERT_EQ(steps.size(), 25u);
  EXPECT_EQ(steps.front().blocksDone, 0u);
  EXPECT_EQ(steps.back().blocksDone, 24u);
  EXPECT_EQ(steps.back().bytesDone, image.size());
  for (size_t i = 1; i < steps.size(); ++i) EXPECT_GT(steps[i].blocksDone, steps[i - 1].blocksDone);
  auto fw = ReceivedFirmware();
  ASSERT_GE(fw.image.size(), image.size());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), fw.image.begin()));
  EXPECT_EQ(fw.naks, 2u);
}

// A failure names its step; what was done before it comes with it.
TEST_P(ReaderTest, FirmwareUpdateFailuresNameTheirStep) {
  const Bytes image(200, 0x42);
  const struct Case {
    const char* name;
    std::function<void(uhfsim::ReaderModel&)> setup;
    std::function<void(uhf::FirmwareOptions&)> options;
    int32_t code;
    uhf::FirmwareStep step;
    const char* detail;
    size_t blocksDone, reports;
  } cases[] = {
      {"the reader's outcome",
       [](uhfsim::ReaderModel& m) { m.firmware.flashResult = 0x05; },
       [](uhf::FirmwareOptions&) {}, 5, uhf::FirmwareStep::kOutcome,
       "the reader could not write the new firmware: result 0x05", 2, 2},
      {"a start the reader refuses",
       [](uhfsim::ReaderModel&) {},
       [](uhf::FirmwareOptions& o) { o.startAction = 0x33; }, 1, uhf::FirmwareStep::kStart,
       "the reader refused to start the update (sub-command 0x33): status 0x01", 0, 0},
      {"no C",
       [](uhfsim::ReaderModel& m) { m.firmware.silent = true; },
       [](uhf::FirmwareOptions& o) { o.startTimeout = 200ms; }, UHF_RFID_ERR_TIMEOUT,
       uhf::FirmwareStep::kWaitStart, "waiting for the reader to ask for the transfer (\"C\")",
       0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim().WithModel([&](uhfsim::ReaderModel& m) {
      m.firmware = {};
      c.setup(m);
    });
    uhf::FirmwareOptions options;
    c.options(options);
    auto source = uhf::FirmwareFromBytes({image.data(), image.size()});
    try {
      reader().UpdateFirmware(*source, options);
      ADD_FAILURE() << "the update did not fail";
    } catch (const uhf::FirmwareError& e) {
      EXPECT_EQ(e.code(), c.code);
      EXPECT_EQ(e.step(), c.step);
      EXPECT_EQ(e.detail(), c.detail);
      const std::string what = e.what();
      EXPECT_NE(what.find("firmware update on " + reader().Link() + ": " + c.detail),
                std::string::npos)
          << what;
      EXPECT_EQ(e.blocks(), 2u);
      EXPECT_EQ(e.result().blocks, c.blocksDone);
      EXPECT_EQ(e.result().reports, c.reports);
      EXPECT_EQ(e.result().outcome, c.step == uhf::FirmwareStep::kOutcome ? c.code : 0);
    }
    // The next case starts once the receiver has left update mode (it
    // takes the acknowledgement of its last report first).  The silent
    // one stays in it: a new simulator is the way out.
    if (c.step == uhf::FirmwareStep::kWaitStart) {
      s_ = std::make_unique<SimReader>(GetParam());
      continue;
    }
    bool active = true;
    for (int i = 0; i < 200 && active; ++i) {
      active = sim().WithModel([](uhfsim::ReaderModel& m) { return m.firmware.active; });
      if (active) std::this_thread::sleep_for(5ms);
    }
    EXPECT_FALSE(active);
  }
}

TEST_P(ReaderTest, FirmwareUpdateRefusesHugeImagesUnread) {
  struct Huge : uhf::FirmwareSource {
    size_t Size() const override { return uhf::kMaxFirmwareSize + 1; }
    size_t Read(size_t, uint8_t*, size_t) override {
      ADD_FAILURE() << "an oversized image was read";
      return 0;
    }
  } huge;
  sim().ClearReceived();
  try {
    reader().UpdateFirmware(huge);
    FAIL() << "an image above 16 MiB was accepted";
  } catch (const uhf::FirmwareError& e) {
    EXPECT_EQ(e.code(), UHF_RFID_ERR_PARAM);
    EXPECT_EQ(e.step(), uhf::FirmwareStep::kImage);
    EXPECT_EQ(e.detail(),
              "the image is 16777217 bytes; a firmware image is at most 16 MiB (16777216 bytes)");
  }
  EXPECT_TRUE(sim().Received().empty());
}

// A scratch directory of the firmware file tests, removed with what it holds.
class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = testing::TempDir() + "uhf_fw_XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~ScratchDir() {
    for (const std::string& f : files_) ::unlink(f.c_str());
    ::rmdir((path_ + "/sub").c_str());
    ::rmdir(path_.c_str());
  }
  std::string File(const std::string& name) {
    files_.push_back(path_ + "/" + name);
    return files_.back();
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

void WriteFile(const std::string& path, const Bytes& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  // An empty vector's data() may be null, which fwrite must not see.
  if (!bytes.empty()) {
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  }
  std::fclose(f);
}

// Runs FirmwareFromFile on another thread so that an open that blocks
// fails the test instead of hanging it; `unblock` is then called to free
// the thread.  Returns the refusal's sentence, or "" when the file was taken.
std::string RefusalOf(const std::string& path, const std::function<void()>& unblock = {}) {
  auto result = std::async(std::launch::async, [path]() -> std::string {
    try {
      auto source = uhf::FirmwareFromFile(path);
      return "";
    } catch (const uhf::FirmwareError& e) {
      EXPECT_EQ(e.code(), UHF_RFID_ERR_PARAM);
      EXPECT_EQ(e.step(), uhf::FirmwareStep::kImage);
      // No reader and no code in the sentence; what() adds the code.
      EXPECT_EQ(std::string(e.what()).rfind(e.detail() + ": UHF_RFID_ERR_PARAM", 0), 0u);
      return e.detail();
    }
  });
  if (result.wait_for(2s) != std::future_status::ready) {
    ADD_FAILURE() << "opening " << path << " blocked";
    if (unblock) unblock();
  }
  return result.get();
}

TEST(FirmwareFile, OnlyARegularFileOfAFirmwareImagesSizeIsTaken) {
  ScratchDir dir;
  ASSERT_EQ(::mkdir((dir.path() + "/sub").c_str(), 0700), 0);
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string huge = dir.File("huge.bin");
  {
    // A sparse file one byte over the limit.
    const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(uhf::kMaxFirmwareSize) + 1), 0);
    ::close(fd);
  }
  const std::string empty = dir.File("empty.bin");
  WriteFile(empty, {});
  const std::string good = dir.File("good.bin");
  WriteFile(good, Bytes(300, 0x5A));

  const struct {
    std::string path;
    const char* says;
  } refused[] = {
      {dir.path() + "/sub", "is a directory, not a regular file"},
      {"/dev/zero", "is a character device"},
      {fifo, "is a FIFO"},
      {huge, "is 16777217 bytes; a firmware image is at most 16 MiB"},
      {empty, "is empty"},
      {dir.path() + "/missing.bin", "cannot open the image "},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.path);
    const std::string why = RefusalOf(c.path, [&] {
      // Frees an open that waits for a writer of the FIFO.
      const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (w >= 0) ::close(w);
    });
    EXPECT_NE(why.find(c.says), std::string::npos) << why;
    EXPECT_NE(why.find(c.path), std::string::npos) << why;
  }
  EXPECT_EQ(RefusalOf(good), "");
  auto source = uhf::FirmwareFromFile(good);
  EXPECT_EQ(source->Size(), 300u);
  // Fewer bytes than asked at the end of the image only, and none past it.
  uint8_t buffer[8] = {};
  EXPECT_EQ(source->Read(296, buffer, sizeof buffer), 4u);
  EXPECT_EQ(buffer[3], 0x5A);
  EXPECT_EQ(source->Read(300, buffer, sizeof buffer), 0u);
}

TEST_P(ReaderTest, FirmwareFromAFileThatShrinksFailsBeforeTheEndOfTransfer) {
  ScratchDir dir;
  const std::string path = dir.File("image.bin");
  Bytes image(1000);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + 1);
  WriteFile(path, image);

  // Sent whole, the file's bytes arrive as they are.
  auto source = uhf::FirmwareFromFile(path);
  EXPECT_EQ(reader().UpdateFirmware(*source).bytes, image.size());
  auto fw = ReceivedFirmware();
  ASSERT_GE(fw.image.size(), image.size());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), fw.image.begin()));

  // Cut to 300 bytes once two 128-byte blocks are out: the third block
  // comes back short.
  source = uhf::FirmwareFromFile(path);
  size_t lastDone = 0;
  try {
    reader().UpdateFirmware(*source, {}, [&](const uhf::FirmwareProgress& p) {
      lastDone = p.blocksDone;
      if (p.blocksDone == 2) {
        ASSERT_EQ(::truncate(path.c_str(), 300), 0);
      }
    });
    FAIL() << "a file that shrank was sent as if whole";
  } catch (const uhf::FirmwareError& e) {
    EXPECT_EQ(e.code(), UHF_RFID_ERR_PARAM);
    EXPECT_EQ(e.step(), uhf::FirmwareStep::kImageRead);
    EXPECT_EQ(e.block(), 3u);
    EXPECT_EQ(e.blocks(), 8u);
    EXPECT_EQ(e.result().blocks, 2u);
    EXPECT_EQ(e.detail(), "the image " + path +
                              " became shorter while it was being sent (stopped before block 3; "
                              "no end of transfer sent)");
  }
  EXPECT_EQ(lastDone, 2u);
  // No end of transfer: the host's cancel ends the receiver's transfer.
  fw = sim().WithModel([](uhfsim::ReaderModel& m) { return m.firmware; });
  for (int i = 0; i < 100 && fw.active; ++i) {
    std::this_thread::sleep_for(5ms);
    fw = sim().WithModel([](uhfsim::ReaderModel& m) { return m.firmware; });
  }
  EXPECT_EQ(fw.completed, 1u);  // only the first update
  EXPECT_FALSE(fw.active);
  EXPECT_EQ(fw.blocks, 2u);
}

// An update that stops in the middle of its blocks (a callback that throws,
// an image that cannot be read) tells the reader so: it leaves update mode
// at once, and the next update on the same reader goes through.
TEST_P(ReaderTest, AnUpdateStoppedAmongItsBlocksLeavesTheReaderReadyForTheNext) {
  struct Unreadable : uhf::FirmwareSource {
    size_t Size() const override { return 1000; }
    size_t Read(size_t offset, uint8_t* buffer, size_t capacity) override {
      if (offset >= 256) throw uhf::Error(UHF_RFID_ERR_RECEIVE, "the image store");
      std::fill_n(buffer, capacity, uint8_t{0x11});
      return capacity;
    }
  };
  const struct Case {
    const char* name;
    bool throwingProgress;
  } cases[] = {{"a progress callback that throws", true}, {"an image that cannot be read", false}};
  Bytes image(700);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 5 + 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim().WithModel([](uhfsim::ReaderModel& m) { m.firmware = {}; });
    Unreadable unreadable;
    const Bytes other(1000, 0x22);
    auto readable = uhf::FirmwareFromBytes({other.data(), other.size()});
    uhf::FirmwareSource& source = c.throwingProgress ? *readable : unreadable;
    EXPECT_ANY_THROW(reader().UpdateFirmware(source, {}, [&](const uhf::FirmwareProgress& p) {
      if (c.throwingProgress && p.blocksDone == 2) throw std::runtime_error("enough");
    }));
    bool active = true;
    for (int i = 0; i < 100 && active; ++i) {
      active = sim().WithModel([](uhfsim::ReaderModel& m) { return m.firmware.active; });
      if (active) std::this_thread::sleep_for(5ms);
    }
    EXPECT_FALSE(active) << "the reader was left waiting for the rest of the image";

    auto good = uhf::FirmwareFromBytes({image.data(), image.size()});
    uhf::FirmwareOptions options;
    options.startTimeout = 1s;
    try {
      EXPECT_EQ(reader().UpdateFirmware(*good, options).bytes, image.size());
    } catch (const uhf::Error& e) {
      ADD_FAILURE() << "the next update failed: " << e.what();
      s_ = std::make_unique<SimReader>(GetParam());
      continue;
    }
    auto fw = ReceivedFirmware();
    ASSERT_GE(fw.image.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), fw.image.begin()));
  }
}

// A Close from another thread while an update runs ends the update at the
// next block, cancelled on the reader, instead of waiting for the rest of
// the image: Close returns within a block's time.
TEST_P(ReaderTest, CloseFromAnotherThreadEndsARunningUpdateAtTheNextBlock) {
  const Bytes image(512 * 1024, 0x44);  // 4096 blocks: seconds on these links
  auto source = uhf::FirmwareFromBytes({image.data(), image.size()});
  std::atomic<bool> underway{false};
  auto update = std::async(std::launch::async, [&]() -> std::string {
    try {
      reader().UpdateFirmware(*source, {}, [&](const uhf::FirmwareProgress& p) {
        if (p.blocksDone == 10) underway = true;
      });
      return "the update finished";
    } catch (const uhf::FirmwareError& e) {
      EXPECT_EQ(e.code(), UHF_RFID_ERR_HANDLE);
      EXPECT_EQ(e.step(), uhf::FirmwareStep::kBlock);
      EXPECT_GT(e.block(), 10u);
      EXPECT_EQ(e.result().blocks + 1, e.block());
      return e.detail();
    }
  });
  for (int i = 0; i < 500 && !underway; ++i) std::this_thread::sleep_for(2ms);
  ASSERT_TRUE(underway);
  const auto start = std::chrono::steady_clock::now();
  reader().Close();
  const auto took = std::chrono::steady_clock::now() - start;
  const std::string detail = update.get();
  EXPECT_LT(took, 1s) << "Close waited for the rest of the image";
  EXPECT_NE(detail.find("the reader was closed (stopped before block "), std::string::npos)
      << detail;
  EXPECT_FALSE(reader().IsOpen());
  auto fw = sim().WithModel([](uhfsim::ReaderModel& m) { return m.firmware; });
  for (int i = 0; i < 100 && fw.active; ++i) {
    std::this_thread::sleep_for(5ms);
    fw = sim().WithModel([](uhfsim::ReaderModel& m) { return m.firmware; });
  }
  EXPECT_FALSE(fw.active) << "the transfer was not cancelled on the reader";
  EXPECT_EQ(fw.completed, 0u);
}

// A file rewritten in place while it is sent (same size, other bytes) is
// not sent as a mix of the two: the transfer stops at the first block read
// after the change, with no end of transfer.
TEST_P(ReaderTest, FirmwareFromAFileRewrittenWhileItIsSentStopsBeforeTheEndOfTransfer) {
  ScratchDir dir;
  const std::string path = dir.File("image.bin");
  const Bytes image(1000, 0x31);
  WriteFile(path, image);
  auto source = uhf::FirmwareFromFile(path);
  try {
    reader().UpdateFirmware(*source, {}, [&](const uhf::FirmwareProgress& p) {
      if (p.blocksDone != 2) return;
      // Past the file system's timestamp granularity, then a rewrite.
      std::this_thread::sleep_for(30ms);
      const int fd = ::open(path.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      const Bytes newer(500, 0x32);
      ASSERT_EQ(::pwrite(fd, newer.data(), newer.size(), 500), 500);
      ::close(fd);
    });
    ADD_FAILURE() << "a file that changed was sent as if it were one image";
  } catch (const uhf::FirmwareError& e) {
    EXPECT_EQ(e.code(), UHF_RFID_ERR_PARAM);
    EXPECT_EQ(e.step(), uhf::FirmwareStep::kImageRead);
    EXPECT_EQ(e.block(), 3u);
    EXPECT_EQ(e.result().blocks, 2u);
    EXPECT_EQ(e.detail(), "the image " + path +
                              " changed while it was being sent (stopped before block 3; "
                              "no end of transfer sent)");
  }
  const auto fw = sim().WithModel([](uhfsim::ReaderModel& m) { return m.firmware; });
  EXPECT_EQ(fw.completed, 0u);
  EXPECT_EQ(fw.blocks, 2u);
}

// A path with a zero byte in it is not cut at that byte: the file that the
// system would open is not the one the caller named.
TEST_P(ReaderTest, APathWithAZeroByteIsRefusedNotCut) {
  ScratchDir dir;
  const std::string named = dir.File("a") + std::string(1, '\0') + "b";
  const std::string cut = dir.File("a");
  WriteFile(cut, Bytes(300, 0x5A));
  try {
    uhf::FirmwareFromFile(named);
    ADD_FAILURE() << "the image was taken from " << cut;
  } catch (const uhf::FirmwareError& e) {
    EXPECT_EQ(e.code(), UHF_RFID_ERR_PARAM);
    EXPECT_EQ(e.step(), uhf::FirmwareStep::kImage);
    EXPECT_NE(e.detail().find("a zero byte"), std::string::npos) << e.detail();
  }
  WriteFile(cut, Bytes{0x77});
  sim().ClearReceived();
  try {
    reader().TestSensitivity(1, 2, 2s, named);
    ADD_FAILURE() << "the sensitivity data went to " << cut;
  } catch (const uhf::Error& e) {
    EXPECT_EQ(e.code(), UHF_RFID_ERR_PARAM) << e.what();
  }
  struct stat st {};
  ASSERT_EQ(::stat(cut.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 1) << "the file the path was cut to was written";
  EXPECT_TRUE(sim().Received().empty());
}

TEST_P(ReaderTest, TraceOfAKnownExchangeByteForByte) {
  std::vector<uhf::TraceEvent::Kind> kinds;
  std::vector<Bytes> frames;
  std::vector<std::string> lines;
  reader().SetTrace([&](const uhf::TraceEvent& e) {
    kinds.push_back(e.kind);
    frames.push_back(e.bytes.ToVector());
    lines.push_back(uhf::DescribeTraceEvent(e));
  });
  reader().GetTemperature();
  reader().SetTrace({});
  reader().GetTemperature();  // not traced

  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(kinds[0], uhf::TraceEvent::Kind::kSent);
  EXPECT_EQ(kinds[1], uhf::TraceEvent::Kind::kReceived);
  EXPECT_EQ(frames[0], (Bytes{0xCF, 0xFF, 0x00, 0x61, 0x00, 0xA8, 0x5C}));
  EXPECT_EQ(frames[1], (Bytes{0xCF, 0x00, 0x00, 0x61, 0x03, 0x00, 0x19, 0x05, 0xCC, 0x1B}));
  EXPECT_EQ(lines[0], "TX GetTemperature code=0x0061 len=0 crc=ok");
  EXPECT_EQ(lines[1], "RX GetTemperature code=0x0061 len=3 status=00 data=19 05 crc=ok");
}

TEST_P(ReaderTest, TraceReportsDiscardedBytesWithTheirReason) {
  uhfsim::FaultOptions faults;
  faults.noiseRate = 1.0;  // random bytes before every frame
  sim().SetFaults(faults);
  std::vector<std::string> discards;
  size_t frames = 0;
  reader().SetTrace([&](const uhf::TraceEvent& e) {
    if (e.kind == uhf::TraceEvent::Kind::kDiscarded) {
      EXPECT_EQ(e.reason, uhf::TraceEvent::Discard::kNoise);
      EXPECT_GT(e.bytes.size, 0u);
      discards.push_back(uhf::DescribeTraceEvent(e));
    } else {
      ++frames;
    }
  });
  for (int i = 0; i < 5; ++i) EXPECT_EQ(reader().GetTemperature().first, 0x19);
  reader().SetTrace({});
  EXPECT_EQ(frames, 10u);
  ASSERT_FALSE(discards.empty());
  EXPECT_EQ(discards[0].rfind("DISCARD noise ", 0), 0u) << discards[0];
}

TEST_P(ReaderTest, TraceMasksPasswords) {
  std::vector<uhf::TraceEvent> sent;
  std::vector<Bytes> bytes;
  std::vector<std::string> lines;
  reader().SetTrace([&](const uhf::TraceEvent& e) {
    if (e.kind != uhf::TraceEvent::Kind::kSent) return;
    sent.push_back(e);
    bytes.push_back(e.bytes.ToVector());
    lines.push_back(uhf::DescribeTraceEvent(e));
  });
  const uhf::Password secret = {0x5E, 0xC7, 0xE7, 0x01};
  reader().IsoKillTag(secret);
  reader().IsoReadTag(0, secret, uhf::MemBank::kTid, 0, 2);
  reader().SetTrace({});
  ASSERT_EQ(bytes.size(), 2u);
  for (size_t i = 0; i < bytes.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    EXPECT_TRUE(sent[i].passwordMasked);
    EXPECT_EQ(std::search(bytes[i].begin(), bytes[i].end(), secret.begin(), secret.end()),
              bytes[i].end());
    EXPECT_NE(lines[i].find("pwd=**"), std::string::npos);
    EXPECT_NE(lines[i].find("crc=ok"), std::string::npos);
  }
  EXPECT_EQ(lines[1], "TX IsoReadTag code=0x0003 len=9 option=00 pwd=** bank=2 ptr=0 count=2 crc=ok");
}

TEST_P(ReaderTest, BadArgumentsAreRefusedBeforeAnythingIsSent) {
  sim().ClearReceived();
  struct Case {
    const char* name;
    std::function<void()> call;
  };
  const Bytes odd = {1, 2, 3};
  const Case cases[] = {
      {"negative timeout", [&] { reader().IsoFetchTag(-5ms); }},
      {"zero timeout", [&] { reader().IsoFetchTag(0ms); }},
      {"huge timeout", [&] { reader().IsoFetchTag(70000ms); }},
      {"odd byte count", [&] { reader().IsoWriteTag(0, {}, uhf::MemBank::kUser, 0, {odd.data(), 3}); }},
      {"query out of range", [&] { reader().IsoSetQuery({4, 0, 0}); }},
      {"negative inventory duration",
       [&] {
         uhf::InventoryOptions o;
         o.duration = -1ms;
         reader().Inventory(o, [](const uhf::TagRead&) { return true; });
       }},
      {"UII too long for the filter",
       [&] {
         const Bytes longUii(32, 0xAA);
         reader().ReadTagData({longUii.data(), longUii.size()}, uhf::MemBank::kUser, 0, 1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.call();
      ADD_FAILURE() << "accepted";
    } catch (const uhf::Error& e) {
      EXPECT_EQ(e.code(), UHF_RFID_ERR_PARAM) << e.what();
    }
  }
  EXPECT_TRUE(sim().Received().empty());
}

TEST_P(ReaderTest, NoThrowFormsReturnTheErrorCode) {
  uhf::InventoryOptions o;
  o.fetchWait = 0ms;
  std::error_code ec;
  reader().Inventory(o, [](const uhf::TagRead&) { return true; }, ec);
  EXPECT_EQ(ec, uhf::MakeErrorCode(UHF_RFID_ERR_PARAM));
  EXPECT_EQ(&ec.category(), &uhf::ErrorCategory());

  uhf::BytePair power;
  ec = reader().Try([&](uhf::Reader& r) { power = r.GetRFPower(); });
  EXPECT_FALSE(ec);
  EXPECT_EQ(power.first, 0x1E);
}

INSTANTIATE_TEST_SUITE_P(Links, ReaderTest, testing::Values(Link::kTcp, Link::kPty),
                         readertest::LinkName);

// ---- Without a simulator -----------------------------------------------------

TEST(ReaderOpen, BadHostsAndPathsGiveErrorsThatNameThem) {
  struct Case {
    const char* name;
    std::function<uhf::Reader()> open;
    const char* mentioned;
  };
  const Case cases[] = {
      {"unresolvable host", [] { return uhf::Reader::Tcp("no-such-host.invalid", 4001, 500ms); },
       "no-such-host.invalid"},
      {"refused port", [] { return uhf::Reader::Tcp("127.0.0.1", 1, 500ms); }, "tcp:127.0.0.1:1"},
      {"missing device", [] { return uhf::Reader::Serial("/dev/no-such-serial-device"); },
       "/dev/no-such-serial-device"},
      {"COM name without a device", [] { return uhf::Reader::Serial("COM96"); }, "COM96"},
      {"negative connect timeout", [] { return uhf::Reader::Tcp("127.0.0.1", 4001, -1ms); },
       "-1 ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.open();
      ADD_FAILURE() << "opened";
    } catch (const uhf::Error& e) {
      EXPECT_LT(e.code(), 0);
      EXPECT_NE(std::string(e.what()).find(c.mentioned), std::string::npos) << e.what();
    }
  }
  std::error_code ec;
  uhf::Reader r = uhf::Reader::Serial("/dev/no-such-serial-device", ec);
  EXPECT_EQ(ec, uhf::MakeErrorCode(UHF_RFID_ERR_OPEN_PORT));
  EXPECT_FALSE(r.IsOpen());
}

// A name in the COM form that maps to no port gets the C function's answer,
// and is never opened as a file of that name in the working directory.
TEST(ReaderOpen, ComNamesWithoutAPortAnswerAsTheCFunction) {
  for (const char* name : {"COM0", "COM00", "COM01", "COM", "COMx"}) {
    SCOPED_TRACE(name);
    DeviceHandle h = UHF_RFID_INVALID_HANDLE;
    const int32_t expected = UHF_RFID_GRL_OpenDevice(&h, name);
    ASSERT_LT(expected, 0);
    std::error_code ec;
    uhf::Reader r = uhf::Reader::Serial(name, ec);
    EXPECT_EQ(ec, uhf::MakeErrorCode(expected)) << ec.message();
    EXPECT_FALSE(r.IsOpen());
  }
}

TEST(ReaderOpen, AClosedReaderRefusesEveryOperation) {
  uhf::Reader r;
  EXPECT_FALSE(r.IsOpen());
  EXPECT_EQ(r.Link(), "");
  try {
    r.GetRFPower();
    FAIL();
  } catch (const uhf::Error& e) {
    EXPECT_EQ(e.code(), UHF_RFID_ERR_HANDLE);
  }
  r.Close();  // harmless
  EXPECT_EQ(r.StopBackgroundInventory().reads, 0u);
}

// A Close marks the connection it ends, not the Reader object: the
// same object opened again, and the reader moved away before a Close of
// the object it left, work as any open reader.
TEST(ReaderOpen, AClosedOrMovedFromReaderCanBeOpenedAgainAndItsMoveGoesOn) {
  uhfsim::Simulator sim;
  const uint16_t port = sim.ListenTcp(0);
  const auto open = [&] { return uhf::Reader::Tcp("127.0.0.1", port, std::chrono::seconds(2)); };
  const auto works = [](uhf::Reader& r) {
    uhf::InventoryOptions o;
    o.maxReads = 3;
    EXPECT_TRUE(r.IsOpen());
    EXPECT_NO_THROW((void)r.GetTemperature());
    EXPECT_EQ(r.Inventory(o, [](const uhf::TagRead&) { return true; }).reads, 3u);
  };
  {
    SCOPED_TRACE("closed, then opened again");
    uhf::Reader r = open();
    r.Close();
    EXPECT_THROW((void)r.GetTemperature(), uhf::Error);
    r = open();
    works(r);
  }
  {
    SCOPED_TRACE("moved, then the object it left closed");
    uhf::Reader a = open();
    uhf::Reader b = std::move(a);
    a.Close();
    works(b);
    a = std::move(b);
    b.Close();
    works(a);
  }
  {
    SCOPED_TRACE("closed from a tag callback, then opened again");
    uhf::Reader r = open();
    (void)r.Inventory({}, [&](const uhf::TagRead&) { return r.Close(), true; });
    EXPECT_FALSE(r.IsOpen());
    r = open();
    works(r);
  }
  sim.Stop();
}

TEST(ResultNames, NamesCategoryAndMessages) {
  struct Case {
    int32_t code;
    const char* name;
  };
  const Case cases[] = {
      {UHF_RFID_OK, "UHF_RFID_OK"},
      {UHF_RFID_ERR_TIMEOUT, "UHF_RFID_ERR_TIMEOUT"},
      {UHF_RFID_ERR_CRC, "UHF_RFID_ERR_CRC"},
      {UHF_RFID_ERR_TAG_83, "UHF_RFID_ERR_TAG_83"},
      {uhf::kErrBusy, "UHF_RFID_ERR_BUSY"},
      {0x12, "UHF_RFID_READER_STATUS"},
      {-1, "UHF_RFID_ERR_UNKNOWN"},
  };
  for (const Case& c : cases) EXPECT_STREQ(uhf::ResultName(c.code), c.name) << c.code;
  EXPECT_STREQ(uhf::ErrorCategory().name(), "uhf_rfid");
  EXPECT_EQ(uhf::MakeErrorCode(0x12).message(), "reader status 0x12");

  const uhf::Error e(UHF_RFID_ERR_TIMEOUT, "GetRFPower on tcp:10.0.0.1:4001");
  EXPECT_STREQ(e.what(),
               "GetRFPower on tcp:10.0.0.1:4001: UHF_RFID_ERR_TIMEOUT (-238): no complete "
               "response before the deadline");
  EXPECT_EQ(e.error_code(), uhf::MakeErrorCode(-238));
}

}  // namespace
