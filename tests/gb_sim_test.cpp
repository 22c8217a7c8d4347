// GB exports against the simulator over loopback TCP and a pseudo-terminal.
#include <gtest/gtest.h>

#include <cstring>

#include "sim_fixture.h"

namespace {

using uhftest::Link;
using uhftest::SimTest;
using namespace uhfsim;

class GbSim : public SimTest {};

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
