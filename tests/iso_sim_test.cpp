// ISO tag operations end to end: the exports over loopback TCP and a
// pseudo-terminal against the simulated tag field.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "iso_field.h"
#include "sim_fixture.h"
#include "uhf_rfid.h"

namespace {

using uhftest::Link;
using uhftest::SimTest;
using Bytes = std::vector<uint8_t>;

const uint8_t kNoPwd[4] = {0, 0, 0, 0};
constexpr uint8_t kOk = 0xFF;  // the simulator's per-tag "no error"

class IsoSim : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    sim().WithModel([](uhfsim::ReaderModel& m) {
      m.isoField.reportIntervalUs = 300;
      return 0;
    });
  }

  std::vector<uhfsim::IsoTag> Tags() {
    return sim().WithModel([](uhfsim::ReaderModel& m) { return m.isoField.tags; });
  }

  // Makes only the tag whose TID serial word is `serial` answer: Select
  // asserts SL on a match and clears it elsewhere, Query takes SL tags.
  void SelectSerial(uint16_t serial) {
    UHF_RFID_IsoSelectPrm s{};
    s.selectOption = 1;
    s.target = 4;  // SL
    s.action = 0;  // match: assert, else deassert
    s.memBank = uhfsim::kBankTid;
    s.maskPtr = 5 * 16;  // the serial word
    s.maskLen = 16;
    s.mask[0] = static_cast<uint8_t>(serial >> 8);
    s.mask[1] = static_cast<uint8_t>(serial);
    ASSERT_EQ(UHF_RFID_ISO_SetSelectPRM(h(), &s), 0);
    UHF_RFID_QueryPrm q{3, 0, 0};
    ASSERT_EQ(UHF_RFID_ISO_SetQueryPRM(h(), &q), 0);
  }

  // Collects the reports of a write, lock or kill until the closing status.
  std::vector<Bytes> Reports(uint16_t code) {
    std::vector<Bytes> out;
    for (;;) {
      uint8_t buffer[256];
      const int32_t r = UHF_RFID_ISO_GetTagResp(h(), code, buffer, 1000);
      if (r != 0) {
        EXPECT_EQ(r, UHF_RFID_ERR_STATUS_12);  // the closing status
        return out;
      }
      out.emplace_back(buffer, buffer + 7 + buffer[6]);
    }
  }

  // Reads words from the one selected tag; the report's result byte in
  // *result.
  Bytes ReadWords(uint8_t bank, uint16_t ptr, uint8_t count, const uint8_t* pwd = kNoPwd,
                  uint8_t* result = nullptr) {
    EXPECT_EQ(UHF_RFID_ISO_ReadTag(h(), 0, pwd, bank, ptr, count), 0);
    uint8_t info[256], data[256], words = 0;
    EXPECT_EQ(UHF_RFID_ISO_GetReadTagResp(h(), info, &words, data, 1000), 0);
    uint8_t closing[256], w2;
    EXPECT_EQ(UHF_RFID_ISO_GetReadTagResp(h(), closing, &w2, closing, 1000),
              UHF_RFID_ERR_STATUS_12);
    if (result) *result = info[0];
    return Bytes(data, data + 2 * words);
  }

  // Writes and returns the one report's result byte.
  uint8_t Write(uint8_t bank, uint16_t ptr, const Bytes& data, const uint8_t* pwd = kNoPwd) {
    EXPECT_EQ(UHF_RFID_ISO_WriteTag(h(), 0, pwd, bank, ptr,
                                    static_cast<uint8_t>(data.size() / 2), data.data()),
              0);
    const std::vector<Bytes> reports = Reports(0x0004);
    EXPECT_EQ(reports.size(), 1u);
    return reports.empty() ? 0 : reports[0][0];
  }

  // Runs an inventory until `fetches` reports are in (or one fails) and
  // stops it; returns how often each UII was seen.
  std::map<Bytes, int> Inventory(int fetches, int* failures = nullptr) {
    EXPECT_EQ(UHF_RFID_ISO_InventoryContinue(h(), 0x00, 0), 0);
    std::map<Bytes, int> seen;
    for (int i = 0; i < fetches; ++i) {
      UHF_RFID_TagUii r;
      const int32_t res = UHF_RFID_ISO_GetTagUii(h(), &r, 1000);
      if (res != 0) {
        if (failures != nullptr) {
          ++*failures;
          continue;
        }
        ADD_FAILURE() << "fetch " << i << " gave " << res;
        break;
      }
      EXPECT_EQ(r.rfu, 0);
      EXPECT_EQ(r.reportWord >> 11, r.uiiLen / 2);  // the PC word sizes the UII
      ++seen[Bytes(r.uii, r.uii + r.uiiLen)];
    }
    EXPECT_EQ(UHF_RFID_ISO_InventoryStop(h(), 1000), 0);
    return seen;
  }
};

