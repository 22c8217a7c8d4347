// GB exports: inventory and tag reports, tag access, air-interface
// parameters.
#include "api/api_common.h"

extern "C" {

// ---- Air-interface parameters ----

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GB_SetSortPRM(DeviceHandle hDevice,
                                                         const UHF_RFID_GbSortPrm* prm) {
  const bool valid = prm != nullptr && prm->target < 5 && prm->rule < 4;
  return UHF_RFID_GUARDED(hDevice, valid, p.GbSetSortPRM(hDevice, prm));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GB_GetSortPRM(DeviceHandle hDevice,
                                                         UHF_RFID_GbSortPrm* prm) {
  return UHF_RFID_GUARDED(hDevice, prm != nullptr, p.GbGetSortPRM(hDevice, prm));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GB_SetSortMask(DeviceHandle hDevice,
                                                          uint16_t maskPtr, uint8_t maskLen,
                                                          const uint8_t* mask) {
  return UHF_RFID_GUARDED(hDevice, mask != nullptr,
                          p.GbSetSortMask(hDevice, maskPtr, maskLen, mask));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GB_SetRFParam(DeviceHandle hDevice,
                                                         const UHF_RFID_GbRfParam* rf) {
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
  const bool valid = coilParam1 != nullptr && coilParam2 != nullptr && coilParam3 != nullptr;
  return UHF_RFID_GUARDED(hDevice, valid,
                          p.GbGetCoilPRM(hDevice, coilParam1, coilParam2, coilParam3));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GB_Sparm(DeviceHandle hDevice, uint8_t* sparm1,
                                                    uint8_t* sparm2) {
  return UHF_RFID_GUARDED(hDevice, sparm1 != nullptr && sparm2 != nullptr,
                          p.GbSparm(hDevice, sparm1, sparm2));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GB_SaveSetting(DeviceHandle hDevice) {
  return UHF_RFID_GUARDED(hDevice, true, p.GbSaveSetting(hDevice));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GB_MSAuth(DeviceHandle hDevice) {
  return UHF_RFID_GUARDED(hDevice, true, p.GbMSAuth(hDevice));
}

}  // extern "C"
