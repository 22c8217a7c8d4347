// GB air-interface parameters against the scripted device: what goes on the
// wire, how long each command waits, and how replies are judged.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "export_fixture.h"
#include "uhf_rfid.h"

namespace {

using uhftest::Bytes;
using uhftest::ExportTest;

class GbParams : public ExportTest {
 protected:
  // The wait the engine gave the first read of the reply: the command's
  // timeout less the few milliseconds already spent.
  void ExpectTimeout(int32_t ms, const char* name) {
    // Accepts a window of 100 ms below the timeout: 10000 passes from 9900 to 10000. Meant for
    // timeouts of 100 ms or more, since the lower bound is cast to unsigned.
    EXPECT_LE(dev.lastMaxWait, static_cast<uint32_t>(ms)) << name;
    EXPECT_GE(dev.lastMaxWait, static_cast<uint32_t>(ms - 100)) << name;
  }
};

// Builds a record with fixed bank and pointer, so a test varies only target, rule and mask length.
// The pointer 0x0120 has two different bytes, which exposes a swapped byte order.
UHF_RFID_GbSortPrm SortPrm(uint8_t target, uint8_t rule, uint8_t maskLen) {
  UHF_RFID_GbSortPrm prm;
  std::memset(&prm, 0, sizeof prm);
  prm.target = target;
  prm.rule = rule;
  prm.memBank = 0x02;
  prm.maskPtr = 0x0120;
  prm.maskLen = maskLen;
  // Gives 0x00, 0x07, 0x0E and so on, up to 31 * 7 = 217, so the 32 bytes are all different. The
  // leading zero would expose a copy that stops at a zero byte.
  for (size_t i = 0; i < sizeof prm.mask; ++i) prm.mask[i] = static_cast<uint8_t>(i * 7);
  return prm;
}

// Every GB parameter command: its code, request, timeout, and the reply
// that it accepts.
TEST_F(GbParams, CommandsOnTheWire) {
  // Static so that the captureless lambdas below can write into them; the outputs are not examined
  // here, only the return value and the request.
  static UHF_RFID_GbSortPrm sortOut;
  static UHF_RFID_GbRfParam rfOut;
  // The Sparm reply fills both arrays after its status byte: 1 + 6 + 12 = 19 bytes, the length
  // queued for it below.
  static uint8_t c1, c2, c3, s1[6], s2[12];
  static const uint8_t mask[] = {0xA5, 0x00, 0x3C};
  struct Case {
    const char* name;
    std::function<int32_t()> call;
    uint16_t code;
    Bytes request;
    int32_t timeout;
    Bytes reply;
  };
  const UHF_RFID_GbRfParam rf{0x11, 0x22, 0x33, 0x44, 0x55};
  // The set sort row packs target and rule into one byte: 4 * 4 + 3 = 19 = 0x13. Its 12 mask bits
  // need two bytes, 0x00 and 0x07. In the mask row, 17 bits need three.
  const Case cases[] = {
      {"set sort", [] { auto p = SortPrm(4, 3, 12); return UHF_RFID_GB_SetSortPRM(h, &p); },
       0x33, {0x13, 0x02, 0x01, 0x20, 12, 0x00, 0x07}, 10000, {0x00}},
      {"get sort", [] { return UHF_RFID_GB_GetSortPRM(h, &sortOut); }, 0x34, {}, 800,
       {0x00, 0x05, 0x01, 0x00, 0x00, 0x00}},
      {"set sort mask", [] { return UHF_RFID_GB_SetSortMask(h, 0x0203, 17, mask); }, 0x4B,
       {0x02, 0x03, 17, 0xA5, 0x00, 0x3C}, 10000, {0x00}},
      {"set rf", [&rf] { return UHF_RFID_GB_SetRFParam(h, &rf); }, 0x31,
       {0x11, 0x22, 0x33, 0x44, 0x55}, 10000, {0x00}},
      {"get rf", [] { return UHF_RFID_GB_GetRFParam(h, &rfOut); }, 0x32, {}, 800,
       {0x00, 1, 2, 3, 4, 5}},
      {"set coil", [] { return UHF_RFID_GB_SetCoilPRM(h, 0x0A, 0x0B, 0x0C); }, 0x37,
       {0x0A, 0x0B, 0x0C}, 10000, {0x00}},
      {"get coil", [] { return UHF_RFID_GB_GetCoilPRM(h, &c1, &c2, &c3); }, 0x38, {}, 800,
       {0x00, 1, 2, 3}},
      {"sparm", [] { return UHF_RFID_GB_Sparm(h, s1, s2); }, 0x46, {}, 2000,
       Bytes(19, 0x00)},
      {"save", [] { return UHF_RFID_GB_SaveSetting(h); }, 0x3B, {}, 10000, {0x00}},
      {"msauth", [] { return UHF_RFID_GB_MSAuth(h); }, 0x47, {}, 1500, {0x00}},
  };
  for (const Case& c : cases) {
    ReplyWith(c.code, c.reply);
    EXPECT_EQ(c.call(), 0) << c.name;
    EXPECT_EQ(LastCode(), c.code) << c.name;
    EXPECT_EQ(LastRequest(), c.request) << c.name;
    ExpectTimeout(c.timeout, c.name);
  }
}

// Both commands that carry a mask round the bit count up to whole bytes, (maskLen + 7) / 8: 8 bits
// give one byte, 9 give two, and 255 give 262 / 8 = 32, the full array.
TEST_F(GbParams, SortMaskLengthFollowsMaskLen) {
  struct Case { uint8_t maskLen; size_t maskBytes; };
  for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{8, 1}, Case{9, 2}, Case{255, 32}}) {
    auto prm = SortPrm(0, 0, c.maskLen);
    ReplyWith(0x33, {0x00});
    ASSERT_EQ(UHF_RFID_GB_SetSortPRM(h, &prm), 0) << int(c.maskLen);
    const Bytes req = LastRequest();
    // Five bytes come before the mask: the packed target and rule, the bank, two of pointer and
    // the length. Fatal, since the comparison below starts at offset 5.
    ASSERT_EQ(req.size(), 5 + c.maskBytes) << int(c.maskLen);
    // Mask bytes copied whole, the zero byte at index 0 included.
    EXPECT_EQ(Bytes(req.begin() + 5, req.end()), Bytes(prm.mask, prm.mask + c.maskBytes));
    ReplyWith(0x4B, {0x00});
    ASSERT_EQ(UHF_RFID_GB_SetSortMask(h, 0, c.maskLen, prm.mask), 0);
    // Only the two pointer bytes and the length precede the mask in this command, hence 3 rather
    // than 5.
    EXPECT_EQ(LastRequest().size(), 3 + c.maskBytes) << int(c.maskLen);
  }
}

