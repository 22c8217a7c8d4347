// Values typed by users: numbers, hex strings, addresses, passwords.
#include "parse.h"

#include <gtest/gtest.h>

#include "secrets.h"

namespace uhfctl {
namespace {

// Each row gives a text, the largest value allowed and the result, with nullopt for a refusal. The
// limit itself passes (255 of 255) and one more does not. 18446744073709551616 is 2^64, one above
// UINT64_MAX, so a sum that wrapped would come out as 0 and look valid.
TEST(ParseUnsigned, Table) {
  struct Case {
    const char* text;
    uint64_t max;
    std::optional<uint64_t> want;
  } cases[] = {
      {"0", 255, 0},
      {"255", 255, 255},
      {"256", 255, std::nullopt},
      {"0x1F", 255, 0x1F},
      {"0XfF", 255, 255},
      {"0x100", 255, std::nullopt},
      {"010", 255, 10},  // a leading zero is decimal, not octal
      {"", 255, std::nullopt},
      {"0x", 255, std::nullopt},
      {"-1", 255, std::nullopt},
      {"12a", 255, std::nullopt},
      {"4294967295", 0xFFFFFFFF, 0xFFFFFFFFu},
      {"18446744073709551616", UINT64_MAX, std::nullopt},
      // A single digit above a small maximum.
      {"2", 1, std::nullopt},
      {"8", 7, std::nullopt},
      {"7", 7, 7},
      {"0x9", 4, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseUnsigned(c.text, c.max), c.want) << "'" << c.text << "'";
  }
}

TEST(ParseHex, SeparatorsAndErrors) {
  EXPECT_EQ(ParseHex("e2 00:34-12"), (std::vector<uint8_t>{0xE2, 0x00, 0x34, 0x12}));
  EXPECT_EQ(ParseHex("0xABCD"), (std::vector<uint8_t>{0xAB, 0xCD}));
  // No digits is a valid value of no bytes, but an odd digit count or a letter beyond F gives no
  // value.
  EXPECT_EQ(ParseHex(""), std::vector<uint8_t>{});
  EXPECT_FALSE(ParseHex("ABC"));
  EXPECT_FALSE(ParseHex("GG"));
}

TEST(ParseIpv4, MostSignificantFirst) {
  EXPECT_EQ(ParseIpv4("1.2.3.4"), 0x01020304u);
  // The bytes C0, A8, 00 and 01 are 192, 168, 0 and 1.
  EXPECT_EQ(FormatIpv4(0xC0A80001u), "192.168.0.1");
  for (const char* bad : {"1.2.3", "1.2.3.4.5", "256.1.1.1", "1..2.3", "a.b.c.d", "1.2.3.4 "}) {
    EXPECT_FALSE(ParseIpv4(bad)) << bad;
  }
}

TEST(ParsePassword, EightHexDigitsOnly) {
  EXPECT_EQ(ParsePassword(" 0a0B0c0D\n"), (Password{0x0A, 0x0B, 0x0C, 0x0D}));
  EXPECT_EQ(ParsePassword("0x12345678"), (Password{0x12, 0x34, 0x56, 0x78}));
  // Blanks around a password are dropped, but blanks inside it are refused, unlike in ParseHex.
  for (const char* bad : {"", "1234567", "123456789", "1234567G", "12 34 56 78"}) {
    EXPECT_FALSE(ParsePassword(bad)) << bad;
  }
}

TEST(ScrubArguments, HidesBothForms) {
  // These are writable arrays because the arguments are overwritten in place. The last one begins
  // with the password and has one digit more, so a match on the prefix alone would show.
  char a0[] = "uhfctl", a1[] = "--access-password", a2[] = "11223344",
       a3[] = "--kill-password=11223344", a4[] = "112233445";
  char* argv[] = {a0, a1, a2, a3, a4};
  ScrubArguments(5, argv, "11223344");
  EXPECT_STREQ(a2, "xxxxxxxx");
  EXPECT_STREQ(a3, "--kill-password=xxxxxxxx");
  EXPECT_STREQ(a4, "112233445");  // a different value is left alone
}

}  // namespace
}  // namespace uhfctl
