// The EPC codec against the GS1 EPC Tag Data Standard: its worked examples
// (company prefix 0614141) and values packed by hand from the partition
// tables (header | filter | partition | company prefix | reference | tail,
// each field in the bits its partition row gives), with the GS1 check
// digits computed by hand.
#include "uhf_rfid/epc.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using uhf::epc::Decode;
using uhf::epc::Encode;
using uhf::epc::EncodeUri;
using uhf::epc::Field;
using uhf::epc::Result;

std::vector<uint8_t> Bytes(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// The pure-identity URI of a tag URI: the scheme without its size, the
// filter dropped (gid has none).
std::string PureIdentity(const std::string& tag_uri) {
  std::string rest = tag_uri.substr(std::string("urn:epc:tag:").size());
  std::string scheme = rest.substr(0, rest.find('-'));
  std::string parts = rest.substr(rest.find(':') + 1);
  if (scheme != "gid") parts = parts.substr(parts.find('.') + 1);
  return "urn:epc:id:" + scheme + ":" + parts;
}

struct Case {
  const char* scheme;
  const char* hex;  // the EPC, padded to whole words
  const char* tag_uri;
  const char* element;  // GS1 element string
};

// Every partition value of SGTIN, SSCC and SGLN (partition = 12 - digits
// of the company prefix), company prefixes with leading zeros, the largest
// serials the bits hold, and the Tag Data Standard's examples (the rows
// with 0614141).
const Case kCases[] = {
    // SGTIN-96: 0x30 | filter | partition | prefix | indicator + item reference | serial (38)
    {"sgtin-96", "30200B7F7070D54000000001", "urn:epc:tag:sgtin-96:1.012345678901.5.1",
     "(01)50123456789017(21)1"},
    {"sgtin-96", "30041DCD6500230000000000", "urn:epc:tag:sgtin-96:0.04000000001.12.0",
     "(01)10400000000128(21)0"},
    {"sgtin-96", "3048075BCD151EFFFFFFFFFF", "urn:epc:tag:sgtin-96:2.0123456789.123.274877906943",
     "(01)10123456789231(21)274877906943"},
    {"sgtin-96", "306C0000001001000000002A", "urn:epc:tag:sgtin-96:3.000000001.0004.42",
     "(01)00000000010047(21)42"},
    {"sgtin-96", "30905E30A7377540000003E8", "urn:epc:tag:sgtin-96:4.12345678.56789.1000",
     "(01)51234567867897(21)1000"},
    {"sgtin-96", "3074257BF7194E4000001A85", "urn:epc:tag:sgtin-96:3.0614141.812345.6789",
     "(01)80614141123458(21)6789"},
    {"sgtin-96", "30F8000066259FC000000005", "urn:epc:tag:sgtin-96:7.000001.9999999.5",
     "(01)90000019999992(21)5"},
    // SSCC-96: 0x31 | filter | partition | prefix | extension + serial reference | 24 zero bits
    {"sscc-96", "31000B7F7070D404D2000000", "urn:epc:tag:sscc-96:0.012345678901.01234",
     "(00)001234567890112340"},
    {"sscc-96", "3126E90EDCFFE186A0000000", "urn:epc:tag:sscc-96:1.99999999999.100000",
     "(00)199999999999000008"},
    {"sscc-96", "314800000001000001000000", "urn:epc:tag:sscc-96:2.0000000001.0000001",
     "(00)000000000010000014"},
    {"sscc-96", "316C75BCD150BC614E000000", "urn:epc:tag:sscc-96:3.123456789.12345678",
     "(00)112345678923456787"},
    {"sscc-96", "31900000063B9AC9FF000000", "urn:epc:tag:sscc-96:4.00000012.999999999",
     "(00)900000012999999992"},
    {"sscc-96", "31B4257BF4499602D2000000", "urn:epc:tag:sscc-96:5.0614141.1234567890",
     "(00)106141412345678908"},
    {"sscc-96", "31D8001A82DFDC1C35000000", "urn:epc:tag:sscc-96:6.000106.12345678901",
     "(00)100010623456789011"},
    // SGLN-96: 0x32 | filter | partition | prefix | location reference | extension (41);
    // partition 0 has a location reference of no digits, an extension of 0 no (254)
    {"sgln-96", "32000B7F7070D40000000000", "urn:epc:tag:sgln-96:0.012345678901..0",
     "(414)0123456789012"},
    {"sgln-96", "32240932C05A420000000005", "urn:epc:tag:sgln-96:1.01234567890.1.5",
     "(414)0123456789012(254)5"},
    {"sgln-96", "32480000007B5BFFFFFFFFFF", "urn:epc:tag:sgln-96:2.0000000123.45.2199023255551",
     "(414)0000000123457(254)2199023255551"},
    {"sgln-96", "326C75BCD150180000000001", "urn:epc:tag:sgln-96:3.123456789.012.1",
     "(414)1234567890128(254)1"},
    {"sgln-96", "329000000080020000000000", "urn:epc:tag:sgln-96:4.00000001.0001.0",
     "(414)0000000100014"},
    {"sgln-96", "32B4257BF460720000000190", "urn:epc:tag:sgln-96:5.0614141.12345.400",
     "(414)0614141123452(254)400"},
    {"sgln-96", "32D80001D3F7E2000000004D", "urn:epc:tag:sgln-96:6.000007.654321.77",
     "(414)0000076543210(254)77"},
    // GRAI-96: the asset type has no digits in partition 0; (8003) carries a leading 0
    {"grai-96", "3374257BF40C0E4000000190", "urn:epc:tag:grai-96:3.0614141.12345.400",
     "(8003)00614141123452400"},
    {"grai-96", "33000B7F7070D40000000000", "urn:epc:tag:grai-96:0.012345678901..0",
     "(8003)001234567890120"},
    {"grai-96", "333800004000027FFFFFFFFF", "urn:epc:tag:grai-96:1.000001.000009.274877906943",
     "(8003)00000010000090274877906943"},
    // GIAI-96: the asset reference is a number in the bits left to it (42 to 62)
    {"giai-96", "3474257BF40000000000162E", "urn:epc:tag:giai-96:3.0614141.5678",
     "(8004)06141415678"},
    {"giai-96", "34000B7F7070D7FFFFFFFFFF", "urn:epc:tag:giai-96:0.012345678901.4398046511103",
     "(8004)0123456789014398046511103"},
    {"giai-96", "34D800007FFFFFFFFFFFFFFF", "urn:epc:tag:giai-96:6.000001.4611686018427387903",
     "(8004)0000014611686018427387903"},
    // GID-96: 0x35 | manager (28) | class (24) | serial (36), no filter
    {"gid-96", "350007AB70425D4000000586", "urn:epc:tag:gid-96:31415.271828.1414", ""},
    {"gid-96", "35FFFFFFFFFFFFFFFFFFFFFF", "urn:epc:tag:gid-96:268435455.16777215.68719476735", ""},
    {"gid-96", "350000000000000000000000", "urn:epc:tag:gid-96:0.0.0", ""},
    // GDTI-96 (the SGLN partition table), GSRN-96 and GSRNP-96 (the SSCC one)
    {"gdti-96", "2C74257BF460720000000190", "urn:epc:tag:gdti-96:3.0614141.12345.400",
     "(253)0614141123452400"},
    {"gdti-96", "2C000B7F7070D40000000000", "urn:epc:tag:gdti-96:0.012345678901..0",
     "(253)01234567890120"},
    {"gsrn-96", "2D74257BF4499602D2000000", "urn:epc:tag:gsrn-96:3.0614141.1234567890",
     "(8018)061414112345678902"},
    {"gsrn-96", "2D000B7F7070D40001000000", "urn:epc:tag:gsrn-96:0.012345678901.00001",
     "(8018)012345678901000011"},
    {"gsrnp-96", "2E74257BF4499602D2000000", "urn:epc:tag:gsrnp-96:3.0614141.1234567890",
     "(8017)061414112345678902"},
    {"gsrnp-96", "2E000B7F7070D40001000000", "urn:epc:tag:gsrnp-96:0.012345678901.00001",
     "(8017)012345678901000011"},
    // Alphanumeric fields: 7 bits a character, zero-filled; in URIs " % & / < > ?
    // are %-escaped, the other characters (the dot too) stand as they are.
    {"sgtin-198", "3674257BF7194E66E1E5E4000000000000000000000000000000",
     "urn:epc:tag:sgtin-198:3.0614141.812345.Mary", "(01)80614141123458(21)Mary"},
    {"sgtin-198", "36200B7F7070D559B2C2BF100000000000000000000000000000",
     "urn:epc:tag:sgtin-198:1.012345678901.5.32a%2Fb", "(01)50123456789017(21)32a/b"},
    // 20 characters, the most the 140 bits take: the whole of the last 7-bit slot used
    {"sgtin-198", "3618000040000060A24A997BC7CFFD214EA14AA56B16AE74EC00",
     "urn:epc:tag:sgtin-198:0.000001.0000001.A%22%25%26%2F%3C%3E%3Fz!'()*+,-.:;",
     "(01)00000010000014(21)A\"%&/<>?z!'()*+,-.:;"},
    // a serial with leading zeros, which only the -198 form carries
    {"sgtin-198", "3648075BCD151ED83062C8000000000000000000000000000000",
     "urn:epc:tag:sgtin-198:2.0123456789.123.0012", "(01)10123456789231(21)0012"},
    {"sgln-195", "3974257BF46072CD9615F8800000000000000000000000000000",
     "urn:epc:tag:sgln-195:3.0614141.12345.32a%2Fb", "(414)0614141123452(254)32a/b"},
    {"sgln-195", "39000B7F7070D4C0000000000000000000000000000000000000",
     "urn:epc:tag:sgln-195:0.012345678901..0", "(414)0123456789012"},
    {"grai-170", "3774257BF40C0E59B2C2BF1000000000000000000000",
     "urn:epc:tag:grai-170:3.0614141.12345.32a%2Fb", "(8003)0061414112345232a/b"},
    // 16 characters, the most of GRAI-170
    {"grai-170", "3758000040000260C287122C68F224CA97326CE9F400",
     "urn:epc:tag:grai-170:2.000001.000009.ABCDEFGHIJKLMNOP",
     "(8003)00000010000090ABCDEFGHIJKLMNOP"},
    // GIAI-202: at most 30 - prefix digits characters (23 and 18 here)
    {"giai-202", "3874257BF58B266D1AB66EE1CB062C99B46AD9BB872C18B26600",
     "urn:epc:tag:giai-202:3.0614141.12345678901234567890123",
     "(8004)061414112345678901234567890123"},
    {"giai-202", "38000B7F7070D5E316095F267E897F85DE56FABF050C20000000",
     "urn:epc:tag:giai-202:0.012345678901.%3C10%25%3E%26%3F%22%2Fx.y-z_A!B",
     "(8004)012345678901<10%>&?\"/x.y-z_A!B"},
    // 17 characters, the most of GDTI-174
    {"gdti-174", "3E74257BF46073061438916347912654B993674FA144",
     "urn:epc:tag:gdti-174:3.0614141.12345.ABCDEFGHIJKLMNOPQ",
     "(253)0614141123452ABCDEFGHIJKLMNOPQ"},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.tag_uri; }

class EpcTable : public ::testing::TestWithParam<Case> {};

TEST_P(EpcTable, DecodesToTheUrisAndElementString) {
  const Case& c = GetParam();
  Result r = Decode(std::string_view(c.hex));
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.scheme, c.scheme);
  EXPECT_EQ(r.tag_uri, c.tag_uri);
  EXPECT_EQ(r.uri, PureIdentity(c.tag_uri));
  EXPECT_EQ(r.element_string, c.element);
  EXPECT_EQ(r.hex, c.hex);
  EXPECT_TRUE(r.error.empty());
}

