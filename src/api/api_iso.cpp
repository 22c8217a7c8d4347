// ISO exports: inventory and tag reports, tag access, air-interface
// parameters.  Each runs the entry checks and calls one engine method.
#include "api/api_common.h"
#include "commands/tag_common.h"

extern "C" {

// ---- Inventory and tag reports ----

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_ISO_InventoryContinue(DeviceHandle hDevice,
                                                                 uint8_t option, uint32_t param) {
  // No tag data can come back through this signature. Tag records are fetched separately with
  // UHF_RFID_ISO_GetTagUii, which takes its own timeout.
  return UHF_RFID_GUARDED(hDevice, true, p.IsoInventoryContinue(hDevice, option, param));
}

// The timeout is a 16-bit count, so the longest one a caller can state is 65535, a little over 65
// seconds in milliseconds.
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_ISO_InventoryStop(DeviceHandle hDevice,
                                                             uint16_t timeoutMs) {
  return UHF_RFID_GUARDED(hDevice, true, p.IsoInventoryStop(hDevice, timeoutMs));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_ISO_GetTagUii(DeviceHandle hDevice,
                                                         UHF_RFID_TagUii* record,
                                                         uint16_t timeoutMs) {
  // The record is tested after the handle checks (by the engine).
  return UHF_RFID_GUARDED(hDevice, true, p.IsoGetTagUii(hDevice, record, timeoutMs));
}

// The buffer is tested for null, but its size is not a parameter. The caller must make it large
// enough for the reply belonging to cmdCode.
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_ISO_GetTagResp(DeviceHandle hDevice,
                                                          uint16_t cmdCode, uint8_t* buffer,
                                                          uint16_t timeoutMs) {
  return UHF_RFID_GUARDED(hDevice, buffer != nullptr,
                          p.IsoGetTagResp(hDevice, cmdCode, buffer, timeoutMs));
}

// Supplies the data outputs that UHF_RFID_ISO_ReadTag lacks. The three pointers are required
// together, even if the caller cares about the data alone, and no capacity is passed for the data
// buffer.
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_ISO_GetReadTagResp(DeviceHandle hDevice,
                                                              uint8_t* tagInfo,
                                                              uint8_t* wordCount,
                                                              uint8_t* data,
                                                              uint16_t timeoutMs) {
  return UHF_RFID_GUARDED(hDevice, tagInfo != nullptr && wordCount != nullptr && data != nullptr,
                          p.IsoGetReadTagResp(hDevice, tagInfo, wordCount, data, timeoutMs));
}

// ---- Tag access ----

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_ISO_ReadTag(DeviceHandle hDevice, uint8_t option,
                                                       const uint8_t* accessPwd,
                                                       uint8_t memBank, uint16_t wordPtr,
                                                       uint8_t wordCount) {
  // Addresses and counts are in 16-bit words, as in the Gen2 air interface: wordPtr 2 with
  // wordCount 6 covers bytes 4 to 15 of the bank. The signature has no output, so the words read
  // are collected with UHF_RFID_ISO_GetReadTagResp.
  return UHF_RFID_GUARDED(hDevice, accessPwd != nullptr,
                          p.IsoReadTag(hDevice, option, accessPwd, memBank, wordPtr, wordCount));
}

// The word count is passed by value and checked with the one-argument form of
// uhf::WriteCountValid, while the block write names its own limit. The data buffer must hold two
// bytes for each word, so 4 words need 8 bytes.
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_ISO_WriteTag(DeviceHandle hDevice, uint8_t option,
                                                        const uint8_t* accessPwd,
                                                        uint8_t memBank, uint16_t wordPtr,
                                                        uint8_t wordCount,
                                                        const uint8_t* data) {
  return UHF_RFID_GUARDED(
      hDevice, accessPwd != nullptr && data != nullptr && uhf::WriteCountValid(wordCount),
      p.IsoWriteTag(hDevice, option, accessPwd, memBank, wordPtr, wordCount, data));
}

// The password pointer carries no length, so it can be tested only for null. A Gen2 access
// password is 32 bits, which means the caller has to supply four bytes. Both lock parameters are
// forwarded without interpretation.
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_ISO_LockTag(DeviceHandle hDevice,
                                                       const uint8_t* accessPwd,
                                                       uint8_t lockParam1, uint8_t lockParam2) {
  return UHF_RFID_GUARDED(hDevice, accessPwd != nullptr,
                          p.IsoLockTag(hDevice, accessPwd, lockParam1, lockParam2));
}

// A Gen2 kill is permanent for the tag, and this wrapper asks for no confirmation. It tests that
// killPwd is not null and does not look at the password's contents.
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_ISO_KillTag(DeviceHandle hDevice,
                                                       const uint8_t* killPwd) {
  return UHF_RFID_GUARDED(hDevice, killPwd != nullptr, p.IsoKillTag(hDevice, killPwd));
}

// wordCount is a pointer to non-const, so the engine method is able to change it. Callers that
// repeat the call should set the count again each time instead of relying on the earlier value.
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_ISO_BlockWriteTag(DeviceHandle hDevice,
                                                             uint8_t option,
                                                             const uint8_t* accessPwd,
                                                             uint8_t memBank, uint16_t wordPtr,
                                                             uint16_t* wordCount,
                                                             const uint8_t* data) {
  // The null tests come first so that *wordCount is read only through a valid pointer. This line
  // runs before the guard, so the count is read even when the handle later proves bad. The limit
  // given explicitly here is the one for block writes.
  const bool valid = accessPwd != nullptr && wordCount != nullptr && data != nullptr &&
                     uhf::WriteCountValid(*wordCount, UHF_RFID_MAX_BLOCK_WRITE_WORDS);
  return UHF_RFID_GUARDED(
      hDevice, valid,
      p.IsoBlockWriteTag(hDevice, option, accessPwd, memBank, wordPtr, wordCount, data));
}

// Takes its count by pointer like the block write, but needs no data buffer.
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_ISO_BlockEraseTag(DeviceHandle hDevice,
                                                             uint8_t option,
                                                             const uint8_t* accessPwd,
                                                             uint8_t memBank, uint16_t wordPtr,
                                                             uint16_t* wordCount) {
  // Zero words are refused and no upper limit is applied here, so 1 to 65535 go on to the engine
  // method. The null test has to precede the dereference.
  const bool valid = accessPwd != nullptr && wordCount != nullptr && *wordCount != 0;
  return UHF_RFID_GUARDED(
      hDevice, valid, p.IsoBlockEraseTag(hDevice, option, accessPwd, memBank, wordPtr, wordCount));
}

// One export serves both directions, chosen by prm->readLock. The permaCount and permaBits
// pointers are required in either case.
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_ISO_BlockPermalock(DeviceHandle hDevice,
                                                              const uint8_t* accessPwd,
                                                              const UHF_RFID_PermalockPrm* prm,
                                                              uint8_t* permaCount,
                                                              uint8_t* permaBits) {
  // The range limit applies just when readLock is nonzero. With readLock 0 the left side of the ||
  // is true and any blockRange passes; with readLock 1 a range one above
  // UHF_RFID_MAX_PERMALOCK_RANGE is refused. The prm null test must stay ahead of both field
  // reads.
  const bool valid = accessPwd != nullptr && prm != nullptr && permaCount != nullptr &&
                     permaBits != nullptr &&
                     (prm->readLock == 0 || prm->blockRange <= UHF_RFID_MAX_PERMALOCK_RANGE);
  return UHF_RFID_GUARDED(hDevice, valid,
                          p.IsoBlockPermalock(hDevice, accessPwd, prm, permaCount, permaBits));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_ISO_MSAuth(DeviceHandle hDevice) {
  // With no arguments to test, the handle checks are the sole gate before the engine call.
  return UHF_RFID_GUARDED(hDevice, true, p.IsoMSAuth(hDevice));
}

// ---- Air-interface parameters ----

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_ISO_SetSelectPRM(DeviceHandle hDevice,
                                                            const UHF_RFID_IsoSelectPrm* prm) {
  // The record's fields are not examined here, in contrast to UHF_RFID_ISO_SetQueryPRM, which
  // validates its record before the engine runs.
  return UHF_RFID_GUARDED(hDevice, prm != nullptr, p.IsoSetSelectPRM(hDevice, prm));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_ISO_GetSelectPRM(DeviceHandle hDevice,
                                                            UHF_RFID_IsoSelectPrm* prm) {
  return UHF_RFID_GUARDED(hDevice, prm != nullptr, p.IsoGetSelectPRM(hDevice, prm));
}

// A mask pointer is required even when maskLen is 0, unlike UHF_RFID_GRL_Update, which accepts
// null data for an empty payload. The length is not compared with any buffer size, so the caller
// must keep maskLen and mask consistent.
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_ISO_SetSelectMask(DeviceHandle hDevice,
                                                             uint16_t maskPtr, uint8_t maskLen,
                                                             const uint8_t* mask) {
  return UHF_RFID_GUARDED(hDevice, mask != nullptr,
                          p.IsoSetSelectMask(hDevice, maskPtr, maskLen, mask));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_ISO_SetQueryPRM(DeviceHandle hDevice,
                                                           const UHF_RFID_QueryPrm* prm) {
  // The pointer goes to uhf::QueryPrmValid without a test in front of it, so the whole verdict on
  // prm, null included, rests with that helper.
  return UHF_RFID_GUARDED(hDevice, uhf::QueryPrmValid(prm), p.IsoSetQueryPRM(hDevice, prm));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_ISO_GetQueryPRM(DeviceHandle hDevice,
                                                           UHF_RFID_QueryPrm* prm) {
  // The record is an output here, so its previous contents do not matter and a null test is
  // enough.
  return UHF_RFID_GUARDED(hDevice, prm != nullptr, p.IsoGetQueryPRM(hDevice, prm));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_ISO_SetRFParam(DeviceHandle hDevice,
                                                          uint8_t rfParamId,
                                                          uint8_t rfParamValue) {
  // The parameter is chosen by number and neither byte is range-checked at this level.
  return UHF_RFID_GUARDED(hDevice, true, p.IsoSetRFParam(hDevice, rfParamId, rfParamValue));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_ISO_GetRFParam(DeviceHandle hDevice,
                                                          uint8_t rfParamId,
                                                          uint8_t* rfParamValue) {
  // A null output is refused before the engine call; an unknown rfParamId is not detected here.
  return UHF_RFID_GUARDED(hDevice, rfParamValue != nullptr,
                          p.IsoGetRFParam(hDevice, rfParamId, rfParamValue));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_ISO_SetCoilPRM(DeviceHandle hDevice,
                                                          uint8_t coilParam1,
                                                          uint8_t coilParam2) {
  // Both values are written in one call, so to change one, read the pair with
  // UHF_RFID_ISO_GetCoilPRM and pass the other back.
  return UHF_RFID_GUARDED(hDevice, true, p.IsoSetCoilPRM(hDevice, coilParam1, coilParam2));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_ISO_GetCoilPRM(DeviceHandle hDevice,
                                                          uint8_t* coilParam1,
                                                          uint8_t* coilParam2) {
  return UHF_RFID_GUARDED(hDevice, coilParam1 != nullptr && coilParam2 != nullptr,
                          p.IsoGetCoilPRM(hDevice, coilParam1, coilParam2));
}

// Both pointers are tested together, so neither output is written when one of them is null.
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_ISO_Sparm(DeviceHandle hDevice, uint8_t* sparm1,
                                                     uint8_t* sparm2) {
  return UHF_RFID_GUARDED(hDevice, sparm1 != nullptr && sparm2 != nullptr,
                          p.IsoSparm(hDevice, sparm1, sparm2));
}

// Calls IsoSaveSetting, a different engine method from the SaveSetting behind
// UHF_RFID_GRL_SaveSetting. The two exports should not be merged or swapped on the strength of
// their names.
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_ISO_SaveSetting(DeviceHandle hDevice) {
  return UHF_RFID_GUARDED(hDevice, true, p.IsoSaveSetting(hDevice));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_ISO_TestTrans(DeviceHandle hDevice,
                                                         uint8_t transByte1, uint8_t transByte2,
                                                         uint16_t dataLen, const uint8_t* data,
                                                         uint16_t* transWord, uint8_t* reply) {
  // The length and the data pointer are judged as a pair by uhf::TransDataValid, because whether a
  // pointer is acceptable can depend on the length. The reply buffer has no capacity parameter, so
  // its size is the caller's responsibility.
  return UHF_RFID_GUARDED(
      hDevice,
      uhf::TransDataValid(dataLen, data) && transWord != nullptr && reply != nullptr,
      p.IsoTestTrans(hDevice, transByte1, transByte2, dataLen, data, transWord, reply));
}

}  // extern "C"
