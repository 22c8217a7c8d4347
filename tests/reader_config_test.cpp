// RF, network, query and select/sort settings: requests, decoding and
// failure rules against the scripted device, then read-after-write and
// persistence against the simulator over both links.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "export_fixture.h"
#include "sim_fixture.h"
#include "uhf_rfid.h"

namespace {

using uhftest::Bytes;
using uhftest::ExportTest;

// Every output any of the exports can write, pre-filled with 0xEE so that
// "left unchanged" is a byte comparison with a fresh one.
struct Outs {
  // The fill covers padding as well as fields, so two fresh objects compare equal byte for byte.
  // It needs members that are plain data; one with a constructor of its own would be overwritten
  // here.
  Outs() { std::memset(this, 0xEE, sizeof *this); }
  bool operator==(const Outs& o) const { return std::memcmp(this, &o, sizeof *this) == 0; }
  uint8_t b1, b2;
  uint16_t w;
  uint32_t d1, d2, d3;
  UHF_RFID_FreqCfg freq;
  UHF_RFID_QueryCfg query;
  UHF_RFID_SelectOrSortCfg sel;
};

// One row serves both the success test and the failure test, so a new export needs only one entry.
// Requests and replies are payloads without the frame around them.
struct Case {
  const char* name;
  std::function<int32_t(DeviceHandle, Outs&)> call;
  // Used twice: to script the reply and to compare with the code that was sent.
  uint16_t code;
  Bytes request;
  int32_t timeoutMs;
  Bytes reply;                             // a good reply, status first
  // Null for calls that produce no output; the tests then expect an untouched Outs.
  std::function<void(const Outs&)> check;  // outputs after it
  bool exactLength = true;                 // false: longer replies are accepted
};

// Eight different bytes in a row, so a swapped field or byte order shows up in the request.
const UHF_RFID_FreqCfg kFreq{0x01, 0x0203, 0x0405, 0x0607, 0x08};

// The values within a row mostly differ from each other, so that a decoder mixing up two fields
// fails. Multi-byte numbers travel high byte first in both directions.
std::vector<Case> Cases() {
  return {
      {"GetRFPower", [](DeviceHandle h, Outs& o) { return UHF_RFID_GRL_GetRFPower(h, &o.b1, &o.b2); },
       0x54, {}, 800, {0x00, 0x1A, 0x2B},
       [](const Outs& o) {
         // Reply byte 0 is the status, so the data starts at byte 1.
         EXPECT_EQ(o.b1, 0x1A);
         EXPECT_EQ(o.b2, 0x2B);
       }},
      {"SetRFPower", [](DeviceHandle h, Outs&) { return UHF_RFID_GRL_SetRFPower(h, 0x12, 0x34); },
       0x53, {0x12, 0x34}, 10000, {0x00}, nullptr},
      {"GetFreq", [](DeviceHandle h, Outs& o) { return UHF_RFID_GRL_GetFreq(h, &o.freq); },
       0x56, {}, 800, {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08},
       [](const Outs& o) {
         // The words are decoded high byte first: reply bytes 0x02, 0x03 become 0x0203.
         EXPECT_EQ(o.freq.freqByte1, 0x01);
         EXPECT_EQ(o.freq.freqWord1, 0x0203);
         EXPECT_EQ(o.freq.freqWord2, 0x0405);
         EXPECT_EQ(o.freq.freqWord3, 0x0607);
         EXPECT_EQ(o.freq.freqByte2, 0x08);
         // The padding after freqByte1 and freqByte2 is not written.
         const uint8_t* raw = reinterpret_cast<const uint8_t*>(&o.freq);
         // Offsets: byte at 0, padding at 1, words at 2, 4 and 6, byte at 8, padding at 9. A
         // decoder that copied a whole local record over the caller's could disturb these two.
         EXPECT_EQ(raw[1], 0xEE);
         EXPECT_EQ(raw[9], 0xEE);
       }},
      {"SetFreq", [](DeviceHandle h, Outs&) { return UHF_RFID_GRL_SetFreq(h, &kFreq); },
       0x55, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}, 10000, {0x00}, nullptr},
      {"GetAntenna", [](DeviceHandle h, Outs& o) { return UHF_RFID_GRL_GetAntenna(h, &o.b1); },
       0x58, {}, 5000, {0x00, 0x03}, [](const Outs& o) { EXPECT_EQ(o.b1, 0x03); }},
      // The caller's byte (0xEE) is sent and replaced by the reader's.
      {"SetAntenna", [](DeviceHandle h, Outs& o) { return UHF_RFID_GRL_SetAntenna(h, &o.b1); },
       0x57, {0xEE}, 10000, {0x00, 0x02}, [](const Outs& o) { EXPECT_EQ(o.b1, 0x02); }},
      {"GetModu", [](DeviceHandle h, Outs& o) { return UHF_RFID_GRL_GetModu(h, &o.b1); },
       0x0A, {0x02}, 800, {0x00, 0x02, 0x07}, [](const Outs& o) { EXPECT_EQ(o.b1, 0x07); }},
      {"SetModu", [](DeviceHandle h, Outs&) { return UHF_RFID_GRL_SetModu(h, 0x09); },
       0x0A, {0x01, 0x09}, 10000, {0x00, 0x01}, nullptr},
      {"GetDuty", [](DeviceHandle h, Outs& o) { return UHF_RFID_GRL_GetDuty(h, &o.b1, &o.d1); },
       0x11, {}, 800, {0x00, 0x05, 0x00, 0x00, 0x01, 0x00},
       [](const Outs& o) {
         // This read shares code 0x11 with SelectOrSortGet below; here the request is empty, there
         // it holds the selector.
         EXPECT_EQ(o.b1, 5);
         EXPECT_EQ(o.d1, 256u);
       }},
      {"SetDuty", [](DeviceHandle h, Outs&) { return UHF_RFID_GRL_SetDuty(h, 1, 256); },
       0x10, {0x01, 0x00, 0x00, 0x01, 0x00}, 1500, {0x00}, nullptr},
      {"GetSleepTime", [](DeviceHandle h, Outs& o) { return UHF_RFID_GRL_GetSleepTime(h, &o.w); },
       0x1A, {}, 800, {0x00, 0x12, 0x34}, [](const Outs& o) { EXPECT_EQ(o.w, 0x1234); }},
      {"SetSleepTime",
       [](DeviceHandle h, Outs&) { return UHF_RFID_GRL_SetSleepTime(h, 0x1234, 0x56); },
       0x19, {0x12, 0x34, 0x56}, 1500, {0x00}, nullptr},
      {"GetNetworkInfo",
       [](DeviceHandle h, Outs& o) { return UHF_RFID_GRL_GetNetworkInfo(h, &o.d1, &o.d2, &o.d3, &o.w); },
       0x1C, {}, 800,
       {0x00, 0x01, 0x02, 0x03, 0x04, 0xFF, 0xFF, 0xFF, 0x00, 0xC0, 0xA8, 0x00, 0x01, 0x0F, 0xA1},
       [](const Outs& o) {
         // Three four-byte numbers and a two-byte port follow the status, 15 bytes in all. The
         // port bytes 0x0F, 0xA1 give 15 * 256 + 161 = 4001.
         EXPECT_EQ(o.d1, 0x01020304u);
         EXPECT_EQ(o.d2, 0xFFFFFF00u);
         EXPECT_EQ(o.d3, 0xC0A80001u);
         EXPECT_EQ(o.w, 4001);
       }},
      {"SetNetworkInfo",
       [](DeviceHandle h, Outs&) {
         // The same numbers as in the read above, so the request must equal that reply without its
         // status byte.
         return UHF_RFID_GRL_SetNetworkInfo(h, 0x01020304, 0xFFFFFF00, 0xC0A80001, 4001);
       },
       0x1B, {0x01, 0x02, 0x03, 0x04, 0xFF, 0xFF, 0xFF, 0x00, 0xC0, 0xA8, 0x00, 0x01, 0x0F, 0xA1},
       1500, {0x00}, nullptr},
      {"QueryCfgGet", [](DeviceHandle h, Outs& o) { return UHF_RFID_GRL_QueryCfgGet(h, 3, &o.query); },
       0x13, {0x03}, 800, {0x00, 0x03, 0x0A, 0x0B, 0x0C},
       [](const Outs& o) {
         // Reply byte 1 repeats selector 3 and is checked, not stored; the parameters start at
         // byte 2.
         EXPECT_EQ(o.query.queryParam1, 0x0A);
         EXPECT_EQ(o.query.queryParam2, 0x0B);
         EXPECT_EQ(o.query.queryParam3, 0x0C);
       }},
      {"QueryCfgSet",
       [](DeviceHandle h, Outs&) {
         // The selector goes out ahead of the three parameters, and the reply must repeat it after
         // the status.
         const UHF_RFID_QueryCfg q{0x07, 0x08, 0x09};
         return UHF_RFID_GRL_QueryCfgSet(h, 3, &q);
       },
       0x12, {0x03, 0x07, 0x08, 0x09}, 800, {0x00, 0x03}, nullptr},
      // Bit length 12: two mask bytes.
      {"SelectOrSortGet",
       [](DeviceHandle h, Outs& o) { return UHF_RFID_GRL_SelectOrSortGet(h, 4, &o.sel); },
       0x11, {0x04}, 800, {0x00, 0x04, 0x11, 0x22, 0x33, 0x44, 0x01, 0x20, 12, 0xAB, 0xC0},
       [](const Outs& o) {
         // After status and selector echo come four parameters, a two-byte mask pointer, the bit
         // length and then the mask.
         EXPECT_EQ(o.sel.selParam1, 0x11);
         EXPECT_EQ(o.sel.selParam2, 0x22);
         EXPECT_EQ(o.sel.selParam3, 0x33);
         EXPECT_EQ(o.sel.selParam4, 0x44);
         EXPECT_EQ(o.sel.maskPtr, 0x0120);
         // The record counts bytes while the wire counts bits: 12 bits round up to 2 bytes.
         EXPECT_EQ(o.sel.maskByteCount, 2);
         EXPECT_EQ(o.sel.mask[0], 0xAB);
         EXPECT_EQ(o.sel.mask[1], 0xC0);
         // Only the announced bytes are copied, so the third one keeps its fill value.
         EXPECT_EQ(o.sel.mask[2], 0xEE);
       },
       false},
      {"SelectOrSortSet",
       [](DeviceHandle h, Outs&) {
         // The third mask byte, 0x99, lies beyond the count of 2 and must not be sent. The count
         // goes out as a bit length, 2 * 8 = 16.
         UHF_RFID_SelectOrSortCfg c{0x11, 0x22, 0x33, 0x44, 0x0120, 2, {0xAB, 0xC0, 0x99}};
         return UHF_RFID_GRL_SelectOrSortSet(h, 4, &c);
       },
       0x10, {0x04, 0x11, 0x22, 0x33, 0x44, 0x01, 0x20, 16, 0xAB, 0xC0}, 800, {0x00, 0x04}, nullptr},
  };
}

