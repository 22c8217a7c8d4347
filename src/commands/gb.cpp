// GB air interface: inventory and tag reports, tag access, and the
// air-interface parameters.  What GB shares with ISO (report fetch, streamed
// access frames, Query packing, transfer test and the identical exchanges)
// runs through tag_common with the GB codes and rules; Sort, the streamed
// erase, the RF block and the three coil parameters are GB's own.
#include <cstring>

#include "commands/tag_common.h"
#include "protocol/exchange.h"
#include "protocol/uhf_rfid_proto.h"

namespace uhf {

// The GB family's codes and the rules in which it departs from ISO: three
// lock parameters, a 10 s Sort mask timeout, and an inventory fetch that
// leaves rfu, ext1 and ext2 as the caller had them.
const TagFamily kGbFamily = {
    /*inventoryStart=*/0x003C,
    /*inventoryStop=*/0x003D,  // not 0x0002: no pause before the reply
    /*read=*/0x003E,
    /*write=*/0x003F,
    /*lock=*/0x0041,
    /*kill=*/0x0042,
    /*msAuth=*/0x0047,
    /*mask=*/0x004B,
    /*maskTimeoutMs=*/kTagLongTimeoutMs,
    /*querySet=*/0x0035,
    /*queryGet=*/0x0036,
    /*sparm=*/0x0046,
    /*saveSetting=*/0x003B,
    /*testTrans=*/0x004A,
    /*lockParamCount=*/3,
    /*clearsUnreportedFields=*/false,
};

namespace {
// The streamed erase: laid out as a read, with no reply of its own.
constexpr uint16_t kCodeErase = 0x0040;


constexpr uint8_t kStatusOnly = 1;
constexpr uint8_t kRfBlock = sizeof(UHF_RFID_GbRfParam);  // 5

constexpr Exchange kSetRfParam = Exact(0x0031, kTagLongTimeoutMs, kStatusOnly);
constexpr Exchange kGetRfParam = Exact(0x0032, kTagShortTimeoutMs, 1 + kRfBlock);
constexpr Exchange kSetSort = Exact(0x0033, kTagLongTimeoutMs, kStatusOnly);
constexpr Exchange kSetCoil = Exact(0x0037, kTagLongTimeoutMs, kStatusOnly);
constexpr Exchange kGetCoil = Exact(0x0038, kTagShortTimeoutMs, 4);

// Sort request: target*4 + rule, memBank, maskPtr (2), maskLen, mask.
constexpr size_t kSortHeader = 5;
// Sort reply: status, target*4 + rule, memBank, maskPtr (2), maskLen, mask.
constexpr uint8_t kSortReplyMin = 1 + kSortHeader;
constexpr size_t kMaskCapacity = sizeof(UHF_RFID_GbSortPrm::mask);  // 32
constexpr Exchange kGetSort = AtLeast(0x0034, kTagShortTimeoutMs, kSortReplyMin);

// Mask bytes for a mask of maskLen bits: at most (255 + 7) / 8 = 32.
constexpr size_t MaskBytes(uint8_t maskLen) { return (maskLen + 7u) / 8u; }
static_assert(MaskBytes(255) == kMaskCapacity, "the largest mask fills the record");
}  // namespace

// ---- Inventory and tag reports ----------------------------------------------

int32_t CUHFRFIDProto::GbInventoryContinue(DeviceHandle h, uint8_t option, uint32_t param) {
  return TagInventoryStart(*this, kGbFamily, h, option, param);
}

int32_t CUHFRFIDProto::GbInventoryStop(DeviceHandle h, int32_t timeoutMs) {
  return TagInventoryStop(*this, kGbFamily, h, timeoutMs);
}

int32_t CUHFRFIDProto::GbGetTagUii(DeviceHandle h, UHF_RFID_TagUii* record, int32_t timeoutMs) {
  return TagFetchUii(*this, kGbFamily, h, record, timeoutMs);
}

int32_t CUHFRFIDProto::GbGetTagResp(DeviceHandle h, uint16_t cmdCode, uint8_t* buffer,
                                    int32_t timeoutMs) {
  return TagFetchResp(*this, h, cmdCode, buffer, timeoutMs);
}

int32_t CUHFRFIDProto::GbGetReadTagResp(DeviceHandle h, uint8_t* tagInfo, uint8_t* wordCount,
                                        uint8_t* data, int32_t timeoutMs) {
  return TagFetchReadResp(*this, kGbFamily, h, tagInfo, wordCount, data, timeoutMs);
}

// ---- Streamed tag access ------------------------------------------------------

int32_t CUHFRFIDProto::GbReadTag(DeviceHandle h, uint8_t option, const uint8_t* accessPwd,
                                 uint8_t memBank, uint16_t wordPtr, uint8_t wordCount) {
  return TagSendAccess(*this, h, kGbFamily.read, option, accessPwd, memBank, wordPtr, wordCount,
                       nullptr, 0);
}

int32_t CUHFRFIDProto::GbWriteTag(DeviceHandle h, uint8_t option, const uint8_t* accessPwd,
                                  uint8_t memBank, uint16_t wordPtr, uint8_t wordCount,
                                  const uint8_t* data) {
  return TagSendAccess(*this, h, kGbFamily.write, option, accessPwd, memBank, wordPtr,
                       wordCount, data, wordCount);
}

int32_t CUHFRFIDProto::GbEraseTag(DeviceHandle h, uint8_t option, const uint8_t* accessPwd,
                                  uint8_t memBank, uint16_t wordPtr, uint8_t wordCount) {
  return TagSendAccess(*this, h, kCodeErase, option, accessPwd, memBank, wordPtr, wordCount,
                       nullptr, 0);
}

int32_t CUHFRFIDProto::GbLockTag(DeviceHandle h, const uint8_t* accessPwd, uint8_t lockParam1,
                                 uint8_t lockParam2, uint8_t lockParam3) {
  const uint8_t params[] = {lockParam1, lockParam2, lockParam3};
  return TagSendLock(*this, kGbFamily, h, accessPwd, params);
}

int32_t CUHFRFIDProto::GbKillTag(DeviceHandle h, const uint8_t* killPwd) {
  return TagSendKill(*this, kGbFamily, h, killPwd);
}

int32_t CUHFRFIDProto::GbMSAuth(DeviceHandle h) { return TagMsAuth(*this, kGbFamily, h); }

// ---- Air-interface parameters -------------------------------------------------

int32_t CUHFRFIDProto::GbSetSortPRM(DeviceHandle h, const UHF_RFID_GbSortPrm* prm) {
  const size_t m = MaskBytes(prm->maskLen);
  uint8_t* p = PrepareCommand(kSetSort.code, static_cast<uint8_t>(kSortHeader + m));
  p[0] = static_cast<uint8_t>(prm->target * 4 + prm->rule);
  p[1] = prm->memBank;
  PutU16(p + 2, prm->maskPtr);
  p[4] = prm->maskLen;
  std::memcpy(p + kSortHeader, prm->mask, m);
  return RunPrepared(*this, h, kSetSort);
}

int32_t CUHFRFIDProto::GbGetSortPRM(DeviceHandle h, UHF_RFID_GbSortPrm* prm) {
  int32_t r = RunExchange(*this, h, kGetSort, {}, {});
  if (r != 0) return r;
  const uint8_t n = ReplyLength();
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

int32_t CUHFRFIDProto::GbSetRFParam(DeviceHandle h, const UHF_RFID_GbRfParam* rf) {
  return RunExchange(*this, h, kSetRfParam,
                     {{0, 1, rf->rfByte1}, {1, 1, rf->rfByte2}, {2, 1, rf->rfByte3},
                      {3, 1, rf->rfByte4}, {4, 1, rf->rfByte5}},
                     {});
}

int32_t CUHFRFIDProto::GbGetRFParam(DeviceHandle h, UHF_RFID_GbRfParam* rf) {
  return RunExchange(*this, h, kGetRfParam, {},
                     {{1, &rf->rfByte1}, {2, &rf->rfByte2}, {3, &rf->rfByte3},
                      {4, &rf->rfByte4}, {5, &rf->rfByte5}});
}

int32_t CUHFRFIDProto::GbSetCoilPRM(DeviceHandle h, uint8_t coil1, uint8_t coil2,
                                    uint8_t coil3) {
  return RunExchange(*this, h, kSetCoil, {{0, 1, coil1}, {1, 1, coil2}, {2, 1, coil3}}, {});
}

int32_t CUHFRFIDProto::GbGetCoilPRM(DeviceHandle h, uint8_t* coil1, uint8_t* coil2,
                                    uint8_t* coil3) {
  return RunExchange(*this, h, kGetCoil, {}, {{1, coil1}, {2, coil2}, {3, coil3}});
}

int32_t CUHFRFIDProto::GbSetSortMask(DeviceHandle h, uint16_t maskPtr, uint8_t maskLen,
                                     const uint8_t* mask) {
  return TagSetMask(*this, kGbFamily, h, maskPtr, maskLen, mask);
}

int32_t CUHFRFIDProto::GbSetQueryPRM(DeviceHandle h, const UHF_RFID_QueryPrm* prm) {
  return TagSetQuery(*this, kGbFamily, h, prm);
}

int32_t CUHFRFIDProto::GbGetQueryPRM(DeviceHandle h, UHF_RFID_QueryPrm* prm) {
  return TagGetQuery(*this, kGbFamily, h, prm);
}

int32_t CUHFRFIDProto::GbSparm(DeviceHandle h, uint8_t* sparm1, uint8_t* sparm2) {
  return TagSparm(*this, kGbFamily, h, sparm1, sparm2);
}

int32_t CUHFRFIDProto::GbSaveSetting(DeviceHandle h) {
  return TagSaveSetting(*this, kGbFamily, h);
}

int32_t CUHFRFIDProto::GbTestTrans(DeviceHandle h, uint8_t transByte1, uint8_t transByte2,
                                   uint16_t dataLen, const uint8_t* data, uint16_t* transWord,
                                   uint8_t* reply) {
  return TagTestTrans(*this, kGbFamily, h, transByte1, transByte2, dataLen, data, transWord,
                      reply);
}

}  // namespace uhf
