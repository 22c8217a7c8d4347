#include <gtest/gtest.h>

extern "C" int uhf_rfid_header_c_check(void);

TEST(PublicHeader, UsableFromC) { EXPECT_EQ(uhf_rfid_header_c_check(), 0); }