// Runs each row once with its good reply and checks the code, the payload, the timeout and the
// decoded outputs.
TEST_F(ExportTest, SettingsRequestsTimeoutsAndDecoding) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    // All rows share one scripted device, so earlier writes must go or the count of one below
    // would fail.
    dev.writes.clear();
    // The reply has to be queued before the call, because the export writes and reads in one go.
    ReplyWith(c.code, c.reply);
    Outs o;
    ASSERT_EQ(c.call(h, o), 0);
    // Exactly one write shows that the request was neither split nor repeated.
    ASSERT_EQ(dev.writes.size(), 1u);
    EXPECT_EQ(LastCode(), c.code);
    EXPECT_EQ(LastRequest(), c.request);
    // Each read waits at most the time left of the exchange's timeout, so
    // the last read's limit shows the timeout (less a few ms elapsed).
    EXPECT_LE(dev.lastMaxWait, static_cast<uint32_t>(c.timeoutMs));
    // The 50 ms of slack still tells the timeouts in the table apart: 800 accepts 750 to 800,
    // which 1500 or 5000 cannot meet.
    EXPECT_GE(dev.lastMaxWait, static_cast<uint32_t>(c.timeoutMs - 50));
    if (c.check) {
      c.check(o);
    } else {
      // With no check in the row, all bytes must still hold the fill value.
      EXPECT_EQ(o, Outs{});
    }
  }
}