TEST_F(GbParams, SortFieldsAreRangeTestedBeforeTheConnection) {
  struct Case { uint8_t target, rule; int32_t result; };
  // The highest accepted values are 4 for target and 3 for rule. One row breaks each limit alone,
  // so neither check can hide behind the other.
  const Case cases[] = {{5, 0, -252}, {0, 4, -252}, {255, 255, -252}, {4, 3, 0}, {0, 0, 0}};
  for (const Case& c : cases) {
    auto prm = SortPrm(c.target, c.rule, 0);
    const size_t before = dev.writes.size();
    // A refused call reads nothing, so a reply queued for it would stay in the input and be taken
    // by a later command.
    if (c.result == 0) ReplyWith(0x33, {0x00});
    EXPECT_EQ(UHF_RFID_GB_SetSortPRM(h, &prm), c.result) << int(c.target) << "/" << int(c.rule);
    EXPECT_EQ(dev.writes.size(), before + (c.result == 0 ? 1 : 0));
  }
  // The argument checks come before the connection checks.
  uhf::Proto().AttachDevice(nullptr);
  // With the device detached, the bad record still gives the parameter error while the good one
  // gets as far as the handle error; together they fix the order of the checks.
  auto bad = SortPrm(5, 0, 0);
  auto good = SortPrm(4, 3, 0);
  EXPECT_EQ(UHF_RFID_GB_SetSortPRM(h, &bad), UHF_RFID_ERR_PARAM);
  EXPECT_EQ(UHF_RFID_GB_SetSortPRM(h, nullptr), UHF_RFID_ERR_PARAM);
  EXPECT_EQ(UHF_RFID_GB_SetSortPRM(h, &good), UHF_RFID_ERR_HANDLE);
  // One byte is enough even where an export fills an array, because the null argument is refused
  // before any output is written.
  uint8_t b = 0;
  EXPECT_EQ(UHF_RFID_GB_GetSortPRM(h, nullptr), UHF_RFID_ERR_PARAM);
  EXPECT_EQ(UHF_RFID_GB_SetSortMask(h, 0, 0, nullptr), UHF_RFID_ERR_PARAM);
  EXPECT_EQ(UHF_RFID_GB_SetRFParam(h, nullptr), UHF_RFID_ERR_PARAM);
  EXPECT_EQ(UHF_RFID_GB_GetRFParam(h, nullptr), UHF_RFID_ERR_PARAM);
  EXPECT_EQ(UHF_RFID_GB_GetCoilPRM(h, &b, &b, nullptr), UHF_RFID_ERR_PARAM);
  EXPECT_EQ(UHF_RFID_GB_GetCoilPRM(h, nullptr, &b, &b), UHF_RFID_ERR_PARAM);
  EXPECT_EQ(UHF_RFID_GB_Sparm(h, &b, nullptr), UHF_RFID_ERR_PARAM);
  EXPECT_EQ(UHF_RFID_GB_SetCoilPRM(UHF_RFID_INVALID_HANDLE, 1, 2, 3), UHF_RFID_ERR_HANDLE);
  EXPECT_EQ(UHF_RFID_GB_MSAuth(h), UHF_RFID_ERR_HANDLE);
}

