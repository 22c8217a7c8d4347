// TID decoding after the GS1 EPC Tag Data Standard: the allocation class,
// and for class 0xE2 the mask designer, the model and the extended TID's
// serial.
#include "epc/bits.h"
#include "uhf_rfid/epc.hpp"

namespace uhf {
namespace epc {

namespace {

// TID bits of class 0xE2: 8 class, 1 XTID, 1 security, 1 file, 9 mask
// designer, 12 model = 32; then the 16-bit XTID header and the serial.
constexpr unsigned kXtidBit = 8;
constexpr unsigned kSecurityBit = 9;
constexpr unsigned kFileBit = 10;
constexpr unsigned kMdidOffset = 11;
constexpr unsigned kMdidBits = 9;
constexpr unsigned kModelOffset = 20;
constexpr unsigned kModelBits = 12;
constexpr unsigned kXtidHeaderOffset = 32;
constexpr unsigned kXtidHeaderBits = 16;
constexpr unsigned kSerialOffset = kXtidHeaderOffset + kXtidHeaderBits;  // 48
// The XTID header's top three bits give the serial's length: 0 none,
// n > 0: 48 + 16 * (n - 1) bits.
constexpr unsigned kSerialisationShift = 13;
// Class 0xE0: 8 class, 8 manufacturer code, 48 serial.
constexpr unsigned kIsoSerialOffset = 16;
constexpr unsigned kIsoSerialBits = 48;

// A few mask designer IDs.  GS1 keeps the register of mask designer IDs
// and publishes it with the Tag Data Standard on its web site; this is a
// short excerpt of that public list, not a full copy.
struct Maker {
  uint16_t mdid;
  const char* name;
};
constexpr Maker kMakers[] = {
    {0x001, "Impinj"},
    {0x002, "Texas Instruments"},
    {0x003, "Alien Technology"},
    {0x004, "Intelleflex"},
    {0x005, "Atmel"},
    {0x006, "NXP Semiconductors"},
    {0x007, "STMicroelectronics"},
    {0x00B, "EM Microelectronic"},
};

const char* ClassName(uint8_t c) {
  switch (c) {
    case 0xE0:
      return "ISO/IEC 7816-6";
    case 0xE1:
      return "ISO/IEC 14816";
    case 0xE2:
      return "GS1";
    default:
      return "unknown";
  }
}

}  // namespace

Tid DecodeTid(const uint8_t* tid, size_t length) {
  Tid t;
  if (!tid) length = 0;
  t.hex = Hex(tid, length);
  constexpr size_t kMinBytes = 4;  // the class, the mask designer and the model
  if (length < kMinBytes) {
    t.error = "a TID has at least 4 bytes, this one " + std::to_string(length);
    return t;
  }
  detail::BitReader in(tid, length);
  t.ok = true;
  t.allocation_class = tid[0];
  t.allocation_name = ClassName(tid[0]);

  if (tid[0] == 0xE0) {
    t.manufacturer = tid[1];
    if (length * 8 >= kIsoSerialOffset + kIsoSerialBits) {
      t.serial_bits = kIsoSerialBits;
      t.serial = Hex(tid + kIsoSerialOffset / 8, kIsoSerialBits / 8);
    }
    return t;
  }
  if (tid[0] != 0xE2) return t;

  t.xtid = in.Bit(kXtidBit);
  t.security = in.Bit(kSecurityBit);
  t.file = in.Bit(kFileBit);
  t.mask_designer = static_cast<uint16_t>(in.Read(kMdidOffset, kMdidBits));
  t.model = static_cast<uint16_t>(in.Read(kModelOffset, kModelBits));
  for (const Maker& m : kMakers) {
    if (m.mdid == t.mask_designer) t.maker = m.name;
  }
  if (!t.xtid || length * 8 < kSerialOffset) return t;

  t.xtid_header = static_cast<uint16_t>(in.Read(kXtidHeaderOffset, kXtidHeaderBits));
  unsigned n = t.xtid_header >> kSerialisationShift;
  if (n == 0) return t;
  t.serial_bits = 48 + 16 * (n - 1);
  if (length * 8 >= kSerialOffset + t.serial_bits) {
    t.serial = Hex(tid + kSerialOffset / 8, t.serial_bits / 8);
  }
  return t;
}

Tid DecodeTid(std::string_view hex) {
  std::vector<uint8_t> data;
  if (!detail::ParseHex(hex, data)) {
    Tid t;
    t.error = "'" + std::string(hex) + "' is not an even number of hex digits";
    return t;
  }
  return DecodeTid(data.data(), data.size());
}

}  // namespace epc
}  // namespace uhf