// Feeds each row bad statuses, wrong lengths and broken exchanges, and expects both the right code
// and outputs that still hold 0xEE.
TEST_F(ExportTest, SettingsFailuresLeaveOutputsAlone) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    // Needs a reply of at least one byte. For a status-only reply this leaves an empty payload,
    // which is filtered out below.
    Bytes shorter(c.reply.begin(), c.reply.end() - 1);
    Bytes longer = c.reply;
    // The added byte makes the reply one too long while its status stays good, so only the length
    // rule can reject it.
    longer.push_back(0x5A);
    struct Failure { Bytes reply; int32_t result; };
    std::vector<Failure> failures = {
        {{0x05}, 5},        // unlisted status: passed through, positive
        {{0x01}, -252},
        {{0x17}, -244},
        {{0x03, 0x00, 0x00}, -251},  // a status wins over a wrong length
    };
    // (A status-only reply has no shorter form: without a status byte
    // there is nothing to judge.)
    if (shorter.size() >= 1) failures.push_back({shorter, -241});
    // SelectOrSortGet is the row left out: it takes what the bit length announces and ignores
    // bytes after it.
    if (c.exactLength) failures.push_back({longer, -241});
    for (const Failure& f : failures) {
      // A fresh object for each failure, so that a stray write is blamed on the reply that caused
      // it.
      Outs o;
      ReplyWith(c.code, f.reply);
      EXPECT_EQ(c.call(h, o), f.result) << "reply length " << f.reply.size();
      // This matters most for SetAntenna, whose byte is both input and output: on failure the
      // caller keeps the value it sent.
      EXPECT_EQ(o, Outs{});
    }
    // Exchange failures come back unchanged.
    dev.Feed(uhftest::WithBadCrc(uhftest::Response(c.code, c.reply)));
    // One object serves both exchange failures; a write by either call would still show in the
    // comparison at the end.
    Outs o;
    EXPECT_EQ(c.call(h, o), UHF_RFID_ERR_CRC);
    dev.Fail(UHF_RFID_ERR_CONN_RESET);
    EXPECT_EQ(c.call(h, o), UHF_RFID_ERR_CONN_RESET);
    EXPECT_EQ(o, Outs{});
  }
}

