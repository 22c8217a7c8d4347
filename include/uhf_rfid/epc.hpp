// EPC and TID decoding and EPC encoding after the GS1 EPC Tag Data Standard.
//
// Turns the bits of a tag's EPC bank into the identifiers people work with
// (a GTIN with a serial, an SSCC, a GLN, a GRAI, a GIAI, ...), and back.
// Self-contained: it needs only the C++17 standard library and touches no
// reader; every function is pure and may be called from any thread.
//
//   uhf::epc::Result r = uhf::epc::Decode(uii, uii_length);
//   if (r.ok()) use(r.uri);          // "urn:epc:id:sgtin:0614141.812345.6789"
//   else        log(r.scheme, r.hex, r.error);   // "unknown" / "invalid"
//
//   uhf::epc::Encoding e = uhf::epc::EncodeUri("urn:epc:tag:sgtin-96:3.0614141.812345.6789");
//   if (e.ok()) write(e.epc);        // 12 bytes, to EPC bank word 2
//
// Schemes (Result::scheme, and the tag URI's scheme name):
//   sgtin-96 sgtin-198 sscc-96 sgln-96 sgln-195 grai-96 grai-170
//   giai-96 giai-202 gid-96 gdti-96 gdti-174 gsrn-96 gsrnp-96
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace uhf {
namespace epc {

// One decoded field, e.g. {"company_prefix", "0614141"}.  Numeric fields
// keep their leading zeros as the digit count of the partition gives them;
// alphanumeric fields hold the plain characters (not URI-escaped).
//
// Names used by the schemes:
//   filter                       every scheme but gid-96 (decimal 0-7)
//   company_prefix               every GS1 scheme
//   item_reference, serial       sgtin (item_reference includes the indicator digit)
//   serial_reference             sscc (includes the extension digit)
//   location_reference, extension  sgln
//   asset_type, serial           grai
//   asset_reference              giai
//   document_type, serial        gdti
//   service_reference            gsrn, gsrnp
//   general_manager, object_class, serial   gid
struct Field {
  std::string name;
  std::string value;
};

// The outcome of decoding an EPC.  Decoding never fails as a call: what
// does not decode is described by the result.
struct Result {
  // "sgtin-96", "sscc-96", ... when the EPC decodes;
  // "unknown" when the header is not one of the schemes above (or there
  //   are no bits at all): nothing but hex and raw_uri is set;
  // "invalid" when the header is known but a field breaks the standard
  //   (bad partition, a value too large for its digits, a bad character,
  //   non-zero padding, too few bits): error_field and error say which.
  std::string scheme;
  std::string uri;             // pure identity, "urn:epc:id:sgtin:0614141.812345.6789"
  std::string tag_uri;         // "urn:epc:tag:sgtin-96:3.0614141.812345.6789"
  std::string element_string;  // "(01)80614141123458(21)6789"; empty for gid-96
  std::vector<Field> fields;   // in the order they are encoded; empty unless ok()
  std::string error;           // why it is invalid or unknown; empty when ok()
  std::string error_field;     // for "invalid": the field at fault ("partition", "serial", ...)
  std::string hex;             // the input in upper-case hex (empty for text that is not hex)
  std::string raw_uri;         // "urn:epc:raw:96.x3074..." (empty for text that is not hex)
  std::string header_scheme;   // for "invalid": the scheme its header names, e.g. "sgtin-96"

  bool ok() const { return !uri.empty(); }
  // The value of the named field, or null when the scheme has no such field.
  const std::string* Get(std::string_view name) const;
};

// Decodes the EPC bits that start at epc (the UII of a tag report, or EPC
// bank word 2 onwards).  Reads exactly length bytes and never more; bytes
// past the scheme's bit length must be zero.  epc may be null when length
// is 0.
Result Decode(const uint8_t* epc, size_t length);
Result Decode(const std::vector<uint8_t>& epc);
// The same from hex text ("3074257BF7194E4000001A85"; spaces are ignored).
// Text that is not an even number of hex digits gives "invalid" with
// error_field "hex".
Result Decode(std::string_view hex);

// Decodes the UII that comes with its PC word (the report word of an
// inventory report).  The PC's length field (bits 15-11, in 16-bit words)
// says how many of the length bytes are EPC; it is trusted only as far as
// the bytes go (a shorter UII than the PC claims gives "invalid", field
// "length").  A PC with the toggle bit (0x0100) set carries an ISO
// application family identifier, not a GS1 EPC: that gives "unknown".
Result DecodeWithPc(uint16_t pc, const uint8_t* uii, size_t length);

// The outcome of encoding.
struct Encoding {
  std::vector<uint8_t> epc;  // the EPC bits padded with zeros to whole 16-bit words
  std::string error;         // why it could not be encoded; empty on success
  std::string error_field;   // the field at fault, as Field::name (or "uri", "scheme")

  bool ok() const { return error.empty(); }
  std::string Hex() const;  // epc in upper-case hex
  size_t Words() const { return epc.size() / 2; }
};

// Encodes a tag URI ("urn:epc:tag:sgtin-96:3.0614141.812345.6789",
// alphanumeric parts with %-escapes where the standard asks for them).
// A pure-identity URI (urn:epc:id:...) gives an error: it says neither the
// filter nor which of the scheme's sizes to use.
Encoding EncodeUri(std::string_view tag_uri);

// Encodes from fields named as in Field (their order does not matter;
// alphanumeric values are given plain, unescaped).  Encode(r.scheme,
// r.fields) of a decoded Result gives back the same bits.
Encoding Encode(std::string_view scheme, const std::vector<Field>& fields);

// The PC word for an EPC of epc_bytes bytes (rounded up to 16-bit words):
// the length field, the user-memory indicator when user_memory is set,
// toggle 0 (a GS1 EPC), no attribute bits.  Writing the PC word and then
// the EPC words from EPC bank word 1 on stores the EPC with its length.
uint16_t PcWord(size_t epc_bytes, bool user_memory = false);

// What the TID bank says about the chip.
struct Tid {
  bool ok = false;  // false when there are fewer than 4 bytes
  std::string error;
  std::string hex;               // the input in upper-case hex
  uint8_t allocation_class = 0;  // byte 0: 0xE2 GS1, 0xE0 ISO/IEC 7816-6, ...
  std::string allocation_name;   // "GS1", "ISO/IEC 7816-6", ... or "unknown"
  // Class 0xE2 (GS1):
  bool xtid = false;           // an extended TID follows the first two words
  bool security = false;       // the chip supports the authentication commands
  bool file = false;           // the chip supports the file commands
  uint16_t mask_designer = 0;  // 9-bit mask designer ID (MDID)
  std::string maker;           // the mask designer's name, empty when not in the table
  uint16_t model = 0;          // 12-bit tag model number (TMN)
  // From the XTID header (word 2) when xtid is set and the bytes are there:
  uint16_t xtid_header = 0;
  unsigned serial_bits = 0;  // 0, or 48 + 16 * (n - 1) for the serialisation field n
  std::string serial;        // the serial in upper-case hex; empty when absent or cut short
  // Class 0xE0 (ISO/IEC 7816-6): the manufacturer code (byte 1) and the
  // 48-bit serial (bytes 2-7) in hex.
  uint8_t manufacturer = 0;
};

// Bytes in upper-case hex, two digits each, nothing between them.
std::string Hex(const uint8_t* data, size_t length);
inline std::string Hex(const std::vector<uint8_t>& bytes) {
  return Hex(bytes.data(), bytes.size());
}

// Decodes the TID bank from word 0.  Reads at most length bytes.
Tid DecodeTid(const uint8_t* tid, size_t length);
Tid DecodeTid(std::string_view hex);

}  // namespace epc
}  // namespace uhf
