// ISO inventory start/stop and the three report fetchers against the
// scripted device: decoding, the one-byte-status, purge and length rules.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>

#include "export_fixture.h"
#include "uhf_rfid.h"

namespace {

using uhftest::Bytes;
using uhftest::ExportTest;
using uhftest::Response;

// Reports carry the code of the command that started them: the inventory start and its reports
// both use 0x0001. The fetchers pick their frames by this code.
constexpr uint16_t kInventory = 0x0001;
constexpr uint16_t kRead = 0x0003;
constexpr uint16_t kWrite = 0x0004;

// An inventory report payload: status 0, word, two bytes, L, UII.
Bytes UiiReport(const Bytes& uii, uint16_t word = 0x3000, uint8_t b1 = 0x51, uint8_t b2 = 0x02) {
  // The word is stored high byte first. L is a single byte, and with six bytes ahead of the UII no
  // more than 249 UII bytes fit in a 255-byte payload.
  Bytes p{0x00, static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word), b1, b2,
          static_cast<uint8_t>(uii.size())};
  p.insert(p.end(), uii.begin(), uii.end());
  return p;
}

// Consecutive values make a shifted or shortened copy visible. They wrap after 255, so long
// sequences repeat.
Bytes Seq(size_t n, uint8_t first = 1) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
  return b;
}

// A record filled with 0xAA tells fields that were set to zero from fields that were never
// written.
UHF_RFID_TagUii Prefilled() {
  UHF_RFID_TagUii r;
  std::memset(&r, 0xAA, sizeof r);
  return r;
}

TEST_F(ExportTest, InventoryStartIsWrittenWithoutWaiting) {
  EXPECT_EQ(UHF_RFID_ISO_InventoryContinue(h, 0x07, 0x01020304u), 0);
  EXPECT_EQ(LastCode(), kInventory);
  EXPECT_EQ(LastRequest(), (Bytes{0x07, 0x01, 0x02, 0x03, 0x04}));
  // The start has no reply of its own to wait for. What arrives next under this code is left for
  // GetTagUii.
  EXPECT_EQ(dev.reads, 0);

  dev.FailWrites(3, UHF_RFID_ERR_SEND);
  EXPECT_EQ(UHF_RFID_ISO_InventoryContinue(h, 0, 0), UHF_RFID_ERR_SEND);
}

TEST_F(ExportTest, InventoryStopSkipsReportsAndAcceptsAnyLength) {
  // Reports still arriving are passed over; the 0x0002 reply decides.
  ReplyWith(kInventory, UiiReport(Seq(12)));
  ReplyWith(kInventory, UiiReport(Seq(4)));
  // Two bytes after the zero status do not matter, since the stop goes by the status alone.
  ReplyWith(0x0002, {0x00, 0x12, 0x34});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(UHF_RFID_ISO_InventoryStop(h, 500), 0);
  // All replies were queued beforehand, so the time is spent in the stop itself and not in waiting
  // for the device.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(195));
  EXPECT_EQ(LastCode(), 0x0002);
  EXPECT_TRUE(LastRequest().empty());
  // The skipped reports were consumed too, so a later fetch cannot return one from the stopped
  // inventory.
  EXPECT_EQ(dev.Pending(), 0u);

  ReplyWith(0x0002, {0x12});
  EXPECT_EQ(UHF_RFID_ISO_InventoryStop(h, 500), UHF_RFID_ERR_STATUS_12);
}

TEST_F(ExportTest, InventoryStopWithTimeoutZeroStillWrites) {
  // The stop is written before the zero timeout is refused. A caller who gets this error has still
  // told the reader to stop.
  EXPECT_EQ(UHF_RFID_ISO_InventoryStop(h, 0), UHF_RFID_ERR_PARAM);
  ASSERT_EQ(dev.writes.size(), 1u);
  EXPECT_EQ(LastCode(), 0x0002);
}