TEST_P(IsoSim, InventoryOfTheKnownPopulation) {
  std::set<Bytes> known;
  for (const auto& t : Tags()) known.insert(t.Uii());
  ASSERT_EQ(known.size(), 8u);
  ASSERT_EQ(known.count(Bytes{}), 1u);  // the tag without a UII is in the field

  const std::map<Bytes, int> seen = Inventory(60);
  for (const auto& [uii, count] : seen) {
    EXPECT_EQ(known.count(uii), 1u) << "invented UII of " << uii.size() << " bytes";
  }
  EXPECT_EQ(seen.size(), known.size());
  // The stop was answered past the reports still in flight, and nothing
  // follows it.
  UHF_RFID_TagUii r;
  EXPECT_EQ(UHF_RFID_ISO_GetTagUii(h(), &r, 100), UHF_RFID_ERR_TIMEOUT);
  // With no inventory running, 0x02 is the state word again.
  uint16_t state = 0xFFFF;
  EXPECT_EQ(UHF_RFID_GRL_GetDeviceSta(h(), &state), 0);
  EXPECT_EQ(state, 0);
}

TEST_P(IsoSim, StopWhileReportsPourIn) {
  sim().WithModel([](uhfsim::ReaderModel& m) {
    m.isoField.reportIntervalUs = 0;
    m.isoField.reportsPerTick = 8;
    return 0;
  });
  ASSERT_EQ(UHF_RFID_ISO_InventoryContinue(h(), 0, 0), 0);
  UHF_RFID_TagUii r;
  ASSERT_EQ(UHF_RFID_ISO_GetTagUii(h(), &r, 1000), 0);
  EXPECT_EQ(UHF_RFID_ISO_InventoryStop(h(), 2000), 0);
  EXPECT_EQ(UHF_RFID_ISO_GetTagUii(h(), &r, 100), UHF_RFID_ERR_TIMEOUT);
}

TEST_P(IsoSim, MalformedReportIsRefusedAndTheStreamGoesOn) {
  sim().WithModel([](uhfsim::ReaderModel& m) {
    m.isoField.malformedReports = 1;
    m.isoField.reportIntervalUs = 20000;  // one report at a time
    return 0;
  });
  ASSERT_EQ(UHF_RFID_ISO_InventoryContinue(h(), 0, 0), 0);
  UHF_RFID_TagUii r;
  EXPECT_EQ(UHF_RFID_ISO_GetTagUii(h(), &r, 1000), UHF_RFID_ERR_RESPONSE);
  EXPECT_EQ(UHF_RFID_ISO_GetTagUii(h(), &r, 1000), 0);
  EXPECT_EQ(UHF_RFID_ISO_InventoryStop(h(), 1000), 0);
}

TEST_P(IsoSim, SelectAndQueryFilterTheInventory) {
  // Tags 1 and 2 share the UII prefix E2 00 68 94.
  UHF_RFID_IsoSelectPrm s{};
  s.selectOption = 1;
  s.target = 4;
  s.action = 0;
  s.memBank = uhfsim::kBankEpc;
  s.maskPtr = 0x20;
  s.maskLen = 32;
  const uint8_t prefix[4] = {0xE2, 0x00, 0x68, 0x94};
  std::memcpy(s.mask, prefix, 4);
  ASSERT_EQ(UHF_RFID_ISO_SetSelectPRM(h(), &s), 0);

  UHF_RFID_QueryPrm q{3, 0, 0};  // SL tags only
  ASSERT_EQ(UHF_RFID_ISO_SetQueryPRM(h(), &q), 0);
  std::map<Bytes, int> seen = Inventory(20);
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& [uii, n] : seen) EXPECT_EQ(Bytes(uii.begin(), uii.begin() + 4), Bytes(prefix, prefix + 4));

  q.sel = 2;  // the others
  ASSERT_EQ(UHF_RFID_ISO_SetQueryPRM(h(), &q), 0);
  seen = Inventory(30);
  EXPECT_EQ(seen.size(), 6u);
  for (const auto& [uii, n] : seen) {
    EXPECT_FALSE(uii.size() >= 4 && Bytes(uii.begin(), uii.begin() + 4) == Bytes(prefix, prefix + 4));
  }

  // The Select mask command narrows the same Select to one tag: the last
  // UII byte 0x02.
  const uint8_t last[1] = {0x02};
  ASSERT_EQ(UHF_RFID_ISO_SetSelectMask(h(), 0x20 + 11 * 8, 8, last), 0);
  q.sel = 3;
  ASSERT_EQ(UHF_RFID_ISO_SetQueryPRM(h(), &q), 0);
  seen = Inventory(5);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen.begin()->first.back(), 0x02);
}

