#include <gtest/gtest.h>

#include <set>
#include <string>

#include "api/result_names.h"
#include "uhf_rfid.h"

TEST(ResultNames, EveryCodeHasOneNamedEntry) {
  std::set<int32_t> codes;
  for (const uhf::ResultName* e = uhf::ResultNames(); e->name != nullptr; ++e) {
    EXPECT_TRUE(codes.insert(e->code).second) << "duplicate " << e->code;
    EXPECT_EQ(std::string(e->name).rfind("UHF_RFID_", 0), 0u) << e->code;
  }
  for (int32_t code = -255; code <= -232; ++code) {
    if (code == -246 || code == -240) {
      EXPECT_EQ(uhf::FindResultName(code), nullptr) << code;
    } else {
      EXPECT_NE(uhf::FindResultName(code), nullptr) << code;
    }
  }
  EXPECT_STREQ(uhf::FindResultName(UHF_RFID_ERR_TIMEOUT)->name, "UHF_RFID_ERR_TIMEOUT");
  EXPECT_EQ(uhf::FindResultName(5), nullptr);
}