TEST_P(EpcTable, EncodesTheTagUriToTheBits) {
  const Case& c = GetParam();
  uhf::epc::Encoding e = EncodeUri(c.tag_uri);
  ASSERT_TRUE(e.ok()) << e.error;
  EXPECT_EQ(e.Hex(), c.hex);
  EXPECT_EQ(e.Words() * 2, e.epc.size());
}

TEST_P(EpcTable, FieldsOfADecodeEncodeToTheSameBits) {
  const Case& c = GetParam();
  Result r = Decode(Bytes(c.hex));
  ASSERT_TRUE(r.ok()) << r.error;
  uhf::epc::Encoding e = Encode(r.scheme, r.fields);
  ASSERT_TRUE(e.ok()) << e.error;
  EXPECT_EQ(e.Hex(), c.hex);
  // and back again
  EXPECT_EQ(Decode(e.epc).tag_uri, c.tag_uri);
}

INSTANTIATE_TEST_SUITE_P(Standard, EpcTable, ::testing::ValuesIn(kCases));

TEST(EpcFields, NamesAndValuesOfEachKind) {
  struct FieldCase {
    const char* hex;
    std::vector<std::pair<std::string, std::string>> fields;
  };
  const FieldCase cases[] = {
      {"3074257BF7194E4000001A85",
       {{"filter", "3"},
        {"company_prefix", "0614141"},
        {"item_reference", "812345"},
        {"serial", "6789"}}},
      // the reserved bits of SSCC are no field
      {"31B4257BF4499602D2000000",
       {{"filter", "5"}, {"company_prefix", "0614141"}, {"serial_reference", "1234567890"}}},
      {"32000B7F7070D40000000000",
       {{"filter", "0"},
        {"company_prefix", "012345678901"},
        {"location_reference", ""},
        {"extension", "0"}}},
      {"3374257BF40C0E4000000190",
       {{"filter", "3"},
        {"company_prefix", "0614141"},
        {"asset_type", "12345"},
        {"serial", "400"}}},
      {"3474257BF40000000000162E",
       {{"filter", "3"}, {"company_prefix", "0614141"}, {"asset_reference", "5678"}}},
      {"350007AB70425D4000000586",
       {{"general_manager", "31415"}, {"object_class", "271828"}, {"serial", "1414"}}},
      // alphanumeric values are plain, not escaped
      {"36200B7F7070D559B2C2BF100000000000000000000000000000",
       {{"filter", "1"},
        {"company_prefix", "012345678901"},
        {"item_reference", "5"},
        {"serial", "32a/b"}}},
      {"2C74257BF460720000000190",
       {{"filter", "3"},
        {"company_prefix", "0614141"},
        {"document_type", "12345"},
        {"serial", "400"}}},
      {"2D74257BF4499602D2000000",
       {{"filter", "3"}, {"company_prefix", "0614141"}, {"service_reference", "1234567890"}}},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.hex);
    Result r = Decode(std::string_view(c.hex));
    ASSERT_TRUE(r.ok()) << r.error;
    std::vector<std::pair<std::string, std::string>> got;
    for (const Field& f : r.fields) got.emplace_back(f.name, f.value);
    EXPECT_EQ(got, c.fields);
    ASSERT_NE(r.Get(c.fields.back().first), nullptr);
    EXPECT_EQ(*r.Get(c.fields.back().first), c.fields.back().second);
    EXPECT_EQ(r.Get("no_such_field"), nullptr);
  }
}

