// Every command code the library sends, each with the one name it has:
// the rows and code constants of src/commands take their codes from here,
// and the wire trace shows these names.  A code that several commands share
// (the reader tells them apart by request length or sub-operation byte) has
// one line per command, in the order the trace joins them.
#pragma once

#include <cstdint>

// X(name, code), in code order.
#define UHF_RFID_COMMANDS(X) \
  X(IsoInventory, 0x0001) \
  X(DeviceState, 0x0002) \
  X(IsoInventoryStop, 0x0002) \
  X(IsoReadTag, 0x0003) \
  X(IsoWriteTag, 0x0004) \
  X(IsoLockTag, 0x0005) \
  X(IsoKillTag, 0x0006) \
  X(IsoSetSelectMask, 0x0007) \
  X(IsoSetCoil, 0x0008) \
  X(IsoGetCoil, 0x0009) \
  X(Modu, 0x000A) \
  X(SaveSetting, 0x000E) \
  X(RestoreSetting, 0x000F) \
  X(SetDuty, 0x0010) \
  X(SelectOrSortSet, 0x0010) \
  X(GetDuty, 0x0011) \
  X(SelectOrSortGet, 0x0011) \
  X(QueryCfgSet, 0x0012) \
  X(Update, 0x0012) \
  X(QueryCfgGet, 0x0013) \
  X(SetSleepTime, 0x0019) \
  X(GetSleepTime, 0x001A) \
  X(SetNetworkInfo, 0x001B) \
  X(GetNetworkInfo, 0x001C) \
  X(GbSetRFParam, 0x0031) \
  X(GbGetRFParam, 0x0032) \
  X(GbSetSort, 0x0033) \
  X(GbGetSort, 0x0034) \
  X(GbSetQuery, 0x0035) \
  X(GbGetQuery, 0x0036) \
  X(GbSetCoil, 0x0037) \
  X(GbGetCoil, 0x0038) \
  X(GbSaveSetting, 0x003B) \
  X(GbInventory, 0x003C) \
  X(GbInventoryStop, 0x003D) \
  X(GbReadTag, 0x003E) \
  X(GbWriteTag, 0x003F) \
  X(GbEraseTag, 0x0040) \
  X(GbLockTag, 0x0041) \
  X(GbKillTag, 0x0042) \
  X(GbSparm, 0x0046) \
  X(GbMSAuth, 0x0047) \
  X(GbTestTrans, 0x004A) \
  X(GbSetSortMask, 0x004B) \
  X(GetInfo, 0x0051) \
  X(Reboot, 0x0052) \
  X(SetRFPower, 0x0053) \
  X(IsoSetSelect, 0x0053) \
  X(GetRFPower, 0x0054) \
  X(IsoGetSelect, 0x0054) \
  X(SetFreq, 0x0055) \
  X(IsoSetQuery, 0x0055) \
  X(GetFreq, 0x0056) \
  X(IsoGetQuery, 0x0056) \
  X(SetAntenna, 0x0057) \
  X(GetAntenna, 0x0058) \
  X(RFIDType, 0x0059) \
  X(IsoSaveSetting, 0x005B) \
  X(SetTemperature, 0x0060) \
  X(GetTemperature, 0x0061) \
  X(IsoBlockWrite, 0x0062) \
  X(IsoBlockErase, 0x0063) \
  X(IsoBlockPermalock, 0x0064) \
  X(IsoSparm, 0x0067) \
  X(IsoMSAuth, 0x0068) \
  X(IsoTestTrans, 0x006A) \
  X(IsoSetRFParam, 0x0083) \
  X(IsoGetRFParam, 0x0084) \
  X(CpInit, 0x00C1) \
  X(CpSensTest0, 0x00C2) \
  X(CpSensTest1, 0x00C3) \
  X(CpSensTest2, 0x00C4) \
  X(CpQuery0, 0x00C5) \
  X(CpQuery1, 0x00C6) \
  X(CpQuery2, 0x00C7) \
  X(CpManualSjc, 0x00C8) \
  X(CpAutoSjc, 0x00C9) \
  X(EnterShell, 0x00D1) \
  X(BatchRegs, 0x00D2) \
  X(SetWatchCR, 0x00D3) \
  X(SwitchWatchCR, 0x00D4) \
  X(ReadCRLog, 0x00D5) \
  X(SetWatchInt, 0x00D6) \
  X(SwitchWatchInt, 0x00D7) \
  X(ReadIntStatus, 0x00D8) \
  X(SetWatchFifo, 0x00D9) \
  X(SwitchWatchFifo, 0x00DA) \
  X(ReadFifo, 0x00DB) \
  X(SetLogLen, 0x00DC) \
  X(ReadLog, 0x00DD) \
  X(SwitchSelect, 0x00DE) \
  X(ContinueSendData, 0x00DF) \
  X(Test1, 0x00E1) \
  X(Test2, 0x00E2) \
  X(TestTxPower, 0x00E3) \
  X(TestSJC, 0x00E4) \
  X(TestFreqCfg, 0x00E5) \
  X(TestBlPower, 0x00E6) \
  X(TestSensitivity, 0x00E7) \
  X(SwitchRfPower, 0x00E8)

namespace uhf {

// kCodeIsoInventory, kCodeGetTemperature, ...
enum CommandCode : uint16_t {
#define UHF_RFID_COMMAND_CODE(name, code) kCode##name = code,
  UHF_RFID_COMMANDS(UHF_RFID_COMMAND_CODE)
#undef UHF_RFID_COMMAND_CODE
};

// The names of a code, joined by '/' when several commands share it
// ("SetDuty/SelectOrSortSet"); "?" for a code the library does not send.
const char* CommandName(uint16_t code);

}  // namespace uhf
