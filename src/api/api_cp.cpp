// CP exports: initialisation, sensitivity tests, queries and SJC.
#include "api/api_common.h"

extern "C" {

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_CP_Init(DeviceHandle hDevice) {
  return UHF_RFID_GUARDED(hDevice, true, p.CpInit(hDevice));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_CP_SensTest(DeviceHandle hDevice, uint8_t kind,
                                                       const UHF_RFID_CpSensParam* param,
                                                       UHF_RFID_CpSensResult* sensResult) {
  // The pointers are tested before the connection checks, the kind after.
  return UHF_RFID_GUARDED(hDevice, param != nullptr && sensResult != nullptr,
                          p.CpSensTest(hDevice, kind, param, sensResult));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_CP_Query(DeviceHandle hDevice, uint8_t kind,
                                                    uint8_t qryArg1,
                                                    const UHF_RFID_CpQueryParam* param,
                                                    uint8_t qryArg2, uint8_t qryArg3,
                                                    uint8_t qryArg4, uint8_t resultLen,
                                                    uint8_t* resultBuf) {
  // The kind is tested before the connection checks, the pointers and
  // resultLen after.
  return UHF_RFID_GUARDED(hDevice, kind <= 2,
                          p.CpQuery(hDevice, kind, qryArg1, param, qryArg2, qryArg3, qryArg4,
                                    resultLen, resultBuf));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_CP_ManuSJC(DeviceHandle hDevice,
                                                      const uint8_t* sjcParam) {
  return UHF_RFID_GUARDED(hDevice, true, p.CpManuSJC(hDevice, sjcParam));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_CP_AutoSJC(DeviceHandle hDevice,
                                                      const uint8_t* sjcParam) {
  return UHF_RFID_GUARDED(hDevice, true, p.CpAutoSJC(hDevice, sjcParam));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_CP_GetSJCData(DeviceHandle hDevice, uint8_t kind,
                                                         uint8_t* sjcData, int32_t timeoutMs) {
  // A timeout of 0 passes here and is refused by the receive.
  return UHF_RFID_GUARDED(hDevice, kind < 2 && timeoutMs >= 0 && sjcData != nullptr,
                          p.CpGetSJCData(hDevice, kind, sjcData, timeoutMs));
}

}  // extern "C"
