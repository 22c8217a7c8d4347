#include <gtest/gtest.h>

extern "C" int uhf_rfid_header_c99_check(void);
extern "C" int uhf_rfid_header_c11_check(void);
extern "C" int uhf_rfid_header_cxx11_check(void);

// Each value is the number of the step that failed (0: none).
TEST(PublicHeader, UsableFromC99) { EXPECT_EQ(uhf_rfid_header_c99_check(), 0); }
TEST(PublicHeader, UsableFromC11) { EXPECT_EQ(uhf_rfid_header_c11_check(), 0); }
TEST(PublicHeader, UsableFromCxx11) { EXPECT_EQ(uhf_rfid_header_cxx11_check(), 0); }