TEST(EpcDecode, UnknownHeadersGiveTheirRawHex) {
  struct UnknownCase {
    const char* hex;
    const char* raw_uri;
  };
  const UnknownCase cases[] = {
      {"", "urn:epc:raw:0"},                                                     // no bits at all
      {"000000000000000000000000", "urn:epc:raw:96.x000000000000000000000000"},  // unprogrammed
      {"0512345678901234567890AB", "urn:epc:raw:96.x0512345678901234567890AB"},  // reserved
      {"3A74257BF7194E4000001A85",
       "urn:epc:raw:96.x3A74257BF7194E4000001A85"},  // GDTI-113, withdrawn
      {"FF", "urn:epc:raw:8.xFF"},
      {"E2", "urn:epc:raw:8.xE2"},
  };
  for (const UnknownCase& c : cases) {
    SCOPED_TRACE(c.hex);
    Result r = Decode(std::string_view(c.hex));
    EXPECT_EQ(r.scheme, "unknown");
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.hex, c.hex);
    EXPECT_EQ(r.raw_uri, c.raw_uri);
    EXPECT_TRUE(r.uri.empty());
    EXPECT_TRUE(r.tag_uri.empty());
    EXPECT_TRUE(r.fields.empty());
    EXPECT_TRUE(r.error_field.empty());
    EXPECT_FALSE(r.error.empty());
  }
  // A null pointer with length 0 is an empty EPC.
  EXPECT_EQ(Decode(nullptr, 0).scheme, "unknown");
}

