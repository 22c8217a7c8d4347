// GB exports against the simulator over loopback TCP and a pseudo-terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "sim_fixture.h"

namespace {

using uhftest::Link;
using uhftest::SimTest;
using namespace uhfsim;

const uint8_t kNoPwd[4] = {};
const Bytes kUii1{0xE2, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
const Bytes kUii2{0xE2, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02};
const Bytes kUii3{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};

// One access report as GetTagResp lays it out: six report bytes (the first
// is the tag's result), L, then the UII.
struct AccessReport {
  uint8_t result;
  Bytes uii;
};

struct ReadReport {
  uint8_t result;
  Bytes uii;
  Bytes data;
};

class GbSim : public SimTest {
 protected:
  // Runs an inventory until `distinct` UIIs were reported (or maxReports
  // reports came), stops it, and checks that the stream really ended.
  std::set<Bytes> Inventory(size_t distinct, int maxReports = 200) {
    std::set<Bytes> seen;
    EXPECT_EQ(UHF_RFID_GB_InventoryContinue(h(), 0x00, 0), 0);
    for (int i = 0; i < maxReports && seen.size() < distinct; ++i) {
      UHF_RFID_TagUii rec;
      const int32_t r = UHF_RFID_GB_GetTagUii(h(), &rec, 300);
      if (r == UHF_RFID_ERR_TIMEOUT) break;
      EXPECT_EQ(r, 0);
      if (r != 0) break;
      EXPECT_EQ(rec.reportWord, (rec.uiiLen / 2) << 11);
      seen.insert(Bytes(rec.uii, rec.uii + rec.uiiLen));
    }
    EXPECT_EQ(UHF_RFID_GB_InventoryStop(h(), 1000), 0);
    UHF_RFID_TagUii rec;
    EXPECT_EQ(UHF_RFID_GB_GetTagUii(h(), &rec, 100), UHF_RFID_ERR_TIMEOUT);
    return seen;
  }

  // Collects `expected` reports of a streamed command, then the one-byte
  // status 0x12 with which the reader ends them.
  std::vector<AccessReport> Reports(uint16_t code, size_t expected) {
    std::vector<AccessReport> out;
    uint8_t buf[254];
    for (size_t i = 0; i < expected; ++i) {
      const int32_t r = UHF_RFID_GB_GetTagResp(h(), code, buf, 1000);
      EXPECT_EQ(r, 0) << "report " << i;
      if (r != 0) return out;
      out.push_back({buf[0], Bytes(buf + 7, buf + 7 + buf[6])});
    }
    EXPECT_EQ(UHF_RFID_GB_GetTagResp(h(), code, buf, 1000), UHF_RFID_ERR_STATUS_12);
    return out;
  }

  std::vector<ReadReport> Read(uint8_t bank, uint16_t ptr, uint8_t count, size_t expected,
                               const uint8_t* pwd = kNoPwd) {
    EXPECT_EQ(UHF_RFID_GB_ReadTag(h(), 0x00, pwd, bank, ptr, count), 0);
    std::vector<ReadReport> out;
    uint8_t info[254], data[254], words = 0;
    for (size_t i = 0; i < expected; ++i) {
      const int32_t r = UHF_RFID_GB_GetReadTagResp(h(), info, &words, data, 1000);
      EXPECT_EQ(r, 0) << "read report " << i;
      if (r != 0) return out;
      out.push_back({info[0], Bytes(info + 7, info + 7 + info[6]), Bytes(data, data + 2 * words)});
    }
    EXPECT_EQ(UHF_RFID_GB_GetReadTagResp(h(), info, &words, data, 1000), UHF_RFID_ERR_STATUS_12);
    return out;
  }

  // Lets only the tags whose UII starts with `prefix` take part (rule 0),
  // or only the others (rule 1).
  void SortOnUii(const Bytes& prefix, uint8_t rule = 0) {
    UHF_RFID_GbSortPrm prm;
    std::memset(&prm, 0, sizeof prm);
    prm.rule = rule;
    prm.memBank = 1;
    prm.maskLen = static_cast<uint8_t>(8 * prefix.size());
    std::copy(prefix.begin(), prefix.end(), prm.mask);
    ASSERT_EQ(UHF_RFID_GB_SetSortPRM(h(), &prm), 0);
  }
};

TEST_P(GbSim, InventoryOfAKnownPopulationUnderSort) {
  EXPECT_EQ(Inventory(3), (std::set<Bytes>{kUii1, kUii2, kUii3}));
  struct Case { Bytes prefix; uint8_t rule; std::set<Bytes> expected; };
  const Case cases[] = {
      {{0xE2, 0x00}, 0, {kUii1, kUii2}},
      {{0xE2, 0x00}, 1, {kUii3}},
      {kUii2, 0, {kUii2}},
      {{0x12, 0x34}, 2, {kUii1, kUii2, kUii3}},  // rule 2: every tag
  };
  for (const Case& c : cases) {
    SortOnUii(c.prefix, c.rule);
    EXPECT_EQ(Inventory(c.expected.size()), c.expected) << int(c.rule);
  }
  // Nothing takes part: the inventory runs silently until stopped.
  SortOnUii({0x00, 0x00});
  EXPECT_TRUE(Inventory(1).empty());
  // A population of one is reported over and over, and alone.
  sim().WithModel([](ReaderModel& m) { m.gbTags.resize(1); });
  SortOnUii({}, 2);
  EXPECT_EQ(Inventory(2, 30), std::set<Bytes>{kUii1});
}

TEST_P(GbSim, IsoReportDuringGbFetchIsSkipped) {
  const Bytes isoReport{0x30, 0x00, 0x50, 0x01, 4, 0x99, 0x99, 0x99, 0x99};
  sim().ScriptNext(0x3C, {SendBytes(EncodeResponse(0x0001, 0, isoReport)),
                          SendBytes(EncodeResponse(0x0001, 0, isoReport)), Default()});
  ASSERT_EQ(UHF_RFID_GB_InventoryContinue(h(), 0x00, 0), 0);
  UHF_RFID_TagUii rec;
  rec.rfu = 0x5A5A;
  ASSERT_EQ(UHF_RFID_GB_GetTagUii(h(), &rec, 1000), 0);
  EXPECT_EQ(Bytes(rec.uii, rec.uii + rec.uiiLen), kUii1);
  EXPECT_EQ(rec.rfu, 0x5A5A);
  ASSERT_EQ(UHF_RFID_GB_InventoryStop(h(), 1000), 0);

  // A running ISO inventory streams reports that no GB fetch takes.
  ASSERT_EQ(UHF_RFID_ISO_InventoryContinue(h(), 0x00, 0), 0);
  ASSERT_EQ(UHF_RFID_ISO_GetTagUii(h(), &rec, 1000), 0);  // the stream is there
  EXPECT_EQ(UHF_RFID_GB_GetTagUii(h(), &rec, 200), UHF_RFID_ERR_TIMEOUT);
  ASSERT_EQ(UHF_RFID_ISO_InventoryStop(h(), 1000), 0);
}

// The reader runs one inventory at a time: a GB start replaces a running ISO
// one, and 0x02 is then the state word again, not an ISO stop.
TEST_P(GbSim, GbInventoryReplacesARunningIsoOne) {
  ASSERT_EQ(UHF_RFID_ISO_InventoryContinue(h(), 0x00, 0), 0);
  UHF_RFID_TagUii rec;
  ASSERT_EQ(UHF_RFID_ISO_GetTagUii(h(), &rec, 1000), 0);
  ASSERT_EQ(UHF_RFID_GB_InventoryContinue(h(), 0x00, 0), 0);
  ASSERT_EQ(UHF_RFID_GB_GetTagUii(h(), &rec, 1000), 0);
  ASSERT_EQ(UHF_RFID_GB_InventoryStop(h(), 1000), 0);
  uint16_t state = 0xFFFF;
  EXPECT_EQ(UHF_RFID_GRL_GetDeviceSta(h(), &state), 0);
  EXPECT_EQ(state, 0x0000);
}

TEST_P(GbSim, ReadAfterWriteAndErase) {
  SortOnUii(kUii3);
  const uint8_t data[] = {0xCA, 0xFE, 0xBE, 0xEF, 0x12, 0x34};
  ASSERT_EQ(UHF_RFID_GB_WriteTag(h(), 0x00, kNoPwd, 3, 4, 3, data), 0);
  auto w = Reports(0x3F, 1);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].result, 0x00);
  EXPECT_EQ(w[0].uii, kUii3);

