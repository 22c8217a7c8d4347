// The scheme table: headers, lengths and partition tables of the GS1 EPC
// Tag Data Standard.  Each partition table lists, for partition values 0 to
// 6, the company prefix's bits and digits and those of the field beside it;
// the two always add up to the same number of bits.
#include "epc/schemes.h"

namespace uhf {
namespace epc {
namespace detail {

namespace {

// SGTIN: company prefix + indicator/item reference = 44 bits, 13 digits.
constexpr PartitionRow kSgtinTable[kPartitions] = {
    {40, 12, 4, 1}, {37, 11, 7, 2}, {34, 10, 10, 3}, {30, 9, 14, 4},
    {27, 8, 17, 5}, {24, 7, 20, 6}, {20, 6, 24, 7},
};
// SSCC and GSRN: company prefix + (extension digit and) serial or service
// reference = 58 bits, 17 digits.
constexpr PartitionRow kSsccTable[kPartitions] = {
    {40, 12, 18, 5}, {37, 11, 21, 6}, {34, 10, 24, 7}, {30, 9, 28, 8},
    {27, 8, 31, 9},  {24, 7, 34, 10}, {20, 6, 38, 11},
};
// SGLN and GDTI: company prefix + location reference or document type =
// 41 bits, 12 digits.
constexpr PartitionRow kSglnTable[kPartitions] = {
    {40, 12, 1, 0}, {37, 11, 4, 1}, {34, 10, 7, 2}, {30, 9, 11, 3},
    {27, 8, 14, 4}, {24, 7, 17, 5}, {20, 6, 21, 6},
};
// GRAI: company prefix + asset type = 44 bits, 12 digits.
constexpr PartitionRow kGraiTable[kPartitions] = {
    {40, 12, 4, 0}, {37, 11, 7, 1}, {34, 10, 10, 2}, {30, 9, 14, 3},
    {27, 8, 17, 4}, {24, 7, 20, 5}, {20, 6, 24, 6},
};
// GIAI-96: company prefix + individual asset reference (an integer of at
// most the given digits) = 82 bits.
constexpr PartitionRow kGiai96Table[kPartitions] = {
    {40, 12, 42, 13}, {37, 11, 45, 14}, {34, 10, 48, 15}, {30, 9, 52, 16},
    {27, 8, 55, 17},  {24, 7, 58, 18},  {20, 6, 62, 19},
};
// GIAI-202: company prefix + asset reference of at most 30 - digits
// characters = 188 bits (the field is wider than 7 bits per character; the
// rest is zero).
constexpr PartitionRow kGiai202Table[kPartitions] = {
    {40, 12, 148, 18}, {37, 11, 151, 19}, {34, 10, 154, 20}, {30, 9, 158, 21},
    {27, 8, 161, 22},  {24, 7, 164, 23},  {20, 6, 168, 24},
};

// Lengths: 8 header + 3 filter + 3 partition + partitioned bits + tail.
constexpr Scheme kSchemes[] = {
    // 14 + 44 + 38 = 96; 14 + 44 + 140 (20 characters) = 198
    {"sgtin-96", "sgtin", 0x30, 96, kSgtinTable, "item_reference", Kind::kDigits, "serial",
     Kind::kInteger, 38, 0, Element::kSgtin},
    {"sgtin-198", "sgtin", 0x36, 198, kSgtinTable, "item_reference", Kind::kDigits, "serial",
     Kind::kString, 140, 20, Element::kSgtin},
    // 14 + 58 + 24 reserved = 96
    {"sscc-96", "sscc", 0x31, 96, kSsccTable, "serial_reference", Kind::kDigits, "reserved",
     Kind::kReserved, 24, 0, Element::kSscc},
    // 14 + 41 + 41 = 96; 14 + 41 + 140 (20 characters) = 195
    {"sgln-96", "sgln", 0x32, 96, kSglnTable, "location_reference", Kind::kDigits, "extension",
     Kind::kInteger, 41, 0, Element::kSgln},
    {"sgln-195", "sgln", 0x39, 195, kSglnTable, "location_reference", Kind::kDigits, "extension",
     Kind::kString, 140, 20, Element::kSgln},
    // 14 + 44 + 38 = 96; 14 + 44 + 112 (16 characters) = 170
    {"grai-96", "grai", 0x33, 96, kGraiTable, "asset_type", Kind::kDigits, "serial", Kind::kInteger,
     38, 0, Element::kGrai},
    {"grai-170", "grai", 0x37, 170, kGraiTable, "asset_type", Kind::kDigits, "serial",
     Kind::kString, 112, 16, Element::kGrai},
    // 14 + 82 = 96; 14 + 188 = 202
    {"giai-96", "giai", 0x34, 96, kGiai96Table, "asset_reference", Kind::kInteger, nullptr,
     Kind::kNone, 0, 0, Element::kGiai},
    {"giai-202", "giai", 0x38, 202, kGiai202Table, "asset_reference", Kind::kString, nullptr,
     Kind::kNone, 0, 0, Element::kGiai},
    // 8 + 28 + 24 + 36 = 96
    {"gid-96", "gid", 0x35, 96, nullptr, nullptr, Kind::kNone, nullptr, Kind::kNone, 0, 0,
     Element::kNone},
    // 14 + 41 + 41 = 96; 14 + 41 + 119 (17 characters) = 174
    {"gdti-96", "gdti", 0x2C, 96, kSglnTable, "document_type", Kind::kDigits, "serial",
     Kind::kInteger, 41, 0, Element::kGdti},
    {"gdti-174", "gdti", 0x3E, 174, kSglnTable, "document_type", Kind::kDigits, "serial",
     Kind::kString, 119, 17, Element::kGdti},
    // 14 + 58 + 24 reserved = 96
    {"gsrn-96", "gsrn", 0x2D, 96, kSsccTable, "service_reference", Kind::kDigits, "reserved",
     Kind::kReserved, 24, 0, Element::kGsrn},
    {"gsrnp-96", "gsrnp", 0x2E, 96, kSsccTable, "service_reference", Kind::kDigits, "reserved",
     Kind::kReserved, 24, 0, Element::kGsrnp},
};

}  // namespace

const Scheme* SchemeByHeader(uint8_t header) {
  for (const Scheme& s : kSchemes) {
    if (s.header == header) return &s;
  }
  return nullptr;
}

const Scheme* SchemeByName(std::string_view name) {
  for (const Scheme& s : kSchemes) {
    if (name == s.name) return &s;
  }
  return nullptr;
}

}  // namespace detail
}  // namespace epc
}  // namespace uhf