// Each reply has a good status and an accepted length, so the wrong echo alone must cause the
// error. Selector 1 is asked for and 2 comes back.
TEST_F(ExportTest, EchoRules) {
  struct EchoCase { const char* name; std::function<int32_t(Outs&)> call; uint16_t code; Bytes reply; };
  const UHF_RFID_QueryCfg q{1, 2, 3};
  // All zero means an empty mask, which passes the entry check, so the request really goes out and
  // the error comes from the reply.
  const UHF_RFID_SelectOrSortCfg s{};
  const EchoCase cases[] = {
      {"SetModu answered as a read", [&](Outs&) { return UHF_RFID_GRL_SetModu(h, 3); }, 0x0A,
       {0x00, 0x02}},
      {"QueryCfgGet other selector", [&](Outs& o) { return UHF_RFID_GRL_QueryCfgGet(h, 1, &o.query); },
       0x13, {0x00, 0x02, 0x0A, 0x0B, 0x0C}},
      {"QueryCfgSet other selector", [&](Outs&) { return UHF_RFID_GRL_QueryCfgSet(h, 1, &q); }, 0x12,
       {0x00, 0x02}},
      {"SelectOrSortGet other selector",
       [&](Outs& o) { return UHF_RFID_GRL_SelectOrSortGet(h, 1, &o.sel); }, 0x11,
       {0x00, 0x02, 1, 2, 3, 4, 0, 0, 8, 0xAA}},
      {"SelectOrSortSet other selector", [&](Outs&) { return UHF_RFID_GRL_SelectOrSortSet(h, 1, &s); },
       0x10, {0x00, 0x02}},
  };
  for (const EchoCase& c : cases) {
    Outs o;
    ReplyWith(c.code, c.reply);
    EXPECT_EQ(c.call(o), UHF_RFID_ERR_RESPONSE) << c.name;
    // The reads with a selector judge the echo before they store anything, unlike the modu read
    // below.
    EXPECT_EQ(o, Outs{}) << c.name;
  }
  // The modu read stores its byte before it judges the echo.
  uint8_t modu = 0;
  // A read sends 0x02 and expects it back; here the echo is 0x01, the value used for a write. The
  // length is right, so decoding gets as far as the data byte.
  ReplyWith(0x0A, {0x00, 0x01, 0x03});
  EXPECT_EQ(UHF_RFID_GRL_GetModu(h, &modu), UHF_RFID_ERR_RESPONSE);
  // Callers therefore cannot take a changed byte as a sign of success; only the return value
  // tells.
  EXPECT_EQ(modu, 0x03);
}

// Fixes the order of the entry checks, which decides the error code a caller sees when both the
// pointer and the connection are bad.
TEST(ReaderConfigEntryChecks, PointerChecksBeforeOrAfterTheConnection) {
  // The protocol object is shared by the whole process, so a device attached by an earlier test
  // has to be detached first.
  uhf::Proto().AttachDevice(nullptr);
  const DeviceHandle h = 7;  // not all ones, but no connection is open
  uint8_t b = 0;
  uint16_t w = 0;
  uint32_t d = 0;
  UHF_RFID_SelectOrSortCfg big{};
  // 32 mask bytes would be 256 bits, one more than the one-byte length field can hold.
  big.maskByteCount = 32;
  // The calls run while the arrays are being initialised; the loops only compare the stored
  // results.
  struct Check { const char* name; int32_t result; };
  const Check checks[] = {
      // Tested after the connection checks: a handle error first.
      {"GetRFPower", UHF_RFID_GRL_GetRFPower(h, &b, nullptr)},
      {"GetFreq", UHF_RFID_GRL_GetFreq(h, nullptr)},
      {"GetAntenna", UHF_RFID_GRL_GetAntenna(h, nullptr)},
      {"SetAntenna", UHF_RFID_GRL_SetAntenna(h, nullptr)},
  };
  // With a connection open the same null pointers give UHF_RFID_ERR_PARAM, as the next test shows
  // for three of these exports.
  for (const Check& c : checks) EXPECT_EQ(c.result, UHF_RFID_ERR_HANDLE) << c.name;
  // For these the argument is judged first, so the parameter error wins although no connection is
  // open.
  const Check before[] = {
      {"SetFreq", UHF_RFID_GRL_SetFreq(h, nullptr)},
      {"GetModu", UHF_RFID_GRL_GetModu(h, nullptr)},
      {"GetDuty duty1", UHF_RFID_GRL_GetDuty(h, nullptr, &d)},
      {"GetDuty duty2", UHF_RFID_GRL_GetDuty(h, &b, nullptr)},
      {"GetSleepTime", UHF_RFID_GRL_GetSleepTime(h, nullptr)},
      {"GetRFIcReg null", UHF_RFID_GRL_GetRFIcReg(h, nullptr, 4)},
      {"GetRFIcReg zero", UHF_RFID_GRL_GetRFIcReg(h, &b, 0)},
      {"SetRFIcReg null", UHF_RFID_GRL_SetRFIcReg(h, nullptr, 4)},
      {"SetRFIcReg zero", UHF_RFID_GRL_SetRFIcReg(h, &b, 0)},
      {"GetNetworkInfo ip1", UHF_RFID_GRL_GetNetworkInfo(h, nullptr, &d, &d, &w)},
      {"GetNetworkInfo ip2", UHF_RFID_GRL_GetNetworkInfo(h, &d, nullptr, &d, &w)},
      {"GetNetworkInfo ip3", UHF_RFID_GRL_GetNetworkInfo(h, &d, &d, nullptr, &w)},
      {"GetNetworkInfo port", UHF_RFID_GRL_GetNetworkInfo(h, &d, &d, &d, nullptr)},
      {"QueryCfgGet", UHF_RFID_GRL_QueryCfgGet(h, 1, nullptr)},
      {"QueryCfgSet", UHF_RFID_GRL_QueryCfgSet(h, 1, nullptr)},
      {"SelectOrSortGet", UHF_RFID_GRL_SelectOrSortGet(h, 1, nullptr)},
      {"SelectOrSortSet", UHF_RFID_GRL_SelectOrSortSet(h, 1, nullptr)},
      {"SelectOrSortSet 32 mask bytes", UHF_RFID_GRL_SelectOrSortSet(h, 1, &big)},
  };
  for (const Check& c : before) EXPECT_EQ(c.result, UHF_RFID_ERR_PARAM) << c.name;
  // The all-ones handle comes before everything.
  EXPECT_EQ(UHF_RFID_GRL_GetModu(UHF_RFID_INVALID_HANDLE, nullptr), UHF_RFID_ERR_HANDLE);
  // The arguments are all valid here, so only the handle can fail: first the all-ones value, then
  // a plain one without a connection.
  EXPECT_EQ(UHF_RFID_GRL_SetNetworkInfo(UHF_RFID_INVALID_HANDLE, 1, 2, 3, 4), UHF_RFID_ERR_HANDLE);
  EXPECT_EQ(UHF_RFID_GRL_SetNetworkInfo(h, 1, 2, 3, 4), UHF_RFID_ERR_HANDLE);
}

