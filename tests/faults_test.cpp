// The simulator's fault injector against the library over both links: each
// kind of fault gives the result the exchange rules promise, and the link
// works again once the faults stop.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fake_device.h"
#include "base/clock.h"
#include "protocol/uhf_rfid_proto.h"
#include "sim_fixture.h"

namespace {

using uhftest::Link;
using uhftest::SimConnection;
using namespace uhfsim;

uint32_t Since(uint32_t start) { return uhf::TickMs() - start; }

// The host's CRC test on a response frame (the reader's N+4 byte range).
bool CrcGood(const Bytes& f) {
  const size_t n = f[4];
  return uhf::CalcCrc16(f.data(), uhf::ResponseCrcSpan(n)) == uhf::GetU16(&f[5 + n]);
}

TEST(FaultPositions, EveryCorruptibleBitFailsTheCrcAndSparesTheHeader) {
  // N = 0 (no status), 1 (status only: only the CRC can be hit), 3, 255.
  const Bytes frames[] = {EncodeResponsePayload(0x61, {}), EncodeResponse(0x52, 0),
                          EncodeResponse(0x61, 0, {0x19, 0x05}),
                          EncodeResponsePayload(0x51, Bytes(255, 0x41))};
  for (const Bytes& f : frames) {
    ASSERT_TRUE(CrcGood(f));
    for (uint64_t draw = 0; draw < 600; ++draw) {
      const size_t pos = FaultInjector::CorruptiblePosition(f, draw);
      ASSERT_GE(pos, uhf::kOffPayload) << "header byte chosen, N=" << int{f[4]};
      ASSERT_LT(pos, f.size());
      for (int bit = 0; bit < 8; ++bit) {
        Bytes bad = f;
        bad[pos] ^= static_cast<uint8_t>(1u << bit);
        ASSERT_FALSE(CrcGood(bad)) << "N=" << int{f[4]} << " pos=" << pos << " bit=" << bit;
      }
    }
  }
  // Bytes that are no response frame: any position, within range.
  const Bytes noise{0x01, 0x02, 0x03};
  for (uint64_t draw = 0; draw < 10; ++draw) {
    EXPECT_LT(FaultInjector::CorruptiblePosition(noise, draw), noise.size());
  }
}

class Faults : public testing::TestWithParam<Link> {
 protected:
  void SetUp() override {
    conn_ = std::make_unique<SimConnection>(GetParam());
    ASSERT_EQ(conn_->Open(), UHF_RFID_OK);
  }
  void TearDown() override { conn_.reset(); }
  Simulator& sim() { return conn_->sim(); }
  DeviceHandle h() const { return conn_->handle(); }
  bool Tcp() const { return GetParam() == Link::kTcp; }
  void Inject(FaultOptions f) { sim().SetFaults(f); }
  int32_t Temperature() { return UHF_RFID_GRL_GetTemperature(h(), &t1, &t2); }