TEST_F(GbParams, SortReadBack) {
  struct Case {
    const char* name;
    Bytes reply;
    int32_t result;
    uint8_t target, rule;
    // Taken from the reply length, not from maskLen: a reply of nine bytes less the six ahead of
    // the mask leaves three.
    size_t maskBytes;  // mask bytes written
  };
  const Case cases[] = {
      // Four bits of target: 0x3C reads back as 15 although a set writes 3.
      {"four-bit target", {0x00, 0x3C, 0x01, 0x00, 0x10, 0x00}, 0, 15, 0, 0},
      {"target 4 rule 3", {0x00, 0x13, 0x01, 0x00, 0x10, 0x00}, 0, 4, 3, 0},
      // The mask is what follows maskLen, whatever maskLen says.
      {"maskLen 64, no mask", {0x00, 0x00, 0x01, 0x00, 0x10, 64}, 0, 0, 0, 0},
      {"maskLen 0, three bytes", {0x00, 0x00, 0x01, 0x00, 0x10, 0, 0xAA, 0x00, 0xBB}, 0, 0, 0, 3},
      {"too short", {0x00, 0x00, 0x01, 0x00, 0x10}, -241, 0, 0, 0},
      {"status", {0x16}, -245, 0, 0, 0},
  };
  for (const Case& c : cases) {
    UHF_RFID_GbSortPrm prm;
    std::memset(&prm, 0xEE, sizeof prm);
    ReplyWith(0x34, c.reply);
    ASSERT_EQ(UHF_RFID_GB_GetSortPRM(h, &prm), c.result) << c.name;
    // A failed read must leave the caller's record untouched. The remaining checks are skipped
    // because they index the reply at 5, which the short replies do not have.
    if (c.result != 0) {
      EXPECT_EQ(prm.target, 0xEE) << c.name;
      EXPECT_EQ(prm.maskLen, 0xEE) << c.name;
      continue;
    }
    EXPECT_EQ(prm.target, c.target) << c.name;
    EXPECT_EQ(prm.rule, c.rule) << c.name;
    EXPECT_EQ(prm.memBank, 0x01) << c.name;
    EXPECT_EQ(prm.maskPtr, 0x0010) << c.name;
    EXPECT_EQ(prm.maskLen, c.reply[5]) << c.name;
    EXPECT_EQ(Bytes(prm.mask, prm.mask + c.maskBytes),
              Bytes(c.reply.begin() + 6, c.reply.end())) << c.name;
    // Holds for the counts in the table, at most 3; a count of 32 would index past the mask array.
    EXPECT_EQ(prm.mask[c.maskBytes], 0xEE) << c.name;  // past the mask: the caller's
  }
}

TEST_F(GbParams, SortReplyBeyondTheRecordIsRefused) {
  // 32 mask bytes fill the record; 33 would overrun it.
  for (size_t maskBytes : {size_t{32}, size_t{33}, size_t{249}}) {
    // Six bytes stand ahead of the mask, so the largest case makes 6 + 249 = 255 bytes. The length
    // byte stays 0xFF throughout, so only the number of mask bytes decides the result.
    Bytes reply{0x00, 0x04, 0x01, 0x00, 0x00, 0xFF};
    reply.insert(reply.end(), maskBytes, 0x5A);
    // The second record lies directly behind the first in the array, so a copy that runs over
    // shows up as a changed 0xEE.
    UHF_RFID_GbSortPrm guard[2];
    std::memset(guard, 0xEE, sizeof guard);
    ReplyWith(0x34, reply);
    const int32_t r = UHF_RFID_GB_GetSortPRM(h, &guard[0]);
    EXPECT_EQ(r, maskBytes <= 32 ? 0 : -241) << maskBytes;
    EXPECT_EQ(guard[0].maskLen, maskBytes <= 32 ? 0xFF : 0xEE) << maskBytes;
    const uint8_t* next = reinterpret_cast<const uint8_t*>(&guard[1]);
    // Fatal, to stop at the first overwritten byte instead of reporting each one.
    for (size_t i = 0; i < sizeof guard[1]; ++i) ASSERT_EQ(next[i], 0xEE) << maskBytes;
  }
}