TEST_F(ExportTest, GetTagUiiDecodesEveryField) {
  const Bytes uii = Seq(12, 0xE0);
  ReplyWith(kInventory, UiiReport(uii, 0x3000, 0x9C, 0x01));
  // The prefill matters for rfu and the ext bytes: they are expected to be zero, so the fetch must
  // write them itself.
  UHF_RFID_TagUii r = Prefilled();
  ASSERT_EQ(UHF_RFID_ISO_GetTagUii(h, &r, 100), 0);
  EXPECT_EQ(r.rfu, 0);
  EXPECT_EQ(r.reportWord, 0x3000);  // big-endian
  EXPECT_EQ(r.reportByte1, 0x9C);
  EXPECT_EQ(r.reportByte2, 0x01);
  // The OR is zero only if all four bytes are.
  EXPECT_EQ(r.ext1[0] | r.ext1[1] | r.ext2[0] | r.ext2[1], 0);
  EXPECT_EQ(r.uiiLen, 12);
  EXPECT_EQ(Bytes(r.uii, r.uii + 12), uii);
  EXPECT_EQ(r.uii[12], 0xAA);  // past L: the caller's bytes
  // Fetching only listens. It sends no request, so reports must come from an inventory that was
  // started earlier.
  EXPECT_TRUE(dev.writes.empty());
}

TEST_F(ExportTest, GetTagUiiLengthExtremes) {
  // 249 is the longest UII: 255 payload bytes less the six of status, word, two bytes and L. 0 is
  // a valid report of a tag without a UII.
  for (size_t len : {size_t{0}, size_t{2}, size_t{249}}) {
    const Bytes uii = Seq(len, 0x10);
    ReplyWith(kInventory, UiiReport(uii));
    UHF_RFID_TagUii r = Prefilled();
    ASSERT_EQ(UHF_RFID_ISO_GetTagUii(h, &r, 100), 0) << len;
    EXPECT_EQ(r.uiiLen, len);
    EXPECT_EQ(Bytes(r.uii, r.uii + len), uii);
    // When the UII fills the array there is no byte behind it to check.
    if (len < sizeof r.uii) {
      EXPECT_EQ(r.uii[len], 0xAA) << len;
    }
  }
}

// Every way a frame of the inventory code can fail to be a report.  Each
// case is followed by a good report queued right behind it: it survives
// only when the fetch did not purge.
TEST_F(ExportTest, GetTagUiiRejectsWhatIsNotAReport) {
  // result is what the first fetch returns. purges says whether the input was discarded, which
  // decides what the second fetch finds.
  struct Case {
    const char* name;
    Bytes payload;
    int32_t result;
    bool purges;
  };
  Bytes disagreeing = UiiReport(Seq(8));
  // Index 5 is L. It now says 7 while 8 UII bytes follow.
  disagreeing[5] = 7;
  // A single nonzero byte is a valid status message: listed values map to an error code, while
  // 0x05 is returned as it is. Neither purges, because the stream is still in step. The other rows
  // are malformed and do purge. The six-byte row has a fitting length with L = 0, so only its
  // nonzero status gets it refused.
  const Case cases[] = {
      {"status only, unlisted", {0x05}, 5, false},
      {"status only, listed", {0x12}, UHF_RFID_ERR_STATUS_12, false},
      {"status only, 0x01", {0x01}, UHF_RFID_ERR_PARAM, false},
      {"status 0 alone", {0x00}, UHF_RFID_ERR_RESPONSE, true},
      {"status in a longer frame", {0x12, 0x30, 0x00, 0, 0, 0}, UHF_RFID_ERR_RESPONSE, true},
      {"L disagrees with N", disagreeing, UHF_RFID_ERR_RESPONSE, true},
      {"shorter than the header", {0x00, 0x30, 0x00, 0x01, 0x02}, UHF_RFID_ERR_RESPONSE, true},
      {"no payload", {}, UHF_RFID_ERR_RESPONSE, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting over clears the purge count and any input that the previous row left behind.
    dev = uhftest::FakeDevice();
    Bytes stream = Response(kInventory, c.payload);
    const Bytes next = Response(kInventory, UiiReport(Seq(4)));
    stream.insert(stream.end(), next.begin(), next.end());
    // Both frames are fed in one piece, so the second is already waiting when the first is judged
    // and a purge takes it too.
    dev.Feed(stream);
    UHF_RFID_TagUii r = Prefilled();
    const UHF_RFID_TagUii before = r;
    EXPECT_EQ(UHF_RFID_ISO_GetTagUii(h, &r, 50), c.result);
    // The whole record is compared, so a refused frame must not leave even a partly decoded field.
    EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);
    EXPECT_EQ(dev.purges, c.purges ? 1 : 0);
    // After a purge the good report is gone and the fetch times out; otherwise it is decoded
    // normally.
    EXPECT_EQ(UHF_RFID_ISO_GetTagUii(h, &r, 20), c.purges ? UHF_RFID_ERR_TIMEOUT : 0);
  }
}