// Counterpart of the test above with a device attached: now the late pointer checks are reached as
// well, and they must still come before any write.
TEST_F(ExportTest, NullPointersSendNothingWhileConnected) {
  uint8_t b = 0;
  // Here the first pointer is null; the test without a connection passes null as the second.
  EXPECT_EQ(UHF_RFID_GRL_GetRFPower(h, nullptr, &b), UHF_RFID_ERR_PARAM);
  EXPECT_EQ(UHF_RFID_GRL_GetFreq(h, nullptr), UHF_RFID_ERR_PARAM);
  EXPECT_EQ(UHF_RFID_GRL_SetAntenna(h, nullptr), UHF_RFID_ERR_PARAM);
  EXPECT_EQ(UHF_RFID_GRL_QueryCfgSet(h, 1, nullptr), UHF_RFID_ERR_PARAM);
  EXPECT_TRUE(dev.writes.empty());
}

// Both register exports return 0 for good arguments without any traffic, so their success says
// nothing about the reader.
TEST_F(ExportTest, RfIcRegistersReachNothing) {
  uint8_t regs[4] = {1, 2, 3, 4};
  EXPECT_EQ(UHF_RFID_GRL_GetRFIcReg(h, regs, 4), 0);
  EXPECT_EQ(UHF_RFID_GRL_SetRFIcReg(h, regs, 1), 0);
  EXPECT_TRUE(dev.writes.empty());
  // Not even a read is tried; one would use up bytes meant for a later exchange.
  EXPECT_EQ(dev.reads, 0);
  // The buffer keeps the caller's own values, so a result of 0 does not mean that registers were
  // read.
  EXPECT_EQ(Bytes(regs, regs + 4), (Bytes{1, 2, 3, 4}));
  // The handle is still compared with the open one, even though the call would not use the device.
  EXPECT_EQ(UHF_RFID_GRL_GetRFIcReg(h + 1, regs, 4), UHF_RFID_ERR_HANDLE);
}

// ---- Select/sort mask lengths ----

TEST_F(ExportTest, SelectOrSortReadMaskLengths) {
  // bits is the length the reply announces, carried the number of mask bytes it really holds, and
  // count the expected maskByteCount.
  struct MaskCase { uint8_t bits; size_t carried; int32_t result; uint8_t count; };
  const MaskCase cases[] = {
      {0, 0, 0, 0},       // no mask: mask left untouched
      {12, 2, 0, 2},      // rounded up to whole bytes
      {8, 3, 0, 1},       // extra bytes after the mask are not taken
      {255, 32, 0, 32},   // the largest mask fills the record
      {16, 1, -241, 0},   // the reply does not carry the mask it announces
      {255, 31, -241, 0},
  };
  for (const MaskCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.bits));
    // Nine fixed bytes: status, selector echo, four parameters, two for the pointer and the bit
    // length.
    Bytes reply{0x00, 0x05, 1, 2, 3, 4, 0xAB, 0xCD, c.bits};
    // Mask bytes run from 0x40 to at most 0x5F, so none can be mistaken for the 0xEE fill.
    for (size_t i = 0; i < c.carried; ++i) reply.push_back(static_cast<uint8_t>(0x40 + i));
    ReplyWith(0x11, reply);
    Outs o;
    ASSERT_EQ(UHF_RFID_GRL_SelectOrSortGet(h, 5, &o.sel), c.result);
    if (c.result != 0) {
      // The whole record stays untouched, parameters included, so the mask length must be judged
      // before the first field is stored.
      EXPECT_EQ(o, Outs{});
      continue;
    }
    EXPECT_EQ(o.sel.maskPtr, 0xABCD);
    EXPECT_EQ(o.sel.maskByteCount, c.count);
    // Walks the full array, not just the valid part: with 8 bits and 3 bytes carried, mask[0] is
    // 0x40 and mask[1] is still 0xEE.
    for (size_t i = 0; i < sizeof o.sel.mask; ++i) {
      EXPECT_EQ(o.sel.mask[i], i < c.count ? 0x40 + i : 0xEE) << i;
    }
  }
}

