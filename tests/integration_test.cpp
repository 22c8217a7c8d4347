// The device information exports against the simulator over both links,
// and the simulator misbehaving on cue.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "base/clock.h"
#include "sim_fixture.h"

namespace {

using uhftest::Link;
using uhftest::SimTest;
using namespace uhfsim;

TEST_P(SimTest, InformationAndState) {
  UHF_RFID_DeviceInfo info;
  ASSERT_EQ(UHF_RFID_GRL_GetInfo(h(), &info), 0);
  EXPECT_EQ(0, std::memcmp(info.infoB, "UHF-SIM-1000", 12));
  EXPECT_EQ(0, std::memcmp(info.infoA, "Simulated UHF RFID reader", 25));
  sim().WithModel([](ReaderModel& m) { m.deviceState = 0xA55A; });
  uint16_t st = 0;
  ASSERT_EQ(UHF_RFID_GRL_GetDeviceSta(h(), &st), 0);
  EXPECT_EQ(st, 0xA55A);
}

TEST_P(SimTest, SettingsSurviveRebootOnlyWhenSaved) {
  uint8_t t1 = 0, t2 = 0, type = 0;
  ASSERT_EQ(UHF_RFID_GRL_SetTemperature(h(), 0x30, 0x40), 0);
  ASSERT_EQ(UHF_RFID_GRL_SetRFIDType(h(), 0x02), 0);
  ASSERT_EQ(UHF_RFID_GRL_GetTemperature(h(), &t1, &t2), 0);
  EXPECT_EQ(t1, 0x30);
  ASSERT_EQ(UHF_RFID_GRL_SaveSetting(h()), 0);
  ASSERT_EQ(UHF_RFID_GRL_SetRFIDType(h(), 0x05), 0);
  ASSERT_EQ(UHF_RFID_GRL_RebootDevice(h()), 0);
  ASSERT_EQ(UHF_RFID_GRL_GetRFIDType(h(), &type), 0);
  EXPECT_EQ(type, 0x02);  // the saved value, not the later one
  ASSERT_EQ(UHF_RFID_GRL_RestoreSetting(h()), 0);
  ASSERT_EQ(UHF_RFID_GRL_GetTemperature(h(), &t1, &t2), 0);
  EXPECT_EQ(t1, ReaderSettings{}.temp1);
}

TEST_P(SimTest, ScriptedMisbehaviour) {
  uint8_t t1 = 0, t2 = 0;
  // Noise and a stale frame before the reply, then a split reply with a
  // short gap: all absorbed.
  Bytes reply = EncodeResponse(0x61, 0, {0x11, 0x22});
  Bytes noise{0x00, 0xCF, 0x13, 0xCF, 0xCF};
  Bytes stale = EncodeResponse(0x10, 0, {0x30, 0x00});
  sim().ScriptNext(0x61, {SendBytes(noise), SendBytes(stale),
                          SendBytes(Bytes(reply.begin(), reply.begin() + 4)), Delay(10),
                          SendBytes(Bytes(reply.begin() + 4, reply.end()))});
  ASSERT_EQ(UHF_RFID_GRL_GetTemperature(h(), &t1, &t2), 0);
  EXPECT_EQ(t1, 0x11);
  EXPECT_EQ(t2, 0x22);
  // Wrong CRC.
  sim().ScriptNext(0x61, {ReplyBadCrc(0x61, 0, {0x01, 0x02})});
  EXPECT_EQ(UHF_RFID_GRL_GetTemperature(h(), &t1, &t2), UHF_RFID_ERR_CRC);
  // Status and wrong length.
  sim().ScriptNext(0x61, {Reply(0x61, 0x17)});
  EXPECT_EQ(UHF_RFID_GRL_GetTemperature(h(), &t1, &t2), UHF_RFID_ERR_STATUS_17);
  sim().ScriptNext(0x61, {Reply(0x61, 0, {0x01})});
  EXPECT_EQ(UHF_RFID_GRL_GetTemperature(h(), &t1, &t2), UHF_RFID_ERR_RESPONSE);
  EXPECT_EQ(t1, 0x11);
  // Silence: the restore exchange (800 ms) times out, and the link works after.
  sim().ScriptNext(0x0F, {});
  const uint32_t start = uhf::TickMs();
  EXPECT_EQ(UHF_RFID_GRL_RestoreSetting(h()), UHF_RFID_ERR_TIMEOUT);
  EXPECT_LT(uhf::TickMs() - start, 1500u);
  ASSERT_EQ(UHF_RFID_GRL_GetTemperature(h(), &t1, &t2), 0);
  // A gap inside the frame longer than the per-read wait abandons it.
  const uint32_t gap = GetParam() == Link::kTcp ? 4100 : 80;
  if (GetParam() == Link::kPty) {
    sim().ScriptNext(0x61, {SendBytes(Bytes(reply.begin(), reply.begin() + 6)), Delay(gap),
                            SendBytes(Bytes(reply.begin() + 6, reply.end())), Default()});
    ASSERT_EQ(UHF_RFID_GRL_GetTemperature(h(), &t1, &t2), 0);
    EXPECT_EQ(t1, ReaderSettings{}.temp1);  // the default answer, not the split one
  }
}

// Over the pseudo-terminal the simulator hangs the line up (it closes the
// master side, as an unplugged USB adapter does): the read fails at once
// instead of waiting out its timeout, and a new line can be opened.
TEST_P(SimTest, ReaderClosingTheLink) {
  sim().ScriptNext(0x61, {CloseLink()});
  uint8_t t1, t2;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(UHF_RFID_GRL_GetTemperature(h(), &t1, &t2), UHF_RFID_ERR_RECEIVE);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  EXPECT_EQ(UHF_RFID_GRL_CloseDevice(h()), 0);
  conn().Close();
  if (GetParam() == Link::kPty) uhftest::PtyPath() = sim().OpenPty();
  ASSERT_EQ(conn().Open(), 0);
  EXPECT_EQ(UHF_RFID_GRL_GetTemperature(conn().handle(), &t1, &t2), 0);
}

TEST(SimulatorThreads, FinishedConnectionsAreJoined) {
  uhftest::SimConnection c(Link::kTcp);
  uint8_t t1, t2;
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(c.Open(), 0);
    ASSERT_EQ(UHF_RFID_GRL_GetTemperature(c.handle(), &t1, &t2), 0);
    c.Close();
  }
  ASSERT_EQ(c.Open(), 0);
  ASSERT_EQ(UHF_RFID_GRL_GetTemperature(c.handle(), &t1, &t2), 0);  // accepted and served
  // The listener, the open connection, and at most the one that ended last.
  EXPECT_LE(c.sim().ThreadCount(), 3u);
  EXPECT_EQ(c.sim().Connections(), 7u);
}

INSTANTIATE_TEST_SUITE_P(Links, SimTest, testing::Values(Link::kTcp, Link::kPty),
                         uhftest::LinkName);

}  // namespace