  auto r = Read(3, 3, 5, 1);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].data, (Bytes{0, 0, 0xCA, 0xFE, 0xBE, 0xEF, 0x12, 0x34, 0, 0}));

  // Erase the middle word; its neighbours stay.
  ASSERT_EQ(UHF_RFID_GB_EraseTag(h(), 0x00, kNoPwd, 3, 5, 1), 0);
  auto e = Reports(0x40, 1);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].result, 0x00);
  r = Read(3, 4, 3, 1);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].data, (Bytes{0xCA, 0xFE, 0x00, 0x00, 0x12, 0x34}));

  // The other tags were not touched, and each answers for itself.
  SortOnUii({}, 2);
  r = Read(3, 4, 1, 3);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].uii, kUii1);
  EXPECT_EQ(r[0].data, (Bytes{0, 0}));
  EXPECT_EQ(r[2].data, (Bytes{0xCA, 0xFE}));
  // Past the end of the bank: each tag reports an overrun and no words.
  r = Read(3, 15, 2, 3);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[1].result, 0x03);
  EXPECT_TRUE(r[1].data.empty());

  // Writing the coding bank changes the UII that inventories report.
  SortOnUii(kUii2);
  const uint8_t uii[] = {0x00, 0x07};
  ASSERT_EQ(UHF_RFID_GB_WriteTag(h(), 0x00, kNoPwd, 1, 5, 1, uii), 0);
  ASSERT_EQ(Reports(0x3F, 1).size(), 1u);
  Bytes renamed = kUii2;
  renamed.back() = 0x07;
  SortOnUii({}, 2);
  EXPECT_EQ(Inventory(3), (std::set<Bytes>{kUii1, renamed, kUii3}));
}

