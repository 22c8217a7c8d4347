// GRL exports: the connection and the reader as a whole.
#include <cstring>

#include "api/api_common.h"

using uhf::CUHFRFIDProto;
using uhf::Proto;

extern "C" {

// There is no handle to check yet, so this export does its own argument tests instead of using
// UHF_RFID_GUARDED. It opens the port through the object that Proto() returns, then hands that
// object's active handle to the caller. *phDevice is written after a successful open and keeps its
// old value on any failure.
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_OpenDevice(DeviceHandle* phDevice,
                                                          const char* portName) {
  // Both pointers are tested before the open, so a port is not opened when there is nowhere to put
  // its handle.
  if (phDevice == nullptr || portName == nullptr) return UHF_RFID_ERR_HANDLE;
  int32_t r = Proto().OpenSerial(portName);
  // Zero means success here; any other code from OpenSerial goes back to the caller unchanged.
  if (r != 0) return r;
  *phDevice = Proto().ActiveHandle();
  return UHF_RFID_OK;
}

// The network counterpart of UHF_RFID_GRL_OpenDevice, with the same rule that *phDevice changes on
// success alone. The port number and the timeout go to OpenTcp as given, with no range check in
// this wrapper.
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_OpenNetConnection(DeviceHandle* phDevice,
                                                                 const char* address,
                                                                 uint16_t port,
                                                                 uint32_t timeoutMs) {
  // A null address gives the same code as a null phDevice, so the caller cannot tell from the
  // result which argument was refused.
  if (phDevice == nullptr || address == nullptr) return UHF_RFID_ERR_HANDLE;
  int32_t r = Proto().OpenTcp(address, port, timeoutMs);
  // This return must stay ahead of the ActiveHandle() call, or a failed connect would still
  // overwrite the caller's handle.
  if (r != 0) return r;
  *phDevice = Proto().ActiveHandle();
  return UHF_RFID_OK;
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_CloseDevice(DeviceHandle hDevice) {
  // The comma expression closes the connection and then yields UHF_RFID_OK, so once the checks
  // pass the caller gets success whatever the close did. The extra parentheses are needed: without
  // them the preprocessor would take the comma as the start of another macro argument. The name p
  // comes from the macro, not from this function.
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

// The wrapper's argument condition is plain true, so deviceState travels to the engine method as
// the caller gave it.
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_GetDeviceSta(DeviceHandle hDevice,
                                                            uint16_t* deviceState) {
  return UHF_RFID_GUARDED(hDevice, true, p.GetDeviceSta(hDevice, deviceState));
}

// Both outputs are required, so a caller who wants one of the two values must still supply room
// for the other.
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_GetTemperature(DeviceHandle hDevice,
                                                              uint8_t* temp1, uint8_t* temp2) {
  return UHF_RFID_GUARDED(hDevice, temp1 != nullptr && temp2 != nullptr,
                          p.GetTemperature(hDevice, temp1, temp2));
}

// The two values are passed by value and in the same order as UHF_RFID_GRL_GetTemperature returns
// them. No range or ordering between them is enforced at this level.
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_SetTemperature(DeviceHandle hDevice,
                                                              uint8_t temp1, uint8_t temp2) {
  return UHF_RFID_GUARDED(hDevice, true, p.SetTemperature(hDevice, temp1, temp2));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_RebootDevice(DeviceHandle hDevice) {
  // There is no argument besides the handle, so the result is either an entry check's error or
  // whatever the engine method returns.
  return UHF_RFID_GUARDED(hDevice, true, p.RebootDevice(hDevice));
}

// Saving is a step of its own at this level: setter wrappers such as UHF_RFID_GRL_SetRFPower do
// not call it.
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_SaveSetting(DeviceHandle hDevice) {
  return UHF_RFID_GUARDED(hDevice, true, p.SaveSetting(hDevice));
}

// The restored values are not handed back, so a caller that keeps copies of settings has to read
// them again through the getters.
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_RestoreSetting(DeviceHandle hDevice) {
  return UHF_RFID_GUARDED(hDevice, true, p.RestoreSetting(hDevice));
}

// A null rfidType is refused by the wrapper's argument condition, so the engine method does not
// run in that case.
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_GetRFIDType(DeviceHandle hDevice,
                                                           uint8_t* rfidType) {
  return UHF_RFID_GUARDED(hDevice, rfidType != nullptr, p.GetRFIDType(hDevice, rfidType));
}

// Any value from 0 to 255 gets past the wrapper; whether a type is acceptable is left to the
// engine's return code.
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_SetRFIDType(DeviceHandle hDevice,
                                                           uint8_t rfidType) {
  return UHF_RFID_GUARDED(hDevice, true, p.SetRFIDType(hDevice, rfidType));
}

// ---- RF configuration, network, query, select/sort, firmware update ----
// Where a pointer is tested after the connection checks, the engine method
// tests it; otherwise it is the wrapper's argument check.

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_GetRFPower(DeviceHandle hDevice,
                                                          uint8_t* power1, uint8_t* power2) {
  // Both pointers go through untested by this wrapper, unlike those of
  // UHF_RFID_GRL_GetTemperature.
  return UHF_RFID_GUARDED(hDevice, true, p.GetRFPower(hDevice, power1, power2));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_SetRFPower(DeviceHandle hDevice,
                                                          uint8_t power1, uint8_t power2) {
  // The power values are not compared with any limit here, so a limit added for callers of this
  // export would belong in the second macro argument.
  return UHF_RFID_GUARDED(hDevice, true, p.SetRFPower(hDevice, power1, power2));
}

// Here cfg is an output and is forwarded as given, while UHF_RFID_GRL_SetFreq refuses a null cfg
// in its own condition. Keep that difference in mind when comparing the error codes of the pair.
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_GetFreq(DeviceHandle hDevice,
                                                       UHF_RFID_FreqCfg* cfg) {
  return UHF_RFID_GUARDED(hDevice, true, p.GetFreq(hDevice, cfg));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_SetFreq(DeviceHandle hDevice,
                                                       const UHF_RFID_FreqCfg* cfg) {
  // The pointer is tested but the fields behind it are not, so a malformed record is for the
  // engine method to judge.
  return UHF_RFID_GUARDED(hDevice, cfg != nullptr, p.SetFreq(hDevice, cfg));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_GetAntenna(DeviceHandle hDevice,
                                                          uint8_t* antenna) {
  return UHF_RFID_GUARDED(hDevice, true, p.GetAntenna(hDevice, antenna));
}

// The setting is passed by pointer, as in the getter, and the pointer is not const. A caller
// holding const data therefore needs a writable copy.
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_SetAntenna(DeviceHandle hDevice,
                                                          uint8_t* antenna) {
  return UHF_RFID_GUARDED(hDevice, true, p.SetAntenna(hDevice, antenna));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_GetModu(DeviceHandle hDevice, uint8_t* modu) {
  // The argument check runs before the engine call, so a null modu causes no exchange through p.
  return UHF_RFID_GUARDED(hDevice, modu != nullptr, p.GetModu(hDevice, modu));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_SetModu(DeviceHandle hDevice, uint8_t modu) {
  return UHF_RFID_GUARDED(hDevice, true, p.SetModu(hDevice, modu));
}

// The outputs differ in width: duty1 is one byte and duty2 is four. Passing the address of a
// smaller variable for duty2 through a cast would let the write run past it.
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_GetDuty(DeviceHandle hDevice, uint8_t* duty1,
                                                       uint32_t* duty2) {
  return UHF_RFID_GUARDED(hDevice, duty1 != nullptr && duty2 != nullptr,
                          p.GetDuty(hDevice, duty1, duty2));
}

// Takes the same pair as UHF_RFID_GRL_GetDuty, by value and with the same widths, so values read
// there can be passed back without conversion.
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_SetDuty(DeviceHandle hDevice, uint8_t duty1,
                                                       uint32_t duty2) {
  return UHF_RFID_GUARDED(hDevice, true, p.SetDuty(hDevice, duty1, duty2));
}

// This returns just the 16-bit time. The sleepExtra byte that UHF_RFID_GRL_SetSleepTime takes has
// no output here, so a caller that needs it later must remember it.
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_GetSleepTime(DeviceHandle hDevice,
                                                            uint16_t* sleepTime) {
  return UHF_RFID_GUARDED(hDevice, sleepTime != nullptr, p.GetSleepTime(hDevice, sleepTime));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_SetSleepTime(DeviceHandle hDevice,
                                                            uint16_t sleepTime,
                                                            uint8_t sleepExtra) {
  return UHF_RFID_GUARDED(hDevice, true, p.SetSleepTime(hDevice, sleepTime, sleepExtra));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_GetRFIcReg(DeviceHandle hDevice,
                                                          uint8_t* regBuf, uint8_t regCount) {
  // A count of zero is refused, leaving 1 to 255. No buffer size is passed, so the caller alone
  // can make sure that regBuf has room for regCount registers.
  return UHF_RFID_GUARDED(hDevice, regBuf != nullptr && regCount != 0,
                          p.GetRFIcReg(hDevice, regBuf, regCount));
}

// Has the same argument rule as the getter: a non-null buffer and a count of at least 1. The
// buffer is not declared const although this is the setter.
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_SetRFIcReg(DeviceHandle hDevice,
                                                          uint8_t* regBuf, uint8_t regCount) {
  return UHF_RFID_GUARDED(hDevice, regBuf != nullptr && regCount != 0,
                          p.SetRFIcReg(hDevice, regBuf, regCount));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_GetNetworkInfo(DeviceHandle hDevice,
                                                              uint32_t* ipValue1,
                                                              uint32_t* ipValue2,
                                                              uint32_t* ipValue3,
                                                              uint16_t* netPort) {
  // The four pointers are tested as one condition, so a single null among them stops the read
  // before any output is written.
  return UHF_RFID_GUARDED(hDevice,
                          ipValue1 != nullptr && ipValue2 != nullptr && ipValue3 != nullptr &&
                              netPort != nullptr,
                          p.GetNetworkInfo(hDevice, ipValue1, ipValue2, ipValue3, netPort));
}

// The three address values and the port are set together. To change one of them, read the current
// four with UHF_RFID_GRL_GetNetworkInfo and pass the other three back.
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_SetNetworkInfo(DeviceHandle hDevice,
                                                              uint32_t ipValue1,
                                                              uint32_t ipValue2,
                                                              uint32_t ipValue3,
                                                              uint16_t netPort) {
  return UHF_RFID_GUARDED(hDevice, true,
                          p.SetNetworkInfo(hDevice, ipValue1, ipValue2, ipValue3, netPort));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_QueryCfgGet(DeviceHandle hDevice,
                                                           uint8_t cfgSelector,
                                                           UHF_RFID_QueryCfg* cfg) {
  // Only cfg is tested here; cfgSelector is forwarded with any value from 0 to 255.
  return UHF_RFID_GUARDED(hDevice, cfg != nullptr, p.QueryCfgGet(hDevice, cfgSelector, cfg));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_QueryCfgSet(DeviceHandle hDevice,
                                                           uint8_t cfgSelector,
                                                           const UHF_RFID_QueryCfg* cfg) {
  // The selector has to match the one used for reading when a caller reads a record, edits it and
  // writes it back.
  return UHF_RFID_GUARDED(hDevice, cfg != nullptr, p.QueryCfgSet(hDevice, cfgSelector, cfg));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_SelectOrSortGet(DeviceHandle hDevice,
                                                               uint8_t cfgSelector,
                                                               UHF_RFID_SelectOrSortCfg* cfg) {
  return UHF_RFID_GUARDED(hDevice, cfg != nullptr, p.SelectOrSortGet(hDevice, cfgSelector, cfg));
}

// The null test must stay on the left of the &&, since the size test reads through cfg. As an
// example of the byte limit, 31 mask bytes make 248 bits and fit in one byte, while 32 make 256
// and exceed its maximum of 255. A record obtained from UHF_RFID_GRL_SelectOrSortGet has to pass
// the same test before it can be written back.
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_SelectOrSortSet(
    DeviceHandle hDevice, uint8_t cfgSelector, const UHF_RFID_SelectOrSortCfg* cfg) {
  // A mask whose bit length cannot be stated in one byte is refused with
  // the other argument checks.
  return UHF_RFID_GUARDED(hDevice,
                          cfg != nullptr && cfg->maskByteCount <= UHF_RFID_SELECT_MASK_WRITE_MAX,
                          p.SelectOrSortSet(hDevice, cfgSelector, cfg));
}

// An action without payload is allowed: length 0 passes even with a null data pointer, while
// length 1 with null data is refused.
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_Update(DeviceHandle hDevice, uint8_t action,
                                                      uint16_t length, const uint8_t* data,
                                                      uint16_t timeoutMs) {
  return UHF_RFID_GUARDED(hDevice, length == 0 || data != nullptr,
                          p.Update(hDevice, action, length, data, timeoutMs));
}

// Both outputs are mandatory. The length here is one byte wide, whereas UHF_RFID_GRL_Update takes
// a 16-bit length, so the two variables are not interchangeable.
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_RecvUpdate(DeviceHandle hDevice,
                                                          uint8_t* length, uint8_t* result,
                                                          uint16_t timeoutMs) {
  return UHF_RFID_GUARDED(hDevice, length != nullptr && result != nullptr,
                          p.RecvUpdate(hDevice, length, result, timeoutMs));
}

// ---- end of reader configuration ----

}  // extern "C"