TEST_P(IsoSim, ReadAfterWriteOfEachBank) {
  SelectSerial(1);  // the first tag: no passwords, 32 user words
  struct Case {
    const char* name;
    uint8_t bank;
    uint16_t ptr;
    Bytes data;
  };
  const Case cases[] = {
      {"kill password", uhfsim::kBankReserved, 0, {0xDE, 0xAD, 0xBE, 0xEF}},
      {"UII words", uhfsim::kBankEpc, 4, {0x00, 0x00, 0x12, 0x34}},
      {"user memory", uhfsim::kBankUser, 30, {0x01, 0x02, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Write(c.bank, c.ptr, c.data), kOk);
    uint8_t result = 0;
    EXPECT_EQ(ReadWords(c.bank, c.ptr, static_cast<uint8_t>(c.data.size() / 2), kNoPwd, &result),
              c.data);
    EXPECT_EQ(result, kOk);
  }
  // TID is read as the tag holds it; a read of 0 words reads to the end.
  const uhfsim::IsoTag tag = Tags()[0];
  Bytes tid;
  for (uint16_t w : tag.banks[uhfsim::kBankTid]) {
    tid.push_back(static_cast<uint8_t>(w >> 8));
    tid.push_back(static_cast<uint8_t>(w));
  }
  EXPECT_EQ(ReadWords(uhfsim::kBankTid, 0, 0), tid);
  // The UII in the reports follows the write.
  const Bytes uii = tag.Uii();
  ASSERT_EQ(uii.size(), 12u);
  EXPECT_EQ(Bytes(uii.begin() + 4, uii.begin() + 8), (Bytes{0x00, 0x00, 0x12, 0x34}));
  // Past the bank: the report says memory overrun and carries no words.
  uint8_t result = 0;
  EXPECT_TRUE(ReadWords(uhfsim::kBankUser, 31, 2, kNoPwd, &result).empty());
  EXPECT_EQ(result, uhfsim::kTagOverrun);
}

TEST_P(IsoSim, LockThenARefusedWrite) {
  SelectSerial(1);
  const uint8_t pwd[4] = {0xCA, 0xFE, 0xF0, 0x0D};
  const uint8_t wrong[4] = {0xCA, 0xFE, 0xF0, 0x0E};
  const Bytes data{0x11, 0x22};
  ASSERT_EQ(Write(uhfsim::kBankReserved, 2, Bytes(pwd, pwd + 4)), kOk);
  // Lock the user bank with the access password.
  ASSERT_EQ(UHF_RFID_ISO_LockTag(h(), pwd, uhfsim::kAreaUser, uhfsim::kLocked), 0);
  std::vector<Bytes> reports = Reports(0x0005);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0][0], kOk);
  EXPECT_EQ(reports[0][6], 12);  // L, then the UII
  EXPECT_EQ(Write(uhfsim::kBankUser, 0, data), uhfsim::kTagLocked);
  EXPECT_EQ(Write(uhfsim::kBankUser, 0, data, wrong), uhfsim::kTagPrivileges);
  EXPECT_EQ(Write(uhfsim::kBankUser, 0, data, pwd), kOk);
  EXPECT_EQ(ReadWords(uhfsim::kBankUser, 0, 1), data);
  // Without the password the tag refuses to lock at all.
  ASSERT_EQ(UHF_RFID_ISO_LockTag(h(), kNoPwd, uhfsim::kAreaUser, uhfsim::kOpen), 0);
  reports = Reports(0x0005);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0][0], uhfsim::kTagPrivileges);
}

TEST_P(IsoSim, KillSilencesTheTag) {
  SelectSerial(2);  // kill password 55 66 77 88
  const uint8_t wrong[4] = {0x55, 0x66, 0x77, 0x00};
  const uint8_t right[4] = {0x55, 0x66, 0x77, 0x88};
  ASSERT_EQ(UHF_RFID_ISO_KillTag(h(), wrong), 0);
  std::vector<Bytes> reports = Reports(0x0006);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0][0], uhfsim::kTagPrivileges);
  ASSERT_EQ(UHF_RFID_ISO_KillTag(h(), right), 0);
  reports = Reports(0x0006);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0][0], kOk);
  // Gone: the next access has only its closing status.
  ASSERT_EQ(UHF_RFID_ISO_KillTag(h(), right), 0);
  EXPECT_TRUE(Reports(0x0006).empty());
}