TEST_P(GbSim, LockRefusesWritesUntilUnlocked) {
  const uint8_t pwd[4] = {0x11, 0x22, 0x33, 0x44};
  const uint8_t wrong[4] = {0x11, 0x22, 0x33, 0x45};
  sim().WithModel([&](ReaderModel& m) {
    std::copy(pwd, pwd + 4, m.gbTags[0].accessPwd.begin());
  });
  SortOnUii(kUii1);
  const uint8_t word[] = {0xAB, 0xCD};
  struct Step { const char* name; const uint8_t* pwd; uint8_t p2, p3; uint8_t lockResult, writeResult; };
  const Step steps[] = {
      {"wrong password", wrong, 1, 0, 0x02, 0x00},
      {"lock", pwd, 1, 0, 0x00, 0x04},
      {"unlock", pwd, 0, 0, 0x00, 0x00},
      {"lock for good", pwd, 1, 1, 0x00, 0x04},
      {"unlock refused", pwd, 0, 0, 0x04, 0x04},
  };
  for (const Step& s : steps) {
    ASSERT_EQ(UHF_RFID_GB_LockTag(h(), s.pwd, 3, s.p2, s.p3), 0) << s.name;
    auto l = Reports(0x41, 1);
    ASSERT_EQ(l.size(), 1u) << s.name;
    EXPECT_EQ(l[0].result, s.lockResult) << s.name;
    ASSERT_EQ(UHF_RFID_GB_WriteTag(h(), 0x00, pwd, 3, 0, 1, word), 0) << s.name;
    auto w = Reports(0x3F, 1);
    ASSERT_EQ(w.size(), 1u) << s.name;
    EXPECT_EQ(w[0].result, s.writeResult) << s.name;
  }
  // A locked bank refuses erases too; the locked tag's other banks do not.
  ASSERT_EQ(UHF_RFID_GB_EraseTag(h(), 0x00, pwd, 3, 0, 1), 0);
  EXPECT_EQ(Reports(0x40, 1).at(0).result, 0x04);
  ASSERT_EQ(UHF_RFID_GB_WriteTag(h(), 0x00, pwd, 2, 0, 1, word), 0);
  EXPECT_EQ(Reports(0x3F, 1).at(0).result, 0x00);
  // The access password guards reads as well.
  EXPECT_EQ(Read(3, 0, 1, 1, wrong).at(0).result, 0x02);
  EXPECT_EQ(Read(3, 0, 1, 1, pwd).at(0).data, (Bytes{0xAB, 0xCD}));
}