TEST_F(ExportTest, GetTagUiiSkipsOtherCodesAndChecksItsArguments) {
  // This is a well-formed read report, so it is passed over for its code and not for its shape.
  ReplyWith(kRead, {0x00, 1, 2, 3, 4, 5, 6, 0, 0});
  ReplyWith(0x003C, UiiReport(Seq(4)));  // a GB report is not an ISO one
  ReplyWith(kInventory, UiiReport(Seq(2, 0x77)));
  UHF_RFID_TagUii r = Prefilled();
  ASSERT_EQ(UHF_RFID_ISO_GetTagUii(h, &r, 100), 0);
  EXPECT_EQ(r.uiiLen, 2);
  EXPECT_EQ(r.uii[0], 0x77);

  const int reads = dev.reads;
  EXPECT_EQ(UHF_RFID_ISO_GetTagUii(h, &r, 0), UHF_RFID_ERR_PARAM);
  // A zero timeout is refused before the device is read, so no queued report is lost to the bad
  // call.
  EXPECT_EQ(dev.reads, reads);
  EXPECT_EQ(UHF_RFID_ISO_GetTagUii(h, nullptr, 100), UHF_RFID_ERR_PARAM);
  // The record is tested only after the connection checks.
  uhf::Proto().AttachDevice(nullptr);
  EXPECT_EQ(UHF_RFID_ISO_GetTagUii(h, nullptr, 100), UHF_RFID_ERR_HANDLE);
}

TEST_F(ExportTest, GetTagUiiPassesReceiveErrorsThrough) {
  // This would be a complete report with an empty UII, N = 6 and L = 0, but its last two bytes are
  // not the right CRC.
  dev.Feed({0xCF, 0x00, 0x00, 0x01, 0x06, 0x00, 0x30, 0x00, 0x00, 0x00, 0x00, 0x12, 0x34});
  UHF_RFID_TagUii r = Prefilled();
  EXPECT_EQ(UHF_RFID_ISO_GetTagUii(h, &r, 100), UHF_RFID_ERR_CRC);
  dev.Fail(UHF_RFID_ERR_CONN_RESET);
  EXPECT_EQ(UHF_RFID_ISO_GetTagUii(h, &r, 100), UHF_RFID_ERR_CONN_RESET);
  // The reset was reported once and does not stick: the next fetch reads again and simply finds
  // nothing.
  EXPECT_EQ(UHF_RFID_ISO_GetTagUii(h, &r, 20), UHF_RFID_ERR_TIMEOUT);
}

// [status, six bytes, L, UII]; the buffer gets the six bytes, L and the UII.
TEST_F(ExportTest, GetTagRespCopiesSevenPlusL) {
  const Bytes six{0xFF, 0x01, 0x02, 0x03, 0x04, 0x05};
  // 247 is the limit here, since status, six bytes and L take 8 of the 255 payload bytes.
  for (size_t len : {size_t{0}, size_t{12}, size_t{247}}) {
    SCOPED_TRACE(len);
    Bytes payload{0x00};
    payload.insert(payload.end(), six.begin(), six.end());
    payload.push_back(static_cast<uint8_t>(len));
    const Bytes uii = Seq(len, 0x40);
    payload.insert(payload.end(), uii.begin(), uii.end());
    ReplyWith(kWrite, payload);
    uint8_t buffer[256];
    std::memset(buffer, 0xAA, sizeof buffer);
    ASSERT_EQ(UHF_RFID_ISO_GetTagResp(h, kWrite, buffer, 100), 0);
    // Only the status is dropped, so L ends up at buffer[6] and the UII at buffer[7]. The caller
    // learns the copied length from buffer[6], as no count is returned.
    EXPECT_EQ(Bytes(buffer, buffer + 7 + len), Bytes(payload.begin() + 1, payload.end()));
    EXPECT_EQ(buffer[7 + len], 0xAA);
  }
}

