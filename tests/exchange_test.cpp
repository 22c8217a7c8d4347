// The exchange rules of the engine against a scripted device: code matching,
// resynchronisation, gaps, CRC failures, deadlines and status mapping.
#include <gtest/gtest.h>

#include <chrono>

#include "fake_device.h"
#include "base/clock.h"
#include "protocol/uhf_rfid_proto.h"

namespace {

using uhftest::Bytes;
using uhftest::FakeDevice;
using uhftest::Response;
using uhftest::Rest;
using uhftest::Truncated;
using uhftest::WithBadCrc;
using uhftest::WithCode;

// Feeds good, damaged and interrupted frames to the engine and checks the result code, the
// reported length, the receive buffer and what the device was asked to do. The script is queued
// before the call and read burst by burst, so its order is the order of arrival. Most tests call
// ReceiveResponse alone through Receive; those about writing or pausing use SendAndReceive. Every
// test gets a fresh engine and device, so no leftover bytes pass between them.
const Bytes kTempReply = {0xCF, 0x00, 0x00, 0x61, 0x03, 0x00, 0x19, 0x05, 0xCC, 0x1B};

class Exchange : public testing::Test {
 protected:
  void SetUp() override { proto.AttachDevice(&dev); }
  // Presets packLen to -1, so a test can tell a length written by this call from one left by an
  // earlier call.
  int32_t Receive(uint16_t code, int32_t timeout = 100) {
    packLen = -1;
    return proto.ReceiveResponse(dev.kHandle, &packLen, timeout, code);
  }
  // Copies from the engine's own receive buffer, so it shows the last frame received; n must stay
  // within that frame.
  Bytes Rx(size_t n) const { return Bytes(proto.RxFrame(), proto.RxFrame() + n); }