TEST_P(GbSim, KillTakesATagOutOfTheField) {
  const uint8_t killPwd[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  sim().WithModel([&](ReaderModel& m) {
    std::copy(killPwd, killPwd + 4, m.gbTags[2].killPwd.begin());
  });
  const uint8_t wrong[4] = {0xDE, 0xAD, 0xBE, 0xEE};
  ASSERT_EQ(UHF_RFID_GB_KillTag(h(), wrong), 0);
  auto k = Reports(0x42, 3);
  ASSERT_EQ(k.size(), 3u);
  EXPECT_EQ(k[0].result, 0x01);  // no kill password: cannot be killed
  EXPECT_EQ(k[2].result, 0x02);
  EXPECT_EQ(k[2].uii, kUii3);
  EXPECT_EQ(Inventory(3).size(), 3u);

  SortOnUii(kUii3);
  ASSERT_EQ(UHF_RFID_GB_KillTag(h(), killPwd), 0);
  k = Reports(0x42, 1);
  ASSERT_EQ(k.size(), 1u);
  EXPECT_EQ(k[0].result, 0x00);
  EXPECT_EQ(k[0].uii, kUii3);
  // Gone from inventories and from tag access.
  SortOnUii({}, 2);
  EXPECT_EQ(Inventory(3), (std::set<Bytes>{kUii1, kUii2}));
  EXPECT_EQ(Read(0, 0, 1, 2).size(), 2u);
}

TEST_P(GbSim, ParametersReadBackAndSurviveARebootOnlyWhenSaved) {
  UHF_RFID_GbSortPrm sort;
  std::memset(&sort, 0, sizeof sort);
  sort.target = 4;
  sort.rule = 1;
  sort.memBank = 3;
  sort.maskPtr = 0x0010;
  sort.maskLen = 12;
  sort.mask[0] = 0x00;
  sort.mask[1] = 0xF0;
  ASSERT_EQ(UHF_RFID_GB_SetSortPRM(h(), &sort), 0);
  const UHF_RFID_GbRfParam rf{9, 8, 7, 6, 5};
  ASSERT_EQ(UHF_RFID_GB_SetRFParam(h(), &rf), 0);
  ASSERT_EQ(UHF_RFID_GB_SetCoilPRM(h(), 0xA1, 0xA2, 0xA3), 0);

  UHF_RFID_GbSortPrm back;
  std::memset(&back, 0xEE, sizeof back);
  ASSERT_EQ(UHF_RFID_GB_GetSortPRM(h(), &back), 0);
  EXPECT_EQ(back.target, 4);
  EXPECT_EQ(back.rule, 1);
  EXPECT_EQ(back.memBank, 3);
  EXPECT_EQ(back.maskPtr, 0x0010);
  EXPECT_EQ(back.maskLen, 12);
  EXPECT_EQ(back.mask[0], 0x00);
  EXPECT_EQ(back.mask[1], 0xF0);
  EXPECT_EQ(back.mask[2], 0xEE);

  // The mask alone replaces the mask fields and keeps target and rule.
  const uint8_t mask[] = {0xE2};
  ASSERT_EQ(UHF_RFID_GB_SetSortMask(h(), 0x0020, 8, mask), 0);
  ASSERT_EQ(UHF_RFID_GB_GetSortPRM(h(), &back), 0);
  EXPECT_EQ(back.target, 4);
  EXPECT_EQ(back.maskPtr, 0x0020);
  EXPECT_EQ(back.maskLen, 8);
  EXPECT_EQ(back.mask[0], 0xE2);

  uint8_t s1[6], s2[12];
  ASSERT_EQ(UHF_RFID_GB_Sparm(h(), s1, s2), 0);
  EXPECT_EQ(s1[0], 4 * 4 + 1);
  EXPECT_EQ(Bytes(s2, s2 + 8), (Bytes{9, 8, 7, 6, 5, 0xA1, 0xA2, 0xA3}));

  ASSERT_EQ(UHF_RFID_GB_SaveSetting(h()), 0);
  ASSERT_EQ(UHF_RFID_GB_SetCoilPRM(h(), 1, 2, 3), 0);
  ASSERT_EQ(UHF_RFID_GRL_RebootDevice(h()), 0);
  uint8_t c1 = 0, c2 = 0, c3 = 0;
  ASSERT_EQ(UHF_RFID_GB_GetCoilPRM(h(), &c1, &c2, &c3), 0);
  EXPECT_EQ((Bytes{c1, c2, c3}), (Bytes{0xA1, 0xA2, 0xA3}));  // the saved ones
  UHF_RFID_GbRfParam rfBack{};
  ASSERT_EQ(UHF_RFID_GB_GetRFParam(h(), &rfBack), 0);
  EXPECT_EQ(rfBack.rfByte1, 9);
  EXPECT_EQ(UHF_RFID_GB_MSAuth(h()), 0);
}

INSTANTIATE_TEST_SUITE_P(Links, GbSim, testing::Values(Link::kTcp, Link::kPty),
                         uhftest::LinkName);

}  // namespace
