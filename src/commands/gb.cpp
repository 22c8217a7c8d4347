// GB air interface: inventory and tag reports, tag access, and the
// air-interface parameters.  What GB shares with ISO (report fetch, streamed
// access frames, Query packing, transfer test) runs through the common tag
// machinery with the GB codes; this file holds the GB-only commands.
#include <cstring>

#include "protocol/uhf_rfid_proto.h"

namespace uhf {

namespace {
constexpr uint16_t kCodeSetRfParam = 0x0031;
constexpr uint16_t kCodeGetRfParam = 0x0032;
constexpr uint16_t kCodeSetSort = 0x0033;
constexpr uint16_t kCodeGetSort = 0x0034;
constexpr uint16_t kCodeSetCoil = 0x0037;
constexpr uint16_t kCodeGetCoil = 0x0038;
constexpr uint16_t kCodeSaveSetting = 0x003B;
constexpr uint16_t kCodeSparm = 0x0046;
constexpr uint16_t kCodeMsAuth = 0x0047;
constexpr uint16_t kCodeSetSortMask = 0x004B;

constexpr int32_t kShortTimeout = 800;
constexpr int32_t kSparmTimeout = 2000;
constexpr int32_t kAuthTimeout = 1500;
constexpr int32_t kLongTimeout = 10000;  // sets, save, and the Sort mask

constexpr uint8_t kStatusOnly = 1;

// Sort request: target*4 + rule, memBank, maskPtr (2), maskLen, mask.
constexpr size_t kSortHeader = 5;
// Sort reply: status, target*4 + rule, memBank, maskPtr (2), maskLen, mask.
constexpr uint8_t kSortReplyMin = 1 + kSortHeader;
constexpr size_t kMaskCapacity = sizeof(UHF_RFID_GbSortPrm::mask);  // 32
// Sort mask request: maskPtr (2), maskLen, mask.
constexpr size_t kSortMaskHeader = 3;

constexpr size_t kRfBlock = sizeof(UHF_RFID_GbRfParam);  // 5
constexpr size_t kSparm1 = 6;
constexpr size_t kSparm2 = 12;

// Mask bytes for a mask of maskLen bits: at most (255 + 7) / 8 = 32.
constexpr size_t MaskBytes(uint8_t maskLen) { return (maskLen + 7u) / 8u; }
static_assert(MaskBytes(255) == kMaskCapacity, "the largest mask fills the record");
}  // namespace

int32_t CUHFRFIDProto::GbSetSortPRM(DeviceHandle h, const UHF_RFID_GbSortPrm* prm) {
  const size_t m = MaskBytes(prm->maskLen);
  uint8_t* p = PrepareCommand(kCodeSetSort, static_cast<uint8_t>(kSortHeader + m));
  p[0] = static_cast<uint8_t>(prm->target * 4 + prm->rule);
  p[1] = prm->memBank;
  PutU16(p + 2, prm->maskPtr);
  p[4] = prm->maskLen;
  std::memcpy(p + kSortHeader, prm->mask, m);
  int32_t r = Transact(h, kLongTimeout);
  if (r != 0) return r;
  return ReplyLength() == kStatusOnly ? UHF_RFID_OK : UHF_RFID_ERR_RESPONSE;
}

int32_t CUHFRFIDProto::GbGetSortPRM(DeviceHandle h, UHF_RFID_GbSortPrm* prm) {
  PrepareCommand(kCodeGetSort, 0);
  int32_t r = Transact(h, kShortTimeout);
  if (r != 0) return r;
  const uint8_t n = ReplyLength();
  if (n < kSortReplyMin) return UHF_RFID_ERR_RESPONSE;
  // The mask is every byte after maskLen; the reader's maskLen is not
  // compared with it.  More than the record holds is refused.
  const size_t m = n - kSortReplyMin;
  if (m > kMaskCapacity) return UHF_RFID_ERR_RESPONSE;
  const uint8_t* q = Reply();
  // The target is read back from four bits, one more than a set writes.
  prm->target = static_cast<uint8_t>((q[1] >> 2) & 0x0F);
  prm->rule = static_cast<uint8_t>(q[1] & 0x03);
  prm->memBank = q[2];
  prm->maskPtr = GetU16(q + 3);
  prm->maskLen = q[5];
  std::memcpy(prm->mask, q + kSortReplyMin, m);
  return UHF_RFID_OK;
}

int32_t CUHFRFIDProto::GbSetSortMask(DeviceHandle h, uint16_t maskPtr, uint8_t maskLen,
                                     const uint8_t* mask) {
  const size_t m = MaskBytes(maskLen);
  uint8_t* p = PrepareCommand(kCodeSetSortMask, static_cast<uint8_t>(kSortMaskHeader + m));
  PutU16(p, maskPtr);
  p[2] = maskLen;
  std::memcpy(p + kSortMaskHeader, mask, m);
  // Judged by the status alone, at any length.
  return Transact(h, kLongTimeout);
}

int32_t CUHFRFIDProto::GbSetRFParam(DeviceHandle h, const UHF_RFID_GbRfParam* rf) {
  const uint8_t request[kRfBlock] = {rf->rfByte1, rf->rfByte2, rf->rfByte3, rf->rfByte4,
                                     rf->rfByte5};
  return Simple(h, kCodeSetRfParam, request, sizeof request, kLongTimeout, kStatusOnly);
}

int32_t CUHFRFIDProto::GbGetRFParam(DeviceHandle h, UHF_RFID_GbRfParam* rf) {
  int32_t r = Simple(h, kCodeGetRfParam, nullptr, 0, kShortTimeout, 1 + kRfBlock);
  if (r != 0) return r;
  const uint8_t* q = Reply();
  rf->rfByte1 = q[1];
  rf->rfByte2 = q[2];
  rf->rfByte3 = q[3];
  rf->rfByte4 = q[4];
  rf->rfByte5 = q[5];
  return UHF_RFID_OK;
}

int32_t CUHFRFIDProto::GbSetCoilPRM(DeviceHandle h, uint8_t coil1, uint8_t coil2,
                                    uint8_t coil3) {
  const uint8_t request[] = {coil1, coil2, coil3};
  return Simple(h, kCodeSetCoil, request, sizeof request, kLongTimeout, kStatusOnly);
}

int32_t CUHFRFIDProto::GbGetCoilPRM(DeviceHandle h, uint8_t* coil1, uint8_t* coil2,
                                    uint8_t* coil3) {
  int32_t r = Simple(h, kCodeGetCoil, nullptr, 0, kShortTimeout, 4);
  if (r != 0) return r;
  *coil1 = Reply()[1];
  *coil2 = Reply()[2];
  *coil3 = Reply()[3];
  return UHF_RFID_OK;
}

int32_t CUHFRFIDProto::GbSparm(DeviceHandle h, uint8_t* sparm1, uint8_t* sparm2) {
  int32_t r = Simple(h, kCodeSparm, nullptr, 0, kSparmTimeout, 1 + kSparm1 + kSparm2);
  if (r != 0) return r;
  std::memcpy(sparm1, Reply() + 1, kSparm1);
  std::memcpy(sparm2, Reply() + 1 + kSparm1, kSparm2);
  return UHF_RFID_OK;
}

int32_t CUHFRFIDProto::GbSaveSetting(DeviceHandle h) {
  return Simple(h, kCodeSaveSetting, nullptr, 0, kLongTimeout, kStatusOnly);
}

int32_t CUHFRFIDProto::GbMSAuth(DeviceHandle h) {
  return Simple(h, kCodeMsAuth, nullptr, 0, kAuthTimeout, kStatusOnly);
}

}  // namespace uhf