TEST_P(IsoSim, BlockOperationsAndTheirTagErrors) {
  const uint8_t pwd[4] = {0x11, 0x22, 0x33, 0x44};
  const uint8_t wrong[4] = {0x11, 0x22, 0x33, 0x45};
  const uint8_t data[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  SelectSerial(3);  // 64 user words, the first 16 permalocked
  struct Case {
    const char* name;
    bool erase;
    uint16_t ptr, count;
    int32_t result;
    uint16_t countAfter;
  };
  const Case cases[] = {
      {"write", false, 16, 4, 0, 4},
      {"write into permalocked words", false, 14, 2, UHF_RFID_ERR_TAG_MEMORY_LOCKED, 0},
      {"write past the bank", false, 60, 8, UHF_RFID_ERR_TAG_MEMORY_OVERRUN, 0},
      {"erase", true, 16, 2, 0, 2},
      {"erase of permalocked words", true, 0, 1, UHF_RFID_ERR_TAG_MEMORY_LOCKED, 0},
      {"erase past the bank", true, 63, 2, UHF_RFID_ERR_TAG_MEMORY_OVERRUN, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint16_t count = c.count;
    const int32_t r = c.erase
                          ? UHF_RFID_ISO_BlockEraseTag(h(), 0, kNoPwd, uhfsim::kBankUser, c.ptr, &count)
                          : UHF_RFID_ISO_BlockWriteTag(h(), 0, kNoPwd, uhfsim::kBankUser, c.ptr,
                                                       &count, data);
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(count, c.countAfter);
  }
  EXPECT_EQ(ReadWords(uhfsim::kBankUser, 16, 4), (Bytes{0, 0, 0, 0, 5, 6, 7, 8}));

  // Permalock state: 2 mask bytes per group of 16 words.
  UHF_RFID_PermalockPrm prm{};
  prm.memBank = uhfsim::kBankUser;
  prm.blockRange = 2;
  uint8_t capacity = 8, bits[252] = {};
  ASSERT_EQ(UHF_RFID_ISO_BlockPermalock(h(), kNoPwd, &prm, &capacity, bits), 0);
  EXPECT_EQ(capacity, 4);
  EXPECT_EQ(Bytes(bits, bits + 4), (Bytes{0xFF, 0xFF, 0x00, 0x00}));
  // Permalock word 16, then it refuses writes.
  prm.readLock = 1;
  prm.blockPtr = 1;
  prm.blockRange = 1;
  prm.mask[0] = 0x80;
  capacity = 8;
  ASSERT_EQ(UHF_RFID_ISO_BlockPermalock(h(), kNoPwd, &prm, &capacity, bits), 0);
  EXPECT_EQ(capacity, 0);
  uint16_t count = 1;
  EXPECT_EQ(UHF_RFID_ISO_BlockWriteTag(h(), 0, kNoPwd, uhfsim::kBankUser, 16, &count, data),
            UHF_RFID_ERR_TAG_MEMORY_LOCKED);
  // Outside the user bank.
  prm.memBank = uhfsim::kBankEpc;
  EXPECT_EQ(UHF_RFID_ISO_BlockPermalock(h(), kNoPwd, &prm, &capacity, bits),
            UHF_RFID_ERR_TAG_NOT_SUPPORTED);

  // The tag with an access password.
  SelectSerial(2);
  count = 2;
  EXPECT_EQ(UHF_RFID_ISO_BlockWriteTag(h(), 0, wrong, uhfsim::kBankUser, 0, &count, data),
            UHF_RFID_ERR_TAG_PRIVILEGES);
  EXPECT_EQ(count, 0);
  count = 2;
  EXPECT_EQ(UHF_RFID_ISO_BlockWriteTag(h(), 0, kNoPwd, uhfsim::kBankEpc, 2, &count, data),
            UHF_RFID_ERR_TAG_MEMORY_LOCKED);  // its EPC bank is locked
  count = 2;
  EXPECT_EQ(UHF_RFID_ISO_BlockWriteTag(h(), 0, pwd, uhfsim::kBankUser, 0, &count, data), 0);
  EXPECT_EQ(count, 2);

  // No tag answers: the reader's failure, three bytes for block write.
  SelectSerial(0x7777);
  count = 2;
  EXPECT_EQ(UHF_RFID_ISO_BlockWriteTag(h(), 0, kNoPwd, uhfsim::kBankUser, 0, &count, data),
            UHF_RFID_ERR_STATUS_15);
  EXPECT_EQ(count, 0);
}

TEST_P(IsoSim, ParametersReachTheReader) {
  ASSERT_EQ(UHF_RFID_ISO_SetRFParam(h(), 0x05, 0x3C), 0);
  uint8_t v = 0;
  ASSERT_EQ(UHF_RFID_ISO_GetRFParam(h(), 0x05, &v), 0);
  EXPECT_EQ(v, 0x3C);
  ASSERT_EQ(UHF_RFID_ISO_SetCoilPRM(h(), 0x0A, 0x0B), 0);
  uint8_t c1 = 0, c2 = 0;
  ASSERT_EQ(UHF_RFID_ISO_GetCoilPRM(h(), &c1, &c2), 0);
  EXPECT_EQ(c1, 0x0A);
  EXPECT_EQ(c2, 0x0B);
  uint8_t s1[6], s2[12];
  ASSERT_EQ(UHF_RFID_ISO_Sparm(h(), s1, s2), 0);
  EXPECT_EQ(s1[5], 0x06);
  EXPECT_EQ(s2[11], 0x1B);
  EXPECT_EQ(UHF_RFID_ISO_MSAuth(h()), 0);
  ASSERT_EQ(UHF_RFID_ISO_SaveSetting(h()), 0);
  EXPECT_EQ(sim().WithModel([](uhfsim::ReaderModel& m) { return m.saved.iso.coil1; }), 0x0A);

  // The transfer test echoes word and data, zero bytes and the largest
  // frame included.
  uint8_t data[UHF_RFID_MAX_TRANS_DATA];
  for (size_t i = 0; i < sizeof data; ++i) data[i] = static_cast<uint8_t>(i);
  uint16_t word = 0xBEEF;
  uint8_t reply[256] = {};
  ASSERT_EQ(UHF_RFID_ISO_TestTrans(h(), 1, 2, 40, data, &word, reply), 0);
  EXPECT_EQ(word, 0xBEEF);
  EXPECT_EQ(Bytes(reply, reply + 40), Bytes(data, data + 40));
  ASSERT_EQ(UHF_RFID_ISO_TestTrans(h(), 1, 2, sizeof data, data, &word, reply), 0);
  EXPECT_EQ(Bytes(reply, reply + sizeof data), Bytes(data, data + sizeof data));
}

// 0x54 and 0x56 with an empty request are both a reader-setting read and
// an ISO parameter read; the simulated reader answers in the form of the
// write that came last, so each export reads back what it wrote.
TEST_P(IsoSim, SharedReadFramesAnswerTheLastWriter) {
  UHF_RFID_IsoSelectPrm sel{};
  sel.selectOption = 1;
  sel.target = 4;
  sel.action = 2;
  sel.memBank = 1;
  sel.maskPtr = 0x20;
  sel.maskLen = 12;
  sel.mask[0] = 0xE2;
  sel.mask[1] = 0x00;
  ASSERT_EQ(UHF_RFID_ISO_SetSelectPRM(h(), &sel), 0);
  UHF_RFID_IsoSelectPrm back{};
  ASSERT_EQ(UHF_RFID_ISO_GetSelectPRM(h(), &back), 0);
  EXPECT_EQ(back.maskPtr, 0x20);
  EXPECT_EQ(back.maskLen, 12);
  EXPECT_EQ(back.target, 4);
  UHF_RFID_QueryPrm q{2, 1, 1};
  ASSERT_EQ(UHF_RFID_ISO_SetQueryPRM(h(), &q), 0);
  UHF_RFID_QueryPrm qb{};
  ASSERT_EQ(UHF_RFID_ISO_GetQueryPRM(h(), &qb), 0);
  EXPECT_EQ(qb.sel, 2);
  EXPECT_EQ(qb.session, 1);
  EXPECT_EQ(qb.target, 1);
  // A reader-setting write takes the frame back.
  ASSERT_EQ(UHF_RFID_GRL_SetRFPower(h(), 0x1E, 0x1A), 0);
  uint8_t p1 = 0, p2 = 0;
  ASSERT_EQ(UHF_RFID_GRL_GetRFPower(h(), &p1, &p2), 0);
  EXPECT_EQ(p1, 0x1E);
  EXPECT_EQ(p2, 0x1A);
  EXPECT_EQ(UHF_RFID_ISO_GetSelectPRM(h(), &back), UHF_RFID_ERR_RESPONSE);  // now in the power form
}

INSTANTIATE_TEST_SUITE_P(Links, IsoSim, testing::Values(Link::kTcp, Link::kPty),
                         uhftest::LinkName);

}  // namespace
