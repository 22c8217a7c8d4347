// ISO 18000-63 tags: inventory and tag reports, tag access and the
// air-interface parameters.  What ISO shares with the GB family lives in
// tag_common; the block operations, Select and the RF and coil parameters
// are ISO's own.
#include <cstring>

#include "commands/command_codes.h"
#include "commands/tag_common.h"
#include "protocol/exchange.h"
#include "protocol/uhf_rfid_proto.h"

namespace uhf {

namespace {
// Both RF parameter exchanges echo the parameter id.
constexpr Exchange kSetRfParam = Exact(kCodeIsoSetRFParam, kTagLongTimeoutMs, 2);
constexpr Exchange kGetRfParam = Exact(kCodeIsoGetRFParam, kTagShortTimeoutMs, 7);
constexpr Exchange kSetCoil = Exact(kCodeIsoSetCoil, kTagLongTimeoutMs, 1);
constexpr Exchange kGetCoil = Exact(kCodeIsoGetCoil, kTagShortTimeoutMs, 3);

constexpr int32_t kBlockTimeoutMs = 1500;
constexpr int32_t kBlockWritePerWordMs = 20;

// Block write and erase: option, password (4), bank, pointer (2), count (2).
constexpr uint8_t kBlockHeaderLen = 10;
// Block permalock: password (4), flags, block pointer (2), range.
constexpr uint8_t kPermalockHeaderLen = 8;
// Select: option, flags, bank, mask pointer (2), mask length.
constexpr uint8_t kSelectHeaderLen = 6;
constexpr Exchange kSetSelect = Exact(kCodeIsoSetSelect, kTagLongTimeoutMs, 1);
// [status, option, flags, bank, pointer (2), mask length, mask...]
constexpr Exchange kGetSelect = AtLeast(kCodeIsoGetSelect, kTagShortTimeoutMs, kSelectHeaderLen + 1);

constexpr uint8_t kNoTagError = 0xFF;

// Bytes of a mask of maskLen bits: at most (255 + 7) / 8 = 32.
constexpr uint8_t MaskBytes(uint8_t maskLen) {
  return static_cast<uint8_t>((maskLen + 7u) / 8u);
}

int32_t TagResult(uint8_t tagError) {
  return tagError == kNoTagError ? UHF_RFID_OK : CUHFRFIDProto::MapTagError(tagError);
}
}  // namespace

// ---- Inventory and tag reports ----------------------------------------------

int32_t CUHFRFIDProto::IsoInventoryContinue(DeviceHandle h, uint8_t option, uint32_t param) {
  return TagInventoryStart(*this, kIsoFamily, h, option, param);
}

int32_t CUHFRFIDProto::IsoInventoryStop(DeviceHandle h, int32_t timeoutMs) {
  return TagInventoryStop(*this, kIsoFamily, h, timeoutMs);
}

int32_t CUHFRFIDProto::IsoGetTagUii(DeviceHandle h, UHF_RFID_TagUii* record,
                                    int32_t timeoutMs) {
  return TagFetchUii(*this, kIsoFamily, h, record, timeoutMs);
}

int32_t CUHFRFIDProto::IsoGetTagResp(DeviceHandle h, uint16_t cmdCode, uint8_t* buffer,
                                     int32_t timeoutMs) {
  return TagFetchResp(*this, h, cmdCode, buffer, timeoutMs);
}

int32_t CUHFRFIDProto::IsoGetReadTagResp(DeviceHandle h, uint8_t* tagInfo, uint8_t* wordCount,
                                         uint8_t* data, int32_t timeoutMs) {
  return TagFetchReadResp(*this, kIsoFamily, h, tagInfo, wordCount, data, timeoutMs);
}

// ---- Streamed tag access ------------------------------------------------------

int32_t CUHFRFIDProto::IsoReadTag(DeviceHandle h, uint8_t option, const uint8_t* accessPwd,
                                  uint8_t memBank, uint16_t wordPtr, uint8_t wordCount) {
  return TagSendAccess(*this, h, kIsoFamily.read, option, accessPwd, memBank, wordPtr,
                       wordCount, nullptr, 0);
}

int32_t CUHFRFIDProto::IsoWriteTag(DeviceHandle h, uint8_t option, const uint8_t* accessPwd,
                                   uint8_t memBank, uint16_t wordPtr, uint8_t wordCount,
                                   const uint8_t* data) {
  return TagSendAccess(*this, h, kIsoFamily.write, option, accessPwd, memBank, wordPtr,
                       wordCount, data, wordCount);
}

int32_t CUHFRFIDProto::IsoLockTag(DeviceHandle h, const uint8_t* accessPwd, uint8_t lockParam1,
                                  uint8_t lockParam2) {
  const uint8_t params[] = {lockParam1, lockParam2};
  return TagSendLock(*this, kIsoFamily, h, accessPwd, params);
}

int32_t CUHFRFIDProto::IsoKillTag(DeviceHandle h, const uint8_t* killPwd) {
  return TagSendKill(*this, kIsoFamily, h, killPwd);
}

// ---- Block operations ---------------------------------------------------------

int32_t CUHFRFIDProto::MapTagError(int tagError) {
  switch (tagError) {
    case 0x00: return UHF_RFID_ERR_TAG_OTHER;
    case 0x01: return UHF_RFID_ERR_TAG_NOT_SUPPORTED;
    case 0x02: return UHF_RFID_ERR_TAG_PRIVILEGES;
    case 0x03: return UHF_RFID_ERR_TAG_MEMORY_OVERRUN;
    case 0x04: return UHF_RFID_ERR_TAG_MEMORY_LOCKED;
    case 0x05: return UHF_RFID_ERR_TAG_CRYPTO_SUITE;
    case 0x06: return UHF_RFID_ERR_TAG_NOT_ENCAPSULATED;
    case 0x07: return UHF_RFID_ERR_TAG_BUFFER_OVERFLOW;
    case 0x08: return UHF_RFID_ERR_TAG_SECURITY_TIMEOUT;
    case 0x0B: return UHF_RFID_ERR_TAG_POWER;
    case 0x81: return UHF_RFID_ERR_TAG_81;
    case 0x82: return UHF_RFID_ERR_TAG_82;
    case 0x83: return UHF_RFID_ERR_TAG_83;
    case 0x88: return UHF_RFID_ERR_TAG_88;
    case 0xFF: return UHF_RFID_OK;
    default: return tagError;
  }
}

namespace {
// option, password, bank, pointer, count: the head of block write and erase.
void PutBlockHeader(uint8_t* q, uint8_t option, const uint8_t* accessPwd, uint8_t memBank,
                    uint16_t wordPtr, uint16_t count) {
  q[0] = option;
  std::memcpy(q + 1, accessPwd, kTagPasswordLen);
  q[5] = memBank;
  PutU16(q + 6, wordPtr);
  PutU16(q + 8, count);
}
}  // namespace

int32_t CUHFRFIDProto::IsoBlockWriteTag(DeviceHandle h, uint8_t option,
                                        const uint8_t* accessPwd, uint8_t memBank,
                                        uint16_t wordPtr, uint16_t* wordCount,
                                        const uint8_t* data) {
  const uint16_t count = *wordCount;  // 1 .. UHF_RFID_MAX_BLOCK_WRITE_WORDS (export)
  uint8_t* q = PrepareCommand(kCodeIsoBlockWrite, static_cast<uint8_t>(kBlockHeaderLen + 2 * count));
  PutBlockHeader(q, option, accessPwd, memBank, wordPtr, count);
  std::memcpy(q + kBlockHeaderLen, data, 2u * count);
  const int32_t r = SendAndReceive(h, kBlockTimeoutMs + kBlockWritePerWordMs * count);
  *wordCount = 0;
  if (r != 0) return r;
  // [status, count hi, count lo, tag error] on success; a reader failure
  // leaves out the tag error byte.
  const uint8_t n = ReplyLength();
  const uint8_t status = Reply()[0];
  if (n != (status != 0 ? 3 : 4)) return UHF_RFID_ERR_RESPONSE;
  *wordCount = GetU16(Reply() + 1);
  if (status != 0) return MapStatus(status);
  return TagResult(Reply()[3]);
}

int32_t CUHFRFIDProto::IsoBlockEraseTag(DeviceHandle h, uint8_t option,
                                        const uint8_t* accessPwd, uint8_t memBank,
                                        uint16_t wordPtr, uint16_t* wordCount) {
  const uint16_t count = *wordCount;  // not 0 (export)
  uint8_t* q = PrepareCommand(kCodeIsoBlockErase, kBlockHeaderLen);
  PutBlockHeader(q, option, accessPwd, memBank, wordPtr, count);
  const int32_t r = SendAndReceive(h, kBlockTimeoutMs);
  *wordCount = 0;
  if (r != 0) return r;
  // Only [status, count hi, count lo, tag error] is accepted, even for a
  // reader failure.
  if (ReplyLength() != 4) return UHF_RFID_ERR_RESPONSE;
  *wordCount = GetU16(Reply() + 1);
  if (Reply()[0] != 0) return MapStatus(Reply()[0]);
  return TagResult(Reply()[3]);
}

int32_t CUHFRFIDProto::IsoBlockPermalock(DeviceHandle h, const uint8_t* accessPwd,
                                         const UHF_RFID_PermalockPrm* prm, uint8_t* permaCount,
                                         uint8_t* permaBits) {
  const uint8_t capacity = *permaCount;
  const bool lock = prm->readLock != 0;
  // The mask travels only when permalocking; the range is sent either way.
  // (at most UHF_RFID_MAX_PERMALOCK_RANGE when locking: the export's check).
  const uint8_t n = lock ? prm->blockRange : 0;
  uint8_t* q = PrepareCommand(kCodeIsoBlockPermalock, static_cast<uint8_t>(kPermalockHeaderLen + 2 * n));
  std::memcpy(q, accessPwd, kTagPasswordLen);
  // The flag follows the documented meaning of readLock (zero or not), so
  // that a non-zero value other than 1 permalocks as its mask says.
  q[4] = static_cast<uint8_t>(((lock ? 1 : 0) << 2) | (prm->memBank & 3));
  PutU16(q + 5, prm->blockPtr);
  q[7] = prm->blockRange;
  std::memcpy(q + kPermalockHeaderLen, prm->mask, 2u * n);
  const int32_t r = SendAndReceive(h, kBlockTimeoutMs);
  *permaCount = 0;
  if (r != 0) return r;
  // [status, tag error, count, data...]: the count and data are stored
  // before the status is judged.
  const uint8_t len = ReplyLength();
  if (len >= 3) {
    const uint8_t count = Reply()[2];
    if (capacity < count) return UHF_RFID_ERR_PARAM;
    *permaCount = count;
    std::memcpy(permaBits, Reply() + 3, len - 3u);
  }
  if (len == 0) return UHF_RFID_ERR_RESPONSE;
  if (Reply()[0] != 0) return MapStatus(Reply()[0]);
  // Status 0 without a tag error byte says nothing about the tag.
  if (len < 2) return UHF_RFID_ERR_RESPONSE;
  return TagResult(Reply()[1]);
}

int32_t CUHFRFIDProto::IsoMSAuth(DeviceHandle h) { return TagMsAuth(*this, kIsoFamily, h); }

// ---- Air-interface parameters --------------------------------------------------

int32_t CUHFRFIDProto::IsoSetSelectPRM(DeviceHandle h, const UHF_RFID_IsoSelectPrm* prm) {
  const uint8_t m = MaskBytes(prm->maskLen);
  uint8_t* q = PrepareCommand(kSetSelect.code, static_cast<uint8_t>(kSelectHeaderLen + m));
  q[0] = prm->selectOption;
  // Not range-tested: a value wider than its field spills to the left.
  q[1] = static_cast<uint8_t>((prm->truncate << 6) | (prm->target << 3) | prm->action);
  q[2] = prm->memBank;
  PutU16(q + 3, prm->maskPtr);
  q[5] = prm->maskLen;
  std::memcpy(q + kSelectHeaderLen, prm->mask, m);
  return RunPrepared(*this, h, kSetSelect);
}

int32_t CUHFRFIDProto::IsoGetSelectPRM(DeviceHandle h, UHF_RFID_IsoSelectPrm* prm) {
  const int32_t r = RunExchange(*this, h, kGetSelect, {}, {});
  if (r != 0) return r;
  // The length must be the one the mask length announces.
  const uint8_t n = ReplyLength();
  const uint8_t* q = Reply();
  if (n != MaskBytes(q[6]) + kSelectHeaderLen + 1) return UHF_RFID_ERR_RESPONSE;
  prm->selectOption = q[1];
  prm->truncate = static_cast<uint8_t>((q[2] >> 6) & 1);
  prm->target = static_cast<uint8_t>((q[2] >> 3) & 7);
  prm->action = static_cast<uint8_t>(q[2] & 7);
  prm->memBank = q[3];
  prm->maskPtr = GetU16(q + 4);
  prm->maskLen = q[6];
  std::memcpy(prm->mask, q + 7, MaskBytes(q[6]));
  return UHF_RFID_OK;
}

int32_t CUHFRFIDProto::IsoSetSelectMask(DeviceHandle h, uint16_t maskPtr, uint8_t maskLen,
                                        const uint8_t* mask) {
  return TagSetMask(*this, kIsoFamily, h, maskPtr, maskLen, mask);
}

int32_t CUHFRFIDProto::IsoSetQueryPRM(DeviceHandle h, const UHF_RFID_QueryPrm* prm) {
  return TagSetQuery(*this, kIsoFamily, h, prm);
}

int32_t CUHFRFIDProto::IsoGetQueryPRM(DeviceHandle h, UHF_RFID_QueryPrm* prm) {
  return TagGetQuery(*this, kIsoFamily, h, prm);
}

int32_t CUHFRFIDProto::IsoSetRFParam(DeviceHandle h, uint8_t rfParamId, uint8_t rfParamValue) {
  // id, value and four zero bytes.
  return RunExchange(*this, h, kSetRfParam.WithEcho(rfParamId),
                     {{0, 1, rfParamId}, {1, 1, rfParamValue}, {2, 4, 0}}, {});
}

int32_t CUHFRFIDProto::IsoGetRFParam(DeviceHandle h, uint8_t rfParamId, uint8_t* rfParamValue) {
  // [status, id, value, four unused bytes]
  return RunExchange(*this, h, kGetRfParam.WithEcho(rfParamId), {{0, 1, rfParamId}},
                     {{2, rfParamValue}});
}

int32_t CUHFRFIDProto::IsoSetCoilPRM(DeviceHandle h, uint8_t coilParam1, uint8_t coilParam2) {
  return RunExchange(*this, h, kSetCoil, {{0, 1, coilParam1}, {1, 1, coilParam2}}, {});
}

int32_t CUHFRFIDProto::IsoGetCoilPRM(DeviceHandle h, uint8_t* coilParam1, uint8_t* coilParam2) {
  return RunExchange(*this, h, kGetCoil, {}, {{1, coilParam1}, {2, coilParam2}});
}

int32_t CUHFRFIDProto::IsoSparm(DeviceHandle h, uint8_t* sparm1, uint8_t* sparm2) {
  return TagSparm(*this, kIsoFamily, h, sparm1, sparm2);
}

int32_t CUHFRFIDProto::IsoSaveSetting(DeviceHandle h) {
  return TagSaveSetting(*this, kIsoFamily, h);
}

int32_t CUHFRFIDProto::IsoTestTrans(DeviceHandle h, uint8_t transByte1, uint8_t transByte2,
                                    uint16_t dataLen, const uint8_t* data, uint16_t* transWord,
                                    uint8_t* reply) {
  return TagTestTrans(*this, kIsoFamily, h, transByte1, transByte2, dataLen, data, transWord,
                      reply);
}

}  // namespace uhf