  std::unique_ptr<SimConnection> conn_;
  uint8_t t1 = 0, t2 = 0;
};

TEST_P(Faults, CorruptedCrcIsReportedAtOnceAndTheLinkRecovers) {
  FaultOptions f;
  f.crcRate = 1;
  Inject(f);
  for (int i = 0; i < 20; ++i) {
    const uint32_t start = uhf::TickMs();
    ASSERT_EQ(Temperature(), UHF_RFID_ERR_CRC) << "call " << i;
    EXPECT_LT(Since(start), 1000u);  // long before the 2000 ms timeout
  }
  EXPECT_EQ(sim().Faults().crcErrors, 20u);
  Inject({});
  ASSERT_EQ(Temperature(), 0);
  EXPECT_EQ(t1, ReaderSettings{}.temp1);
}

TEST_P(Faults, DroppedLinkFailsTheCallAndAReopenWorks) {
  FaultOptions f;
  f.dropRate = 1;
  Inject(f);
  const uint32_t start = uhf::TickMs();
  const int32_t r = UHF_RFID_GRL_RestoreSetting(h());  // 800 ms timeout
  if (Tcp()) {
    // The peer closed: the read fails at once, before the deadline.
    EXPECT_EQ(r, UHF_RFID_ERR_RECEIVE);
    EXPECT_LT(Since(start), 500u);
  } else {
    // A serial line cannot be closed: the frame is cut short, the call
    // waits out its timeout.
    EXPECT_EQ(r, UHF_RFID_ERR_TIMEOUT);
    EXPECT_LT(Since(start), 800u + 50u + 100u);
  }
  EXPECT_EQ(sim().Faults().drops, 1u);
  Inject({});
  if (Tcp()) {
    EXPECT_EQ(Temperature(), UHF_RFID_ERR_RECEIVE);  // stays failed until reopened
    conn_->Close();
    ASSERT_EQ(conn_->Open(), 0);
  }
  ASSERT_EQ(Temperature(), 0);
}

TEST_P(Faults, StallsShorterThanThePerReadWaitAreAbsorbedLongerOnesAbandonTheFrame) {
  struct Case {
    uint32_t stallMs;
    int32_t expected;
  };
  // Over TCP the per-read wait is 4 s; the long stall stays below the
  // call's 800 ms timeout, so the reply merely comes late and is taken.
  const Case cases[] = {{20, UHF_RFID_OK}, {Tcp() ? 400u : 200u, Tcp() ? 0 : UHF_RFID_ERR_TIMEOUT}};
  for (const Case& c : cases) {
    FaultOptions f;
    f.stallRate = 1;
    f.stallMs = c.stallMs;
    Inject(f);
    const uint32_t start = uhf::TickMs();
    EXPECT_EQ(UHF_RFID_GRL_RestoreSetting(h()), c.expected) << "stall " << c.stallMs;
    EXPECT_LT(Since(start), 800u + 50u + 150u);
    EXPECT_EQ(sim().Faults().stalls, 1u);
  }
  Inject({});
  // The rest of the stalled frame may still arrive: it is skipped.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  ASSERT_EQ(Temperature(), 0);
}

TEST_P(Faults, NoiseBetweenFramesIsSkipped) {
  FaultOptions f;
  f.noiseRate = 1;
  f.noiseMaxBytes = 16;
  f.seed = 7;
  Inject(f);
  for (int i = 0; i < 30; ++i) ASSERT_EQ(Temperature(), 0) << "call " << i;
  EXPECT_EQ(sim().Faults().noise, 30u);
}

TEST_P(Faults, DuplicateOfAnotherCommandsReplyIsSkipped) {
  FaultOptions f;
  f.duplicateRate = 1;
  Inject(f);
  ASSERT_EQ(UHF_RFID_GRL_SetTemperature(h(), 0x21, 0x22), 0);
  Inject({});
  // The second copy of the 0x60 reply is still pending (TCP) or was purged
  // by the write (serial); either way 0x61 finds its own reply.
  ASSERT_EQ(Temperature(), 0);
  EXPECT_EQ(t1, 0x21);
  EXPECT_EQ(t2, 0x22);
}

TEST_P(Faults, ADuplicatedConfirmationDoesNotConfirmTheNextWrite) {
  FaultOptions f;
  f.duplicateRate = 1;
  Inject(f);
  ASSERT_EQ(UHF_RFID_GRL_SetTemperature(h(), 0x21, 0x22), 0);
  Inject({});
  // Give the second copy time to arrive, then have the reader refuse the
  // next write: the stale copy must not stand in for the refusal.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  sim().ScriptNext(0x60, {Reply(0x60, 0x17)});
  EXPECT_EQ(UHF_RFID_GRL_SetTemperature(h(), 0x31, 0x32), UHF_RFID_ERR_STATUS_17);
  sim().WithModel([](ReaderModel& m) { EXPECT_EQ(m.current.temp1, 0x21); });
}

TEST_P(Faults, ALateReplyDoesNotConfirmTheNextWrite) {
  // The reader answers after the host gave up (800 ms), then refuses the
  // next command with the same code.
  sim().ScriptNext(0x0F, {Delay(900), Reply(0x0F, 0)});
  sim().ScriptNext(0x0F, {Reply(0x0F, 0x17)});
  EXPECT_EQ(UHF_RFID_GRL_RestoreSetting(h()), UHF_RFID_ERR_TIMEOUT);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));  // the late reply arrives
  EXPECT_EQ(UHF_RFID_GRL_RestoreSetting(h()), UHF_RFID_ERR_STATUS_17);
}

TEST_P(Faults, RebootDuringAnInventoryEndsItAndForgetsCommandsMeanwhile) {
  sim().WithModel([](ReaderModel& m) {
    m.saved.temp1 = 0x44;
    m.current.temp1 = 0x55;
  });
  FaultOptions f;
  f.rebootRate = 1;
  f.rebootMs = 300;
  Inject(f);
  ASSERT_EQ(UHF_RFID_ISO_InventoryContinue(h(), 0, 0), 0);
  // The first report is replaced by the reboot: no report comes.
  UHF_RFID_TagUii tag;
  EXPECT_EQ(UHF_RFID_ISO_GetTagUii(h(), &tag, 100), UHF_RFID_ERR_TIMEOUT);
  // Still inside the reboot: the command is forgotten.
  EXPECT_EQ(UHF_RFID_GRL_RestoreSetting(h()), UHF_RFID_ERR_TIMEOUT);
  EXPECT_EQ(sim().Faults().reboots, 1u);
  Inject({});
  ASSERT_EQ(Temperature(), 0);
  // 0x44, not the factory value: the saved settings were reloaded and the
  // restore that came during the reboot was forgotten.
  EXPECT_EQ(t1, 0x44);
  sim().WithModel([](ReaderModel& m) {
    EXPECT_EQ(m.reboots, 1u);
    EXPECT_FALSE(m.isoField.running);
  });
  EXPECT_EQ(UHF_RFID_ISO_GetTagUii(h(), &tag, 100), UHF_RFID_ERR_TIMEOUT);
}

