// uhf::Reader against one simulated reader, over loopback TCP and over a
// pseudo-terminal: typed values, the inventory loop and its ends, the
// background inventory, tag access by UII, the firmware update, the wire
// trace, and the refusals of bad input.
#include <gtest/gtest.h>

#include <algorithm>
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

TEST_P(ReaderTest, DamagedReportsAreCountedAndSkipped) {
  sim().WithModel([](uhfsim::ReaderModel& m) { return m.isoField.malformedReports = 3; });
  uhf::InventoryOptions o;
  o.maxReads = 20;
  const uhf::InventoryStats stats = reader().Inventory(o, [](const uhf::TagRead&) { return true; });
  EXPECT_EQ(stats.reads, 20u);
  EXPECT_GE(stats.damaged, 1u);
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
  EXPECT_GE(stats.damaged, 1u);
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
  // The probe is never answered.
  sim().ScriptNext(kGetTemperature, {uhfsim::Delay(3000)});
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
  const uhf::FirmwareResult result = reader().UpdateFirmware(
      *source, {}, [&](const uhf::FirmwareProgress& p) { steps.push_back(p); });
  EXPECT_EQ(result.bytes, image.size());
  EXPECT_EQ(result.blocks, 24u);  // 3000 / 128, rounded up
  EXPECT_EQ(result.outcome, 0);
  EXPECT_EQ(result.reports, 2u);
  ASSERT_EQ(steps.size(), 25u);
  EXPECT_EQ(steps.front().blocksDone, 0u);
  EXPECT_EQ(steps.back().blocksDone, 24u);
  EXPECT_EQ(steps.back().bytesDone, image.size());
  for (size_t i = 1; i < steps.size(); ++i) EXPECT_GT(steps[i].blocksDone, steps[i - 1].blocksDone);
  // The receiver records the image once its last report is accepted.
  auto fw = sim().WithModel([](uhfsim::ReaderModel& m) { return m.firmware; });
  for (int i = 0; i < 200 && fw.completed == 0; ++i) {
    std::this_thread::sleep_for(5ms);
    fw = sim().WithModel([](uhfsim::ReaderModel& m) { return m.firmware; });
  }
  ASSERT_GE(fw.image.size(), image.size());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), fw.image.begin()));
  EXPECT_EQ(fw.naks, 2u);
}

TEST_P(ReaderTest, FirmwareUpdateReportsTheReadersOutcomeAndRefusesHugeImages) {
  sim().WithModel([](uhfsim::ReaderModel& m) { m.firmware.flashResult = 0x05; });
  Bytes image(200, 0x42);
  auto source = uhf::FirmwareFromBytes({image.data(), image.size()});
  try {
    reader().UpdateFirmware(*source);
    FAIL() << "the outcome 0x05 was not reported";
  } catch (const uhf::Error& e) {
    EXPECT_EQ(e.code(), 5);
    EXPECT_STREQ(e.name(), "UHF_RFID_READER_STATUS");
  }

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
  } catch (const uhf::Error& e) {
    EXPECT_EQ(e.code(), UHF_RFID_ERR_PARAM);
  }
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
