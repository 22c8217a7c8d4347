// The installed names header: every result code of uhf_rfid.h has exactly
// one entry, under its own enumerator's name.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "uhf_rfid.h"
#include "uhf_rfid_names.h"

namespace {

// Pairs each result code with the spelling of its own enumerator and holds the lookup functions of
// the names header against that list. The first test goes from the list to the lookups; the second
// compares the table's size with the list and rules out duplicates, so together they prove a
// one-to-one match. The last two start from plain numbers, covering the code ranges and the values
// just outside them.
struct Named {
  int32_t code;
  const char* name;
};
// #e turns the argument into text exactly as written, so code and name come from one token and
// can't drift apart.
#define UHF_NAMED(e) {e, #e}
// Each enumerator beside its spelling: an entry filed under the wrong name
// (two names swapped, a copied line) fails here.
const Named kEveryCode[] = {
    UHF_NAMED(UHF_RFID_OK),
    UHF_NAMED(UHF_RFID_ERR_HANDLE),
    UHF_NAMED(UHF_RFID_ERR_OPEN_PORT),
    UHF_NAMED(UHF_RFID_ERR_TRANSPORT),
    UHF_NAMED(UHF_RFID_ERR_PARAM),
    UHF_NAMED(UHF_RFID_ERR_STATUS_03),
    UHF_NAMED(UHF_RFID_ERR_STATUS_02),
    UHF_NAMED(UHF_RFID_ERR_STATUS_12),
    UHF_NAMED(UHF_RFID_ERR_STATUS_14),
    UHF_NAMED(UHF_RFID_ERR_STATUS_15),
    UHF_NAMED(UHF_RFID_ERR_STATUS_16),
    UHF_NAMED(UHF_RFID_ERR_STATUS_17),
    UHF_NAMED(UHF_RFID_ERR_STATUS_21),
    UHF_NAMED(UHF_RFID_ERR_STATUS_22),
    UHF_NAMED(UHF_RFID_ERR_RESPONSE),
    UHF_NAMED(UHF_RFID_ERR_BUFFER_SMALL),
    UHF_NAMED(UHF_RFID_ERR_TIMEOUT),
    UHF_NAMED(UHF_RFID_ERR_SEND),
    UHF_NAMED(UHF_RFID_ERR_RECEIVE),
    UHF_NAMED(UHF_RFID_ERR_STATUS_FF),
    UHF_NAMED(UHF_RFID_ERR_NOT_CONNECTED),
    UHF_NAMED(UHF_RFID_ERR_CONN_RESET),
    UHF_NAMED(UHF_RFID_ERR_CRC),
    UHF_NAMED(UHF_RFID_ERR_TAG_OTHER),
    UHF_NAMED(UHF_RFID_ERR_TAG_NOT_SUPPORTED),
    UHF_NAMED(UHF_RFID_ERR_TAG_PRIVILEGES),
    UHF_NAMED(UHF_RFID_ERR_TAG_MEMORY_OVERRUN),
    UHF_NAMED(UHF_RFID_ERR_TAG_MEMORY_LOCKED),
    UHF_NAMED(UHF_RFID_ERR_TAG_CRYPTO_SUITE),
    UHF_NAMED(UHF_RFID_ERR_TAG_NOT_ENCAPSULATED),
    UHF_NAMED(UHF_RFID_ERR_TAG_BUFFER_OVERFLOW),
    UHF_NAMED(UHF_RFID_ERR_TAG_SECURITY_TIMEOUT),
    UHF_NAMED(UHF_RFID_ERR_TAG_POWER),
    UHF_NAMED(UHF_RFID_ERR_TAG_88),
    UHF_NAMED(UHF_RFID_ERR_TAG_81),
    UHF_NAMED(UHF_RFID_ERR_TAG_82),
    UHF_NAMED(UHF_RFID_ERR_TAG_83),
};
#undef UHF_NAMED

}  // namespace

TEST(ResultNames, EveryEnumeratorHasItsOwnNameAndAMeaning) {
  for (const Named& c : kEveryCode) {
    const UHF_RFID_ResultInfo* e = UHF_RFID_FindResult(c.code);
    // Must be an ASSERT: the next checks dereference e.
    ASSERT_NE(e, nullptr) << c.name;
    EXPECT_EQ(e->code, c.code);
    EXPECT_STREQ(e->name, c.name);
    EXPECT_STREQ(UHF_RFID_ResultName(c.code), c.name);
    // Stops here on null, because building a std::string from a null pointer is undefined.
    ASSERT_NE(UHF_RFID_ResultMeaning(c.code), nullptr) << c.name;
    EXPECT_NE(std::string(UHF_RFID_ResultMeaning(c.code)), "") << c.name;
  }
}

TEST(ResultNames, TableHoldsEachCodeOnceAndNothingElse) {
  size_t count = 0;
  const UHF_RFID_ResultInfo* table = UHF_RFID_ResultTable(&count);
  // 37 entries: UHF_RFID_OK, 22 codes in -255 .. -232 and 14 in -176 .. -163. A new result code
  // must be added to kEveryCode too.
  EXPECT_EQ(count, sizeof kEveryCode / sizeof kEveryCode[0]);
  std::set<int32_t> codes;
  for (size_t i = 0; i < count; ++i) {
    EXPECT_TRUE(codes.insert(table[i].code).second) << "twice: " << table[i].code;
  }
  // The count pointer is optional, and repeated calls give the same table.
  EXPECT_EQ(UHF_RFID_ResultTable(nullptr), table);
}

TEST(ResultNames, EveryCodeOfBothRangesIsNamedExceptTheUnusedOnes) {
  // -255 .. -232 with -246 and -240 unused; the tag errors -176 .. -163.
  for (int32_t code = -255; code <= -232; ++code) {
    // Compared for equality below, so it fails both when a used code lacks an entry and when an
    // unused one has gained one.
    const bool unused = code == -246 || code == -240;
    EXPECT_EQ(UHF_RFID_FindResult(code) == nullptr, unused) << code;
  }
  for (int32_t code = -176; code <= -163; ++code) {
    EXPECT_NE(UHF_RFID_ResultName(code), nullptr) << code;
  }
}

TEST(ResultNames, StatusesAndStrangersHaveNoName) {
  // Positive values are not result codes, even when they equal a status byte; the negative ones
  // sit directly beside the ends of both ranges.
  const int32_t none[] = {1, 0x13, 255, -1, -162, -177, -231, -256};
  for (int32_t code : none) {
    EXPECT_EQ(UHF_RFID_FindResult(code), nullptr) << code;
    EXPECT_EQ(UHF_RFID_ResultName(code), nullptr) << code;
    EXPECT_EQ(UHF_RFID_ResultMeaning(code), nullptr) << code;
  }
}