TEST_F(ExportTest, SelectOrSortWriteMaskLengths) {
  UHF_RFID_SelectOrSortCfg cfg{};
  // Bytes 0x80 to 0x9F, each different, so an offset error in the copied mask is visible.
  for (size_t i = 0; i < sizeof cfg.mask; ++i) cfg.mask[i] = static_cast<uint8_t>(0x80 + i);
  // The empty mask, a short one, and the longest that fits: 31 * 8 = 248 bits.
  for (uint8_t count : {0, 2, 31}) {
    cfg.maskByteCount = count;
    ReplyWith(0x10, {0x00, 0x09});
    ASSERT_EQ(UHF_RFID_GRL_SelectOrSortSet(h, 9, &cfg), 0) << int{count};
    const Bytes req = LastRequest();
    // Eight fixed bytes come before the mask: selector, four parameters, two pointer bytes and the
    // bit length.
    ASSERT_EQ(req.size(), 8u + count);
    EXPECT_EQ(req[7], count * 8);
    EXPECT_EQ(Bytes(req.begin() + 8, req.end()), Bytes(cfg.mask, cfg.mask + count));
  }
  // 32 bytes would need a bit length of 256: refused, nothing written.
  dev.writes.clear();
  // Cut to one byte, 256 would become 0 and read as no mask, so the count has to be refused before
  // the request is built.
  cfg.maskByteCount = 32;
  EXPECT_EQ(UHF_RFID_GRL_SelectOrSortSet(h, 9, &cfg), UHF_RFID_ERR_PARAM);
  // 255 * 8 = 2040, whose low byte is 248: a check made after narrowing would take it for a valid
  // length.
  cfg.maskByteCount = 255;
  EXPECT_EQ(UHF_RFID_GRL_SelectOrSortSet(h, 9, &cfg), UHF_RFID_ERR_PARAM);
  EXPECT_TRUE(dev.writes.empty());
}

// ---- Against the simulator ----

using uhftest::SimTest;

// One setting: writes the value, reads it back, and compares.
struct RoundTrip {
  const char* name;
  std::function<int32_t(DeviceHandle)> write;
  // Text lets settings of quite different types share one comparison, and a mismatch prints
  // readably.
  std::function<int32_t(DeviceHandle, std::string&)> read;  // the value as text
  // Built from the same base as the value that write sends, so the two must be changed together.
  std::string expected;
};

std::string Hex(const uint8_t* p, size_t n) {
  std::string s;
  // Room for two hex digits and the terminating zero.
  char buf[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02X", p[i]);
    s += buf;
  }
  return s;
}
// Copies field by field, so the text does not depend on how the record is laid out.
std::string Hex(const UHF_RFID_QueryCfg& q) {
  const uint8_t p[3] = {q.queryParam1, q.queryParam2, q.queryParam3};
  return Hex(p, 3);
}
// The array forms let expected text be made from plain bytes, without going through the records
// under test.
std::string Hex(const std::array<uint8_t, 2>& a) { return Hex(a.data(), a.size()); }
std::string Hex(const std::array<uint8_t, 3>& a) { return Hex(a.data(), a.size()); }
// The fields of a select/sort record and its valid mask bytes.
std::string Text(const UHF_RFID_SelectOrSortCfg& c) {
  const uint8_t params[4] = {c.selParam1, c.selParam2, c.selParam3, c.selParam4};
  // The pointer is printed in decimal and the mask only up to its count. With base 0x21 the first
  // record below gives "21020304 288 DEAD21". The count must not exceed the size of the mask.
  return Hex(params, 4) + " " + std::to_string(c.maskPtr) + " " + Hex(c.mask, c.maskByteCount);
}

