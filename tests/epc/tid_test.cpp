// The TID decoder.  Bits of class 0xE2 after the GS1 EPC Tag Data
// Standard: class (8) | XTID, security, file (1 each) | mask designer (9) |
// model (12) | XTID header (16) | serial; the values below are split by hand.
#include <gtest/gtest.h>

#include <string>

#include "uhf_rfid/epc.hpp"

namespace {

using uhf::epc::DecodeTid;
using uhf::epc::Tid;

TEST(Tid, GS1ClassFields) {
  const struct {
    const char* hex;
    bool xtid, security, file;
    uint16_t mdid;
    const char* maker;
    uint16_t model;
  } cases[] = {
      // 00 0000 0000 0011 | 0100 0001 0010: designer 3, model 0x412
      {"E2003412", false, false, false, 0x003, "Alien Technology", 0x412},
      // 1000 0000 0001 | 0001 0000 0101: XTID, designer 1, model 0x105
      {"E2801105", true, false, false, 0x001, "Impinj", 0x105},
      // 1000 0000 0110 | 1000 1001 0100: XTID, designer 6, model 0x894
      {"E2806894", true, false, false, 0x006, "NXP Semiconductors", 0x894},
      // 0110 0000 0011 | 0100 0001 0010: security and file bits, designer 3
      {"E2603412", false, true, true, 0x003, "Alien Technology", 0x412},
      // 0001 1111 1111 | 0000 0000 0001: designer 0x1FF, in no table
      {"E21FF001", false, false, false, 0x1FF, "", 0x001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    Tid t = DecodeTid(std::string_view(c.hex));
    ASSERT_TRUE(t.ok) << t.error;
    EXPECT_EQ(t.allocation_class, 0xE2);
    EXPECT_EQ(t.allocation_name, "GS1");
    EXPECT_EQ(t.xtid, c.xtid);
    EXPECT_EQ(t.security, c.security);
    EXPECT_EQ(t.file, c.file);
    EXPECT_EQ(t.mask_designer, c.mdid);
    EXPECT_EQ(t.maker, c.maker);
    EXPECT_EQ(t.model, c.model);
    EXPECT_EQ(t.hex, c.hex);
    // four bytes carry no XTID header, so no serial either
    EXPECT_EQ(t.serial_bits, 0u);
    EXPECT_TRUE(t.serial.empty());
  }
}

TEST(Tid, ExtendedTidSerial) {
  const struct {
    const char* hex;
    uint16_t header;
    unsigned bits;
    const char* serial;
  } cases[] = {
      // serialisation 001 (the top three bits of 0x2000): 48 bits
      {"E28011052000 0123456789AB", 0x2000, 48, "0123456789AB"},
      // 010: 64 bits
      {"E28011054000 0123456789ABCDEF", 0x4000, 64, "0123456789ABCDEF"},
      // 111: 48 + 16 * 6 = 144 bits
      {"E2801105E000 00112233445566778899AABBCCDDEEFF0011", 0xE000, 144,
       "00112233445566778899AABBCCDDEEFF0011"},
      // 010 but only 48 bits read: the length is known, the serial is not there
      {"E28011054000 0123456789AB", 0x4000, 64, ""},
      // other segments announced, no serial
      {"E28011051C00 0123456789AB", 0x1C00, 0, ""},
      // the words after the model, without the XTID bit, are no XTID header
      {"E20034122000 0123456789AB", 0x0000, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    Tid t = DecodeTid(std::string_view(c.hex));
    ASSERT_TRUE(t.ok) << t.error;
    EXPECT_EQ(t.xtid_header, c.header);
    EXPECT_EQ(t.serial_bits, c.bits);
    EXPECT_EQ(t.serial, c.serial);
  }
  // More bytes than the serial needs: only the serial's bytes are taken.
  EXPECT_EQ(DecodeTid(std::string_view("E28011052000 0123456789AB CDEF")).serial, "0123456789AB");
}

TEST(Tid, OtherClassesAndShortInput) {
  // ISO/IEC 7816-6: manufacturer code, then a 48-bit serial
  Tid iso = DecodeTid(std::string_view("E0040123456789AB"));
  ASSERT_TRUE(iso.ok);
  EXPECT_EQ(iso.allocation_class, 0xE0);
  EXPECT_EQ(iso.allocation_name, "ISO/IEC 7816-6");
  EXPECT_EQ(iso.manufacturer, 0x04);
  EXPECT_EQ(iso.serial, "0123456789AB");
  EXPECT_EQ(iso.mask_designer, 0);

  Tid other = DecodeTid(std::string_view("AA003412"));
  ASSERT_TRUE(other.ok);
  EXPECT_EQ(other.allocation_name, "unknown");
  EXPECT_TRUE(other.maker.empty());

  for (const char* shortTid : {"", "E2", "E20034"}) {
    SCOPED_TRACE(shortTid);
    Tid t = DecodeTid(std::string_view(shortTid));
    EXPECT_FALSE(t.ok);
    EXPECT_FALSE(t.error.empty());
    EXPECT_EQ(t.hex, shortTid);
  }
  EXPECT_FALSE(DecodeTid(std::string_view("E20034Z2")).ok);
  EXPECT_FALSE(DecodeTid(nullptr, 0).ok);
}

}  // namespace
