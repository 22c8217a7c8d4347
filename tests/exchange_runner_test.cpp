// The table-driven exchange runner against a scripted device: the request
// its fields build, and how it judges a reply (status, length rule, echo,
// fields inside the reply) before anything reaches the caller.
#include <gtest/gtest.h>

#include "fake_device.h"
#include "protocol/exchange.h"
#include "protocol/uhf_rfid_proto.h"

namespace {

using uhf::AnyLength;
using uhf::AtLeast;
using uhf::Exact;
using uhf::Exchange;
using uhftest::Bytes;
using uhftest::FakeDevice;
using uhftest::Response;

// Checks RunExchange and RunPrepared through a real protocol engine whose transport is a fake
// device. A test queues the reader's reply first, because one call both sends the request and
// waits for the answer, then compares the result code, the stored fields and the bytes in
// dev.writes. Offsets count from the start of the payload, so in a reply offset 0 is the status
// byte and data begins at 1.
constexpr uint16_t kCode = 0x0077;
constexpr DeviceHandle h = FakeDevice::kHandle;

class Runner : public testing::Test {
 protected:
  void SetUp() override { proto.AttachDevice(&dev); }
  // Cuts the header and the CRC off the newest written frame. At least one write must have
  // happened, since back() on an empty vector is undefined.
  Bytes LastRequest() const {
    const Bytes& f = dev.writes.back();
    return Bytes(f.begin() + uhf::kOffPayload, f.end() - uhf::kCrcLen);
  }
  uhf::CUHFRFIDProto proto;
  FakeDevice dev;
};

TEST_F(Runner, RequestFieldsAreBigEndianAndSizeTheRequest) {
  dev.Feed(Response(kCode, {0x00}));
  // Each request field is offset, width, value. The field that ends furthest sets the request's
  // size: offset 7 plus width 3 gives 10 bytes.
  ASSERT_EQ(uhf::RunExchange(proto, h, Exact(kCode, 100, 1),
                             {{0, 1, 0xAB}, {1, 2, 0x1234}, {3, 4, 0x01020304}, {7, 3, 0x0A0B0C}},
                             {}),
            UHF_RFID_OK);
  EXPECT_EQ(LastRequest(), (Bytes{0xAB, 0x12, 0x34, 0x01, 0x02, 0x03, 0x04, 0x0A, 0x0B, 0x0C}));
  EXPECT_EQ(uhf::GetU16(&dev.writes.back()[uhf::kOffCodeHi]), kCode);
  // Only the low bytes of a value count; a gap between fields stays zero.
  dev.Feed(Response(kCode, {0x00}));
  // Offset 2 plus width 1 makes three bytes; 0x1FF is cut to 0xFF.
  ASSERT_EQ(uhf::RunExchange(proto, h, Exact(kCode, 100, 1), {{2, 1, 0x1FF}}, {}), UHF_RFID_OK);
  EXPECT_EQ(LastRequest(), (Bytes{0x00, 0x00, 0xFF}));
}

TEST_F(Runner, RepliesAreJudgedBeforeAnyFieldIsStored) {
  const Exchange exact3 = Exact(kCode, 100, 3);
  const Exchange atLeast3 = AtLeast(kCode, 100, 3);
  const Exchange any = AnyLength(kCode, 100);
  struct Case {
    const char* what;
    Exchange x;
    Bytes reply;
    int32_t result;
  };
  // Each case reads a 16-bit word at offset 1, so a reply needs three bytes, status included, to
  // hold it. That is why a two-byte reply fails even under AnyLength. The echo is compared with
  // the byte after the status, here 0x12. A status with no mapping, such as 0x44, comes back as
  // its own positive value.
  const Case cases[] = {
      {"exact length", exact3, {0x00, 0x12, 0x34}, UHF_RFID_OK},
      {"exact, one short", exact3, {0x00, 0x12}, UHF_RFID_ERR_RESPONSE},
      {"exact, one long", exact3, {0x00, 0x12, 0x34, 0x56}, UHF_RFID_ERR_RESPONSE},
      {"at least, equal", atLeast3, {0x00, 0x12, 0x34}, UHF_RFID_OK},
      {"at least, longer", atLeast3, {0x00, 0x12, 0x34, 0x56, 0x78}, UHF_RFID_OK},
      {"at least, shorter", atLeast3, {0x00, 0x12}, UHF_RFID_ERR_RESPONSE},
      {"any length", any, {0x00, 0x12, 0x34, 0x99}, UHF_RFID_OK},
      // The field lies past the reply: malformed, whatever the row allows.
      {"any, field past the reply", any, {0x00, 0x12}, UHF_RFID_ERR_RESPONSE},
      {"no status byte", any, {}, UHF_RFID_ERR_RESPONSE},
      {"status 0x01", exact3, {0x01, 0x12, 0x34}, UHF_RFID_ERR_PARAM},
      {"status 0x16", exact3, {0x16, 0x12, 0x34}, UHF_RFID_ERR_STATUS_16},
      {"unmapped status", exact3, {0x44, 0x12, 0x34}, 0x44},
      {"echo right", Exact(kCode, 100, 3, 0x12), {0x00, 0x12, 0x34}, UHF_RFID_OK},
      {"echo wrong", Exact(kCode, 100, 3, 0x13), {0x00, 0x12, 0x34}, UHF_RFID_ERR_RESPONSE},
      {"echo given at the call", exact3.WithEcho(0x13), {0x00, 0x12, 0x34},
       UHF_RFID_ERR_RESPONSE},
  };
  for (const Case& c : cases) {
    dev.Feed(Response(kCode, c.reply));
    // A value no reply contains, so a word stored despite a failure would show up below.
    uint16_t word = 0xEEEE;
    EXPECT_EQ(uhf::RunExchange(proto, h, c.x, {}, {{1, &word}}), c.result) << c.what;
    EXPECT_EQ(word, c.result == UHF_RFID_OK ? 0x1234 : 0xEEEE) << c.what;
  }
}

TEST_F(Runner, FieldsTakeTheirWidthOrTheirCount) {
  dev.Feed(Response(kCode, {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}));
  uint8_t b = 0;
  uint16_t w = 0;
  uint32_t d = 0;
  uint8_t block[3] = {};
  // The pointer's type sets how many bytes a field takes, while the block needs an explicit count.
  // Fields may overlap: d takes bytes 4 to 7 and block takes 6 to 8.
  ASSERT_EQ(uhf::RunExchange(proto, h, Exact(kCode, 100, 9), {},
                             {{1, &b}, {2, &w}, {4, &d}, {6, block, 3}}),
            UHF_RFID_OK);
  EXPECT_EQ(b, 0x01);
  EXPECT_EQ(w, 0x0203);
  EXPECT_EQ(d, 0x04050607u);
  EXPECT_EQ(Bytes(block, block + 3), (Bytes{0x06, 0x07, 0x08}));
}

TEST_F(Runner, PreparedRequestAndCallerTimeoutPassThrough) {
  // The returned pointer addresses the request's payload, which must be filled before RunPrepared
  // sends it.
  uint8_t* q = proto.PrepareCommand(kCode, 2);
  q[0] = 0x55;
  q[1] = 0x66;
  dev.Feed(Response(kCode, {0x00}));
  ASSERT_EQ(uhf::RunPrepared(proto, h, Exact(kCode, 100, 1)), UHF_RFID_OK);
  EXPECT_EQ(LastRequest(), (Bytes{0x55, 0x66}));
  // The row's timeout is the receive's: 0 is refused once the frame is out.
  EXPECT_EQ(uhf::RunExchange(proto, h, AnyLength(kCode, 100).WithTimeout(0), {}, {}),
            UHF_RFID_ERR_PARAM);
  EXPECT_EQ(dev.writes.size(), 2u);
  // Exchange failures come back unchanged.
  dev.Feed(uhftest::WithBadCrc(Response(kCode, {0x00})));
  EXPECT_EQ(uhf::RunExchange(proto, h, Exact(kCode, 100, 1), {}, {}), UHF_RFID_ERR_CRC);
  // Nothing is queued any more, so the row's 30 ms run out.
  EXPECT_EQ(uhf::RunExchange(proto, h, Exact(kCode, 30, 1), {}, {}), UHF_RFID_ERR_TIMEOUT);
}

}  // namespace