TEST_P(Faults, SameSeedSameFaults) {
  auto pattern = [&](uint64_t seed) {
    FaultOptions f;
    f.seed = seed;
    f.crcRate = 0.5;
    Inject(f);
    std::vector<int32_t> results;
    for (int i = 0; i < 24; ++i) results.push_back(Temperature());
    return results;
  };
  const auto first = pattern(42);
  EXPECT_EQ(pattern(42), first);
  EXPECT_NE(pattern(43), first);
  int failures = 0;
  for (int32_t r : first) {
    ASSERT_TRUE(r == 0 || r == UHF_RFID_ERR_CRC) << r;
    failures += r != 0;
  }
  EXPECT_GT(failures, 0);
  EXPECT_LT(failures, 24);
}

// Frames of the flood's code, fetched one by one through the engine, until
// none comes within 150 ms; at most `limit` of them.
size_t DrainCode(DeviceHandle h, uint16_t code, size_t limit) {
  size_t frames = 0;
  int32_t len = 0;
  while (frames < limit && uhf::Proto().ReceiveResponse(h, &len, 150, code) == UHF_RFID_OK) {
    ++frames;
  }
  return frames;
}

TEST_P(Faults, AFloodStreamsFramesOfItsCodeWhileTheReaderKeepsAnsweringThenEnds) {
  constexpr uint16_t kFloodCode = 0xF0;
  FaultOptions f;
  f.floodRate = 1;
  f.floodMs = 400;
  f.floodCode = kFloodCode;
  Inject(f);
  // The reply goes first, the flood right behind it.
  ASSERT_EQ(Temperature(), 0);
  int32_t len = 0;
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(uhf::Proto().ReceiveResponse(h(), &len, 200, kFloodCode), 0) << "frame " << i;
    EXPECT_GE(len, 8);  // status and up to 12 bytes
    EXPECT_LE(len, 20);
  }
  // One flood at a time: the reader's answers come between its frames.
  sim().WithModel([](ReaderModel& m) { m.current.temp1 = 0x3C; });
  ASSERT_EQ(Temperature(), 0);
  EXPECT_EQ(t1, 0x3C);
  // It ends: once what it queued is read, no frame of its code comes.
  std::this_thread::sleep_for(std::chrono::milliseconds(450));
  EXPECT_LT(DrainCode(h(), kFloodCode, 1000000), 1000000u);
  EXPECT_EQ(DrainCode(h(), kFloodCode, 1), 0u);
  const FaultCounts c = sim().Faults();
  EXPECT_EQ(c.floods, 1u);
  EXPECT_GT(c.floodFrames, 100u);
  Inject({});
  ASSERT_EQ(Temperature(), 0);
}

TEST_P(Faults, AnInventoryLeftRunningStreamsIntoTheNextConnection) {
  // Over TCP only the lingering fault carries a stream into the next
  // connection; a pseudo-terminal has no connection, and the stream a host
  // leaves running there goes on.
  struct Case {
    double lingerRate;
    bool streams;
  };
  const Case cases[] = {{0, !Tcp()}, {1, true}};
  for (const Case& c : cases) {
    FaultOptions f;
    f.lingerRate = c.lingerRate;
    Inject(f);
    ASSERT_EQ(UHF_RFID_ISO_InventoryContinue(h(), 0, 0), 0);
    UHF_RFID_TagUii tag;
    ASSERT_EQ(UHF_RFID_ISO_GetTagUii(h(), &tag, 500), 0);
    // The host goes without stopping it, and a new one connects.
    conn_->Close();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    ASSERT_EQ(conn_->Open(), 0);
    EXPECT_EQ(UHF_RFID_ISO_GetTagUii(h(), &tag, 500), c.streams ? 0 : UHF_RFID_ERR_TIMEOUT)
        << "linger rate " << c.lingerRate;
    EXPECT_EQ(sim().Faults().lingers, Tcp() && c.lingerRate > 0 ? 1u : 0u);
    // The stop gets through and the stream ends.  (Without a stream the
    // reader still believes its inventory runs and confirms the stop too.)
    EXPECT_EQ(UHF_RFID_ISO_InventoryStop(h(), 1000), 0);
    EXPECT_LT(DrainCode(h(), 0x0001, 100), 100u);
    EXPECT_EQ(UHF_RFID_ISO_GetTagUii(h(), &tag, 200), UHF_RFID_ERR_TIMEOUT);
    sim().WithModel([](ReaderModel& m) { m.isoField.running = false; });
  }
}

INSTANTIATE_TEST_SUITE_P(Links, Faults, testing::Values(Link::kTcp, Link::kPty),
                         uhftest::LinkName);

}  // namespace
