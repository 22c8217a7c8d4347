// GB inventory, tag reports, streamed tag access, Query and the transfer
// test against the scripted device.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iterator>

#include "export_fixture.h"
#include "uhf_rfid.h"

namespace {

using uhftest::Bytes;
using uhftest::ExportTest;
using uhftest::Response;

// Four different bytes, so a request with the password reordered or cut short would not match.
const uint8_t kPwd[4] = {0xA1, 0xB2, 0xC3, 0xD4};

// Streamed commands return once the request is written, so the table holds no replies: a result of
// 0 means sent, not carried out by a tag.
TEST_F(ExportTest, GbStreamedCommandsOnTheWire) {
  static uint8_t data[2 * 123];
  // The last index is 245, so the values do not wrap and a shifted or truncated copy shows in the
  // comparison.
  for (size_t i = 0; i < sizeof data; ++i) data[i] = static_cast<uint8_t>(i);
  struct Case {
    const char* name;
    std::function<int32_t()> call;
    uint16_t code;
    Bytes request;
  };
  // The nine bytes ahead of the data: option byte, four of password, bank, two of pointer and the
  // word count 123. The 246 data bytes follow.
  Bytes write123{0x05, 0xA1, 0xB2, 0xC3, 0xD4, 0x03, 0x00, 0x00, 123};
  write123.insert(write123.end(), data, data + sizeof data);
  // Multi-byte arguments go out high byte first: 0x01020304 becomes 01 02 03 04 and the pointer
  // 0x1234 becomes 12 34. The read row also shows that a count of 0 is sent rather than refused.
  const Case cases[] = {
      {"inventory", [] { return UHF_RFID_GB_InventoryContinue(h, 0x02, 0x01020304); }, 0x3C,
       {0x02, 0x01, 0x02, 0x03, 0x04}},
      {"read", [] { return UHF_RFID_GB_ReadTag(h, 0x05, kPwd, 0x03, 0x1234, 0); }, 0x3E,
       {0x05, 0xA1, 0xB2, 0xC3, 0xD4, 0x03, 0x12, 0x34, 0x00}},
      {"write", [] { return UHF_RFID_GB_WriteTag(h, 0x00, kPwd, 0x01, 0x0002, 2, data); }, 0x3F,
       {0x00, 0xA1, 0xB2, 0xC3, 0xD4, 0x01, 0x00, 0x02, 0x02, 0x00, 0x01, 0x02, 0x03}},
      // 9 + 2 * 123 = 255: the largest payload one frame carries.
      {"write 123", [] { return UHF_RFID_GB_WriteTag(h, 0x05, kPwd, 0x03, 0, 123, data); }, 0x3F,
       write123},
      {"erase", [] { return UHF_RFID_GB_EraseTag(h, 0x01, kPwd, 0x03, 0x0004, 8); }, 0x40,
       {0x01, 0xA1, 0xB2, 0xC3, 0xD4, 0x03, 0x00, 0x04, 0x08}},
      {"lock", [] { return UHF_RFID_GB_LockTag(h, kPwd, 1, 2, 3); }, 0x41,
       {0xA1, 0xB2, 0xC3, 0xD4, 0x01, 0x02, 0x03}},
      {"kill", [] { return UHF_RFID_GB_KillTag(h, kPwd); }, 0x42, {0xA1, 0xB2, 0xC3, 0xD4}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(), 0) << c.name;
    EXPECT_EQ(LastCode(), c.code) << c.name;
    EXPECT_EQ(LastRequest(), c.request) << c.name;
  }
  EXPECT_EQ(dev.reads, 0);  // none of them waits for a reply
  // A write that the transport cuts short reports the transport's code.
  dev.FailWrites(3, UHF_RFID_ERR_SEND);
  EXPECT_EQ(UHF_RFID_GB_KillTag(h, kPwd), UHF_RFID_ERR_SEND);
}

TEST_F(ExportTest, GbArgumentChecks) {
  // Room for 124 words, so the refused write of that size has a large enough buffer and fails on
  // its count alone: 9 + 2 * 124 = 257 exceeds the 255 bytes of a frame.
  uint8_t data[2 * 124] = {};
  uint8_t buf[254], count = 0;
  UHF_RFID_TagUii rec;
  UHF_RFID_QueryPrm q{0, 0, 0};
  uint16_t word = 0;
  // Each refused before the connection checks: -252 with a device or without.
  const std::function<int32_t(DeviceHandle)> refused[] = {
      [](DeviceHandle d) { return UHF_RFID_GB_ReadTag(d, 0, nullptr, 0, 0, 1); },
      [&](DeviceHandle d) { return UHF_RFID_GB_WriteTag(d, 0, nullptr, 0, 0, 1, data); },
      [](DeviceHandle d) { return UHF_RFID_GB_WriteTag(d, 0, kPwd, 0, 0, 1, nullptr); },
      [&](DeviceHandle d) { return UHF_RFID_GB_WriteTag(d, 0, kPwd, 0, 0, 0, data); },
      [&](DeviceHandle d) { return UHF_RFID_GB_WriteTag(d, 0, kPwd, 0, 0, 124, data); },
      [](DeviceHandle d) { return UHF_RFID_GB_EraseTag(d, 0, nullptr, 0, 0, 1); },
      [](DeviceHandle d) { return UHF_RFID_GB_LockTag(d, nullptr, 1, 2, 3); },
      [](DeviceHandle d) { return UHF_RFID_GB_KillTag(d, nullptr); },
      [](DeviceHandle d) { return UHF_RFID_GB_GetTagResp(d, 0x3F, nullptr, 100); },
      [&](DeviceHandle d) { return UHF_RFID_GB_GetReadTagResp(d, buf, &count, nullptr, 100); },
      [&](DeviceHandle d) { return UHF_RFID_GB_GetReadTagResp(d, nullptr, &count, buf, 100); },
      [](DeviceHandle d) { return UHF_RFID_GB_SetQueryPRM(d, nullptr); },
      [](DeviceHandle d) { return UHF_RFID_GB_GetQueryPRM(d, nullptr); },
      [&](DeviceHandle d) {
        // Each of these three records breaks one field only. The first value refused is 4 for sel,
        // 4 for session and 2 for target.
        UHF_RFID_QueryPrm bad{4, 0, 0};
        return UHF_RFID_GB_SetQueryPRM(d, &bad);
      },
      [&](DeviceHandle d) {
        UHF_RFID_QueryPrm bad{0, 4, 0};
        return UHF_RFID_GB_SetQueryPRM(d, &bad);
      },
      [&](DeviceHandle d) {
        UHF_RFID_QueryPrm bad{0, 0, 2};
        return UHF_RFID_GB_SetQueryPRM(d, &bad);
      },
      [&](DeviceHandle d) { return UHF_RFID_GB_TestTrans(d, 0, 0, 250, data, &word, buf); },
      [&](DeviceHandle d) { return UHF_RFID_GB_TestTrans(d, 0, 0, 1, nullptr, &word, buf); },
      [&](DeviceHandle d) { return UHF_RFID_GB_TestTrans(d, 0, 0, 1, data, nullptr, buf); },
      [&](DeviceHandle d) { return UHF_RFID_GB_TestTrans(d, 0, 0, 1, data, &word, nullptr); },
  };
  // Runs each call three ways: with a device, without one, and with the invalid handle. The last
  // gives the handle error although the argument is bad too, so that handle is tested ahead of the
  // arguments, and the arguments ahead of the device.
  for (size_t i = 0; i < std::size(refused); ++i) {
    EXPECT_EQ(refused[i](h), UHF_RFID_ERR_PARAM) << i;
    uhf::Proto().AttachDevice(nullptr);
    EXPECT_EQ(refused[i](h), UHF_RFID_ERR_PARAM) << i;
    EXPECT_EQ(refused[i](UHF_RFID_INVALID_HANDLE), UHF_RFID_ERR_HANDLE) << i;
    // Attached again so that the next entry starts with a device, and so that the counters checked
    // after the loop belong to a device that was reachable.
    uhf::Proto().AttachDevice(&dev);
  }
  EXPECT_TRUE(dev.writes.empty());
  EXPECT_EQ(dev.reads, 0);

  // The record of the inventory fetch is tested after the connection checks.
  EXPECT_EQ(UHF_RFID_GB_GetTagUii(h, nullptr, 100), UHF_RFID_ERR_PARAM);
  // A handle that is merely different from the open one is enough to win over the null record.
  EXPECT_EQ(UHF_RFID_GB_GetTagUii(h + 1, nullptr, 100), UHF_RFID_ERR_HANDLE);
  uhf::Proto().AttachDevice(nullptr);
  EXPECT_EQ(UHF_RFID_GB_GetTagUii(h, nullptr, 100), UHF_RFID_ERR_HANDLE);
  EXPECT_EQ(UHF_RFID_GB_GetTagUii(h, &rec, 100), UHF_RFID_ERR_HANDLE);
  // The record is within range, so the missing device is what remains to be reported; the bad
  // records above gave the parameter error in the same state.
  EXPECT_EQ(UHF_RFID_GB_SetQueryPRM(h, &q), UHF_RFID_ERR_HANDLE);
  uhf::Proto().AttachDevice(&dev);
  EXPECT_EQ(dev.reads, 0);
}

TEST_F(ExportTest, GbTimeoutOfZero) {
  UHF_RFID_TagUii rec;
  uint8_t buf[254], count;
  // A well-formed report is ready, so the refusals below come from the timeout and not from an
  // empty input.
  ReplyWith(0x3C, {0x00, 0, 0, 0, 0, 0});
  EXPECT_EQ(UHF_RFID_GB_GetTagUii(h, &rec, 0), UHF_RFID_ERR_PARAM);
  EXPECT_EQ(UHF_RFID_GB_GetTagResp(h, 0x40, buf, 0), UHF_RFID_ERR_PARAM);
  EXPECT_EQ(UHF_RFID_GB_GetReadTagResp(h, buf, &count, buf, 0), UHF_RFID_ERR_PARAM);
  EXPECT_EQ(dev.reads, 0);
  EXPECT_TRUE(dev.writes.empty());
  // The stop command is written first, then the receive refuses.
  EXPECT_EQ(UHF_RFID_GB_InventoryStop(h, 0), UHF_RFID_ERR_PARAM);
  EXPECT_EQ(LastCode(), 0x3D);
  EXPECT_TRUE(LastRequest().empty());
}

TEST_F(ExportTest, GbFetchesSkipOtherFamiliesAndDecode) {
  // An ISO inventory report, then the GB one.
  dev.Feed(Response(0x01, {0x00, 0x30, 0x00, 0x11, 0x01, 2, 0xAA, 0xBB}));
  // Queued behind the ISO report with different values throughout, so the fields checked below
  // show which of the two was decoded.
  ReplyWith(0x3C, {0x00, 0x10, 0x00, 0x22, 0x02, 2, 0xCC, 0xDD});
  UHF_RFID_TagUii rec;
  ASSERT_EQ(UHF_RFID_GB_GetTagUii(h, &rec, 500), 0);
  EXPECT_EQ(rec.reportWord, 0x1000);
  EXPECT_EQ(rec.reportByte1, 0x22);
  EXPECT_EQ(Bytes(rec.uii, rec.uii + 2), (Bytes{0xCC, 0xDD}));

  // An ISO read report is passed over while the GB one is awaited.
  const Bytes read{0x00, 1, 2, 3, 4, 5, 6, 2, 0xE2, 0x01, 2, 0x11, 0x22, 0x33, 0x44};
  dev.Feed(Response(0x03, read));
  ReplyWith(0x3E, read);
  uint8_t info[254], data[254], count = 0;
  ASSERT_EQ(UHF_RFID_GB_GetReadTagResp(h, info, &count, data, 500), 0);
  // Six report bytes, length 2 and the two UII bytes go to info as they came. The next byte, 2,
  // counts words, so four data bytes follow it.
  EXPECT_EQ(Bytes(info, info + 9), (Bytes{1, 2, 3, 4, 5, 6, 2, 0xE2, 0x01}));
  EXPECT_EQ(count, 2);
  EXPECT_EQ(Bytes(data, data + 4), (Bytes{0x11, 0x22, 0x33, 0x44}));

  // Access reports come under the code the caller names.
  uint8_t buf[254];
  // The lock report is placed first on purpose: the fetch for 0x40 has to read past it. Skipped
  // reports are dropped, not kept for a later call.
  ReplyWith(0x41, {0x00, 9, 8, 7, 6, 5, 4, 1, 0x77});
  ReplyWith(0x40, {0x00, 1, 1, 1, 1, 1, 1, 0});
  ASSERT_EQ(UHF_RFID_GB_GetTagResp(h, 0x40, buf, 500), 0);
  EXPECT_EQ(Bytes(buf, buf + 7), (Bytes{1, 1, 1, 1, 1, 1, 0}));
  EXPECT_EQ(dev.Pending(), 0u);  // the lock report was skipped on the way
  // Nothing is left to read, so the short timeout of 30 ms runs out and the call reports that
  // instead of old data.
  EXPECT_EQ(UHF_RFID_GB_GetTagResp(h, 0x40, buf, 30), UHF_RFID_ERR_TIMEOUT);
}

TEST_F(ExportTest, GbMalformedReports) {
  // The purges flag marks replies that are broken rather than merely negative: those also discard
  // whatever is queued behind them, while a lone nonzero status leaves the input alone.
  struct Case { const char* name; Bytes report; int32_t result; bool purges; };
  // A nonzero first byte counts as a status only when it is the whole reply; in a six-byte report
  // it is malformed. In the last row the length byte says 3 but two UII bytes follow.
  const Case cases[] = {
      {"one-byte status", {0x12}, -249, false},
      {"one-byte zero", {0x00}, -241, true},
      {"status in a report", {0x05, 0, 0, 0, 0, 0}, -241, true},
      {"L disagrees with N", {0x00, 0, 0, 0, 0, 3, 0xAA, 0xBB}, -241, true},
  };
  const Bytes next{0x00, 0, 0, 0, 0, 0};  // a well-formed report
  for (const Case& c : cases) {
    UHF_RFID_TagUii rec;
    std::memset(&rec, 0xEE, sizeof rec);
    ReplyWith(0x3C, c.report);
    ReplyWith(0x3C, next);  // already queued behind it
    EXPECT_EQ(UHF_RFID_GB_GetTagUii(h, &rec, 100), c.result) << c.name;
    EXPECT_EQ(rec.uiiLen, 0xEE) << c.name;
    // Without a purge exactly the second frame must remain, so the expected count is the full
    // frame length for its six-byte payload.
    EXPECT_EQ(dev.Pending(), c.purges ? 0u : uhf::FrameLength(next.size())) << c.name;
    // Removes the frame that the first case leaves behind, which the next case would otherwise
    // fetch in place of its own report.
    dev.PurgeInput();
  }
}

TEST_F(ExportTest, GbStopSkipsReportsAndIgnoresLength) {
  ReplyWith(0x3C, {0x00, 0, 0, 0, 0, 0});
  // The inventory report ahead of this reply must be passed over. The two bytes after the status
  // do not make the reply fail, as the stop looks at the status only.
  ReplyWith(0x3D, {0x00, 0x01, 0x02});
  EXPECT_EQ(UHF_RFID_GB_InventoryStop(h, 500), 0);
  ReplyWith(0x3D, {0x17});
  EXPECT_EQ(UHF_RFID_GB_InventoryStop(h, 500), UHF_RFID_ERR_STATUS_17);
}

TEST_F(ExportTest, GbQueryAndTransferTest) {
  UHF_RFID_QueryPrm q{2, 1, 1};
  ReplyWith(0x35, {0x00});
  ASSERT_EQ(UHF_RFID_GB_SetQueryPRM(h, &q), 0);
  // One byte holds all three fields: sel 2 * 8, session 1 * 2 and target 1 add up to 19 = 0x13.
  // Reading back 0xFF gives 3, 3 and 1, so the top three bits are ignored.
  EXPECT_EQ(LastRequest(), Bytes{0x13});
  ReplyWith(0x36, {0x00, 0xFF});
  ASSERT_EQ(UHF_RFID_GB_GetQueryPRM(h, &q), 0);
  EXPECT_EQ(LastCode(), 0x36);
  EXPECT_EQ((Bytes{q.sel, q.session, q.target}), (Bytes{3, 3, 1}));

  uint8_t data[249];
  for (size_t i = 0; i < sizeof data; ++i) data[i] = static_cast<uint8_t>(i);
  uint8_t reply[252];
  std::memset(reply, 0xEE, sizeof reply);
  // Passed by pointer and used both ways: 0x1234 goes out in the request, and the call replaces it
  // with 0xABCD from the reply.
  uint16_t word = 0x1234;
  ReplyWith(0x4A, {0x00, 0xAB, 0xCD, 0x00, 0x55});
  ASSERT_EQ(UHF_RFID_GB_TestTrans(h, 0x01, 0x02, 3, data, &word, reply), 0);
  EXPECT_EQ(LastCode(), 0x4A);
  EXPECT_EQ(LastRequest(), (Bytes{0x01, 0x02, 0x12, 0x34, 0x00, 0x03, 0x00, 0x01, 0x02}));
  EXPECT_EQ(word, 0xABCD);
  // Of the five reply bytes, one is the status and two are the word, which leaves two for the
  // buffer; the 0xEE after them shows that nothing more was written.
  EXPECT_EQ(Bytes(reply, reply + 3), (Bytes{0x00, 0x55, 0xEE}));
  // 6 + 249 = 255: the longest transfer that one frame carries.
  ReplyWith(0x4A, {0x00, 0x00, 0x01});
  ASSERT_EQ(UHF_RFID_GB_TestTrans(h, 0, 0, 249, data, &word, reply), 0);
  EXPECT_EQ(LastRequest().size(), 255u);
  ReplyWith(0x4A, {0x00, 0x00});
  // A length of 0 passes the argument checks. The call fails on the reply, which at two bytes is
  // too short for a status and a word; the three-byte reply above was enough.
  EXPECT_EQ(UHF_RFID_GB_TestTrans(h, 0, 0, 0, data, &word, reply), UHF_RFID_ERR_RESPONSE);
}

}  // namespace
