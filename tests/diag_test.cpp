// Diagnostics: argument checks of the test family and their places, the
// watch commands, the three record reads and their capacity rule, the log
// readout and the register batch, against the scripted device and the
// simulator over both links.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "diag_fixture.h"
#include "uhf_rfid.h"

namespace {

using uhftest::Bytes;
using uhftest::DiagExportTest;
using uhftest::DiagSimTest;

// ---- Argument checks: where each is made ----

// As for the CP family: with no connection a check made before the
// connection checks gives -252 and one made after them -255; with the
// device attached every check gives -252 and nothing is sent.
TEST_F(DiagExportTest, TestArgumentChecksAndTheirPlace) {
  // These are static because the lambdas below capture nothing, and such a lambda can name a local
  // object only when it has static storage.
  static uint16_t word;
  // 63 is one more than the 62 entries that the record arrays hold, so the "count 63" rows test
  // the first capacity that is refused.
  static uint8_t byte, big = 63, bytes[256];
  static UHF_RFID_CrLogEntry cr[62];
  static UHF_RFID_IntStatusEntry in[62];
  static UHF_RFID_RegAccessEntry regs[1];
  static UHF_RFID_RegAccessResult res;
  const std::vector<uhftest::ArgumentCase> cases = {
      {"switch CR on 2", [](DeviceHandle d) { return UHF_RFID_TEST_SwitchWatchCR(d, 1, 2); }, true},
      {"switch Int on 2", [](DeviceHandle d) { return UHF_RFID_TEST_SwitchWatchInt(d, 2); }, true},
      {"switch Fifo on 255", [](DeviceHandle d) { return UHF_RFID_TEST_SwitchWatchFifo(d, 255); }, true},
      {"CR log null head", [](DeviceHandle d) { return UHF_RFID_TEST_ReadCRLog(d, nullptr, &byte, cr); }, true},
      {"CR log null count", [](DeviceHandle d) { return UHF_RFID_TEST_ReadCRLog(d, &word, nullptr, cr); }, true},
      {"CR log null entries", [](DeviceHandle d) { return UHF_RFID_TEST_ReadCRLog(d, &word, &byte, nullptr); }, true},
      {"CR log count 63", [](DeviceHandle d) { return UHF_RFID_TEST_ReadCRLog(d, &word, &big, cr); }, true},
      {"Int count 63", [](DeviceHandle d) { return UHF_RFID_TEST_ReadIntStatus(d, &word, &big, in); }, true},
      {"Int null entries", [](DeviceHandle d) { return UHF_RFID_TEST_ReadIntStatus(d, &word, &byte, nullptr); }, true},
      {"FIFO null head", [](DeviceHandle d) { return UHF_RFID_TEST_ReadFifo(d, nullptr, &byte, bytes); }, true},
      {"FIFO null length", [](DeviceHandle d) { return UHF_RFID_TEST_ReadFifo(d, bytes, nullptr, bytes); }, true},
      {"FIFO null data", [](DeviceHandle d) { return UHF_RFID_TEST_ReadFifo(d, bytes, &byte, nullptr); }, true},
      {"log null length", [](DeviceHandle d) { return UHF_RFID_TEST_GetReadLogResp(d, nullptr, bytes, 10); }, true},
      {"log null data", [](DeviceHandle d) { return UHF_RFID_TEST_GetReadLogResp(d, &byte, nullptr, 10); }, true},
      {"log timeout 0", [](DeviceHandle d) { return UHF_RFID_TEST_GetReadLogResp(d, &byte, bytes, 0); }, false},
      {"batch null entries", [](DeviceHandle d) { return UHF_RFID_TEST_BatchReadWriteRegs(d, 1, nullptr, &res); }, true},
      {"batch null result", [](DeviceHandle d) { return UHF_RFID_TEST_BatchReadWriteRegs(d, 1, regs, nullptr); }, true},
      {"test1 null data", [](DeviceHandle d) { return UHF_RFID_TEST_Test1(d, 0, nullptr); }, true},
      {"test2 null data", [](DeviceHandle d) { return UHF_RFID_TEST_Test2(d, 1, nullptr, &byte, bytes); }, true},
      {"test2 null capacity", [](DeviceHandle d) { return UHF_RFID_TEST_Test2(d, 1, bytes, nullptr, bytes); }, true},
      {"test2 null reply", [](DeviceHandle d) { return UHF_RFID_TEST_Test2(d, 1, bytes, &byte, nullptr); }, true},
      {"tx power null", [](DeviceHandle d) { return UHF_RFID_TEST_TestTxPower(d, 1, 100, nullptr); }, false},
      {"bl power null", [](DeviceHandle d) { return UHF_RFID_TEST_TestBlPower(d, 1, 100, nullptr); }, false},
      {"sjc test null 3rd", [](DeviceHandle d) {
         // Only the third output is null here, so a check of the first pointer alone would not
         // pass this row.
         return UHF_RFID_TEST_TestSJC(d, 100, &byte, &byte, nullptr, &byte); }, false},
      {"sensitivity null path", [](DeviceHandle d) {
         return UHF_RFID_TEST_TestSensitivity(d, 0, 0, 100, nullptr); }, false},
  };
  uhftest::ExpectEntryCheckOrder(cases, dev);
}

// ---- Watches, log length and shell mode ----

TEST_F(DiagExportTest, PlainDiagnosticCommands) {
  // Each row runs through seven replies. 16-bit arguments go out high byte first, so 0x1234
  // becomes 0x12, 0x34, and the CR switch puts its on/off byte after the word. The shell row
  // differs from the rest: it is allowed 1500 ms instead of 800, and a reply longer than its
  // status byte gives -241.
  ExpectPlainCommands({
      {"set CR", [](DeviceHandle d) { return UHF_RFID_TEST_SetWatchCR(d, 0x1234); }, 0xD3, {0x12, 0x34}, 800, true},
      {"switch CR", [](DeviceHandle d) { return UHF_RFID_TEST_SwitchWatchCR(d, 0xABCD, 1); }, 0xD4,
       {0xAB, 0xCD, 0x01}, 800, true},
      {"set Int", [](DeviceHandle d) { return UHF_RFID_TEST_SetWatchInt(d, 0x0102); }, 0xD6, {0x01, 0x02}, 800, true},
      {"switch Int", [](DeviceHandle d) { return UHF_RFID_TEST_SwitchWatchInt(d, 0); }, 0xD7, {0x00}, 800, true},
      {"set Fifo", [](DeviceHandle d) { return UHF_RFID_TEST_SetWatchFifo(d, 0xFF00); }, 0xD9, {0xFF, 0x00}, 800, true},
      {"switch Fifo", [](DeviceHandle d) { return UHF_RFID_TEST_SwitchWatchFifo(d, 1); }, 0xDA, {0x01}, 800, true},
      {"log length", [](DeviceHandle d) { return UHF_RFID_TEST_SetLogLen(d, 0x0258); }, 0xDC, {0x02, 0x58}, 800, true},
      {"shell", [](DeviceHandle d) { return UHF_RFID_TEST_EnterShell(d); }, 0xD1, {}, 1500, false},
  });
}

// ---- Record reads ----

TEST_F(DiagExportTest, CrLogDecoding) {
  uint16_t head = 0;
  // The count works both ways: it goes in as the room in the array and comes back as the number of
  // entries stored.
  uint8_t count = 4;
  UHF_RFID_CrLogEntry e[4];
  // The fill shows two things: whether entries past the count are written, and whether crValue is
  // stored whole. If only its three received bytes were stored, e[1].crValue would keep a 0xCC
  // byte from the fill.
  std::memset(e, 0xCC, sizeof e);
  // Status 0x00, head 0x1234, count 2, then six bytes an entry: a word, a byte and a 24-bit value,
  // all high byte first. The first entry AB CD 07 01 02 03 decodes to 0xABCD, 7 and 0x010203.
  ReplyWith(0xD5, {0x00, 0x12, 0x34, 0x02, 0xAB, 0xCD, 0x07, 0x01, 0x02, 0x03,
                   0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
  ASSERT_EQ(UHF_RFID_TEST_ReadCRLog(h, &head, &count, e), 0);
  // The caller's capacity is itself the request, sent as a single byte.
  EXPECT_EQ(LastRequest(), Bytes{4});
  EXPECT_TRUE(uhftest::WaitedFor(dev, 800));
  EXPECT_EQ(head, 0x1234);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(e[0].crWord, 0xABCD);
  EXPECT_EQ(e[0].crByte, 7);
  EXPECT_EQ(e[0].crValue, 0x010203u);
  EXPECT_EQ(e[1].crWord, 0x0001);
  EXPECT_EQ(e[1].crByte, 0xFF);
  EXPECT_EQ(e[1].crValue, 0x00FFFFFFu) << "24 bits, top byte zero";
  EXPECT_EQ(e[2].crWord, 0xCCCC) << "entries past the count untouched";
}

// The reply opens as the CR log's does, with status, 16-bit head and count, but an entry has four
// bytes: one byte and a 24-bit value. 05 00 00 10 therefore gives intByte 5 and intValue 0x10.
TEST_F(DiagExportTest, IntStatusDecoding) {
  uint16_t head = 0;
  uint8_t count = 62;
  UHF_RFID_IntStatusEntry e[62];
  ReplyWith(0xD8, {0x00, 0x00, 0x09, 0x02, 0x05, 0x00, 0x00, 0x10, 0x06, 0xFF, 0xFF, 0xFF});
  ASSERT_EQ(UHF_RFID_TEST_ReadIntStatus(h, &head, &count, e), 0);
  EXPECT_EQ(LastRequest(), Bytes{62});
  EXPECT_EQ(head, 9);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(e[0].intByte, 5);
  EXPECT_EQ(e[0].intValue, 0x10u);
  EXPECT_EQ(e[1].intByte, 6);
  EXPECT_EQ(e[1].intValue, 0xFFFFFFu);
  // A full reply: 62 entries of 4 bytes after the 4 leading reply bytes.
  Bytes full{0x00, 0x00, 0x01, 62};
  // Each entry carries its own index twice, so the last one, at reply offset 4 + 61 x 4 = 248,
  // proves the stride over the whole frame.
  for (int i = 0; i < 62; ++i) full.insert(full.end(), {uint8_t(i), 0x00, 0x00, uint8_t(i)});
  ReplyWith(0xD8, full);
  // The call before left 2 in count. Without this reset the room would be 2, and a reply of 62
  // entries would be refused with -239.
  count = 62;
  ASSERT_EQ(UHF_RFID_TEST_ReadIntStatus(h, &head, &count, e), 0);
  EXPECT_EQ(count, 62);
  EXPECT_EQ(e[61].intByte, 61);
  EXPECT_EQ(e[61].intValue, 61u);
}

// The head here is four separate bytes copied as they come, not a 16-bit number, so the count is
// the sixth byte of the reply and the data starts at the seventh.
TEST_F(DiagExportTest, FifoDecoding) {
  uint8_t head[4] = {};
  uint8_t length = 3;
  // Room is 3 and the reply brings 2 bytes, so the last two 0xEE must survive: the call writes up
  // to the received count, not up to the capacity.
  uint8_t data[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  ReplyWith(0xDB, {0x00, 0x11, 0x22, 0x33, 0x44, 0x02, 0x55, 0x66});
  ASSERT_EQ(UHF_RFID_TEST_ReadFifo(h, head, &length, data), 0);
  EXPECT_EQ(LastRequest(), Bytes{3});
  EXPECT_EQ(Bytes(head, head + 4), (Bytes{0x11, 0x22, 0x33, 0x44})) << "in the order received";
  EXPECT_EQ(length, 2);
  EXPECT_EQ(Bytes(data, data + 4), (Bytes{0x55, 0x66, 0xEE, 0xEE}));
}

// The capacity rule and short replies, for all three reads: every output
// keeps its value, the capacity included.
TEST_F(DiagExportTest, RecordReadsRefuseWhatDoesNotFitOrIsNotThere) {
  enum Kind { kCr, kInt, kFifo };
  struct Case {
    const char* name;
    Kind kind;
    uint8_t capacity;
    Bytes reply;
    int32_t result;
  };
  // The first row fixes the order of the checks. Its count of 5 exceeds the room of 4 and no entry
  // bytes follow, yet the result is -239 and not -241, so capacity is judged before length. The
  // short rows have counts that fit: one CR entry needs 4 + 6 = 10 bytes and gets 9, and two Int
  // entries need 4 + 8 = 12 and get 8.
  const Case cases[] = {
      {"CR count above room", kCr, 4, {0x00, 0x01, 0x02, 0x05}, -239},
      {"Int count above room", kInt, 1, {0x00, 0x00, 0x09, 0x02, 5, 0, 0, 1, 6, 0, 0, 2}, -239},
      {"FIFO count above room", kFifo, 1, {0x00, 1, 2, 3, 4, 0x02, 0x55, 0x66}, -239},
      {"CR entry cut short", kCr, 4, {0x00, 0x01, 0x02, 0x01, 0xAB, 0xCD, 0x07, 0x01, 0x02}, -241},
      {"Int second entry missing", kInt, 4, {0x00, 0x00, 0x09, 0x02, 5, 0, 0, 1}, -241},
      {"FIFO data cut short", kFifo, 8, {0x00, 1, 2, 3, 4, 0x03, 0x55, 0x66}, -241},
      {"CR without a count", kCr, 4, {0x00, 0x01, 0x02}, -241},
      {"FIFO without a count", kFifo, 4, {0x00, 1, 2, 3, 4}, -241},
      {"status 0x16", kInt, 4, {0x16}, -245},
  };
  for (const Case& c : cases) {
    uint16_t head = 0xBEEF;
    // The capacity must come back unchanged on failure, so that a caller can't mistake it for a
    // number of valid entries.
    uint8_t count = c.capacity;
    // The arrays must be at least as long as the largest capacity in the table for their kind,
    // which is 4 for the two entry types and 8 for the FIFO data.
    UHF_RFID_CrLogEntry cr[8];
    UHF_RFID_IntStatusEntry in[8];
    uint8_t fifoHead[4] = {9, 9, 9, 9};
    uint8_t data[16];
    std::memset(cr, 0xCC, sizeof cr);
    std::memset(in, 0xCC, sizeof in);
    std::memset(data, 0xCC, sizeof data);
    int32_t r = 0;
    switch (c.kind) {
      case kCr:
        ReplyWith(0xD5, c.reply);
        r = UHF_RFID_TEST_ReadCRLog(h, &head, &count, cr);
        break;
      case kInt:
        ReplyWith(0xD8, c.reply);
        r = UHF_RFID_TEST_ReadIntStatus(h, &head, &count, in);
        break;
      case kFifo:
        ReplyWith(0xDB, c.reply);
        r = UHF_RFID_TEST_ReadFifo(h, fifoHead, &count, data);
        break;
    }
    // All outputs are checked for every kind. Those not passed to the call hold their fill
    // trivially, which spares a second switch.
    EXPECT_EQ(r, c.result) << c.name;
    EXPECT_EQ(count, c.capacity) << c.name;
    EXPECT_EQ(head, 0xBEEF) << c.name;
    EXPECT_EQ(Bytes(fifoHead, fifoHead + 4), Bytes(4, 9)) << c.name;
    EXPECT_EQ(cr[0].crWord, 0xCCCC) << c.name;
    EXPECT_EQ(in[0].intByte, 0xCC) << c.name;
    EXPECT_EQ(data[0], 0xCC) << c.name;
  }
}

// ---- Log ----

TEST_F(DiagExportTest, LogRequestAndFrames) {
  // Reading the log takes two steps: this call only sends the request, and each later
  // UHF_RFID_TEST_GetReadLogResp collects one frame.
  ASSERT_EQ(UHF_RFID_TEST_ReadLog(h), 0);
  EXPECT_EQ(LastCode(), 0xDD);
  EXPECT_EQ(LastRequest(), Bytes{});
  EXPECT_EQ(dev.reads, 0) << "the request does not wait";

  // Two frames, with another code's frame between them (passed over).
  ReplyWith(0xDD, {0x00, 0x03, 0x41, 0x42, 0x43});
  ReplyWith(0x61, {0x00, 0x19, 0x05});
  // A status and a count of 0 make a valid, empty log frame: the call succeeds with length 0 and
  // does not report a timeout.
  ReplyWith(0xDD, {0x00, 0x00});
  uint8_t length = 0;
  uint8_t data[255];
  std::memset(data, 0xEE, sizeof data);
  ASSERT_EQ(UHF_RFID_TEST_GetReadLogResp(h, &length, data, 200), 0);
  EXPECT_EQ(length, 3);
  EXPECT_EQ(Bytes(data, data + 4), (Bytes{0x41, 0x42, 0x43, 0xEE}));
  // A nonzero start value shows that the 0 expected below is stored by the call and not left from
  // before.
  length = 9;
  ASSERT_EQ(UHF_RFID_TEST_GetReadLogResp(h, &length, data, 200), 0);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(dev.writes.size(), 1u) << "collecting sends nothing";
}

// Unlike the record reads, which leave their count alone on failure, this call sets the length to
// 0 whatever goes wrong. The data buffer stays untouched in both.
TEST_F(DiagExportTest, LogFailuresLeaveLengthZero) {
  struct Case {
    const char* name;
    bool frame;    // whether a log frame comes
    Bytes payload;  // its payload, status first
    uint16_t timeout;
    int32_t result;
  };
  // The second row announces 5 bytes and brings 2. The 0x14 row has a well-formed count and data,
  // but the status decides first and nothing is copied. Timeout 0 gives -252 rather than -238, so
  // it is refused without waiting, and the length is cleared even then.
  const Case cases[] = {
      {"no frame in time", false, {}, 30, -238},
      {"count beyond the frame", true, {0x00, 0x05, 0x41, 0x42}, 200, -241},
      {"no count byte", true, {0x00}, 200, -241},
      {"status 0x14", true, {0x14, 0x01, 0x41}, 200, -248},
      {"timeout 0", false, {}, 0, -252},
  };
  for (const Case& c : cases) {
    // Without a queued frame the call has nothing to read, so the first row runs out its 30 ms.
    if (c.frame) ReplyWith(0xDD, c.payload);
    uint8_t length = 0x77;
    uint8_t data[8];
    std::memset(data, 0xEE, sizeof data);
    EXPECT_EQ(UHF_RFID_TEST_GetReadLogResp(h, &length, data, c.timeout), c.result) << c.name;
    EXPECT_EQ(length, 0) << c.name;
    EXPECT_EQ(data[0], 0xEE) << c.name;
  }
}

// ---- Register batch ----

TEST_F(DiagExportTest, BatchEntryForms) {
  const UHF_RFID_RegAccessEntry entries[] = {
      {0x80, 0x0102, 0xFFFF, 0xA1A2},  // bit 0 clear: short form, regExtra not sent
      {0x81, 0x0304, 0x00F0, 0xB1B2},  // bit 0 set: long form with regExtra
      {0x01, 0x0506, 0x0F0F, 0x0000},
  };
  // After the status come regResByte, then one byte that is widened into the 16-bit regResWord,
  // then the data. 0x01 thus becomes 0x0001 and the two 0x0F are already data.
  ReplyWith(0xD2, {0x00, 0x03, 0x01, 0x0F, 0x0F});
  UHF_RFID_RegAccessResult r;
  // The fill also guards regResWord: storing only its received byte would leave 0xEE in the other
  // half.
  std::memset(&r, 0xEE, sizeof r);
  ASSERT_EQ(UHF_RFID_TEST_BatchReadWriteRegs(h, 3, entries, &r), 0);
  // A short entry takes 5 bytes (op, address, data) and a long one 7, with regExtra between
  // address and data. Here that is 1 + 5 + 7 + 7 = 20 bytes. Bit 0 alone picks the form: 0x80 and
  // 0x81 differ only there.
  EXPECT_EQ(LastRequest(), (Bytes{0x03,
                                  0x80, 0x01, 0x02, 0xA1, 0xA2,
                                  0x81, 0x03, 0x04, 0x00, 0xF0, 0xB1, 0xB2,
                                  0x01, 0x05, 0x06, 0x0F, 0x0F, 0x00, 0x00}));
  EXPECT_TRUE(uhftest::WaitedFor(dev, 2000));
  EXPECT_EQ(r.regResByte, 0x03);
  EXPECT_EQ(r.regResWord, 0x0001);
  EXPECT_EQ(r.regResData[0], 0x0F);
  EXPECT_EQ(r.regResData[1], 0x0F);
  EXPECT_EQ(r.regResData[2], 0xEE) << "nothing past the reply";
  // count 0: the request is the count alone.
  ReplyWith(0xD2, {0x00, 0x00, 0x00});
  ASSERT_EQ(UHF_RFID_TEST_BatchReadWriteRegs(h, 0, entries, &r), 0);
  EXPECT_EQ(LastRequest(), Bytes{0x00});
}

// The limit is on encoded bytes and not on the number of entries, so it depends on the form: 51
// short entries make 256 bytes and 37 long ones 260, and both are refused before anything is sent.
TEST_F(DiagExportTest, BatchMustFitOneFrame) {
  struct Case { size_t count; uint8_t op; int32_t result; };
  // 1 + 50 x 5 = 251 and 1 + 36 x 7 = 253 fit; one more entry does not.
  const Case cases[] = {{50, 0x00, 0}, {51, 0x00, -252}, {36, 0x01, 0}, {37, 0x01, -252}};
  for (const Case& c : cases) {
    std::vector<UHF_RFID_RegAccessEntry> entries(c.count, UHF_RFID_RegAccessEntry{c.op, 1, 2, 3});
    // Cleared so that the write count checked below belongs to this case alone.
    dev.writes.clear();
    ReplyWith(0xD2, {0x00, 0x00, 0x00});
    UHF_RFID_RegAccessResult r;
    r.regResByte = 0x44;
    EXPECT_EQ(UHF_RFID_TEST_BatchReadWriteRegs(h, uint8_t(c.count), entries.data(), &r), c.result)
        << c.count;
    EXPECT_EQ(dev.writes.size(), c.result == 0 ? 1u : 0u) << c.count;
    if (c.result != 0) {
      EXPECT_EQ(r.regResByte, 0x44) << "a refused batch leaves the result alone";
      // A refused batch never reads the reply queued for it. Left in place, that frame would be
      // waiting for the next case.
      dev.PurgeInput();
    }
  }
}

TEST_F(DiagExportTest, BatchReplyRules) {
  const UHF_RFID_RegAccessEntry e[] = {{0x00, 0x10, 0, 0}};
  UHF_RFID_RegAccessResult r;
  // The longest reply fills all 252 data bytes.
  Bytes longest(255, 0x5C);
  // The status must be 0 for the rest to be decoded. Status, regResByte and the byte for
  // regResWord take 3 of the 255, which leaves 252 for regResData.
  longest[0] = 0x00;
  ReplyWith(0xD2, longest);
  ASSERT_EQ(UHF_RFID_TEST_BatchReadWriteRegs(h, 1, e, &r), 0);
  EXPECT_EQ(r.regResWord, 0x5C);
  EXPECT_EQ(r.regResData[251], 0x5C);
  struct Case { Bytes reply; int32_t result; };
  // The first reply stops before the regResWord byte. The second is complete, but its status 1
  // maps to -252 and its other bytes are ignored.
  for (const Case& c : {Case{{0x00, 0x01}, -241}, Case{{0x01, 0x01, 0x01}, -252},
                        Case{{0x17}, -244}}) {
    r.regResByte = 0x44;
    r.regResWord = 0x4444;
    ReplyWith(0xD2, c.reply);
    EXPECT_EQ(UHF_RFID_TEST_BatchReadWriteRegs(h, 1, e, &r), c.result);
    EXPECT_EQ(r.regResByte, 0x44) << "failures after the exchange leave the result";
    EXPECT_EQ(r.regResWord, 0x4444);
  }
}

// A null entry list or a bad handle or connection zeroes regResByte and regResWord, while a batch
// too long for a frame or a failed reply leaves them as they were. A caller can therefore not tell
// success from these two fields and must look at the return value.
TEST_F(DiagExportTest, BatchEarlyFailuresClearTheResultHead) {
  const UHF_RFID_RegAccessEntry e[] = {{0x00, 0x10, 0, 0}};
  struct Case {
    const char* name;
    DeviceHandle handle;
    bool entries;
    bool attached;
    int32_t result;
  };
  const Case cases[] = {
      {"null entries", h, false, true, -252},
      {"all-ones handle", UHF_RFID_INVALID_HANDLE, true, true, -255},
      {"other handle", h + 1, true, true, -255},
      {"no connection", h, true, false, -255},
  };
  for (const Case& c : cases) {
    // A null pointer detaches the device, so the last row fails with the right handle, for want of
    // a connection.
    uhf::Proto().AttachDevice(c.attached ? &dev : nullptr);
    UHF_RFID_RegAccessResult r;
    std::memset(&r, 0x44, sizeof r);
    EXPECT_EQ(UHF_RFID_TEST_BatchReadWriteRegs(c.handle, 1, c.entries ? e : nullptr, &r), c.result)
        << c.name;
    EXPECT_EQ(r.regResByte, 0) << c.name;
    EXPECT_EQ(r.regResWord, 0) << c.name;
    EXPECT_EQ(r.regResData[0], 0x44) << c.name << ": only the two fields";
  }
  // The last row leaves the shared proto detached, so the device is attached again before the test
  // ends.
  uhf::Proto().AttachDevice(&dev);
  EXPECT_TRUE(dev.writes.empty());
}

// ---- Against the simulator ----

TEST_P(DiagSimTest, MultiFrameLogReadout) {
  // 250 bytes in frames of at most 100: three frames, then silence.
  ASSERT_EQ(UHF_RFID_TEST_SetLogLen(h(), 250), 0);
  // The simulator repeats its log text to reach the requested length, so the expected bytes are
  // built by wrapping the index in the same way.
  const Bytes expected = sim().WithModel([](uhfsim::ReaderModel& m) {
    Bytes log;
    for (size_t i = 0; i < 250; ++i) log.push_back(m.logText[i % m.logText.size()]);
    return log;
  });
  ASSERT_EQ(UHF_RFID_TEST_ReadLog(h()), 0);
  Bytes got;
  std::vector<int> sizes;
  uint8_t length = 0;
  uint8_t data[255];
  int32_t r;
  // One request yields all the frames, and each pass takes one. The loop ends on the first error,
  // so the final pass waits out its full 300 ms.
  while ((r = UHF_RFID_TEST_GetReadLogResp(h(), &length, data, 300)) == 0) {
    got.insert(got.end(), data, data + length);
    sizes.push_back(length);
  }
  // The timeout is how the end of the log shows here: the last frame, of 50 bytes, returns 0 like
  // the others.
  EXPECT_EQ(r, UHF_RFID_ERR_TIMEOUT);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(sizes, (std::vector<int>{100, 100, 50}));
  EXPECT_EQ(got, expected);
}

// The masked write changes only the bits set in regExtra. Register 0x11 holds 0xFFFF, the mask is
// 0x00F0 and the data 0x0A5A: 0xFF0F is kept, 0x0050 is put in, and the result is 0xFF5F.
TEST_P(DiagSimTest, RegisterBatchRoundTrip) {
  const UHF_RFID_RegAccessEntry writes[] = {
      {0x80, 0x0010, 0, 0x1234},       // plain write
      {0x80, 0x0011, 0, 0xFFFF},
      {0x81, 0x0011, 0x00F0, 0x0A5A},  // long form: write under a mask
  };
  UHF_RFID_RegAccessResult r;
  ASSERT_EQ(UHF_RFID_TEST_BatchReadWriteRegs(h(), 3, writes, &r), 0);
  EXPECT_EQ(r.regResByte, 3);
  // Three writes return no register data, so the word is 0; the three reads below give 3.
  EXPECT_EQ(r.regResWord, 0);
  const UHF_RFID_RegAccessEntry reads[] = {
      {0x00, 0x0010, 0, 0},
      {0x00, 0x0011, 0, 0},
      {0x01, 0x0010, 0xFF00, 0},  // long form: read under a mask
  };
  // Cleared so that the values checked next can come only from the second batch.
  std::memset(&r, 0, sizeof r);
  ASSERT_EQ(UHF_RFID_TEST_BatchReadWriteRegs(h(), 3, reads, &r), 0);
  EXPECT_EQ(r.regResByte, 3);
  EXPECT_EQ(r.regResWord, 3);
  // Two bytes a read, high byte first, in the order of the entries. The masked read gives 0x1234 &
  // 0xFF00 = 0x1200.
  EXPECT_EQ(Bytes(r.regResData, r.regResData + 6), (Bytes{0x12, 0x34, 0xFF, 0x5F, 0x12, 0x00}));
  // Looking into the model shows that the masked write reached the register itself, independently
  // of what the read command reports.
  EXPECT_EQ(sim().WithModel([](uhfsim::ReaderModel& m) { return m.registers[0x11]; }), 0xFF5F);
  // An address outside the register file: the reader refuses (status 1).
  const UHF_RFID_RegAccessEntry bad[] = {{0x00, 0x0100, 0, 0}};
  EXPECT_EQ(UHF_RFID_TEST_BatchReadWriteRegs(h(), 1, bad, &r), UHF_RFID_ERR_PARAM);
}

TEST_P(DiagSimTest, WatchesAndRecordReads) {
  uint16_t head = 0;
  uint8_t count = 8;
  UHF_RFID_CrLogEntry cr[8];
  // Off: nothing recorded.
  ASSERT_EQ(UHF_RFID_TEST_ReadCRLog(h(), &head, &count, cr), 0);
  EXPECT_EQ(count, 0);
  ASSERT_EQ(UHF_RFID_TEST_SetWatchCR(h(), 0x0042), 0);
  // The switch carries a word of its own, and it replaces the one set just before: the model ends
  // with 0x0043, not 0x0042.
  ASSERT_EQ(UHF_RFID_TEST_SwitchWatchCR(h(), 0x0043, 1), 0);
  EXPECT_EQ(sim().WithModel([](uhfsim::ReaderModel& m) { return m.current.watchCr; }), 0x0043);
  // The empty read stored 0 in count, which would now mean no room at all, so the capacity has to
  // be set again before each read.
  count = 8;
  ASSERT_EQ(UHF_RFID_TEST_ReadCRLog(h(), &head, &count, cr), 0);
  EXPECT_EQ(head, 0x1234);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(cr[0].crValue, 0x010203u);
  EXPECT_EQ(cr[1].crValue, 0xFFFFFFu);
  // Two entries are recorded and there is room for one: the read is refused whole instead of
  // returning the first entry, and count keeps the 1 passed in.
  count = 1;
  EXPECT_EQ(UHF_RFID_TEST_ReadCRLog(h(), &head, &count, cr), UHF_RFID_ERR_BUFFER_SMALL);
  EXPECT_EQ(count, 1);

  UHF_RFID_IntStatusEntry in[8];
  ASSERT_EQ(UHF_RFID_TEST_SwitchWatchInt(h(), 1), 0);
  count = 8;
  ASSERT_EQ(UHF_RFID_TEST_ReadIntStatus(h(), &head, &count, in), 0);
  EXPECT_EQ(head, 9);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(in[2].intByte, 7);
  EXPECT_EQ(in[2].intValue, 0x123456u);

  uint8_t fifoHead[4];
  uint8_t data[8];
  ASSERT_EQ(UHF_RFID_TEST_SetWatchFifo(h(), 7), 0);
  ASSERT_EQ(UHF_RFID_TEST_SwitchWatchFifo(h(), 1), 0);
  count = 8;
  ASSERT_EQ(UHF_RFID_TEST_ReadFifo(h(), fifoHead, &count, data), 0);
  EXPECT_EQ(Bytes(fifoHead, fifoHead + 4), (Bytes{0x11, 0x22, 0x33, 0x44}));
  EXPECT_EQ(Bytes(data, data + count), (Bytes{0x55, 0x66, 0x77}));
  ASSERT_EQ(UHF_RFID_TEST_EnterShell(h()), 0);
  // A status of 0 only says that the command was accepted; the model's flag shows that the mode
  // was entered.
  EXPECT_TRUE(sim().WithModel([](uhfsim::ReaderModel& m) { return m.shell; }));
}

}  // namespace
