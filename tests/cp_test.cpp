// CP procedures: argument checks and their places, request layouts per
// kind, reply decoding, and the SJC start and collect pair, against the
// scripted device and against the simulator over both links.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "diag_fixture.h"
#include "uhf_rfid.h"

namespace {

using uhftest::Bytes;
using uhftest::DiagExportTest;
using uhftest::DiagSimTest;
using uhftest::Link;

// From sensByte1 on, the fields spell 11 22 33 ... BB in declaration order as set here, so a
// swapped field or a wrong byte order shows at once in a compared request. The top byte of
// sensDword1 is zero; the tests that care about it set it themselves.
UHF_RFID_CpSensParam SensParam() {
  UHF_RFID_CpSensParam p;
  std::memset(&p, 0, sizeof p);
  p.sensDword1 = 0x00ABCDEF;
  p.sensByte1 = 0x11;
  p.sensByte2 = 0x22;
  p.sensWord1 = 0x3344;
  p.sensWord2 = 0x5566;
  p.sensDword2 = 0x778899AA;
  p.sensByte3 = 0xBB;
  return p;
}

// The words and qryByte4 count up from 01 to 07, which makes their order visible in the request.
// qryByte0 is 0xEE, a value that occurs nowhere in the expected request, so sending it by mistake
// would be noticed.
UHF_RFID_CpQueryParam QueryParam() {
  UHF_RFID_CpQueryParam q;
  std::memset(&q, 0, sizeof q);
  q.qryByte0 = 0xEE;
  q.qryWord1 = 0x0102;
  q.qryWord2 = 0x0304;
  q.qryWord3 = 0x0506;
  q.qryByte4 = 0x07;
  return q;
}

// ---- Argument checks: where each is made ----

// Each case runs once with no connection (a check made before the
// connection checks gives -252 there, one made after them -255) and once
// with the scripted device attached (every check gives -252, nothing sent).
TEST_F(DiagExportTest, CpArgumentChecksAndTheirPlace) {
  // Static storage lets the lambdas below use these objects without capturing anything.
  static UHF_RFID_CpSensParam sp = SensParam();
  static UHF_RFID_CpSensResult sr;
  static UHF_RFID_CpQueryParam qp = QueryParam();
  static uint8_t buf[255];
  // The last member of each case tells the two places apart. The place belongs to the single check
  // and not to the kind of argument: an unknown kind is marked true for Query but false for
  // SensTest. Moving a check across the connection checks in the library means changing its flag
  // here.
  const std::vector<uhftest::ArgumentCase> cases = {
      {"sens null param", [](DeviceHandle d) { return UHF_RFID_CP_SensTest(d, 0, nullptr, &sr); }, true},
      {"sens null result", [](DeviceHandle d) { return UHF_RFID_CP_SensTest(d, 1, &sp, nullptr); }, true},
      {"sens kind 3", [](DeviceHandle d) { return UHF_RFID_CP_SensTest(d, 3, &sp, &sr); }, false},
      {"query kind 3", [](DeviceHandle d) { return UHF_RFID_CP_Query(d, 3, 0, &qp, 0, 0, 0, 5, buf); }, true},
      {"query kind 0 len 5", [](DeviceHandle d) { return UHF_RFID_CP_Query(d, 0, 0, &qp, 0, 0, 0, 5, buf); }, false},
      {"query kind 1 len 3", [](DeviceHandle d) { return UHF_RFID_CP_Query(d, 1, 0, &qp, 0, 0, 0, 3, buf); }, false},
      {"query null param", [](DeviceHandle d) { return UHF_RFID_CP_Query(d, 2, 0, nullptr, 0, 0, 0, 5, buf); }, false},
      {"query null buffer", [](DeviceHandle d) { return UHF_RFID_CP_Query(d, 0, 0, &qp, 0, 0, 0, 3, nullptr); }, false},
      {"manual sjc null", [](DeviceHandle d) { return UHF_RFID_CP_ManuSJC(d, nullptr); }, false},
      {"auto sjc null", [](DeviceHandle d) { return UHF_RFID_CP_AutoSJC(d, nullptr); }, false},
      {"sjc data kind 2", [](DeviceHandle d) { return UHF_RFID_CP_GetSJCData(d, 2, buf, 100); }, true},
      {"sjc data timeout -1", [](DeviceHandle d) { return UHF_RFID_CP_GetSJCData(d, 0, buf, -1); }, true},
      {"sjc data null", [](DeviceHandle d) { return UHF_RFID_CP_GetSJCData(d, 1, nullptr, 100); }, true},
      {"sjc data timeout 0", [](DeviceHandle d) { return UHF_RFID_CP_GetSJCData(d, 0, buf, 0); }, false},
  };
  uhftest::ExpectEntryCheckOrder(cases, dev);
}

// ---- Sensitivity test ----

TEST_F(DiagExportTest, SensTestRequestPerKind) {
  struct Case { uint8_t kind; uint16_t code; Bytes request; };
  // The part of the request that does not depend on the kind: every field after sensDword1, high
  // byte first. Only the head in front of it varies, three bytes for kind 0 and one for kinds 1
  // and 2, so the requests are 14 or 12 bytes long.
  const Bytes tail{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB};
  auto with = [&](Bytes head) { head.insert(head.end(), tail.begin(), tail.end()); return head; };
  const Case cases[] = {
      {0, 0xC2, with({0xAB, 0xCD, 0xEF})},  // low 24 bits of sensDword1
      {1, 0xC3, with({0xEF})},              // low 8 bits only
      {2, 0xC4, with({0xEF})},
  };
  const UHF_RFID_CpSensParam p = SensParam();
  for (const Case& c : cases) {
    // Fifteen zero bytes are the shortest acceptable reply: status 0 and 14 bytes of result. The
    // reply is scripted before the call, which then finds it waiting.
    ReplyWith(c.code, Bytes(15, 0));
    UHF_RFID_CpSensResult r;
    ASSERT_EQ(UHF_RFID_CP_SensTest(h, c.kind, &p, &r), 0) << int(c.kind);
    EXPECT_EQ(LastCode(), c.code);
    EXPECT_EQ(LastRequest(), c.request) << int(c.kind);
    EXPECT_TRUE(uhftest::WaitedFor(dev, 1500));
  }
  // The top byte of sensDword1 never goes out.
  UHF_RFID_CpSensParam high = p;
  // Differs from p in the top byte alone (FF for 00), so the request has to equal that of the
  // first case.
  high.sensDword1 = 0xFFABCDEF;
  ReplyWith(0xC2, Bytes(15, 0));
  UHF_RFID_CpSensResult r;
  ASSERT_EQ(UHF_RFID_CP_SensTest(h, 0, &high, &r), 0);
  EXPECT_EQ(LastRequest(), cases[0].request);
}

TEST_F(DiagExportTest, SensTestReplyPerKind) {
  struct Case {
    const char* name;
    uint8_t kind;
    Bytes reply;
    int32_t result;
    UHF_RFID_CpSensResult expect;  // for result 0
  };
  // Each result starts out with this pattern, so a failing call that writes even one field is
  // caught.
  const UHF_RFID_CpSensResult untouched{0xDEADBEEF, 0xDEADBEEF, 0xDEADBEEF, 0xDE, 0xAD, 0xBE};
  // Replies are 15 bytes for every kind, but the split differs. After the status and two 4-byte
  // values, kind 0 has a 3-byte third value and then three single bytes, which uses all 15. Kinds
  // 1 and 2 have a 1-byte third value, so the single bytes start two places earlier and the last
  // two bytes of the reply are ignored: 11 and 12 in the first case appear nowhere in its result.
  const Case cases[] = {
      {"kind 1", 1, {0x00, 0, 0, 0, 1, 0, 0, 0, 2, 7, 8, 9, 10, 11, 12}, 0, {1, 2, 7, 8, 9, 10}},
      {"kind 2", 2, {0x00, 0xFF, 0xFE, 0xFD, 0xFC, 0x80, 0, 0, 1, 0xF0, 1, 2, 3, 0xAA, 0xBB}, 0,
       {0xFFFEFDFC, 0x80000001, 0xF0, 1, 2, 3}},
      {"kind 0, 24-bit third value", 0,
       {0x00, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0xFF, 0xEE, 0xDD, 4, 5, 6}, 0,
       {0x12345678, 0x9ABCDEF0, 0x00FFEEDD, 4, 5, 6}},
      {"too short", 0, Bytes(14, 0), -241, untouched},
      {"too long", 1, Bytes(16, 0), -241, untouched},
      {"status 0x15", 2, {0x15, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, -247, untouched},
  };
  const UHF_RFID_CpSensParam p = SensParam();
  for (const Case& c : cases) {
    ReplyWith(static_cast<uint16_t>(0xC2 + c.kind), c.reply);
    UHF_RFID_CpSensResult r = untouched;
    ASSERT_EQ(UHF_RFID_CP_SensTest(h, c.kind, &p, &r), c.result) << c.name;
    // A failed call is compared with the starting pattern, which is why the expect member matters
    // only for result 0.
    const UHF_RFID_CpSensResult& e = c.result == 0 ? c.expect : untouched;
    EXPECT_EQ(r.resDword1, e.resDword1) << c.name;
    EXPECT_EQ(r.resDword2, e.resDword2) << c.name;
    EXPECT_EQ(r.resDword3, e.resDword3) << c.name;
    EXPECT_EQ(r.resByte1, e.resByte1) << c.name;
    EXPECT_EQ(r.resByte2, e.resByte2) << c.name;
    EXPECT_EQ(r.resByte3, e.resByte3) << c.name;
  }
}

// ---- Query ----

TEST_F(DiagExportTest, QueryRequestAndResultPerKind) {
  struct Case { uint8_t kind; uint16_t code; uint8_t len; };
  // The order on the wire: the argument before the struct (A1), the three words high byte first,
  // qryByte4, then the three arguments after the struct (A2 A3 A4). It is the same for all three
  // kinds; only the command code and the reply length change.
  const Bytes expected{0xA1, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xA2, 0xA3, 0xA4};
  for (const Case& c : {Case{0, 0xC5, 3}, Case{1, 0xC6, 5}, Case{2, 0xC7, 5}}) {
    UHF_RFID_CpQueryParam q = QueryParam();
    Bytes reply{0x00, 0x91, 0x92, 0x93, 0x94, 0x95};
    // Cuts the reply to the status and len bytes: 00 91 92 93 for kind 0, all six bytes for kinds
    // 1 and 2.
    reply.resize(c.len + 1u);
    ReplyWith(c.code, reply);
    uint8_t out[8];
    // The buffer is larger than the longest result (5), so out[c.len] is a valid element in each
    // case and still shows the fill if the copy stopped in time.
    std::memset(out, 0x55, sizeof out);
    ASSERT_EQ(UHF_RFID_CP_Query(h, c.kind, 0xA1, &q, 0xA2, 0xA3, 0xA4, c.len, out), 0);
    EXPECT_EQ(LastCode(), c.code);
    EXPECT_EQ(LastRequest(), expected) << int(c.kind);
    EXPECT_EQ(Bytes(out, out + c.len), Bytes(reply.begin() + 1, reply.end()));
    EXPECT_EQ(out[c.len], 0x55) << "nothing past resultLen";
    // qryByte0 is not sent.
    q.qryByte0 = 0x00;
    ReplyWith(c.code, reply);
    ASSERT_EQ(UHF_RFID_CP_Query(h, c.kind, 0xA1, &q, 0xA2, 0xA3, 0xA4, c.len, out), 0);
    EXPECT_EQ(LastRequest(), expected);
  }
}

TEST_F(DiagExportTest, QueryWrongReplyLengthAndStatusLeaveBufferAlone) {
  const UHF_RFID_CpQueryParam q = QueryParam();
  struct Case { uint8_t kind; Bytes reply; int32_t result; };
  const Case cases[] = {
      {1, {0x00, 1, 2, 3}, -241},            // kind 1 needs 6
      {0, {0x00, 1, 2, 3, 4, 5}, -241},      // kind 0 needs 4
      {2, {0x03, 1, 2, 3, 4, 5}, -251},
      {0, {}, -241},                         // not even a status byte
  };
  for (const Case& c : cases) {
    ReplyWith(static_cast<uint16_t>(0xC5 + c.kind), c.reply);
    uint8_t out[5] = {9, 9, 9, 9, 9};
    // The length passed is the one its kind accepts (3 for kind 0, otherwise 5), so the argument
    // check lets the call through and the reply alone decides the result.
    EXPECT_EQ(UHF_RFID_CP_Query(h, c.kind, 0, &q, 0, 0, 0, c.kind == 0 ? 3 : 5, out), c.result);
    EXPECT_EQ(Bytes(out, out + 5), Bytes(5, 9));
  }
}

TEST_F(DiagExportTest, InitNeedsTheStatusAlone) {
  ReplyWith(0xC1, {0x00});
  EXPECT_EQ(UHF_RFID_CP_Init(h), 0);
  EXPECT_EQ(LastCode(), 0xC1);
  EXPECT_EQ(LastRequest(), Bytes{});
  // A good status followed by one more byte is still refused: the length has to be exactly one.
  ReplyWith(0xC1, {0x00, 0x00});
  EXPECT_EQ(UHF_RFID_CP_Init(h), UHF_RFID_ERR_RESPONSE);
  ReplyWith(0xC1, {0x22});
  EXPECT_EQ(UHF_RFID_CP_Init(h), UHF_RFID_ERR_STATUS_22);
}

// ---- SJC ----

TEST_F(DiagExportTest, SjcStartWritesAndReturnsAtOnce) {
  const uint8_t param[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  ASSERT_EQ(UHF_RFID_CP_AutoSJC(h, param), 0);
  EXPECT_EQ(LastCode(), 0xC9);
  EXPECT_EQ(LastRequest(), (Bytes{0xDE, 0xAD, 0xBE, 0xEF}));
  ASSERT_EQ(UHF_RFID_CP_ManuSJC(h, param), 0);
  EXPECT_EQ(LastCode(), 0xC8);
  EXPECT_EQ(dev.reads, 0) << "the start does not wait for a reply";
  // With no reply to wait for, a failed write is the one thing here that can make the start fail,
  // and its code is returned unchanged.
  dev.FailWrites(3, UHF_RFID_ERR_SEND);
  EXPECT_EQ(UHF_RFID_CP_ManuSJC(h, param), UHF_RFID_ERR_SEND);
}

TEST_F(DiagExportTest, SjcDataLayout) {
  struct Case {
    const char* name;
    Bytes reply;
    int32_t result;
    Bytes data;  // what sjcData holds afterwards (first bytes)
  };
  // Six bytes are enough to see both the data and the first bytes that must stay as they were.
  const Bytes untouched(6, 0x77);
  // sjcData gets the byte after the status, then the number of data bytes, then the data. For 00
  // 07 AA BB that is 07 02 AA BB: the count 2 is worked out from the reply's length and is not
  // sent by the reader. A reply therefore needs at least two bytes, and one with no data gives a
  // count of 0.
  const Case cases[] = {
      {"two data bytes", {0x00, 0x07, 0xAA, 0xBB}, 0, {0x07, 0x02, 0xAA, 0xBB, 0x77, 0x77}},
      {"no data bytes", {0x00, 0x07}, 0, {0x07, 0x00, 0x77, 0x77, 0x77, 0x77}},
      {"status alone", {0x00}, -241, untouched},
      {"no status byte", {}, -241, untouched},
      {"status 0x12", {0x12, 0x07, 0xAA}, -249, untouched},
  };
  for (const Case& c : cases) {
    ReplyWith(0xC9, c.reply);
    uint8_t data[255];
    std::memset(data, 0x77, sizeof data);
    EXPECT_EQ(UHF_RFID_CP_GetSJCData(h, 1, data, 200), c.result) << c.name;
    EXPECT_EQ(Bytes(data, data + 6), c.data) << c.name;
  }
  EXPECT_TRUE(dev.writes.empty()) << "collecting sends nothing";
  // The longest reply fills all 255 bytes.
  Bytes longest(255, 0x3C);
  // The fill value would otherwise stand in the status position and be taken for an error.
  longest[0] = 0x00;
  ReplyWith(0xC8, longest);
  uint8_t data[255] = {};
  ASSERT_EQ(UHF_RFID_CP_GetSJCData(h, 0, data, 200), 0);
  // 255 bytes less the status and the byte after it leave 253 of data. Stored from index 2, they
  // end at index 254, the last element of the buffer.
  EXPECT_EQ(data[1], 253);
  EXPECT_EQ(data[254], 0x3C);
}

TEST_F(DiagExportTest, SjcDataAwaitsTheCodeOfItsKind) {
  uint8_t data[255];
  std::memset(data, 0x77, sizeof data);
  // Kind 0 passes over an automatic-form reply and times out.
  ReplyWith(0xC9, {0x00, 0x07, 0xAA});
  // Kind 0 waits for code 0xC8, so the scripted 0xC9 frame cannot satisfy it. The call uses up its
  // whole timeout, which is kept at 40 for that reason.
  EXPECT_EQ(UHF_RFID_CP_GetSJCData(h, 0, data, 40), UHF_RFID_ERR_TIMEOUT);
  EXPECT_EQ(data[0], 0x77);
  // A stale frame first, then its own.
  ReplyWith(0xC9, {0x00, 0x01});
  ReplyWith(0xC8, {0x00, 0x05, 0x66});
  ASSERT_EQ(UHF_RFID_CP_GetSJCData(h, 0, data, 200), 0);
  // The middle byte is the count of data bytes (just 66). The skipped frame would have given 01 00
  // at the front instead.
  EXPECT_EQ(Bytes(data, data + 3), (Bytes{0x05, 0x01, 0x66}));
}

// ---- Against the simulator ----

TEST_P(DiagSimTest, SjcStartThenCollect) {
  const uint8_t param[4] = {0x10, 0x20, 0x30, 0x40};
  // The start function is part of the case, so both forms run through the same steps. The markers
  // differ, so a reply collected for the wrong form would not compare equal.
  struct Case {
    int32_t (*start)(DeviceHandle, const uint8_t*);
    uint8_t kind;
    uint8_t marker;
  };
  for (const Case& c : {Case{UHF_RFID_CP_ManuSJC, 0, 0x5A}, Case{UHF_RFID_CP_AutoSJC, 1, 0xA5}}) {
    ASSERT_EQ(c.start(h(), param), 0);
    uint8_t data[255] = {};
    ASSERT_EQ(UHF_RFID_CP_GetSJCData(h(), c.kind, data, 1000), 0);
    // The simulator answers with its marker and the four parameter bytes, so this also proves that
    // the parameter arrived complete and in order. The 4 is the count put in by the library.
    EXPECT_EQ(Bytes(data, data + 6), (Bytes{c.marker, 4, 0x10, 0x20, 0x30, 0x40}));
  }
  // Nothing more is pending.
  uint8_t data[255];
  // Each collect above consumed its own reply, so another one can only time out; the short wait
  // keeps the test quick.
  EXPECT_EQ(UHF_RFID_CP_GetSJCData(h(), 1, data, 60), UHF_RFID_ERR_TIMEOUT);
}

TEST_P(DiagSimTest, SensTestAndQueryRoundTrip) {
  const UHF_RFID_CpSensParam p = SensParam();
  UHF_RFID_CpSensResult r;
  ASSERT_EQ(UHF_RFID_CP_SensTest(h(), 0, &p, &r), 0);
  EXPECT_EQ(r.resDword1, p.sensDword2);
  // The simulator returns the two words as one value: 0x3344 and 0x5566 become 0x33445566.
  // Widening to uint32_t before the shift keeps the arithmetic unsigned.
  EXPECT_EQ(r.resDword2, (uint32_t{p.sensWord1} << 16) | p.sensWord2);
  EXPECT_EQ(r.resDword3, 0x00ABCDEFu);
  EXPECT_EQ(r.resByte1, p.sensByte1);
  EXPECT_EQ(r.resByte2, p.sensByte2);
  EXPECT_EQ(r.resByte3, p.sensByte3);
  // The same parameters with the short layout: the third value shrinks from 0xABCDEF to its low
  // byte 0xEF. resByte3 is checked again because the single bytes sit two places earlier in this
  // reply.
  ASSERT_EQ(UHF_RFID_CP_SensTest(h(), 2, &p, &r), 0);
  EXPECT_EQ(r.resDword3, 0xEFu);
  EXPECT_EQ(r.resByte3, p.sensByte3);

  const UHF_RFID_CpQueryParam q = QueryParam();
  uint8_t out[5] = {};
  ASSERT_EQ(UHF_RFID_CP_Query(h(), 1, 0x61, &q, 0x62, 0x63, 0x64, 5, out), 0);
  // The simulator picks bytes out of the request 61 01 02 03 04 05 06 07 62 63 64. Each value
  // occurs there once, so the 02 can only be the low byte of qryWord1 and the 07 only qryByte4.
  EXPECT_EQ(Bytes(out, out + 5), (Bytes{0x61, 0x02, 0x07, 0x62, 0x64}));
  EXPECT_EQ(UHF_RFID_CP_Init(h()), 0);
}

// Runs each DiagSimTest case of this file once over TCP and once over the pty link, so a new case
// needs no entry here.
INSTANTIATE_TEST_SUITE_P(Links, DiagSimTest, testing::Values(Link::kTcp, Link::kPty),
                         uhftest::LinkName);

}  // namespace
