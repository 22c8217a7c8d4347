// GRL exports: the connection and the reader as a whole.
#include <cstring>

#include "api/api_common.h"

using uhf::CUHFRFIDProto;
using uhf::Proto;

extern "C" {

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_OpenDevice(DeviceHandle* phDevice,
                                                          const char* portName) {
  if (phDevice == nullptr || portName == nullptr) return UHF_RFID_ERR_HANDLE;
  int32_t r = Proto().OpenSerial(portName);
  if (r != 0) return r;
  *phDevice = Proto().ActiveHandle();
  return UHF_RFID_OK;
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_OpenNetConnection(DeviceHandle* phDevice,
                                                                 const char* address,
                                                                 uint16_t port,
                                                                 uint32_t timeoutMs) {
  if (phDevice == nullptr || address == nullptr) return UHF_RFID_ERR_HANDLE;
  int32_t r = Proto().OpenTcp(address, port, timeoutMs);
  if (r != 0) return r;
  *phDevice = Proto().ActiveHandle();
  return UHF_RFID_OK;
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_CloseDevice(DeviceHandle hDevice) {
  return UHF_RFID_GUARDED(hDevice, true, (p.CloseConnection(), UHF_RFID_OK));
}

// ---- Device information and state ----

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_GetInfo(DeviceHandle hDevice,
                                                       UHF_RFID_DeviceInfo* info) {
  // The record pointer is tested after the handle checks, and a null one is
  // reported as a handle error.
  return UHF_RFID_GUARDED(hDevice, true,
                          info == nullptr ? UHF_RFID_ERR_HANDLE
                                          : (std::memset(info, 0, sizeof *info),
                                             p.GetInfo(hDevice, info)));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_GetDeviceSta(DeviceHandle hDevice,
                                                            uint16_t* deviceState) {
  return UHF_RFID_GUARDED(hDevice, true, p.GetDeviceSta(hDevice, deviceState));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_GetTemperature(DeviceHandle hDevice,
                                                              uint8_t* temp1, uint8_t* temp2) {
  return UHF_RFID_GUARDED(hDevice, temp1 != nullptr && temp2 != nullptr,
                          p.GetTemperature(hDevice, temp1, temp2));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_SetTemperature(DeviceHandle hDevice,
                                                              uint8_t temp1, uint8_t temp2) {
  return UHF_RFID_GUARDED(hDevice, true, p.SetTemperature(hDevice, temp1, temp2));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_RebootDevice(DeviceHandle hDevice) {
  return UHF_RFID_GUARDED(hDevice, true, p.RebootDevice(hDevice));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_SaveSetting(DeviceHandle hDevice) {
  return UHF_RFID_GUARDED(hDevice, true, p.SaveSetting(hDevice));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_RestoreSetting(DeviceHandle hDevice) {
  return UHF_RFID_GUARDED(hDevice, true, p.RestoreSetting(hDevice));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_GetRFIDType(DeviceHandle hDevice,
                                                           uint8_t* rfidType) {
  return UHF_RFID_GUARDED(hDevice, rfidType != nullptr, p.GetRFIDType(hDevice, rfidType));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_SetRFIDType(DeviceHandle hDevice,
                                                           uint8_t rfidType) {
  return UHF_RFID_GUARDED(hDevice, true, p.SetRFIDType(hDevice, rfidType));
}

// ---- RF configuration, network, query, select/sort, firmware update ----
// ---- end of reader configuration ----

}  // extern "C"
