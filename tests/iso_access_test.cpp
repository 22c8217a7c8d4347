// ISO tag access against the scripted device: the streamed frames, the
// block operations' reply layouts and in/out counts, and the tag error map.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "uhf_rfid_names.h"
#include "export_fixture.h"
#include "protocol/uhf_rfid_proto.h"
#include "uhf_rfid.h"

namespace {

using uhftest::Bytes;
using uhftest::ExportTest;

// The four bytes differ, so the expected requests below also prove that the password travels in
// array order, first byte first.
const uint8_t kPwd[4] = {0x12, 0x34, 0x56, 0x78};

// The calls return 0 with no reply scripted, so success here means only that the frame was
// written. The cases share one device, which lets the single check of the read count after the
// loop cover them all.
TEST_F(ExportTest, StreamedAccessFrames) {
  // The zero inside the data would expose a copy that stops at a zero byte.
  const uint8_t data[4] = {0xDE, 0xAD, 0x00, 0xEF};
  struct Case {
    const char* name;
    std::function<int32_t()> call;
    uint16_t code;
    Bytes request;
  };
  // Addresses go out high byte first, so 0x0102 becomes 0x01, 0x02. The count is one byte and
  // counts words: the write of 2 words is followed by 4 data bytes.
  const Case cases[] = {
      {"read", [&] { return UHF_RFID_ISO_ReadTag(h, 0x01, kPwd, 3, 0x0102, 8); }, 0x0003,
       {0x01, 0x12, 0x34, 0x56, 0x78, 3, 0x01, 0x02, 8}},
      {"read of 0 words", [&] { return UHF_RFID_ISO_ReadTag(h, 0, kPwd, 1, 2, 0); }, 0x0003,
       {0x00, 0x12, 0x34, 0x56, 0x78, 1, 0x00, 0x02, 0}},
      {"write", [&] { return UHF_RFID_ISO_WriteTag(h, 0x02, kPwd, 1, 0x0002, 2, data); }, 0x0004,
       {0x02, 0x12, 0x34, 0x56, 0x78, 1, 0x00, 0x02, 2, 0xDE, 0xAD, 0x00, 0xEF}},
      {"lock", [&] { return UHF_RFID_ISO_LockTag(h, kPwd, 0xA1, 0xB2); }, 0x0005,
       {0x12, 0x34, 0x56, 0x78, 0xA1, 0xB2}},
      {"kill", [&] { return UHF_RFID_ISO_KillTag(h, kPwd); }, 0x0006, {0x12, 0x34, 0x56, 0x78}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.call(), 0);
    EXPECT_EQ(LastCode(), c.code);
    EXPECT_EQ(LastRequest(), c.request);
  }
  EXPECT_EQ(dev.reads, 0);  // nothing is awaited
  // Since no reply is read, the write's own error must reach the caller unchanged; nothing later
  // would reveal it.
  dev.FailWrites(0, UHF_RFID_ERR_CONN_RESET);
  EXPECT_EQ(UHF_RFID_ISO_KillTag(h, kPwd), UHF_RFID_ERR_CONN_RESET);
}

// The request has 9 bytes before the data: 1 leading byte, 4 of password, 1 of bank, 2 of address
// and 1 of count. The frame's length field is one byte, so 255 - 9 = 246 data bytes fit, which is
// 123 words. Raising the limit by one word would need 257.
TEST_F(ExportTest, WriteOfTheLargestCountFillsOneFrame) {
  uint8_t data[2 * UHF_RFID_MAX_WRITE_WORDS];
  // Values run from 0 to 245 without repeating, so a shifted or truncated copy cannot compare
  // equal.
  for (size_t i = 0; i < sizeof data; ++i) data[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(UHF_RFID_ISO_WriteTag(h, 0, kPwd, 3, 0, UHF_RFID_MAX_WRITE_WORDS, data), 0);
  const Bytes req = LastRequest();
  ASSERT_EQ(req.size(), 255u);
  EXPECT_EQ(Bytes(req.begin() + 9, req.end()), Bytes(data, data + sizeof data));
  EXPECT_EQ(UHF_RFID_ISO_WriteTag(h, 0, kPwd, 3, 0, UHF_RFID_MAX_WRITE_WORDS + 1, data),
            UHF_RFID_ERR_PARAM);
  // Still the one write from the first call: the oversized count was refused before anything was
  // sent.
  EXPECT_EQ(dev.writes.size(), 1u);
}

// Listed bytes become negative result codes and 0xFF becomes 0, meaning no tag error. Any other
// byte comes back as a positive number, for example 0x0F as 15, so callers can meet results above
// 0.
TEST(MapTagError, EveryByte) {
  struct Case { int byte; int32_t result; };
  const Case listed[] = {
      {0x00, -176}, {0x01, -175}, {0x02, -174}, {0x03, -173}, {0x04, -172},
      {0x05, -171}, {0x06, -170}, {0x07, -169}, {0x08, -168}, {0x0B, -167},
      {0x81, -165}, {0x82, -164}, {0x83, -163}, {0x88, -166}, {0xFF, 0},
  };
  for (int b = 0; b < 256; ++b) {
    int32_t expected = b;  // unlisted: the byte itself
    for (const Case& c : listed) {
      if (c.byte == b) expected = c.result;
    }
    EXPECT_EQ(uhf::CUHFRFIDProto::MapTagError(b), expected) << b;
  }
  // This range is exactly the 14 negative results in the table above, so a newly mapped code needs
  // both a table row and an entry in the names header.
  for (int32_t code = -176; code <= -163; ++code) {
    EXPECT_NE(UHF_RFID_FindResult(code), nullptr) << code;
  }
}

TEST_F(ExportTest, BlockWriteRequestAndTimeout) {
  const uint8_t data[6] = {0x00, 0x11, 0x22, 0x00, 0x44, 0x55};
  ReplyWith(0x0062, {0x00, 0x00, 0x03, 0xFF});
  // The count works both ways: words to write on the way in, words the reply reports on the way
  // out.
  uint16_t count = 3;
  ASSERT_EQ(UHF_RFID_ISO_BlockWriteTag(h, 0x09, kPwd, 3, 0x0010, &count, data), 0);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(LastCode(), 0x0062);
  EXPECT_EQ(LastRequest(), (Bytes{0x09, 0x12, 0x34, 0x56, 0x78, 3, 0x00, 0x10, 0x00, 0x03,
                                  0x00, 0x11, 0x22, 0x00, 0x44, 0x55}));
  // 1500 + 20 per word: the reads were bounded by what was left of 1560 ms.
  EXPECT_GT(dev.lastMaxWait, 1500u);
  EXPECT_LE(dev.lastMaxWait, 1560u);
}

// Reply layouts: [status, count hi, count lo, tag error], or three bytes
// for a reader failure.  The count is left at 0 unless the reply carried it.
TEST_F(ExportTest, BlockWriteReplies) {
  struct Case {
    const char* name;
    Bytes payload;
    int32_t result;
    uint16_t count;
  };
  // The status decides which length is valid: four bytes for status 0, three for a failure. A
  // mismatch gives the response error and count 0, even when count bytes are present. The count is
  // taken as reported, not limited to the request: 0x01, 0x02 gives 0x0102 although 3 words were
  // asked for.
  const Case cases[] = {
      {"done", {0x00, 0x00, 0x03, 0xFF}, 0, 3},
      {"memory locked after one word", {0x00, 0x00, 0x01, 0x04}, UHF_RFID_ERR_TAG_MEMORY_LOCKED, 1},
      {"unlisted tag error", {0x00, 0x00, 0x00, 0x0F}, 15, 0},
      {"tag error 0x88", {0x00, 0x01, 0x02, 0x88}, UHF_RFID_ERR_TAG_88, 0x0102},
      {"reader failure", {0x12, 0x00, 0x02}, UHF_RFID_ERR_STATUS_12, 2},
      {"reader failure, four bytes", {0x12, 0x00, 0x02, 0xFF}, UHF_RFID_ERR_RESPONSE, 0},
      {"success, three bytes", {0x00, 0x00, 0x03}, UHF_RFID_ERR_RESPONSE, 0},
      {"status alone", {0x15}, UHF_RFID_ERR_RESPONSE, 0},
  };
  const uint8_t data[6] = {};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReplyWith(0x0062, c.payload);
    // Set again for each case, so that a 0 afterwards shows the call cleared it.
    uint16_t count = 3;
    EXPECT_EQ(UHF_RFID_ISO_BlockWriteTag(h, 0, kPwd, 3, 0, &count, data), c.result);
    EXPECT_EQ(count, c.count);
  }
  // An exchange failure leaves 0 too.
  dev.Fail(UHF_RFID_ERR_RECEIVE);
  uint16_t count = 3;
  EXPECT_EQ(UHF_RFID_ISO_BlockWriteTag(h, 0, kPwd, 3, 0, &count, data), UHF_RFID_ERR_RECEIVE);
  EXPECT_EQ(count, 0);
}

// The count takes two bytes here, so 10 bytes precede the data and 254 - 10 = 244 leaves 122
// words. One more word would make 256, too many for the one-byte length.
TEST_F(ExportTest, BlockWriteOfTheLargestCount) {
  uint8_t data[2 * UHF_RFID_MAX_BLOCK_WRITE_WORDS] = {};
  ReplyWith(0x0062, {0x00, 0x00, UHF_RFID_MAX_BLOCK_WRITE_WORDS, 0xFF});
  uint16_t count = UHF_RFID_MAX_BLOCK_WRITE_WORDS;
  ASSERT_EQ(UHF_RFID_ISO_BlockWriteTag(h, 0, kPwd, 3, 0, &count, data), 0);
  EXPECT_EQ(LastRequest().size(), 254u);
}

TEST_F(ExportTest, BlockEraseReplies) {
  struct Case {
    const char* name;
    Bytes payload;
    int32_t result;
    uint16_t count;
  };
  // Erase expects four bytes whatever the status, and the length is judged first: a lone 0x12
  // gives the response error, while 0x12 within four bytes gives its status code.
  const Case cases[] = {
      {"done", {0x00, 0x00, 0x04, 0xFF}, 0, 4},
      {"overrun", {0x00, 0x00, 0x02, 0x03}, UHF_RFID_ERR_TAG_MEMORY_OVERRUN, 2},
      {"reader failure, four bytes", {0x12, 0x00, 0x00, 0xFF}, UHF_RFID_ERR_STATUS_12, 0},
      // Unlike block write, a short failure reply is not mapped.
      {"reader failure, one byte", {0x12}, UHF_RFID_ERR_RESPONSE, 0},
      {"reader failure, three bytes", {0x12, 0x00, 0x02}, UHF_RFID_ERR_RESPONSE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReplyWith(0x0063, c.payload);
    uint16_t count = 4;
    EXPECT_EQ(UHF_RFID_ISO_BlockEraseTag(h, 0x05, kPwd, 3, 0x0020, &count), c.result);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(LastRequest(), (Bytes{0x05, 0x12, 0x34, 0x56, 0x78, 3, 0x00, 0x20, 0x00, 0x04}));
  }
  // The wait does not grow with the count as in block write, where 4 words would allow 1580 ms.
  EXPECT_LE(dev.lastMaxWait, 1500u);
  EXPECT_GT(dev.lastMaxWait, 1400u);
}

TEST_F(ExportTest, BlockPermalockRequests) {
  struct Case {
    const char* name;
    uint8_t readLock, memBank, blockRange;
    Bytes mask;
    Bytes request;
  };
  // The byte after the password joins the low two bits of the bank with 0x04 for permalock: bank 3
  // gives 0x03 when reading and 0x07 when locking, and 0xFE is cut to 0x02. The mask has two bytes
  // per unit of range.
  const Case cases[] = {
      // Reading sends the range but no mask.
      {"read state", 0, 3, 4, {0xFF, 0xFF}, {0x12, 0x34, 0x56, 0x78, 0x03, 0x00, 0x02, 4}},
      // Zero mask bytes are data like any other.
      {"permalock", 1, 3, 1, {0x00, 0x80},
       {0x12, 0x34, 0x56, 0x78, 0x07, 0x00, 0x02, 1, 0x00, 0x80}},
      // Only two bank bits travel.
      {"bank bits", 0, 0xFE, 0, {}, {0x12, 0x34, 0x56, 0x78, 0x02, 0x00, 0x02, 0}},
      // Any non-zero readLock permalocks, mask and flag alike.
      {"readLock 2", 2, 3, 1, {0xAB, 0xCD},
       {0x12, 0x34, 0x56, 0x78, 0x07, 0x00, 0x02, 1, 0xAB, 0xCD}},
      // A wide range is fine when no mask is sent.
      {"read of a wide range", 0, 3, 200, {}, {0x12, 0x34, 0x56, 0x78, 0x03, 0x00, 0x02, 200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UHF_RFID_PermalockPrm prm{};
    prm.readLock = c.readLock;
    prm.memBank = c.memBank;
    prm.blockPtr = 0x0002;
    prm.blockRange = c.blockRange;
    std::copy(c.mask.begin(), c.mask.end(), prm.mask);
    ReplyWith(0x0064, {0x00, 0xFF, 0x00});
    uint8_t count = 8, bits[8];
    EXPECT_EQ(UHF_RFID_ISO_BlockPermalock(h, kPwd, &prm, &count, bits), 0);
    EXPECT_EQ(LastCode(), 0x0064);
    EXPECT_EQ(LastRequest(), c.request);
  }
  UHF_RFID_PermalockPrm prm{};
  prm.readLock = 1;
  prm.blockRange = UHF_RFID_MAX_PERMALOCK_RANGE;
  ReplyWith(0x0064, {0x00, 0xFF, 0x00});
  // A capacity of 0 is enough because the reply's count is 0. The request is 8 bytes plus two mask
  // bytes per unit, so 254 means a range of 123.
  uint8_t count = 0, bits[8];
  EXPECT_EQ(UHF_RFID_ISO_BlockPermalock(h, kPwd, &prm, &count, bits), 0);
  EXPECT_EQ(LastRequest().size(), 254u);
}

// [status, tag error, count, data...]: the count and data are stored before
// the status is judged, and only when the capacity takes the count.
TEST_F(ExportTest, BlockPermalockReplies) {
  struct Case {
    const char* name;
    uint8_t capacity;
    Bytes payload;
    int32_t result;
    uint8_t count;
    Bytes bits;
  };
  // A count of 3 against a capacity of 2 is refused and leaves 0, with the buffer untouched. A
  // failure status may come alone, but status 0 alone is malformed because the tag error byte is
  // missing.
  const Case cases[] = {
      {"state read", 2, {0x00, 0xFF, 2, 0x00, 0x80}, 0, 2, {0x00, 0x80}},
      {"count above capacity", 2, {0x00, 0xFF, 3, 1, 2, 3}, UHF_RFID_ERR_PARAM, 0, {}},
      {"reader failure keeps the data", 4, {0x12, 0x04, 2, 0xAA, 0xBB}, UHF_RFID_ERR_STATUS_12, 2,
       {0xAA, 0xBB}},
      {"tag error", 4, {0x00, 0x02, 0}, UHF_RFID_ERR_TAG_PRIVILEGES, 0, {}},
      {"tag error without a count", 4, {0x00, 0x04}, UHF_RFID_ERR_TAG_MEMORY_LOCKED, 0, {}},
      {"status alone", 4, {0x12}, UHF_RFID_ERR_STATUS_12, 0, {}},
      {"status 0 alone", 4, {0x00}, UHF_RFID_ERR_RESPONSE, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UHF_RFID_PermalockPrm prm{};
    prm.blockRange = 1;
    ReplyWith(0x0064, c.payload);
    uint8_t count = c.capacity;
    uint8_t bits[8];
    // The fill pattern lets the last check of the loop see a write past the expected data; when no
    // data is expected, that check covers the first byte.
    std::memset(bits, 0xEE, sizeof bits);
    EXPECT_EQ(UHF_RFID_ISO_BlockPermalock(h, kPwd, &prm, &count, bits), c.result);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(Bytes(bits, bits + c.bits.size()), c.bits);
    EXPECT_EQ(bits[c.bits.size()], 0xEE);
  }
}

TEST_F(ExportTest, MsAuth) {
  struct Case { Bytes payload; int32_t result; };
  // Success must be exactly one byte, so a trailing byte turns status 0 into a response error.
  const Case cases[] = {
      {{0x00}, 0}, {{0x00, 0x01}, UHF_RFID_ERR_RESPONSE}, {{0x17}, UHF_RFID_ERR_STATUS_17}};
  for (const Case& c : cases) {
    ReplyWith(0x0068, c.payload);
    EXPECT_EQ(UHF_RFID_ISO_MSAuth(h), c.result);
    EXPECT_EQ(LastCode(), 0x0068);
    EXPECT_TRUE(LastRequest().empty());
  }
}

}  // namespace
