// GB exports: inventory and tag reports, tag access, air-interface
// parameters.
#include "api/api_common.h"
#include "commands/tag_common.h"

extern "C" {

// ---- Inventory and tag reports ----

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GB_InventoryContinue(DeviceHandle hDevice,
                                                                uint8_t option, uint32_t param) {
  // The arguments pass unjudged at this level, so an error from here concerns the handle or comes
  // from the protocol instance. The expression with p becomes the body of a lambda and runs only
  // after the entry checks have passed.
  return UHF_RFID_GUARDED(hDevice, true, p.GbInventoryContinue(hDevice, option, param));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GB_InventoryStop(DeviceHandle hDevice,
                                                            uint16_t timeoutMs) {
  // The timeout is not checked here; being 16 bits wide, it can be at most 65535 ms.
  return UHF_RFID_GUARDED(hDevice, true, p.GbInventoryStop(hDevice, timeoutMs));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GB_GetTagUii(DeviceHandle hDevice,
                                                        UHF_RFID_TagUii* record,
                                                        uint16_t timeoutMs) {
  // The record is tested after the handle checks (by the engine).
  return UHF_RFID_GUARDED(hDevice, true, p.GbGetTagUii(hDevice, record, timeoutMs));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GB_GetTagResp(DeviceHandle hDevice,
                                                         uint16_t cmdCode, uint8_t* buffer,
                                                         uint16_t timeoutMs) {
  // A null buffer gives -252 even when no connection is open, unlike a null record in
  // GB_GetTagUii, where the handle is judged first. The buffer's size is not passed, so the caller
  // must provide room for the longest report. cmdCode names the command whose reports are wanted.
  return UHF_RFID_GUARDED(hDevice, buffer != nullptr,
                          p.GbGetTagResp(hDevice, cmdCode, buffer, timeoutMs));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GB_GetReadTagResp(DeviceHandle hDevice,
                                                             uint8_t* tagInfo,
                                                             uint8_t* wordCount, uint8_t* data,
                                                             uint16_t timeoutMs) {
  // The three outputs are all required; a caller with no use for the tag information still has to
  // supply a buffer for it. No capacity is passed for either buffer.
  return UHF_RFID_GUARDED(hDevice, tagInfo != nullptr && wordCount != nullptr && data != nullptr,
                          p.GbGetReadTagResp(hDevice, tagInfo, wordCount, data, timeoutMs));
}

// ---- Tag access ----

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GB_ReadTag(DeviceHandle hDevice, uint8_t option,
                                                      const uint8_t* accessPwd, uint8_t memBank,
                                                      uint16_t wordPtr, uint8_t wordCount) {
  // A null password pointer is refused with -252, so a caller without a password still has to pass
  // a buffer. Unlike in GB_WriteTag, the word count is not tested at this point.
  return UHF_RFID_GUARDED(hDevice, accessPwd != nullptr,
                          p.GbReadTag(hDevice, option, accessPwd, memBank, wordPtr, wordCount));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GB_WriteTag(DeviceHandle hDevice, uint8_t option,
                                                       const uint8_t* accessPwd,
                                                       uint8_t memBank, uint16_t wordPtr,
                                                       uint8_t wordCount, const uint8_t* data) {
  // The count is checked before the call because it determines how much of data is to be read. The
  // length of data is not passed separately: the caller must supply two bytes for each word, so 4
  // bytes for a count of 2.
  return UHF_RFID_GUARDED(
      hDevice, accessPwd != nullptr && data != nullptr && uhf::WriteCountValid(wordCount),
      p.GbWriteTag(hDevice, option, accessPwd, memBank, wordPtr, wordCount, data));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GB_EraseTag(DeviceHandle hDevice, uint8_t option,
                                                       const uint8_t* accessPwd,
                                                       uint8_t memBank, uint16_t wordPtr,
                                                       uint8_t wordCount) {
  // The bank, pointer and count go on unchecked; only the password pointer can cause a -252 at
  // this level.
  return UHF_RFID_GUARDED(hDevice, accessPwd != nullptr,
                          p.GbEraseTag(hDevice, option, accessPwd, memBank, wordPtr, wordCount));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GB_LockTag(DeviceHandle hDevice,
                                                      const uint8_t* accessPwd,
                                                      uint8_t lockParam1, uint8_t lockParam2,
                                                      uint8_t lockParam3) {
  // The three lock parameters are forwarded as they are, with no range test here.
  return UHF_RFID_GUARDED(hDevice, accessPwd != nullptr,
                          p.GbLockTag(hDevice, accessPwd, lockParam1, lockParam2, lockParam3));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GB_KillTag(DeviceHandle hDevice,
                                                      const uint8_t* killPwd) {
  // Takes the kill password alone; as with the access password, a null pointer is refused before
  // the connection is looked at.
  return UHF_RFID_GUARDED(hDevice, killPwd != nullptr, p.GbKillTag(hDevice, killPwd));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GB_MSAuth(DeviceHandle hDevice) {
  return UHF_RFID_GUARDED(hDevice, true, p.GbMSAuth(hDevice));
}

// ---- Air-interface parameters ----

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GB_SetSortPRM(DeviceHandle hDevice,
                                                         const UHF_RFID_GbSortPrm* prm) {
  // Worked out before the handle is examined, so prm is read even when the handle turns out to be
  // bad; the null test must stay first to protect those reads. Targets 0 to 4 and rules 0 to 3
  // pass, so target 5 gives -252, unless the handle is all ones, which gives -255 first.
  const bool valid = prm != nullptr && prm->target < 5 && prm->rule < 4;
  return UHF_RFID_GUARDED(hDevice, valid, p.GbSetSortPRM(hDevice, prm));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GB_GetSortPRM(DeviceHandle hDevice,
                                                         UHF_RFID_GbSortPrm* prm) {
  // Only the pointer matters here, because the structure is an output; its old contents are not
  // held to the ranges that GB_SetSortPRM enforces.
  return UHF_RFID_GUARDED(hDevice, prm != nullptr, p.GbGetSortPRM(hDevice, prm));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GB_SetSortMask(DeviceHandle hDevice,
                                                          uint16_t maskPtr, uint8_t maskLen,
                                                          const uint8_t* mask) {
  // The mask pointer is required even when maskLen is 0, so an empty mask still needs a non-null
  // pointer. maskLen itself is not compared with anything here.
  return UHF_RFID_GUARDED(hDevice, mask != nullptr,
                          p.GbSetSortMask(hDevice, maskPtr, maskLen, mask));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GB_SetQueryPRM(DeviceHandle hDevice,
                                                          const UHF_RFID_QueryPrm* prm) {
  // The helper judges the parameters before the connection is checked, so bad values give -252
  // even with no reader open.
  return UHF_RFID_GUARDED(hDevice, uhf::QueryPrmValid(prm), p.GbSetQueryPRM(hDevice, prm));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GB_GetQueryPRM(DeviceHandle hDevice,
                                                          UHF_RFID_QueryPrm* prm) {
  return UHF_RFID_GUARDED(hDevice, prm != nullptr, p.GbGetQueryPRM(hDevice, prm));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GB_SetRFParam(DeviceHandle hDevice,
                                                         const UHF_RFID_GbRfParam* rf) {
  // The fields of rf are not tested at this level, in contrast to the sort and query parameters,
  // which have their own checks here.
  return UHF_RFID_GUARDED(hDevice, rf != nullptr, p.GbSetRFParam(hDevice, rf));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GB_GetRFParam(DeviceHandle hDevice,
                                                         UHF_RFID_GbRfParam* rf) {
  return UHF_RFID_GUARDED(hDevice, rf != nullptr, p.GbGetRFParam(hDevice, rf));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GB_SetCoilPRM(DeviceHandle hDevice,
                                                         uint8_t coilParam1, uint8_t coilParam2,
                                                         uint8_t coilParam3) {
  return UHF_RFID_GUARDED(hDevice, true,
                          p.GbSetCoilPRM(hDevice, coilParam1, coilParam2, coilParam3));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GB_GetCoilPRM(DeviceHandle hDevice,
                                                         uint8_t* coilParam1,
                                                         uint8_t* coilParam2,
                                                         uint8_t* coilParam3) {
  // Each value has its own output, and one null pointer among them refuses the whole call, so no
  // partial result is delivered.
  const bool valid = coilParam1 != nullptr && coilParam2 != nullptr && coilParam3 != nullptr;
  return UHF_RFID_GUARDED(hDevice, valid,
                          p.GbGetCoilPRM(hDevice, coilParam1, coilParam2, coilParam3));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GB_Sparm(DeviceHandle hDevice, uint8_t* sparm1,
                                                    uint8_t* sparm2) {
  // Both outputs are needed; the check happens before the instance is called, so a refusal with
  // -252 sends nothing to the reader.
  return UHF_RFID_GUARDED(hDevice, sparm1 != nullptr && sparm2 != nullptr,
                          p.GbSparm(hDevice, sparm1, sparm2));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GB_SaveSetting(DeviceHandle hDevice) {
  return UHF_RFID_GUARDED(hDevice, true, p.GbSaveSetting(hDevice));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GB_TestTrans(DeviceHandle hDevice,
                                                        uint8_t transByte1, uint8_t transByte2,
                                                        uint16_t dataLen, const uint8_t* data,
                                                        uint16_t* transWord, uint8_t* reply) {
  // Length and data are judged together by the helper, since whether one is acceptable can depend
  // on the other. The size of reply is not passed, so the caller must make it large enough for the
  // answer.
  return UHF_RFID_GUARDED(
      hDevice,
      uhf::TransDataValid(dataLen, data) && transWord != nullptr && reply != nullptr,
      p.GbTestTrans(hDevice, transByte1, transByte2, dataLen, data, transWord, reply));
}

}  // extern "C"
