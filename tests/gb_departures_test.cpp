// Where the GB family departs from its ISO twins: each case drives both
// exports against the scripted device and shows the difference.
#include <gtest/gtest.h>

#include <chrono>

#include <cstring>
#include <functional>

#include "export_fixture.h"
#include "base/clock.h"
#include "uhf_rfid.h"

namespace {

using uhftest::Bytes;
using uhftest::ExportTest;

// One family's half of a case: the reply queued (none for a streamed
// command), the call, and what it must give and send.
struct Side {
  // The command code serves twice: it labels the reply queued before the call and is compared with
  // the code that went out. A refused side with an empty reply leaves it unused, because Run
  // returns before the comparison.
  uint16_t code;
  std::function<int32_t()> call;
  Bytes reply;       // empty: nothing is queued and nothing may be read
  int32_t result;
  Bytes request;
  int32_t timeoutMs;  // the wait the reply was given; 0 for a streamed command
  bool sent = true;   // false: refused before anything was written
};

// Both halves go through the same Run, so a departure shows as a difference between the two Sides:
// in result, request bytes, wait, or whether anything was sent.
struct Departure {
  const char* name;
  Side iso;
  Side gb;
};

// Holds the check shared by the rows of the departure table; the scripted device, the handle and
// the reply helpers come from ExportTest.
class GbDepartures : public ExportTest {
 protected:
  // Compares the device counters with their values on entry rather than with zero, since one
  // device serves the whole table and earlier sides have already written and read.
  void Run(const char* name, const char* family, const Side& s) {
    SCOPED_TRACE(std::string(name) + " / " + family);
    const int readsBefore = dev.reads;
    const size_t writesBefore = dev.writes.size();
    // The reply has to be waiting before the call, because a synchronous export reads it before
    // returning.
    if (!s.reply.empty()) ReplyWith(s.code, s.reply);
    EXPECT_EQ(s.call(), s.result);
    // Leaves early for a refused call: with nothing written, LastCode and LastRequest would have
    // no new command to describe.
    if (!s.sent) {
      EXPECT_EQ(dev.writes.size(), writesBefore);
      EXPECT_EQ(dev.reads, readsBefore);
      return;
    }
    // Fatal, because the checks below look at the last write and would otherwise judge an earlier
    // command. It ends only this Run; the caller's loop goes on to the next side.
    ASSERT_EQ(dev.writes.size(), writesBefore + 1);
    EXPECT_EQ(LastCode(), s.code);
    EXPECT_EQ(LastRequest(), s.request);
    if (s.timeoutMs == 0) {
      EXPECT_EQ(dev.reads, readsBefore);  // returned without listening
    } else {
      // The wait may fall short of the timeout by up to 100 ms, so 800 accepts 700 to 800.
      // Timeouts in the table are 0 or at least 800, which keeps the subtraction below from going
      // negative before the unsigned cast.
      EXPECT_LE(dev.lastMaxWait, static_cast<uint32_t>(s.timeoutMs));
      EXPECT_GE(dev.lastMaxWait, static_cast<uint32_t>(s.timeoutMs - 100));
    }
    // An unread byte would be taken for the start of the next side's reply, so each side must
    // leave the input empty.
    EXPECT_EQ(dev.Pending(), 0u);
  }
};

// Each row calls an ISO export and its GB counterpart with matching arguments where the two
// signatures allow it.
TEST_F(GbDepartures, RequestsRepliesAndWaits) {
  // Static storage lets the captureless lambdas in the table name these objects.
  static const uint8_t pwd[4] = {0x01, 0x02, 0x03, 0x04};
  static const uint8_t mask[2] = {0xAB, 0x00};
  static uint16_t isoCount;
  static uint8_t v1, v2, v3;
  static UHF_RFID_IsoSelectPrm select;
  static UHF_RFID_GbSortPrm sort;
  static UHF_RFID_GbRfParam rf;

  const Departure cases[] = {
      {"erase: synchronous block erase against a streamed erase",
       {0x63,
        [] {
          // Set inside the lambda because ISO takes the count by pointer and the next row uses the
          // same variable. The count goes out as two bytes, 0x00 0x02, where GB sends the single
          // byte 0x02.
          isoCount = 2;
          return UHF_RFID_ISO_BlockEraseTag(h, 0x00, pwd, 3, 0x0010, &isoCount);
        },
        {0x00, 0x00, 0x02, 0xFF}, 0, {0x00, 1, 2, 3, 4, 3, 0x00, 0x10, 0x00, 0x02}, 1500},
       {0x40, [] { return UHF_RFID_GB_EraseTag(h, 0x00, pwd, 3, 0x0010, 2); }, {}, 0,
        {0x00, 1, 2, 3, 4, 3, 0x00, 0x10, 0x02}, 0}},
      {"erase of zero words: refused by ISO, sent by GB",
       {0x63,
        [] {
          isoCount = 0;
          return UHF_RFID_ISO_BlockEraseTag(h, 0x00, pwd, 3, 0, &isoCount);
        },
        {}, -252, {}, 0, false},
       {0x40, [] { return UHF_RFID_GB_EraseTag(h, 0x00, pwd, 3, 0, 0); }, {}, 0,
        {0x00, 1, 2, 3, 4, 3, 0x00, 0x00, 0x00}, 0}},
      {"lock: two parameters against three",
       {0x05, [] { return UHF_RFID_ISO_LockTag(h, pwd, 0x01, 0x02); }, {}, 0,
        {1, 2, 3, 4, 0x01, 0x02}, 0},
       {0x41, [] { return UHF_RFID_GB_LockTag(h, pwd, 0x01, 0x02, 0x03); }, {}, 0,
        {1, 2, 3, 4, 0x01, 0x02, 0x03}, 0}},
      {"RF parameters: one by identifier with an echo, or the block of five",
       {0x83, [] { return UHF_RFID_ISO_SetRFParam(h, 0x07, 0x42); }, {0x00}, -241,
        {0x07, 0x42, 0, 0, 0, 0}, 10000},
       {0x31,
        [] {
          // The same two values as the ISO side: there they are followed by four zero bytes, here
          // by the other three fields of the block. A lone status byte satisfies GB, while ISO
          // answers -241 for want of the echo.
          rf = UHF_RFID_GbRfParam{0x07, 0x42, 0, 0, 0};
          return UHF_RFID_GB_SetRFParam(h, &rf);
        },
        {0x00}, 0, {0x07, 0x42, 0, 0, 0}, 10000}},
      {"RF read: seven-byte echoed reply against a six-byte block",
       {0x84, [] { return UHF_RFID_ISO_GetRFParam(h, 0x07, &v1); }, {0x00, 0x07, 1, 2, 3, 4, 5},
        0, {0x07}, 800},
       {0x32, [] { return UHF_RFID_GB_GetRFParam(h, &rf); }, {0x00, 0x07, 1, 2, 3, 4, 5}, -241,
        {}, 800}},
      {"coil: two parameters against three",
       {0x08, [] { return UHF_RFID_ISO_SetCoilPRM(h, 0x0A, 0x0B); }, {0x00}, 0, {0x0A, 0x0B},
        10000},
       {0x37, [] { return UHF_RFID_GB_SetCoilPRM(h, 0x0A, 0x0B, 0x0C); }, {0x00}, 0,
        {0x0A, 0x0B, 0x0C}, 10000}},
      {"coil read: a four-byte reply is GB's",
       {0x09, [] { return UHF_RFID_ISO_GetCoilPRM(h, &v1, &v2); }, {0x00, 1, 2, 3}, -241, {},
        800},
       {0x38, [] { return UHF_RFID_GB_GetCoilPRM(h, &v1, &v2, &v3); }, {0x00, 1, 2, 3}, 0, {},
        800}},
      {"target 5: spills in a Select, refused in a Sort",
       {0x53,
        [] {
          // With all other fields zero, the 0x28 in the request can come only from the target: 5 *
          // 8 = 40 = 0x28.
          std::memset(&select, 0, sizeof select);
          select.target = 5;
          return UHF_RFID_ISO_SetSelectPRM(h, &select);
        },
        {0x00}, 0, {0x00, 0x28, 0x00, 0x00, 0x00, 0x00}, 10000},
       {0x53, [] {
          std::memset(&sort, 0, sizeof sort);
          sort.target = 5;
          return UHF_RFID_GB_SetSortPRM(h, &sort);
        },
        {}, -252, {}, 0, false}},
      {"mask bytes: counted from maskLen by ISO, from the reply length by GB",
       {0x54, [] { return UHF_RFID_ISO_GetSelectPRM(h, &select); },
        {0x00, 0x00, 0x00, 0x01, 0x00, 0x20, 16}, -241, {}, 800},
       {0x34, [] { return UHF_RFID_GB_GetSortPRM(h, &sort); }, {0x00, 0x00, 0x01, 0x00, 0x20, 16},
        0, {}, 800}},
      {"mask command: 800 ms against 10 s",
       {0x07, [] { return UHF_RFID_ISO_SetSelectMask(h, 0x0020, 9, mask); }, {0x00}, 0,
        {0x00, 0x20, 9, 0xAB, 0x00}, 800},
       {0x4B, [] { return UHF_RFID_GB_SetSortMask(h, 0x0020, 9, mask); }, {0x00}, 0,
        {0x00, 0x20, 9, 0xAB, 0x00}, 10000}},
      {"MSAuth: the same exchange under another code",
       {0x68, [] { return UHF_RFID_ISO_MSAuth(h); }, {0x00, 0x00}, -241, {}, 1500},
       {0x47, [] { return UHF_RFID_GB_MSAuth(h); }, {0x00, 0x00}, -241, {}, 1500}},
  };
  for (const Departure& c : cases) {
    Run(c.name, "ISO", c.iso);
    Run(c.name, "GB", c.gb);
  }
}

TEST_F(GbDepartures, InventoryFetchKeepsTheUnreportedFields) {
  // Status 0x00, report word 0x3000 high byte first, the bytes 0x52 and 0x01, length 4, then four
  // UII bytes. None of them supplies rfu, ext1 or ext2.
  const Bytes report{0x00, 0x30, 0x00, 0x52, 0x01, 4, 0xE2, 0x00, 0x00, 0x01};
  struct Case { const char* family; uint16_t code; int32_t (*fetch)(DeviceHandle, UHF_RFID_TagUii*, uint16_t); bool clears; };
  const Case cases[] = {{"ISO", 0x01, UHF_RFID_ISO_GetTagUii, true},
                        {"GB", 0x3C, UHF_RFID_GB_GetTagUii, false}};
  for (const Case& c : cases) {
    UHF_RFID_TagUii rec;
    // The 0xEE fill makes any byte the fetch leaves alone recognisable; the nonzero values set
    // next do the same for the fields ISO clears.
    std::memset(&rec, 0xEE, sizeof rec);
    rec.rfu = 7;
    rec.ext1[0] = 1;
    rec.ext1[1] = 2;
    rec.ext2[0] = 3;
    rec.ext2[1] = 4;
    ReplyWith(c.code, report);
    ASSERT_EQ(c.fetch(h, &rec, 100), 0) << c.family;
    EXPECT_EQ(rec.reportWord, 0x3000) << c.family;
    EXPECT_EQ(rec.reportByte1, 0x52) << c.family;
    EXPECT_EQ(rec.reportByte2, 0x01) << c.family;
    EXPECT_EQ(rec.uiiLen, 4) << c.family;
    // The fifth byte is still 0xEE, so both families copy just the four reported bytes and leave
    // the rest of the buffer as it was.
    EXPECT_EQ(Bytes(rec.uii, rec.uii + 5), (Bytes{0xE2, 0x00, 0x00, 0x01, 0xEE})) << c.family;
    EXPECT_EQ(rec.rfu, c.clears ? 0 : 7) << c.family;
    EXPECT_EQ(Bytes(rec.ext1, rec.ext1 + 2), (c.clears ? Bytes{0, 0} : Bytes{1, 2})) << c.family;
    EXPECT_EQ(Bytes(rec.ext2, rec.ext2 + 2), (c.clears ? Bytes{0, 0} : Bytes{3, 4})) << c.family;
  }
}

TEST_F(GbDepartures, OnlyTheIsoStopPausesBeforeListening) {
  struct Case { const char* family; uint16_t code; int32_t (*stop)(DeviceHandle, uint16_t); bool pauses; };
  const Case cases[] = {{"ISO", 0x02, UHF_RFID_ISO_InventoryStop, true},
                        {"GB", 0x3D, UHF_RFID_GB_InventoryStop, false}};
  for (const Case& c : cases) {
    // Queued before the clock starts, so the measured time holds the export's own pause and not a
    // wait for the device.
    ReplyWith(c.code, {0x00});
    // A fine clock: the engine's tick counter moves in 10-16 ms steps on
    // Windows.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(c.stop(h, 1000), 0) << c.family;
    // The cast drops fractions of a millisecond: 195.9 ms counts as 195.
    const auto elapsed = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start).count());
    // The two limits leave a gap, so a time of 150 to 194 ms fails for either family and the pause
    // cannot shrink or appear unnoticed.
    if (c.pauses) {
      EXPECT_GE(elapsed, 195u) << c.family;
    } else {
      EXPECT_LT(elapsed, 150u) << c.family;
    }
  }
}

}  // namespace