// Values derive from base, so different bases give different settings. The frequency text adds 2
// to it as an int while the field is one byte, so bases above 0xFD would not match.
std::vector<RoundTrip> RoundTrips(uint8_t base) {
  // The lambdas outlive this call, so they copy b rather than refer to it.
  const uint8_t b = base;
  return {
      {"RF power", [b](DeviceHandle h) { return UHF_RFID_GRL_SetRFPower(h, b, b + 1); },
       [](DeviceHandle h, std::string& s) {
         uint8_t p[2];
         int32_t r = UHF_RFID_GRL_GetRFPower(h, &p[0], &p[1]);
         s = Hex(p, 2);
         return r;
       },
       Hex(std::array<uint8_t, 2>{b, uint8_t(b + 1)})},
      {"frequency",
       [b](DeviceHandle h) {
         // The first word takes the base as its high byte: 0x21 gives 0x2111, written as 8465 in
         // the expected text.
         const UHF_RFID_FreqCfg f{b, uint16_t(b << 8 | 0x11), 0x2233, 0x4455, uint8_t(b + 2)};
         return UHF_RFID_GRL_SetFreq(h, &f);
       },
       [](DeviceHandle h, std::string& s) {
         UHF_RFID_FreqCfg f{};
         int32_t r = UHF_RFID_GRL_GetFreq(h, &f);
         s = std::to_string(f.freqByte1) + "," + std::to_string(f.freqWord1) + "," +
             std::to_string(f.freqWord2) + "," + std::to_string(f.freqWord3) + "," +
             std::to_string(f.freqByte2);
         return r;
       },
       std::to_string(b) + "," + std::to_string(b << 8 | 0x11) + "," + std::to_string(0x2233) +
           "," + std::to_string(0x4455) + "," + std::to_string(b + 2)},
      {"antenna",
       [b](DeviceHandle h) {
         // The export overwrites its argument with the reader's answer, hence a local copy rather
         // than b.
         uint8_t a = b;
         int32_t r = UHF_RFID_GRL_SetAntenna(h, &a);
         // An answer naming another antenna is turned into -1, so the caller's check for 0 catches
         // it.
         return r == 0 && a != b ? -1 : r;  // the reader returns the antenna set
       },
       [](DeviceHandle h, std::string& s) {
         uint8_t a = 0;
         int32_t r = UHF_RFID_GRL_GetAntenna(h, &a);
         s = std::to_string(a);
         return r;
       },
       std::to_string(b)},
      {"modu", [b](DeviceHandle h) { return UHF_RFID_GRL_SetModu(h, b); },
       [](DeviceHandle h, std::string& s) {
         uint8_t m = 0;
         int32_t r = UHF_RFID_GRL_GetModu(h, &m);
         s = std::to_string(m);
         return r;
       },
       std::to_string(b)},
      {"duty", [b](DeviceHandle h) { return UHF_RFID_GRL_SetDuty(h, b, 0x01020304u * b); },
       [](DeviceHandle h, std::string& s) {
         uint8_t d1 = 0;
         uint32_t d2 = 0;
         int32_t r = UHF_RFID_GRL_GetDuty(h, &d1, &d2);
         s = std::to_string(d1) + "," + std::to_string(d2);
         return r;
       },
       std::to_string(b) + "," + std::to_string(0x01020304u * b)},
      {"sleep time", [b](DeviceHandle h) { return UHF_RFID_GRL_SetSleepTime(h, 0x100 * b + 7, 0x99); },
       [](DeviceHandle h, std::string& s) {
         // The last argument of the write, 0x99, has no counterpart in this read, so the expected
         // text holds the time alone.
         uint16_t t = 0;
         int32_t r = UHF_RFID_GRL_GetSleepTime(h, &t);
         s = std::to_string(t);
         return r;
       },
       std::to_string(0x100 * b + 7)},
      {"network",
       [b](DeviceHandle h) {
         // Address and port follow the base, while the other two numbers stay fixed: base 0x21
         // gives port 5033.
         return UHF_RFID_GRL_SetNetworkInfo(h, 0x0A000000u + b, 0xFFFF0000u, 0x0A0000FEu, 5000 + b);
       },
       [](DeviceHandle h, std::string& s) {
         uint32_t a = 0, m = 0, g = 0;
         uint16_t p = 0;
         int32_t r = UHF_RFID_GRL_GetNetworkInfo(h, &a, &m, &g, &p);
         s = std::to_string(a) + "," + std::to_string(m) + "," + std::to_string(g) + "," +
             std::to_string(p);
         return r;
       },
       std::to_string(0x0A000000u + b) + "," + std::to_string(0xFFFF0000u) + "," +
           std::to_string(0x0A0000FEu) + "," + std::to_string(5000 + b)},
      // Two selectors each keep their own configuration.
      {"query",
       [b](DeviceHandle h) {
         // The two records differ in their last bytes. If the selector were ignored, the second
         // write would replace the first and both reads would show 3 and 4.
         const UHF_RFID_QueryCfg q1{b, 1, 2}, q2{b, 3, 4};
         int32_t r = UHF_RFID_GRL_QueryCfgSet(h, 1, &q1);
         // The first error is kept; the second write runs only after a good one.
         return r != 0 ? r : UHF_RFID_GRL_QueryCfgSet(h, 2, &q2);
       },
       [](DeviceHandle h, std::string& s) {
         UHF_RFID_QueryCfg q1{}, q2{};
         int32_t r = UHF_RFID_GRL_QueryCfgGet(h, 1, &q1);
         if (r == 0) r = UHF_RFID_GRL_QueryCfgGet(h, 2, &q2);
         s = Hex(q1) + "/" + Hex(q2);
         return r;
       },
       Hex(std::array<uint8_t, 3>{b, 1, 2}) + "/" + Hex(std::array<uint8_t, 3>{b, 3, 4})},
      {"select/sort",
       [b](DeviceHandle h) {
         UHF_RFID_SelectOrSortCfg c1{b, 2, 3, 4, 0x0120, 3, {0xDE, 0xAD, b}};
         // Covers an empty mask through the whole path: the request then ends with a bit length of
         // 0.
         UHF_RFID_SelectOrSortCfg c2{9, 8, 7, 6, 0x0000, 0, {}};
         int32_t r = UHF_RFID_GRL_SelectOrSortSet(h, 1, &c1);
         return r != 0 ? r : UHF_RFID_GRL_SelectOrSortSet(h, 2, &c2);
       },
       [](DeviceHandle h, std::string& s) {
         UHF_RFID_SelectOrSortCfg c1{}, c2{};
         int32_t r = UHF_RFID_GRL_SelectOrSortGet(h, 1, &c1);
         if (r == 0) r = UHF_RFID_GRL_SelectOrSortGet(h, 2, &c2);
         // After a failed read the text is made from zeroed records; the tests look at the return
         // value first, so it is not compared.
         s = Text(c1) + "/" + Text(c2);
         return r;
       },
       Text({b, 2, 3, 4, 0x0120, 3, {0xDE, 0xAD, b}}) + "/" + Text({9, 8, 7, 6, 0, 0, {}})},
  };
}

TEST_P(SimTest, EverySettingReadsBackWhatWasWritten) {
  // The second base shows that a stored value can be replaced; a setting that only took its first
  // write would fail here.
  for (uint8_t base : {0x21, 0x42}) {
    for (const RoundTrip& t : RoundTrips(base)) {
      SCOPED_TRACE(t.name);
      // A failed write ends the test, since reading back would then only compare stale values.
      ASSERT_EQ(t.write(h()), 0);
      std::string got;
      ASSERT_EQ(t.read(h(), got), 0);
      EXPECT_EQ(got, t.expected);
    }
  }
}