TEST_F(GbParams, FixedLengthReplies) {
  UHF_RFID_GbRfParam rf;
  std::memset(&rf, 0xEE, sizeof rf);
  uint8_t c1 = 0xEE, c2 = 0xEE, c3 = 0xEE, s1[6], s2[12];
  ReplyWith(0x32, {0x00, 1, 2, 3, 4, 5});
  ASSERT_EQ(UHF_RFID_GB_GetRFParam(h, &rf), 0);
  EXPECT_EQ(Bytes(&rf.rfByte1, &rf.rfByte1 + 5), (Bytes{1, 2, 3, 4, 5}));
  ReplyWith(0x38, {0x00, 7, 8, 9});
  ASSERT_EQ(UHF_RFID_GB_GetCoilPRM(h, &c1, &c2, &c3), 0);
  EXPECT_EQ((Bytes{c1, c2, c3}), (Bytes{7, 8, 9}));
  Bytes sparm{0x00};
  // Values 1 to 18 make each position identifiable: s1 must receive 1 to 6 and s2 must receive 7
  // to 18.
  for (uint8_t i = 1; i <= 18; ++i) sparm.push_back(i);
  ReplyWith(0x46, sparm);
  ASSERT_EQ(UHF_RFID_GB_Sparm(h, s1, s2), 0);
  EXPECT_EQ(Bytes(s1, s1 + 6), Bytes(sparm.begin() + 1, sparm.begin() + 7));
  EXPECT_EQ(Bytes(s2, s2 + 12), Bytes(sparm.begin() + 7, sparm.end()));

  // One byte more or less than each command expects: -241, outputs kept.
  std::memset(&rf, 0xEE, sizeof rf);
  // Filled again because the successful reads above replaced the earlier pattern.
  c1 = c2 = c3 = 0xEE;
  struct Case { const char* name; uint16_t code; Bytes reply; std::function<int32_t()> call; };
  // Bytes(7, 0) is seven zero bytes, so the status reads as success and the length alone is wrong:
  // get rf expects 1 + 5 = 6.
  const Case cases[] = {
      {"get rf long", 0x32, Bytes(7, 0), [&] { return UHF_RFID_GB_GetRFParam(h, &rf); }},
      {"get rf short", 0x32, Bytes(5, 0), [&] { return UHF_RFID_GB_GetRFParam(h, &rf); }},
      {"get coil", 0x38, Bytes(3, 0), [&] { return UHF_RFID_GB_GetCoilPRM(h, &c1, &c2, &c3); }},
      {"sparm", 0x46, Bytes(18, 0), [&] { return UHF_RFID_GB_Sparm(h, s1, s2); }},
      {"set rf", 0x31, Bytes(2, 0), [&] { return UHF_RFID_GB_SetRFParam(h, &rf); }},
      {"set coil", 0x37, Bytes(2, 0), [] { return UHF_RFID_GB_SetCoilPRM(h, 1, 2, 3); }},
      {"save", 0x3B, Bytes(2, 0), [] { return UHF_RFID_GB_SaveSetting(h); }},
      {"msauth", 0x47, Bytes(2, 0), [] { return UHF_RFID_GB_MSAuth(h); }},
  };
  for (const Case& c : cases) {
    ReplyWith(c.code, c.reply);
    EXPECT_EQ(c.call(), UHF_RFID_ERR_RESPONSE) << c.name;
  }
  EXPECT_EQ(rf.rfByte1, 0xEE);
  EXPECT_EQ(c3, 0xEE);
  // The Sort mask reply is judged by its status alone.
  const uint8_t mask[1] = {0};
  // Two extra bytes do not matter here, though one extra byte makes the other set commands fail.
  // The nonzero status 0x05 in the second reply is returned as 5.
  ReplyWith(0x4B, {0x00, 0x01, 0x02});
  EXPECT_EQ(UHF_RFID_GB_SetSortMask(h, 0, 1, mask), 0);
  ReplyWith(0x4B, {0x05, 0x01});
  EXPECT_EQ(UHF_RFID_GB_SetSortMask(h, 0, 1, mask), 5);
}

}  // namespace