  uhf::CUHFRFIDProto proto;
  FakeDevice dev;
  int32_t packLen = -1;
};

TEST_F(Exchange, WorkedTemperatureFrame) {
  dev.Feed(kTempReply);
  ASSERT_EQ(Receive(0x61), 0);
  EXPECT_EQ(packLen, 10);
  EXPECT_EQ(Rx(10), kTempReply);
}

TEST_F(Exchange, NoiseAndDoubledStartByteResynchronise) {
  // The stray 0xCF is followed directly by the real start byte. The engine must take the second
  // 0xCF as a new start instead of dropping both, and packLen must not count the noise.
  dev.Feed({0x55, 0xCF});
  dev.Feed(kTempReply);
  ASSERT_EQ(Receive(0x61), 0);
  EXPECT_EQ(packLen, 10);
  EXPECT_EQ(Rx(10), kTempReply);
}

TEST_F(Exchange, FrameOfAnotherCodeIsPassedOver) {
  dev.Feed({0xCF, 0x00, 0x00, 0x01, 0x01, 0x00, 0x19, 0x52});
  dev.Feed(kTempReply);
  ASSERT_EQ(Receive(0x61), 0);
  EXPECT_EQ(Rx(10), kTempReply);
}

TEST_F(Exchange, HighCodeByteIsCompared) {
  // WithCode recomputes the CRC, so only the code, 0x0161 against 0x0061, can cause the rejection.
  dev.Feed(WithCode(kTempReply, 0x0161));  // same low byte, other high byte
  dev.Feed(kTempReply);
  ASSERT_EQ(Receive(0x61), 0);
  EXPECT_EQ(Rx(10), kTempReply);
}

TEST_F(Exchange, ReportsOfAStreamAreSkippedWhileAReplyIsAwaited) {
  for (int i = 0; i < 20; ++i) dev.Feed(Response(0x0010, {0x00, 0x30, 0x00, 0x11, 0x22}));
  dev.Feed(kTempReply);
  ASSERT_EQ(Receive(0x61), 0);
  EXPECT_EQ(packLen, 10);
}

TEST_F(Exchange, WrongCrcFailsAtOnceAndPurges) {
  dev.Feed(WithBadCrc(kTempReply));
  dev.Feed(kTempReply);  // already "arrived": purged, never read
  const uint32_t start = uhf::TickMs();
  // The 5000 ms allowance makes an early return distinguishable from waiting out the deadline.
  EXPECT_EQ(Receive(0x61, 5000), UHF_RFID_ERR_CRC);
  EXPECT_LT(uhf::TickMs() - start, 1000u);
  EXPECT_EQ(dev.purges, 1);
  EXPECT_EQ(dev.Pending(), 0u);
  EXPECT_EQ(packLen, -1);
}

TEST_F(Exchange, LastPayloadByteLiesOutsideTheResponseCrc) {
  Bytes f = kTempReply;
  // With N = 3 the CRC covers N + 4 = 7 bytes, indexes 0 to 6, so index 7 can change unnoticed.
  f[7] = 0x77;  // last payload byte: not covered
  dev.Feed(f);
  ASSERT_EQ(Receive(0x61), 0);
  for (size_t i = 1; i < 7; ++i) {  // every covered byte after the start byte is
    Bytes g = kTempReply;
    g[i] ^= 0x01;
    // A fresh engine and device for each flipped byte keep leftovers of one failure out of the
    // next. Only a non-zero result is required, since a changed code or length may fail
    // differently from a changed payload.
    uhf::CUHFRFIDProto p2;
    FakeDevice d2;
    p2.AttachDevice(&d2);
    d2.Feed(g);
    int32_t len = 0;
    EXPECT_NE(p2.ReceiveResponse(d2.kHandle, &len, 30, 0x61), 0) << "byte " << i;
  }
}

TEST_F(Exchange, GapInsidePayloadAbandonsTheFrame) {
  // Seven bytes are the five of the header and two of the three payload bytes.
  dev.Feed(Truncated(kTempReply, 7));
  dev.Gap();
  dev.Feed(Rest(kTempReply, 7));  // scanned as noise
  dev.Feed(kTempReply);  // the next whole frame is taken
  ASSERT_EQ(Receive(0x61, 500), 0);
  EXPECT_EQ(dev.Pending(), 0u);
}

TEST_F(Exchange, GapInsideHeaderAbandonsTheFrame) {
  dev.Feed({0xCF, 0x00});
  dev.Gap();
  // None of these bytes is 0xCF, so no new frame can start and the call times out.
  dev.Feed({0x00, 0x61, 0x03, 0x00, 0x19, 0x05, 0xCC, 0x1B});
  EXPECT_EQ(Receive(0x61, 60), UHF_RFID_ERR_TIMEOUT);
}

TEST_F(Exchange, SilenceTimesOutNearTheDeadline) {
  // Reads of 40 ms do not divide 100 ms evenly: the third has only about 20 ms left and must be
  // shortened.
  dev.readWait = std::chrono::milliseconds(40);
  const uint32_t start = uhf::TickMs();
  EXPECT_EQ(Receive(0x61, 100), UHF_RFID_ERR_TIMEOUT);
  const uint32_t took = uhf::TickMs() - start;
  EXPECT_GE(took, 100u);
  EXPECT_LT(took, 300u);
  // Reads near the deadline were bounded by the time left.
  EXPECT_LE(dev.lastMaxWait, 100u);
}

TEST_F(Exchange, TransportFailureEndsTheCall) {
  dev.Feed({0xCF, 0x00});
  dev.Fail(UHF_RFID_ERR_CONN_RESET);
  // The device's code must come back as it is, not as a timeout, although most of the 1000 ms
  // remain.
  EXPECT_EQ(Receive(0x61, 1000), UHF_RFID_ERR_CONN_RESET);
}

TEST_F(Exchange, TimeoutOfZeroOrLessReadsNothing) {
  dev.Feed(kTempReply);
  EXPECT_EQ(Receive(0x61, 0), UHF_RFID_ERR_PARAM);
  EXPECT_EQ(Receive(0x61, -5), UHF_RFID_ERR_PARAM);
  // The timeout is checked before the device is touched, so the queued reply stays unread.
  EXPECT_EQ(dev.reads, 0);
}

TEST_F(Exchange, NoActiveDevice) {
  uhf::CUHFRFIDProto bare;
  int32_t len = 0;
  bare.PrepareCommand(0x61, 0);
  EXPECT_EQ(bare.SendCommand(1), UHF_RFID_ERR_SEND);
  EXPECT_EQ(bare.SendAndReceive(1, 100), UHF_RFID_ERR_SEND);
  EXPECT_EQ(bare.ReceiveResponse(1, &len, 100, 0x61), UHF_RFID_ERR_RECEIVE);
}

TEST_F(Exchange, ShortWriteReturnsTheTransportCode) {
  // The fake reports success here but only 3 bytes written, so the engine has to notice the
  // shortfall from the count. The second case fails the write itself, and that code is passed on.
  dev.FailWrites(3, UHF_RFID_ERR_SEND);
  proto.PrepareCommand(0x61, 0);
  EXPECT_EQ(proto.SendAndReceive(dev.kHandle, 100), UHF_RFID_ERR_SEND);
  dev.FailWrites(0, UHF_RFID_ERR_NOT_CONNECTED);
  EXPECT_EQ(proto.SendAndReceive(dev.kHandle, 100), UHF_RFID_ERR_NOT_CONNECTED);
}

TEST_F(Exchange, LongestFrameFitsTheReceiveBuffer) {
  // 255 is the most the one-byte length field can hold: 5 + 255 + 2 = 262 bytes.
  Bytes payload(255, 0x5A);
  payload[0] = 0;
  const Bytes f = Response(0x0033, payload);
  ASSERT_EQ(f.size(), 262u);
  dev.Feed(f);
  ASSERT_EQ(Receive(0x33), 0);
  EXPECT_EQ(packLen, 262);
  EXPECT_EQ(Rx(262), f);
}

TEST_F(Exchange, PauseOnlyForCode0002) {
  for (uint16_t code : {uint16_t{0x0002}, uint16_t{0x0061}}) {
    dev.Feed(Response(code, {0x00, 0x12, 0x34}));
    proto.PrepareCommand(code, 0);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(proto.SendAndReceive(dev.kHandle, 800), 0);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start).count();
    if (code == 0x0002) {
      // The reply is already queued, so the elapsed time is almost wholly the engine's pause; the
      // bound sits slightly low to allow for timer rounding.
      EXPECT_GE(ms, 195);
    } else {
      EXPECT_LT(ms, 100);
    }
  }
}

TEST(MapStatus, TableAndPassThrough) {
  struct Case { int status; int32_t result; };
  // Mapped statuses turn negative, while others keep their positive value, so 0xFF gives -235 but
  // its neighbour 0xFE gives 254.
  const Case cases[] = {
      {0x00, 0}, {0x01, -252}, {0x02, -250}, {0x03, -251}, {0x12, -249}, {0x14, -248},
      {0x15, -247}, {0x16, -245}, {0x17, -244}, {0x21, -243}, {0x22, -242}, {0xFF, -235},
      {0x05, 5}, {0x04, 4}, {0xFE, 254},
  };
  for (const Case& c : cases) EXPECT_EQ(uhf::CUHFRFIDProto::MapStatus(c.status), c.result) << c.status;
}

}  // namespace
