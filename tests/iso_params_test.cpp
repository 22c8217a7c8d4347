// ISO air-interface parameters against the scripted device: bit packing,
// big-endian fields, echo and length rules.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "export_fixture.h"
#include "uhf_rfid.h"

namespace {

using uhftest::Bytes;
using uhftest::ExportTest;

// The exchanges that are "request, then status and a fixed length": each
// is answered well, with the wrong length or echo, and with a reader status.
TEST_F(ExportTest, FixedLengthExchanges) {
  // v1 is an output of both "get rf param" and "get coil". The rows run in order, so the later
  // coil read replaces 0x9A with 0x0C, which is the value checked after the loop.
  uint8_t v1 = 0, v2 = 0, s1[6] = {}, s2[12] = {};
  UHF_RFID_QueryPrm query{2, 1, 1};
  UHF_RFID_QueryPrm got{};
  Bytes sparm{0x00};
  // A zero status and 18 distinct values: 1 to 6 belong in s1 and 7 to 18 in s2, so a wrong split
  // or offset shows.
  for (uint8_t i = 1; i <= 18; ++i) sparm.push_back(i);
  // call runs three times per row. The lambdas capture by reference, so the decoded outputs
  // outlive the loop and can be checked after it.
  struct Case {
    const char* name;
    std::function<int32_t()> call;
    uint16_t code;
    Bytes request;
    Bytes good;
    Bytes bad;
  };
  // The query byte is sel << 3 | session << 1 | target: {2, 1, 1} gives 16 + 2 + 1 = 0x13. Rows
  // with the same good reply but different bad ones separate a wrong echo from a wrong length.
  const Case cases[] = {
      {"set query", [&] { return UHF_RFID_ISO_SetQueryPRM(h, &query); }, 0x0055, {0x13}, {0x00},
       {0x00, 0x00}},
      {"get query", [&] { return UHF_RFID_ISO_GetQueryPRM(h, &got); }, 0x0056, {}, {0x00, 0xFF},
       {0x00, 0xFF, 0x00}},
      {"set rf param", [&] { return UHF_RFID_ISO_SetRFParam(h, 0x21, 0x42); }, 0x0083,
       {0x21, 0x42, 0, 0, 0, 0}, {0x00, 0x21}, {0x00, 0x22}},
      {"set rf param, long", [&] { return UHF_RFID_ISO_SetRFParam(h, 0x21, 0x42); }, 0x0083,
       {0x21, 0x42, 0, 0, 0, 0}, {0x00, 0x21}, {0x00, 0x21, 0x42}},
      {"get rf param", [&] { return UHF_RFID_ISO_GetRFParam(h, 0x21, &v1); }, 0x0084, {0x21},
       {0x00, 0x21, 0x9A, 0, 0, 0, 0}, {0x00, 0x20, 0x9A, 0, 0, 0, 0}},
      {"get rf param, short", [&] { return UHF_RFID_ISO_GetRFParam(h, 0x21, &v1); }, 0x0084,
       {0x21}, {0x00, 0x21, 0x9A, 0, 0, 0, 0}, {0x00, 0x21, 0x9A, 0, 0, 0}},
      {"set coil", [&] { return UHF_RFID_ISO_SetCoilPRM(h, 0x0A, 0x0B); }, 0x0008, {0x0A, 0x0B},
       {0x00}, {0x00, 0x0A}},
      {"get coil", [&] { return UHF_RFID_ISO_GetCoilPRM(h, &v1, &v2); }, 0x0009, {},
       {0x00, 0x0C, 0x0D}, {0x00, 0x0C}},
      {"sparm", [&] { return UHF_RFID_ISO_Sparm(h, s1, s2); }, 0x0067, {}, sparm,
       Bytes(sparm.begin(), sparm.end() - 1)},
      {"save", [&] { return UHF_RFID_ISO_SaveSetting(h); }, 0x005B, {}, {0x00}, {0x00, 0x01}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reply is queued first because the call writes its request and then reads the answer
    // before it returns.
    ReplyWith(c.code, c.good);
    EXPECT_EQ(c.call(), 0);
    EXPECT_EQ(LastCode(), c.code);
    EXPECT_EQ(LastRequest(), c.request);
    ReplyWith(c.code, c.bad);
    EXPECT_EQ(c.call(), UHF_RFID_ERR_RESPONSE);
    // A lone nonzero status is reported as that status even where the good reply is longer, so it
    // takes precedence over the length rule.
    ReplyWith(c.code, {0x16});
    EXPECT_EQ(c.call(), UHF_RFID_ERR_STATUS_16);
  }
  // What the good replies decoded to.  The bad and failed replies came
  // after and must not have touched them.
  EXPECT_EQ(got.sel, 3);  // bits 7-5 of 0xFF are ignored
  // 0xFF masked to its low five bits is 0x1F: sel 3 in bits 4-3, session 3 in bits 2-1, target 1
  // in bit 0.
  EXPECT_EQ(got.session, 3);
  EXPECT_EQ(got.target, 1);
  EXPECT_EQ(v1, 0x0C);
  EXPECT_EQ(v2, 0x0D);
  EXPECT_EQ(Bytes(s1, s1 + 6), Bytes(sparm.begin() + 1, sparm.begin() + 7));
  EXPECT_EQ(Bytes(s2, s2 + 12), Bytes(sparm.begin() + 7, sparm.end()));
}

// The reply has the right length and a zero status; only the echo differs, 0x02 for the requested
// 0x01. The value behind it must not be stored.
TEST_F(ExportTest, GetRfParamKeepsTheValueOnAWrongEcho) {
  uint8_t v = 0x55;
  ReplyWith(0x0084, {0x00, 0x02, 0x9A, 0, 0, 0, 0});
  EXPECT_EQ(UHF_RFID_ISO_GetRFParam(h, 0x01, &v), UHF_RFID_ERR_RESPONSE);
  EXPECT_EQ(v, 0x55);
}

// Packs each row into a request and decodes the same byte again, so both directions must agree on
// the bit layout. Each row has its own device, attached by hand because this test does not use the
// fixture.
TEST(QueryPacking, Table) {
  struct Case { uint8_t sel, session, target, packed; };
  const Case cases[] = {{0, 0, 0, 0x00}, {2, 1, 1, 0x13}, {3, 3, 1, 0x1F}, {1, 2, 0, 0x0C}};
  for (const Case& c : cases) {
    uhftest::FakeDevice dev;
    uhf::Proto().AttachDevice(&dev);
    UHF_RFID_QueryPrm prm{c.sel, c.session, c.target};
    dev.Feed(uhftest::Response(0x0055, {0x00}));
    ASSERT_EQ(UHF_RFID_ISO_SetQueryPRM(dev.kHandle, &prm), 0);
    // Five bytes precede the payload in a frame, so index 5 is the packed query byte.
    EXPECT_EQ(dev.writes.back()[5], c.packed);
    dev.Feed(uhftest::Response(0x0056, {0x00, c.packed}));
    // 9 is out of range for all three fields, so a field the decoder left alone would fail the
    // comparison.
    UHF_RFID_QueryPrm back{9, 9, 9};
    ASSERT_EQ(UHF_RFID_ISO_GetQueryPRM(dev.kHandle, &back), 0);
    EXPECT_EQ(back.sel, c.sel);
    EXPECT_EQ(back.session, c.session);
    EXPECT_EQ(back.target, c.target);
    // dev is destroyed at the end of this iteration, so it is detached while it still exists.
    uhf::Proto().AttachDevice(nullptr);
  }
}

TEST_F(ExportTest, SetQueryOutOfRangeSendsNothing) {
  // Each value has one field just past its limit: sel and session stop at 3, target at 1.
  for (UHF_RFID_QueryPrm prm : {UHF_RFID_QueryPrm{4, 0, 0}, UHF_RFID_QueryPrm{0, 4, 0},
                                UHF_RFID_QueryPrm{0, 0, 2}}) {
    EXPECT_EQ(UHF_RFID_ISO_SetQueryPRM(h, &prm), UHF_RFID_ERR_PARAM);
  }
  // The range test comes before the write, so a refused query never reaches the reader.
  EXPECT_TRUE(dev.writes.empty());
}

TEST_F(ExportTest, SetSelectPacksAndSizesTheMask) {
  struct Case {
    const char* name;
    uint8_t truncate, target, action, maskLen;
    uint8_t flags;
    size_t maskBytes;
  };
  // flags is truncate << 6 | target << 3 | action: 1, 4, 2 gives 0x40 + 0x20 + 0x02 = 0x62.
  // maskLen counts bits and maskBytes is (maskLen + 7) / 8, so 9 bits need 2 bytes and 255 need
  // 32.
  const Case cases[] = {
      {"no mask", 0, 0, 0, 0, 0x00, 0},
      {"one bit", 1, 4, 2, 1, 0x62, 1},
      {"nine bits", 0, 7, 7, 9, 0x3F, 2},
      {"longest", 1, 0, 1, 255, 0x41, 32},
      // No range test: a wide action spills into target.
      {"spill", 0, 0, 9, 8, 0x09, 1},
      {"wide truncate", 3, 0, 0, 8, 0xC0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UHF_RFID_IsoSelectPrm prm{};
    prm.selectOption = 0x5A;
    prm.truncate = c.truncate;
    prm.target = c.target;
    prm.action = c.action;
    prm.memBank = 1;
    prm.maskPtr = 0x0120;
    prm.maskLen = c.maskLen;
    for (size_t i = 0; i < sizeof prm.mask; ++i) prm.mask[i] = static_cast<uint8_t>(i);  // [0] is 0
    ReplyWith(0x0053, {0x00});
    ASSERT_EQ(UHF_RFID_ISO_SetSelectPRM(h, &prm), 0);
    // maskPtr goes out high byte first and maskLen stays in bits. With no mask the request ends
    // after these six bytes.
    Bytes expected{0x5A, c.flags, 1, 0x01, 0x20, c.maskLen};
    expected.insert(expected.end(), prm.mask, prm.mask + c.maskBytes);
    EXPECT_EQ(LastCode(), 0x0053);
    EXPECT_EQ(LastRequest(), expected);
  }
  UHF_RFID_IsoSelectPrm prm{};
  ReplyWith(0x0053, {0x00, 0x00});
  EXPECT_EQ(UHF_RFID_ISO_SetSelectPRM(h, &prm), UHF_RFID_ERR_RESPONSE);
  // Reader status 0x01 maps to the same code as a locally refused argument, so the result alone
  // does not tell whether a request was sent.
  ReplyWith(0x0053, {0x01});
  EXPECT_EQ(UHF_RFID_ISO_SetSelectPRM(h, &prm), UHF_RFID_ERR_PARAM);
}

TEST_F(ExportTest, GetSelectDecodes) {
  // N is 9, as the rule requires for 9 mask bits: (9 + 7) / 8 + 7. The flags byte 0x62 splits into
  // truncate 1, target 4, action 2.
  ReplyWith(0x0054, {0x00, 0x5A, 0x62, 0x01, 0x01, 0x20, 9, 0x00, 0x80});
  UHF_RFID_IsoSelectPrm prm;
  std::memset(&prm, 0xAA, sizeof prm);
  ASSERT_EQ(UHF_RFID_ISO_GetSelectPRM(h, &prm), 0);
  EXPECT_EQ(prm.selectOption, 0x5A);
  EXPECT_EQ(prm.truncate, 1);
  EXPECT_EQ(prm.target, 4);
  EXPECT_EQ(prm.action, 2);
  EXPECT_EQ(prm.memBank, 1);
  EXPECT_EQ(prm.maskPtr, 0x0120);
  EXPECT_EQ(prm.maskLen, 9);
  EXPECT_EQ(prm.mask[0], 0x00);
  EXPECT_EQ(prm.mask[1], 0x80);
  EXPECT_EQ(prm.mask[2], 0xAA);  // past the mask: the caller's

  // N must be (maskLen + 7) / 8 + 7.
  for (const Bytes& bad : {Bytes{0x00, 0x5A, 0x62, 0x01, 0x01, 0x20, 9, 0x00},
                           Bytes{0x00, 0x5A, 0x62, 0x01, 0x01, 0x20, 0, 0x00},
                           Bytes{0x00, 0x5A, 0x62, 0x01, 0x01, 0x20}}) {
    // The three bad replies are one mask byte short, one byte too long for an empty mask, and too
    // short to hold maskLen. The refilled pattern shows that a refused reply leaves selectOption
    // alone.
    std::memset(&prm, 0xAA, sizeof prm);
    ReplyWith(0x0054, bad);
    EXPECT_EQ(UHF_RFID_ISO_GetSelectPRM(h, &prm), UHF_RFID_ERR_RESPONSE);
    EXPECT_EQ(prm.selectOption, 0xAA);
  }
  ReplyWith(0x0054, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0});
  EXPECT_EQ(UHF_RFID_ISO_GetSelectPRM(h, &prm), 0);
  EXPECT_EQ(prm.maskLen, 0);
}

TEST_F(ExportTest, SetSelectMaskIsJudgedByStatusAlone) {
  const uint8_t mask[4] = {0xE2, 0x00, 0x00, 0x17};
  ReplyWith(0x0007, {0x00, 0x00});
  // The extra reply byte is accepted here, unlike in SetSelectPRM. 25 bits round up to the four
  // mask bytes sent.
  EXPECT_EQ(UHF_RFID_ISO_SetSelectMask(h, 0x0020, 25, mask), 0);
  EXPECT_EQ(LastCode(), 0x0007);
  EXPECT_EQ(LastRequest(), (Bytes{0x00, 0x20, 25, 0xE2, 0x00, 0x00, 0x17}));
  EXPECT_LE(dev.lastMaxWait, 800u);
  ReplyWith(0x0007, {0x14});
  EXPECT_EQ(UHF_RFID_ISO_SetSelectMask(h, 0, 0, mask), UHF_RFID_ERR_STATUS_14);
  // A mask length of 0 sends no mask bytes, although the pointer is valid.
  EXPECT_EQ(LastRequest(), (Bytes{0x00, 0x00, 0}));
}

TEST_F(ExportTest, TransferTest) {
  const uint8_t data[3] = {0x00, 0x01, 0x02};
  uint16_t word = 0x1234;
  uint8_t reply[256];
  std::memset(reply, 0xEE, sizeof reply);
  ReplyWith(0x006A, {0x00, 0xAB, 0xCD, 0x07, 0x00, 0x09});
  ASSERT_EQ(UHF_RFID_ISO_TestTrans(h, 0x10, 0x20, 3, data, &word, reply), 0);
  EXPECT_EQ(LastCode(), 0x006A);
  // The word is sent high byte first and followed by a two-byte data length. It is also an output:
  // the reply's word replaces it.
  EXPECT_EQ(LastRequest(), (Bytes{0x10, 0x20, 0x12, 0x34, 0x00, 0x03, 0x00, 0x01, 0x02}));
  EXPECT_EQ(word, 0xABCD);
  // Three bytes follow the reply's word and exactly three are copied; the fourth keeps its fill.
  EXPECT_EQ(Bytes(reply, reply + 4), (Bytes{0x07, 0x00, 0x09, 0xEE}));

  // Only the word, no data: nothing copied.
  ReplyWith(0x006A, {0x00, 0x00, 0x01});
  ASSERT_EQ(UHF_RFID_ISO_TestTrans(h, 0, 0, 0, data, &word, reply), 0);
  EXPECT_EQ(word, 0x0001);
  EXPECT_EQ(reply[0], 0x07);

  // Too short to carry the word.
  ReplyWith(0x006A, {0x00, 0x55});
  EXPECT_EQ(UHF_RFID_ISO_TestTrans(h, 0, 0, 0, data, &word, reply), UHF_RFID_ERR_RESPONSE);
  EXPECT_EQ(word, 0x0001);
  ReplyWith(0x006A, {0x03, 0x55, 0x66});
  // Unlike the short reply above, this one is long enough for the word, but its nonzero status
  // decides and word is kept.
  EXPECT_EQ(UHF_RFID_ISO_TestTrans(h, 0, 0, 0, data, &word, reply), UHF_RFID_ERR_STATUS_03);
  EXPECT_EQ(word, 0x0001);

  // The largest data that one frame carries.
  uint8_t big[UHF_RFID_MAX_TRANS_DATA] = {};
  ReplyWith(0x006A, {0x00, 0x00, 0x00});
  ASSERT_EQ(UHF_RFID_ISO_TestTrans(h, 0, 0, UHF_RFID_MAX_TRANS_DATA, big, &word, reply), 0);
  // Two bytes, the word and the length take 6, so 249 data bytes fill a payload of 255, the most
  // that the one-byte frame length can express.
  EXPECT_EQ(LastRequest().size(), 255u);
}

}  // namespace