// Four stages that build on each other: note the factory values, save one set, lose a later set by
// rebooting, then go back to the factory values.
TEST_P(SimTest, SettingsAreSavedRebootedAndRestored) {
  // Factory values, as read before anything is written.
  std::vector<std::string> factory;
  // The read functions do not use the base, so any base would do here; the expected texts of this
  // list are ignored.
  for (const RoundTrip& t : RoundTrips(0)) {
    std::string got;
    ASSERT_EQ(t.read(h(), got), 0) << t.name;
    factory.push_back(got);
  }
  for (const RoundTrip& t : RoundTrips(0x11)) ASSERT_EQ(t.write(h()), 0) << t.name;
  ASSERT_EQ(UHF_RFID_GRL_SaveSetting(h()), 0);
  // This second set is never saved. Without it, a reboot that kept the current values would pass
  // unnoticed.
  for (const RoundTrip& t : RoundTrips(0x33)) ASSERT_EQ(t.write(h()), 0) << t.name;
  ASSERT_EQ(UHF_RFID_GRL_RebootDevice(h()), 0);
  for (const RoundTrip& t : RoundTrips(0x11)) {  // the saved values, not the later ones
    std::string got;
    ASSERT_EQ(t.read(h(), got), 0) << t.name;
    EXPECT_EQ(got, t.expected) << t.name;
  }
  ASSERT_EQ(UHF_RFID_GRL_RestoreSetting(h()), 0);
  // Both lists come from RoundTrips, which returns its rows in a fixed order, so index i means the
  // same setting in trips and factory.
  const auto trips = RoundTrips(0);
  for (size_t i = 0; i < trips.size(); ++i) {
    std::string got;
    // Read straight after the restore, with no reboot in between, so the restore must act on the
    // current settings too.
    ASSERT_EQ(trips[i].read(h(), got), 0) << trips[i].name;
    EXPECT_EQ(got, factory[i]) << trips[i].name;
  }
}

TEST_P(SimTest, OddMaskLengthIsWrittenBackInWholeBytes) {
  // The state is planted in the model because the export sends whole bytes only and could not
  // produce a length of 12 bits.
  sim().WithModel([](uhfsim::ReaderModel& m) {
    auto& s = m.current.selectOrSort[3];
    s.maskBits = 12;
    s.mask[0] = 0xAB;
    s.mask[1] = 0xC0;
  });
  UHF_RFID_SelectOrSortCfg cfg{};
  ASSERT_EQ(UHF_RFID_GRL_SelectOrSortGet(h(), 3, &cfg), 0);
  // The record has no field for the bit length, so from here on the 12 is known only as 2 bytes.
  EXPECT_EQ(cfg.maskByteCount, 2);
  // Written back unchanged: 2 bytes go out as 16 bits, so a plain read and write can alter the
  // reader's setting.
  ASSERT_EQ(UHF_RFID_GRL_SelectOrSortSet(h(), 3, &cfg), 0);
  const uint8_t bits =
      sim().WithModel([](uhfsim::ReaderModel& m) { return m.current.selectOrSort[3].maskBits; });
  EXPECT_EQ(bits, 16);
}

TEST_P(SimTest, SharedCodesAreToldApartByLength) {
  // Duty and select/sort share 0x10/0x11; the query write and the firmware
  // sub-commands share 0x12.  Writing one leaves the other alone.
  UHF_RFID_SelectOrSortCfg cfg{};
  cfg.selParam1 = 0x77;
  // The payload is 5 bytes here and 8 for the select/sort write with an empty mask, which is how
  // the reader tells the two apart.
  ASSERT_EQ(UHF_RFID_GRL_SetDuty(h(), 0x05, 0x06070809), 0);
  // Both writes come before either read, so a request taken for the other kind would spoil a value
  // checked below.
  ASSERT_EQ(UHF_RFID_GRL_SelectOrSortSet(h(), 0, &cfg), 0);
  uint8_t d1 = 0;
  uint32_t d2 = 0;
  // Sends an empty payload under 0x11; the select/sort read further down sends one byte under the
  // same code.
  ASSERT_EQ(UHF_RFID_GRL_GetDuty(h(), &d1, &d2), 0);
  EXPECT_EQ(d1, 0x05);
  EXPECT_EQ(d2, 0x06070809u);
  UHF_RFID_SelectOrSortCfg back{};
  ASSERT_EQ(UHF_RFID_GRL_SelectOrSortGet(h(), 0, &back), 0);
  EXPECT_EQ(back.selParam1, 0x77);
  // A framed 0x12 sub-command that is not the query write gets the
  // reader's own status, passed through unmapped.
  const uint8_t data[2] = {0x01, 0x02};
  // The result is a plain 1, whereas the settings exports turn status 0x01 into -252.
  EXPECT_EQ(UHF_RFID_GRL_Update(h(), 0x55, 2, data, 800), 1);
  const bool active = sim().WithModel([](uhfsim::ReaderModel& m) { return m.firmware.active; });
  // The refused sub-command must not have started a firmware update as a side effect.
  EXPECT_FALSE(active);
}

}  // namespace