TEST_F(ExportTest, GetTagRespRules) {
  struct Case {
    const char* name;
    Bytes payload;
    int32_t result;
  };
  // A status counts as the closing one only when it stands alone; in a longer frame a nonzero
  // status makes the report invalid and its value is not passed on. "L too large" claims 3 UII
  // bytes where 2 follow, and "seven bytes" ends before L.
  const Case cases[] = {
      {"closing status", {0x12}, UHF_RFID_ERR_STATUS_12},
      {"status 0 alone", {0x00}, UHF_RFID_ERR_RESPONSE},
      {"L too large", {0x00, 1, 2, 3, 4, 5, 6, 3, 0xE2, 0x00}, UHF_RFID_ERR_RESPONSE},
      {"seven bytes", {0x00, 1, 2, 3, 4, 5, 6}, UHF_RFID_ERR_RESPONSE},
      {"failure in a report", {0x04, 1, 2, 3, 4, 5, 6, 0}, UHF_RFID_ERR_RESPONSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReplyWith(kWrite, c.payload);
    uint8_t buffer[16] = {};
    EXPECT_EQ(UHF_RFID_ISO_GetTagResp(h, kWrite, buffer, 50), c.result);
    // The longer payloads have a nonzero byte after the status, so a zero here shows that nothing
    // was copied before the checks were done.
    EXPECT_EQ(buffer[0], 0);
  }
  // The code is the caller's: frames of another code do not answer it.
  ReplyWith(kWrite, {0x00, 1, 2, 3, 4, 5, 6, 0});
  uint8_t buffer[16];
  // A good write report is queued, but the fetch waits for 0x0006 and passes it over until the
  // time is up.
  EXPECT_EQ(UHF_RFID_ISO_GetTagResp(h, 0x0006, buffer, 30), UHF_RFID_ERR_TIMEOUT);
}

TEST_F(ExportTest, GetReadTagRespSplitsTheReport) {
  // L = 4, W = 2.
  const Bytes payload{0x00, 0xFF, 1, 0x55, 0, 0, 0, 4, 0xE2, 0x00, 0x11, 0x22,
                      2, 0xAB, 0xCD, 0x00, 0x01};
  // W has no fixed place: it follows the UII at index 8 + L, here 12. N must be 9 + L + 2 * W, so
  // 9 + 4 + 4 = 17 bytes.
  ReplyWith(kRead, payload);
  uint8_t info[32], data[32];
  std::memset(info, 0xAA, sizeof info);
  std::memset(data, 0xAA, sizeof data);
  uint8_t words = 0;
  ASSERT_EQ(UHF_RFID_ISO_GetReadTagResp(h, info, &words, data, 100), 0);
  // info gets the six bytes, L and the UII, 7 + L = 11 bytes; W goes to words and is not part of
  // info.
  EXPECT_EQ(Bytes(info, info + 11), Bytes(payload.begin() + 1, payload.begin() + 12));
  EXPECT_EQ(info[11], 0xAA);
  EXPECT_EQ(words, 2);
  EXPECT_EQ(Bytes(data, data + 4), (Bytes{0xAB, 0xCD, 0x00, 0x01}));
  EXPECT_EQ(data[4], 0xAA);

  // No UII and no words: the smallest report.
  ReplyWith(kRead, {0x00, 0x04, 0, 0, 0, 0, 0, 0, 0});
  // With L and W both 0 the length rule leaves 9 bytes. info[6] is then 0, which tells the caller
  // that no UII follows.
  ASSERT_EQ(UHF_RFID_ISO_GetReadTagResp(h, info, &words, data, 100), 0);
  EXPECT_EQ(words, 0);
  EXPECT_EQ(info[0], 0x04);
  EXPECT_EQ(info[6], 0);
}

TEST_F(ExportTest, GetReadTagRespRules) {
  struct Case {
    const char* name;
    Bytes payload;
    int32_t result;
  };
  // "W disagrees" announces 2 words but carries one, so N is 11 where 13 is needed. "eight bytes"
  // ends just before W. With L = 200, W would be at index 208 of a 9-byte payload, so L must be
  // checked before W is read.
  const Case cases[] = {
      {"closing status", {0x15}, UHF_RFID_ERR_STATUS_15},
      {"W disagrees", {0x00, 1, 2, 3, 4, 5, 6, 0, 2, 0xAB, 0xCD}, UHF_RFID_ERR_RESPONSE},
      {"eight bytes", {0x00, 1, 2, 3, 4, 5, 6, 0}, UHF_RFID_ERR_RESPONSE},
      // L points W past the end of the payload.
      {"L beyond the payload", {0x00, 1, 2, 3, 4, 5, 6, 200, 0}, UHF_RFID_ERR_RESPONSE},
      {"failure in a report", {0x03, 1, 2, 3, 4, 5, 6, 0, 0}, UHF_RFID_ERR_RESPONSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReplyWith(kRead, c.payload);
    uint8_t info[8] = {}, data[8] = {}, words = 0x77;
    EXPECT_EQ(UHF_RFID_ISO_GetReadTagResp(h, info, &words, data, 50), c.result);
    // words is an output only on success. The fill 0x77 shows that not even the W of a refused
    // report is stored.
    EXPECT_EQ(words, 0x77);
    EXPECT_EQ(info[0], 0);
  }
}

// Argument checks that come before the connection checks: with no device
// open a null pointer or an out-of-range count gives -252, the all-ones
// handle -255 before anything else.
TEST(IsoEntryChecks, ArgumentsBeforeConnection) {
  uhf::Proto().AttachDevice(nullptr);
  uint8_t b[256] = {};
  // The block calls take their count by pointer, so the bad counts need variables. tooMany is 123,
  // one above the limit.
  uint16_t one = 1, zero = 0, tooMany = UHF_RFID_MAX_BLOCK_WRITE_WORDS + 1;
  UHF_RFID_PermalockPrm wideRange{};
  wideRange.readLock = 1;
  wideRange.blockRange = UHF_RFID_MAX_PERMALOCK_RANGE + 1;
  UHF_RFID_QueryPrm badSel{4, 0, 0}, badSession{0, 4, 0}, badTarget{0, 0, 2};
  // Each row has one bad argument and otherwise usable ones, so the error can only come from that
  // argument. The handle is left as a parameter so that the same call can be tried with different
  // handles. GetTagUii is not listed because it tests its record after the connection.
  const std::vector<uhftest::ArgumentCase> cases = {
      {"GetTagResp", [&](DeviceHandle d) { return UHF_RFID_ISO_GetTagResp(d, 4, nullptr, 10); }},
      {"GetReadTagResp",
       [&](DeviceHandle d) { return UHF_RFID_ISO_GetReadTagResp(d, b, b, nullptr, 10); }},
      {"ReadTag", [&](DeviceHandle d) { return UHF_RFID_ISO_ReadTag(d, 0, nullptr, 1, 0, 1); }},
      {"WriteTag count 0", [&](DeviceHandle d) { return UHF_RFID_ISO_WriteTag(d, 0, b, 1, 0, 0, b); }},
      {"WriteTag count 124",
       [&](DeviceHandle d) { return UHF_RFID_ISO_WriteTag(d, 0, b, 1, 0, 124, b); }},
      {"WriteTag null data",
       [&](DeviceHandle d) { return UHF_RFID_ISO_WriteTag(d, 0, b, 1, 0, 1, nullptr); }},
      {"LockTag", [&](DeviceHandle d) { return UHF_RFID_ISO_LockTag(d, nullptr, 1, 2); }},
      {"KillTag", [&](DeviceHandle d) { return UHF_RFID_ISO_KillTag(d, nullptr); }},
      {"BlockWrite count 0",
       [&](DeviceHandle d) { return UHF_RFID_ISO_BlockWriteTag(d, 0, b, 3, 0, &zero, b); }},
      {"BlockWrite count 123",
       [&](DeviceHandle d) { return UHF_RFID_ISO_BlockWriteTag(d, 0, b, 3, 0, &tooMany, b); }},
      {"BlockWrite null data",
       [&](DeviceHandle d) { return UHF_RFID_ISO_BlockWriteTag(d, 0, b, 3, 0, &one, nullptr); }},
      {"BlockErase count 0",
       [&](DeviceHandle d) { return UHF_RFID_ISO_BlockEraseTag(d, 0, b, 3, 0, &zero); }},
      {"BlockErase null count",
       [&](DeviceHandle d) { return UHF_RFID_ISO_BlockEraseTag(d, 0, b, 3, 0, nullptr); }},
      {"Permalock range 124",
       [&](DeviceHandle d) { return UHF_RFID_ISO_BlockPermalock(d, b, &wideRange, b, b); }},
      {"Permalock null prm",
       [&](DeviceHandle d) { return UHF_RFID_ISO_BlockPermalock(d, b, nullptr, b, b); }},
      {"SetSelectPRM", [&](DeviceHandle d) { return UHF_RFID_ISO_SetSelectPRM(d, nullptr); }},
      {"GetSelectPRM", [&](DeviceHandle d) { return UHF_RFID_ISO_GetSelectPRM(d, nullptr); }},
      {"SetSelectMask", [&](DeviceHandle d) { return UHF_RFID_ISO_SetSelectMask(d, 0, 8, nullptr); }},
      {"SetQueryPRM sel 4", [&](DeviceHandle d) { return UHF_RFID_ISO_SetQueryPRM(d, &badSel); }},
      {"SetQueryPRM session 4",
       [&](DeviceHandle d) { return UHF_RFID_ISO_SetQueryPRM(d, &badSession); }},
      {"SetQueryPRM target 2", [&](DeviceHandle d) { return UHF_RFID_ISO_SetQueryPRM(d, &badTarget); }},
      {"GetQueryPRM", [&](DeviceHandle d) { return UHF_RFID_ISO_GetQueryPRM(d, nullptr); }},
      {"GetRFParam", [&](DeviceHandle d) { return UHF_RFID_ISO_GetRFParam(d, 1, nullptr); }},
      {"GetCoilPRM", [&](DeviceHandle d) { return UHF_RFID_ISO_GetCoilPRM(d, b, nullptr); }},
      {"Sparm", [&](DeviceHandle d) { return UHF_RFID_ISO_Sparm(d, nullptr, b); }},
      {"TestTrans data 250",
       [&](DeviceHandle d) { return UHF_RFID_ISO_TestTrans(d, 1, 2, 250, b, &one, b); }},
      {"TestTrans null word",
       [&](DeviceHandle d) { return UHF_RFID_ISO_TestTrans(d, 1, 2, 1, b, nullptr, b); }},
  };
  uhftest::FakeDevice dev;
  uhftest::ExpectEntryCheckOrder(cases, dev);
  // Valid arguments without a connection reach the connection checks.
  EXPECT_EQ(UHF_RFID_ISO_WriteTag(7, 0, b, 1, 0, UHF_RFID_MAX_WRITE_WORDS, b), UHF_RFID_ERR_HANDLE);
  // Handle 7 is not the all-ones value and these calls have no bad argument, so the missing
  // connection is the first thing to fail. The write above uses the largest allowed count to show
  // that the limit itself is accepted.
  EXPECT_EQ(UHF_RFID_ISO_InventoryContinue(7, 0, 0), UHF_RFID_ERR_HANDLE);
  EXPECT_EQ(UHF_RFID_ISO_MSAuth(7), UHF_RFID_ERR_HANDLE);
}

}  // namespace