TEST(EpcDecode, PartitionSevenIsInvalidInEveryPartitionedScheme) {
  // Header, then filter 1 and partition 7: 001 111 = 0x3C in the second byte.
  const struct {
    const char* hex;
    const char* scheme;
  } cases[] = {
      {"303C00000000000000000000", "sgtin-96"},
      {"363C000000000000000000000000000000000000000000000000", "sgtin-198"},
      {"313C00000000000000000000", "sscc-96"},
      {"323C00000000000000000000", "sgln-96"},
      {"393C000000000000000000000000000000000000000000000000", "sgln-195"},
      {"333C00000000000000000000", "grai-96"},
      {"373C0000000000000000000000000000000000000000", "grai-170"},
      {"343C00000000000000000000", "giai-96"},
      {"383C000000000000000000000000000000000000000000000000", "giai-202"},
      {"2C3C00000000000000000000", "gdti-96"},
      {"3E3C0000000000000000000000000000000000000000", "gdti-174"},
      {"2D3C00000000000000000000", "gsrn-96"},
      {"2E3C00000000000000000000", "gsrnp-96"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    Result r = Decode(std::string_view(c.hex));
    EXPECT_EQ(r.scheme, "invalid");
    EXPECT_EQ(r.header_scheme, c.scheme);
    EXPECT_EQ(r.error_field, "partition");
    EXPECT_NE(r.error.find("7"), std::string::npos) << r.error;
    EXPECT_TRUE(r.uri.empty());
    EXPECT_TRUE(r.fields.empty());
    EXPECT_EQ(r.hex, c.hex);
  }
}

TEST(EpcDecode, InvalidFieldsAreNamed) {
  const struct {
    const char* hex;
    const char* field;
    const char* why;
  } cases[] = {
      // SGTIN-96 partition 0: the 4 item-reference bits hold one digit, 0xA is not one
      {"30200B7F7070D68000000001", "item_reference", "10 in a field of 1 digit"},
      {"30200B7F7070D7C000000001", "item_reference", "15 in a field of 1 digit"},
      // partition 0: a 40-bit company prefix of 1099511627775, 13 digits
      {"3023FFFFFFFFFD4000000001", "company_prefix", "13 digits in 12"},
      // partition 6, 24 bits of item reference: 16777215 has 8 digits, not 7
      {"30F800007FFFFFC000000005", "item_reference", "8 digits in 7"},
      // SGLN partition 0: the 1 bit of the location reference (no digits) set
      {"32000B7F7070D60000000000", "location_reference", "0 digits, bit set"},
      // GRAI partition 0: 4 bits of asset type with no digits, 0001
      {"33000B7F7070D44000000000", "asset_type", "0 digits, value 1"},
      // SSCC-96 with a bit of the 24 reserved ones set
      {"31B4257BF4499602D2000001", "reserved", "reserved bit"},
      {"2D74257BF4499602D2800000", "reserved", "reserved bit, GSRN"},
      // SGTIN-198 serial "M#ry": '#' (0x23) is not in the character set
      {"3674257BF7194E66A3E5E4000000000000000000000000000000", "serial", "'#'"},
      // serial "Ma ry": a space (0x20)
      {"3674257BF7194E66E141CBC80000000000000000000000000000", "serial", "space"},
      // serial "Ma", then a zero character, then 'r': bits after the end
      {"3674257BF7194E66E101C8000000000000000000000000000000", "serial", "after the end"},
      // an empty serial: the whole field zero
      {"3674257BF7194E40000000000000000000000000000000000000", "serial", "empty"},
      // GIAI-202 partition 0: 18 characters '1' and then a bit set in the 22 spare bits
      {"38000B7F7070D58B162C58B162C58B162C58B162C58B10000400", "asset_reference", "spare bits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.hex) + ": " + c.why);
    Result r = Decode(std::string_view(c.hex));
    EXPECT_EQ(r.scheme, "invalid");
    EXPECT_EQ(r.error_field, c.field) << r.error;
    EXPECT_NE(r.error.find(c.field), std::string::npos) << r.error;
    EXPECT_TRUE(r.uri.empty());
    EXPECT_TRUE(r.element_string.empty());
  }
}

// Sets width bits at bit offset (most significant bit first) to value.
void SetBits(std::vector<uint8_t>& bytes, size_t offset, unsigned width, unsigned value) {
  for (unsigned i = 0; i < width; ++i) {
    const size_t bit = offset + i;
    const uint8_t mask = static_cast<uint8_t>(0x80 >> (bit % 8));
    if ((value >> (width - 1 - i)) & 1) {
      bytes[bit / 8] |= mask;
    } else {
      bytes[bit / 8] &= static_cast<uint8_t>(~mask);
    }
  }
}

TEST(EpcCharacters, OnlyTheEightyTwoOfTheSetStandInAString) {
  const std::string allowed =
      "!\"%&'()*+,-./0123456789:;<=>?ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
  ASSERT_EQ(allowed.size(), 82u);
  // SGTIN-198 of 0614141.812345 with an empty serial; the serial's first
  // character takes bits 58-64.
  const std::vector<uint8_t> base = Bytes("3674257BF7194E40000000000000000000000000000000000000");
  for (unsigned c = 1; c < 128; ++c) {
    SCOPED_TRACE(c);
    const bool ok = allowed.find(static_cast<char>(c)) != std::string::npos;
    std::vector<uint8_t> epc = base;
    SetBits(epc, 58, 7, c);
    Result r = Decode(epc);
    EXPECT_EQ(r.ok(), ok) << r.error;
    if (ok) {
      EXPECT_EQ(*r.Get("serial"), std::string(1, static_cast<char>(c)));
    } else {
      EXPECT_EQ(r.error_field, "serial");
    }
    uhf::epc::Encoding e = Encode("sgtin-198", {{"filter", "3"},
                                                {"company_prefix", "0614141"},
                                                {"item_reference", "812345"},
                                                {"serial", std::string(1, static_cast<char>(c))}});
    EXPECT_EQ(e.ok(), ok) << e.error;
    if (ok) {
      EXPECT_EQ(e.epc, epc);
    }
  }
}

TEST(EpcDecode, LengthAndPadding) {
  const struct {
    const char* hex;
    const char* field;  // nullptr: decodes
  } cases[] = {
      {"3074257BF7194E4000001A", "length"},                // 88 bits of a 96-bit scheme
      {"30", "length"},                                    // the header alone
      {"3674257BF7194E66E1E5E400000000000000", "length"},  // 144 of 198 bits
      {"3674257BF7194E66E1E5E4000000000000000000000000000000", nullptr},
      // 198 bits in 13 words: the last 10 bits are padding and must be zero
      {"3674257BF7194E66E1E5E4000000000000000000000000000001", "padding"},
      {"3674257BF7194E66E1E5E4000000000000000000000000000020", "padding"},
      // a 96-bit EPC in a 128-bit EPC memory: zeros after it are fine, more is not
      {"3074257BF7194E4000001A8500000000", nullptr},
      {"3074257BF7194E4000001A8500000100", "padding"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    Result r = Decode(std::string_view(c.hex));
    if (!c.field) {
      EXPECT_TRUE(r.ok()) << r.error;
      continue;
    }
    EXPECT_EQ(r.scheme, "invalid");
    EXPECT_EQ(r.error_field, c.field) << r.error;
  }
}

TEST(EpcDecode, HexText) {
  EXPECT_EQ(Decode(std::string_view("30 74 25 7b f7 19 4e 40 00 00 1a 85")).tag_uri,
            "urn:epc:tag:sgtin-96:3.0614141.812345.6789");
  for (const char* bad : {"3", "3074257BF7194E4000001A8", "30x4", "0x3074"}) {
    SCOPED_TRACE(bad);
    Result r = Decode(std::string_view(bad));
    EXPECT_EQ(r.scheme, "invalid");
    EXPECT_EQ(r.error_field, "hex");
  }
}

TEST(EpcDecode, ReadsNoByteBeyondItsLength) {
  // The same EPC with a byte after it that would make it invalid padding:
  // given the exact length, that byte is not looked at.
  std::vector<uint8_t> buf = Bytes("3074257BF7194E4000001A85FF");
  EXPECT_TRUE(Decode(buf.data(), 12).ok());
  EXPECT_EQ(Decode(buf.data(), 13).error_field, "padding");
  // Cut short inside the serial: invalid, and no byte past the cut is used
  // to complete it.
  EXPECT_EQ(Decode(buf.data(), 11).error_field, "length");
}

TEST(EpcDecode, WithThePcWord) {
  std::vector<uint8_t> epc = Bytes("3074257BF7194E4000001A8500000000");
  // 6 words, with and without the user-memory indicator
  EXPECT_EQ(uhf::epc::DecodeWithPc(0x3000, epc.data(), 12).tag_uri,
            "urn:epc:tag:sgtin-96:3.0614141.812345.6789");
  EXPECT_EQ(uhf::epc::DecodeWithPc(0x3400, epc.data(), 16).scheme, "sgtin-96");
  // 8 words of 16 bytes: the zeros after the EPC are padding
  EXPECT_TRUE(uhf::epc::DecodeWithPc(0x4000, epc.data(), 16).ok());
  // the PC claims 8 words and 12 bytes came
  Result r = uhf::epc::DecodeWithPc(0x4000, epc.data(), 12);
  EXPECT_EQ(r.scheme, "invalid");
  EXPECT_EQ(r.error_field, "length");
  EXPECT_EQ(r.header_scheme, "sgtin-96");
  EXPECT_EQ(r.hex, "3074257BF7194E4000001A85");
  // the PC claims 5 words: only 10 bytes are EPC
  EXPECT_EQ(uhf::epc::DecodeWithPc(0x2800, epc.data(), 12).error_field, "length");
  // length 0
  EXPECT_EQ(uhf::epc::DecodeWithPc(0x0000, epc.data(), 12).scheme, "unknown");
  EXPECT_EQ(uhf::epc::DecodeWithPc(0x3000, nullptr, 0).scheme, "unknown");
  // the toggle bit: an ISO AFI, not a GS1 EPC, whatever the bits look like
  Result iso = uhf::epc::DecodeWithPc(0x3100, epc.data(), 12);
  EXPECT_EQ(iso.scheme, "unknown");
  EXPECT_EQ(iso.hex, "3074257BF7194E4000001A85");
  // an unknown header stays unknown even when the PC claims more
  std::vector<uint8_t> other = Bytes("E2001234");
  EXPECT_EQ(uhf::epc::DecodeWithPc(0x3000, other.data(), other.size()).scheme, "unknown");
}

TEST(EpcEncode, UriErrorsNameTheField) {
  const struct {
    const char* uri;
    const char* field;
  } cases[] = {
      {"urn:epc:id:sgtin:0614141.812345.6789", "uri"},  // no filter, no size
      {"urn:epc:raw:96.x3074257BF7194E4000001A85", "uri"},
      {"urn:epc:tag:sgtin:3.0614141.812345.6789", "scheme"},
      {"urn:epc:tag:sgtin-64:3.0614141.812345.6789", "scheme"},
      {"urn:epc:tag:sgtin-96", "uri"},
      {"urn:epc:tag:sgtin-96:3.0614141.812345", "uri"},           // a part missing
      {"urn:epc:tag:sgtin-96:3.0614141.812345.67.89", "serial"},  // one too many
      {"urn:epc:tag:sgtin-96:8.0614141.812345.6789", "filter"},
      {"urn:epc:tag:sgtin-96:33.0614141.812345.6789", "filter"},
      {"urn:epc:tag:sgtin-96:3.06141.8123456.6789", "company_prefix"},    // 5 digits
      {"urn:epc:tag:sgtin-96:3.0614141234567.8.6789", "company_prefix"},  // 13 digits
      {"urn:epc:tag:sgtin-96:3.061414A.812345.6789", "company_prefix"},
      {"urn:epc:tag:sgtin-96:3.0614141.81234.6789", "item_reference"},  // 12 digits in all
      {"urn:epc:tag:sgtin-96:3.0614141.8123456.6789", "item_reference"},
      {"urn:epc:tag:sgtin-96:3.0614141.812345.06789", "serial"},         // leading zero
      {"urn:epc:tag:sgtin-96:3.0614141.812345.274877906944", "serial"},  // 2^38
      {"urn:epc:tag:sgtin-96:3.0614141.812345.99999999999999999999999", "serial"},
      {"urn:epc:tag:sgtin-96:3.0614141.812345.", "serial"},
      {"urn:epc:tag:sgtin-96:3.0614141.812345.A1", "serial"},
      {"urn:epc:tag:sscc-96:3.0614141.123456789", "serial_reference"},          // 16 digits in all
      {"urn:epc:tag:sgln-96:3.0614141.12345.2199023255552", "extension"},       // 2^41
      {"urn:epc:tag:sgln-96:0.012345678901.1.0", "location_reference"},         // no digits here
      {"urn:epc:tag:giai-96:0.012345678901.4398046511104", "asset_reference"},  // 2^42
      {"urn:epc:tag:giai-96:3.0614141.05678", "asset_reference"},
      {"urn:epc:tag:gid-96:268435456.0.0", "general_manager"},  // 2^28
      {"urn:epc:tag:gid-96:0.16777216.0", "object_class"},      // 2^24
      {"urn:epc:tag:gid-96:0.0.68719476736", "serial"},         // 2^36
      // alphanumeric: 21 characters, raw reserved characters, bad escapes
      {"urn:epc:tag:sgtin-198:3.0614141.812345.ABCDEFGHIJKLMNOPQRSTU", "serial"},
      {"urn:epc:tag:sgtin-198:3.0614141.812345.a/b", "serial"},
      {"urn:epc:tag:sgtin-198:3.0614141.812345.a&b", "serial"},
      {"urn:epc:tag:sgtin-198:3.0614141.812345.a%b", "serial"},
      {"urn:epc:tag:sgtin-198:3.0614141.812345.ab%2", "serial"},
      {"urn:epc:tag:sgtin-198:3.0614141.812345.a%23b", "serial"},  // '#' escaped is no better
      {"urn:epc:tag:sgtin-198:3.0614141.812345.a b", "serial"},
      {"urn:epc:tag:sgtin-198:3.0614141.812345.", "serial"},
      {"urn:epc:tag:grai-170:3.0614141.12345.ABCDEFGHIJKLMNOPQ", "serial"},            // 17 > 16
      {"urn:epc:tag:giai-202:0.012345678901.1234567890123456789", "asset_reference"},  // 19 > 18
      {"urn:epc:tag:gdti-174:3.0614141.12345.ABCDEFGHIJKLMNOPQR", "serial"},           // 18 > 17
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    uhf::epc::Encoding e = EncodeUri(c.uri);
    EXPECT_FALSE(e.ok());
    EXPECT_EQ(e.error_field, c.field) << e.error;
    EXPECT_TRUE(e.epc.empty());
  }
}

TEST(EpcEncode, EscapesInEitherCaseAndEveryEscapedCharacter) {
  // %2f and %2F are the same '/'; each of the seven characters that a URI
  // escapes decodes from its escape.
  uhf::epc::Encoding lower = EncodeUri("urn:epc:tag:sgtin-198:1.012345678901.5.32a%2fb");
  ASSERT_TRUE(lower.ok()) << lower.error;
  EXPECT_EQ(lower.Hex(), "36200B7F7070D559B2C2BF100000000000000000000000000000");
  const struct {
    const char* escaped;
    char plain;
  } escapes[] = {{"%22", '"'}, {"%25", '%'}, {"%26", '&'}, {"%2F", '/'},
                 {"%3C", '<'}, {"%3E", '>'}, {"%3F", '?'}};
  for (const auto& x : escapes) {
    SCOPED_TRACE(x.escaped);
    uhf::epc::Encoding e =
        EncodeUri(std::string("urn:epc:tag:sgtin-198:3.0614141.812345.A") + x.escaped);
    ASSERT_TRUE(e.ok()) << e.error;
    Result r = Decode(e.epc);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(*r.Get("serial"), std::string("A") + x.plain);
    EXPECT_EQ(r.tag_uri, std::string("urn:epc:tag:sgtin-198:3.0614141.812345.A") + x.escaped);
  }
}

TEST(EpcEncode, FromFields) {
  // Field order does not matter; unknown, doubled and missing fields are errors.
  uhf::epc::Encoding e = Encode("sgtin-96", {{"serial", "6789"},
                                             {"item_reference", "812345"},
                                             {"company_prefix", "0614141"},
                                             {"filter", "3"}});
  ASSERT_TRUE(e.ok()) << e.error;
  EXPECT_EQ(e.Hex(), "3074257BF7194E4000001A85");
  EXPECT_EQ(e.Words(), 6u);

  EXPECT_EQ(Encode("sgtin-96",
                   {{"filter", "3"}, {"company_prefix", "0614141"}, {"item_reference", "812345"}})
                .error_field,
            "serial");
  EXPECT_EQ(Encode("sgtin-96", {{"filter", "3"},
                                {"company_prefix", "0614141"},
                                {"item_reference", "812345"},
                                {"serial", "1"},
                                {"lot", "7"}})
                .error_field,
            "lot");
  EXPECT_EQ(Encode("sgtin-96", {{"filter", "3"},
                                {"filter", "2"},
                                {"company_prefix", "0614141"},
                                {"item_reference", "812345"},
                                {"serial", "1"}})
                .error_field,
            "filter");
  // SSCC has no field for its reserved bits
  EXPECT_EQ(Encode("sscc-96", {{"filter", "3"},
                               {"company_prefix", "0614141"},
                               {"serial_reference", "1234567890"},
                               {"reserved", "0"}})
                .error_field,
            "reserved");
  EXPECT_EQ(Encode("unknown", {}).error_field, "scheme");
  // an alphanumeric value given plain may hold the characters a URI escapes
  uhf::epc::Encoding plain = Encode("sgtin-198", {{"filter", "1"},
                                                  {"company_prefix", "012345678901"},
                                                  {"item_reference", "5"},
                                                  {"serial", "32a/b"}});
  EXPECT_EQ(plain.Hex(), "36200B7F7070D559B2C2BF100000000000000000000000000000");
}

TEST(EpcEncode, PcWord) {
  // length in words in bits 15-11, the user-memory indicator in bit 10
  EXPECT_EQ(uhf::epc::PcWord(12), 0x3000);
  EXPECT_EQ(uhf::epc::PcWord(12, true), 0x3400);
  EXPECT_EQ(uhf::epc::PcWord(26), 0x6800);  // SGTIN-198: 13 words
  EXPECT_EQ(uhf::epc::PcWord(25), 0x6800);  // odd bytes round up
  EXPECT_EQ(uhf::epc::PcWord(0), 0x0000);
  EXPECT_EQ(uhf::epc::PcWord(62), 0xF800);  // 31 words, the most
}

// Every EPC that decodes encodes back to the same bits: a sweep over the
// filter, partition and field bits of each scheme from a fixed start.
TEST(EpcRoundTrip, DecodedBitsEncodeBackUnchanged) {
  const char* starts[] = {
      "3074257BF7194E4000001A85",
      "31B4257BF4499602D2000000",
      "32B4257BF460720000000190",
      "3374257BF40C0E4000000190",
      "3474257BF40000000000162E",
      "350007AB70425D4000000586",
      "2C74257BF460720000000190",
      "2D74257BF4499602D2000000",
      "2E74257BF4499602D2000000",
      "3674257BF7194E66E1E5E4000000000000000000000000000000",
      "3974257BF46072CD9615F8800000000000000000000000000000",
      "3774257BF40C0E59B2C2BF1000000000000000000000",
      "3874257BF58B266D1AB66EE1CB062C99B46AD9BB872C18B26600",
      "3E74257BF46073061438916347912654B993674FA144",
  };
  int decoded = 0;
  for (const char* start : starts) {
    std::vector<uint8_t> base = Bytes(start);
    // flip each bit after the header in turn, and pairs of neighbours
    for (size_t bit = 8; bit < base.size() * 8; ++bit) {
      for (size_t span = 1; span <= 2; ++span) {
        std::vector<uint8_t> epc = base;
        for (size_t b = bit; b < bit + span && b < epc.size() * 8; ++b) {
          epc[b / 8] ^= static_cast<uint8_t>(0x80 >> (b % 8));
        }
        Result r = Decode(epc);
        if (!r.ok()) {
          EXPECT_EQ(r.scheme, "invalid");
          EXPECT_FALSE(r.error_field.empty());
          continue;
        }
        ++decoded;
        SCOPED_TRACE(r.hex);
        uhf::epc::Encoding e = Encode(r.scheme, r.fields);
        ASSERT_TRUE(e.ok()) << e.error;
        EXPECT_EQ(e.epc, epc);
        uhf::epc::Encoding u = EncodeUri(r.tag_uri);
        ASSERT_TRUE(u.ok()) << u.error;
        EXPECT_EQ(u.epc, epc);
      }
    }
  }
  // most flips give another valid EPC; the sweep must not be all invalid
  EXPECT_GT(decoded, 1000);
}

}  // namespace
