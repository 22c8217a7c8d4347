// The EPC schemes of the GS1 EPC Tag Data Standard that the codec knows:
// header, bit layout, partition table and element string of each.
// Internal to the EPC codec.
#pragma once

#include <cstdint>
#include <string_view>

namespace uhf {
namespace epc {
namespace detail {

// One row of a partition table: the company prefix and the field that
// shares the partitioned bits with it.  For a string field ref_digits is the
// largest number of characters.
struct PartitionRow {
  unsigned cp_bits;
  unsigned cp_digits;
  unsigned ref_bits;
  unsigned ref_digits;
};

// How a field's bits are read.
enum class Kind {
  kNone,      // the scheme has no such field
  kDigits,    // decimal with exactly as many digits as the partition says (leading zeros kept)
  kInteger,   // decimal without leading zeros
  kString,    // 7-bit characters of set 82, zero-padded
  kReserved,  // bits that must be zero; not a field of the URI
};

// How the GS1 element string is made.
enum class Element {
  kNone,   // gid
  kSgtin,  // (01) GTIN-14 (21) serial
  kSscc,   // (00) SSCC-18
  kSgln,   // (414) GLN (254) extension, the extension left out when it is 0
  kGrai,   // (8003) 0 GRAI serial
  kGiai,   // (8004) GIAI
  kGdti,   // (253) GDTI serial
  kGsrn,   // (8018) GSRN
  kGsrnp,  // (8017) GSRNP
};

struct Scheme {
  const char* name;     // tag URI scheme, "sgtin-96"
  const char* id_name;  // pure-identity URI scheme, "sgtin"
  uint8_t header;
  unsigned bits;              // the EPC's length
  const PartitionRow* table;  // 7 rows; null for gid-96
  const char* ref_name;       // the field beside the company prefix
  Kind ref_kind;
  const char* tail_name;  // the field after the partitioned bits
  Kind tail_kind;
  unsigned tail_bits;
  unsigned tail_chars;  // kString: the most characters
  Element element;
};

// Header, filter and partition come first in every partitioned scheme.
constexpr unsigned kHeaderBits = 8;
constexpr unsigned kFilterBits = 3;
constexpr unsigned kPartitionBits = 3;
constexpr unsigned kPartitionOffset = kHeaderBits + kFilterBits;              // 11
constexpr unsigned kCompanyPrefixOffset = kPartitionOffset + kPartitionBits;  // 14
constexpr unsigned kPartitions = 7;  // partition values 0-6; 7 is not assigned

// GID-96: header 8, general manager 28, object class 24, serial 36 = 96 bits.
constexpr unsigned kGidManagerBits = 28;
constexpr unsigned kGidClassBits = 24;
constexpr unsigned kGidSerialBits = 36;

// The scheme of a header, or null.
const Scheme* SchemeByHeader(uint8_t header);
// The scheme of a tag URI name ("sgtin-96"), or null.
const Scheme* SchemeByName(std::string_view name);

}  // namespace detail
}  // namespace epc
}  // namespace uhf
