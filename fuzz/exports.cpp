// The export table of the reply harness.  New exports are appended; the
// seed corpus is regenerated with every build, so the order may change.
#include "exports.h"

#include "protocol/frame.h"
#include "script_device.h"

namespace uhffuzz {

std::vector<uint8_t> ResponseFrame(uint16_t code, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> f{uhf::kStartByte, uhf::kDirResponse, static_cast<uint8_t>(code >> 8),
                         static_cast<uint8_t>(code), static_cast<uint8_t>(payload.size())};
  f.insert(f.end(), payload.begin(), payload.end());
  const uint16_t crc = uhf::CalcCrc16(f.data(), uhf::ResponseCrcSpan(payload.size()));
  f.push_back(static_cast<uint8_t>(crc >> 8));
  f.push_back(static_cast<uint8_t>(crc));
  return f;
}

namespace {

void Append(std::vector<uint8_t>& script, const std::vector<uint8_t>& bytes) {
  AppendEscaped(script, bytes.data(), bytes.size());
}

// The firmware-update primitive an entry's first argument byte picks: the
// wait for "C", a raw block, or a framed sub-command with action U8(1).
uint8_t UpdateAction(const Call& c) {
  const uint8_t pick = c.U8(0);
  return pick < 0x40 ? UHF_RFID_UPDATE_WAIT_START
                     : pick < 0x80 ? UHF_RFID_UPDATE_SEND_BLOCK : c.U8(1);
}

const ExportEntry kExports[] = {
    // ---- Device information and state ----
    {"GRL_GetInfo",
     [](Call& c) { return UHF_RFID_GRL_GetInfo(c.h, c.Out<UHF_RFID_DeviceInfo>()); },
     true /* the record is cleared before the exchange */, {}, nullptr},
    {"GRL_GetDeviceSta",
     [](Call& c) { return UHF_RFID_GRL_GetDeviceSta(c.h, c.Out<uint16_t>()); }, false, {},
     nullptr},
    {"GRL_GetTemperature",
     [](Call& c) {
       uint8_t* t1 = c.Out<uint8_t>();
       return UHF_RFID_GRL_GetTemperature(c.h, t1, c.Out<uint8_t>());
     },
     false, {}, nullptr},
    {"GRL_SetTemperature",
     [](Call& c) { return UHF_RFID_GRL_SetTemperature(c.h, c.U8(0), c.U8(1)); }, false,
     {0x20, 0x06}, nullptr},
    {"GRL_RebootDevice", [](Call& c) { return UHF_RFID_GRL_RebootDevice(c.h); }, false, {},
     nullptr},
    {"GRL_SaveSetting", [](Call& c) { return UHF_RFID_GRL_SaveSetting(c.h); }, false, {},
     nullptr},
    {"GRL_RestoreSetting", [](Call& c) { return UHF_RFID_GRL_RestoreSetting(c.h); }, false, {},
     nullptr},
    {"GRL_GetRFIDType",
     [](Call& c) { return UHF_RFID_GRL_GetRFIDType(c.h, c.Out<uint8_t>()); },
     true /* the type byte is stored before its echo is judged */, {}, nullptr},
    {"GRL_SetRFIDType", [](Call& c) { return UHF_RFID_GRL_SetRFIDType(c.h, c.U8(0)); }, false,
     {0x02}, nullptr},

    // ---- RF configuration, network, query, select/sort ----
    {"GRL_GetRFPower",
     [](Call& c) {
       uint8_t* p1 = c.Out<uint8_t>();
       return UHF_RFID_GRL_GetRFPower(c.h, p1, c.Out<uint8_t>());
     },
     false, {}, nullptr},
    {"GRL_SetRFPower", [](Call& c) { return UHF_RFID_GRL_SetRFPower(c.h, c.U8(0), c.U8(1)); },
     false, {0x10, 0x11}, nullptr},
    {"GRL_GetFreq", [](Call& c) { return UHF_RFID_GRL_GetFreq(c.h, c.Out<UHF_RFID_FreqCfg>()); },
     false, {}, nullptr},
    {"GRL_SetFreq", [](Call& c) { return UHF_RFID_GRL_SetFreq(c.h, c.In<UHF_RFID_FreqCfg>()); },
     false, {1, 2, 3, 4, 5, 6, 7, 8}, nullptr},
    {"GRL_GetAntenna", [](Call& c) { return UHF_RFID_GRL_GetAntenna(c.h, c.Out<uint8_t>()); },
     false, {}, nullptr},
    {"GRL_SetAntenna",
     [](Call& c) { return UHF_RFID_GRL_SetAntenna(c.h, c.Out<uint8_t>() /* in and out */); },
     false, {0, 0, 0, 0, 0, 0, 0, 0x02}, nullptr},
    {"GRL_GetModu", [](Call& c) { return UHF_RFID_GRL_GetModu(c.h, c.Out<uint8_t>()); },
     true /* stored before the echo is judged */, {}, nullptr},
    {"GRL_SetModu", [](Call& c) { return UHF_RFID_GRL_SetModu(c.h, c.U8(0)); }, false, {0x03},
     nullptr},
    {"GRL_GetDuty",
     [](Call& c) {
       uint8_t* d1 = c.Out<uint8_t>();
       return UHF_RFID_GRL_GetDuty(c.h, d1, c.Out<uint32_t>());
     },
     false, {}, nullptr},
    {"GRL_SetDuty", [](Call& c) { return UHF_RFID_GRL_SetDuty(c.h, c.U8(0), c.U32(1)); }, false,
     {0x50, 0, 0, 0x07, 0xD0}, nullptr},
    {"GRL_GetSleepTime",
     [](Call& c) { return UHF_RFID_GRL_GetSleepTime(c.h, c.Out<uint16_t>()); }, false, {},
     nullptr},
    {"GRL_SetSleepTime",
     [](Call& c) { return UHF_RFID_GRL_SetSleepTime(c.h, c.U16(0), c.U8(2)); }, false,
     {0x01, 0x00, 0x05}, nullptr},
    {"GRL_GetRFIcReg",
     [](Call& c) {
       const uint8_t count = c.U8(0);
       return UHF_RFID_GRL_GetRFIcReg(c.h, c.InBytes(count == 0 ? 1 : count), count);
     },
     false, {4}, nullptr},
    {"GRL_SetRFIcReg",
     [](Call& c) {
       const uint8_t count = c.U8(0);
       return UHF_RFID_GRL_SetRFIcReg(c.h, c.InBytes(count == 0 ? 1 : count), count);
     },
     false, {4}, nullptr},
    {"GRL_GetNetworkInfo",
     [](Call& c) {
       uint32_t* ip1 = c.Out<uint32_t>();
       uint32_t* ip2 = c.Out<uint32_t>();
       uint32_t* ip3 = c.Out<uint32_t>();
       return UHF_RFID_GRL_GetNetworkInfo(c.h, ip1, ip2, ip3, c.Out<uint16_t>());
     },
     false, {}, nullptr},
    {"GRL_SetNetworkInfo",
     [](Call& c) {
       return UHF_RFID_GRL_SetNetworkInfo(c.h, c.U32(0), c.U32(4), c.U32(2), c.U16(6));
     },
     false, {192, 168, 0, 7, 255, 255, 15, 161}, nullptr},
    {"GRL_QueryCfgGet",
     [](Call& c) { return UHF_RFID_GRL_QueryCfgGet(c.h, c.U8(0), c.Out<UHF_RFID_QueryCfg>()); },
     false, {0x03}, nullptr},
    {"GRL_QueryCfgSet",
     [](Call& c) { return UHF_RFID_GRL_QueryCfgSet(c.h, c.U8(3), c.In<UHF_RFID_QueryCfg>()); },
     false, {0x11, 0x22, 0x33, 0x03}, nullptr},
    {"GRL_SelectOrSortGet",
     [](Call& c) {
       return UHF_RFID_GRL_SelectOrSortGet(c.h, c.U8(0), c.Out<UHF_RFID_SelectOrSortCfg>());
     },
     false, {0x05}, nullptr},
    {"GRL_SelectOrSortSet",
     [](Call& c) {
       // Record bytes 0..7 cycle through the argument bytes: byte 6, the
       // mask byte count, is argument byte 6.
       return UHF_RFID_GRL_SelectOrSortSet(c.h, c.U8(0), c.In<UHF_RFID_SelectOrSortCfg>());
     },
     false, {0x05, 0xA1, 0xA2, 0xA3, 0x00, 0x20, 0x04, 0xEE}, nullptr},

    // ---- Firmware update ----
    {"GRL_Update",
     [](Call& c) {
       const uint8_t action = UpdateAction(c);
       const uint16_t length = c.U8(2);
       return UHF_RFID_GRL_Update(c.h, action, length,
                                  length == 0 ? nullptr : c.InBytes(length), c.U16(3));
     },
     false, {0x80, 0x33, 0x02, 0x01, 0xF4}, nullptr,
     [](std::vector<uint8_t>& script) { Append(script, ResponseFrame(0x12, {0x00})); }, true,
     true},
    {"GRL_Update_WaitStart",
     [](Call& c) {
       return UHF_RFID_GRL_Update(c.h, UHF_RFID_UPDATE_WAIT_START, 0, nullptr, c.U16(0));
     },
     false, {0x01, 0xF4}, nullptr,
     [](std::vector<uint8_t>& script) { Append(script, {0x43}); }, true},
    {"GRL_Update_SendBlock",
     [](Call& c) {
       const uint16_t length = c.U8(2) == 0 ? 1 : c.U8(2);
       return UHF_RFID_GRL_Update(c.h, UHF_RFID_UPDATE_SEND_BLOCK, length, c.InBytes(length),
                                  c.U16(0));
     },
     false, {0x01, 0xF4, 0x85}, nullptr,
     [](std::vector<uint8_t>& script) { Append(script, {0x15, 0x06}); }, true},
    {"GRL_RecvUpdate",
     [](Call& c) {
       uint8_t* length = c.Out<uint8_t>();
       return UHF_RFID_GRL_RecvUpdate(c.h, length, c.Out<uint8_t>(), c.U16(0));
     },
     true /* the length is written also when it is refused */, {0x03, 0xE8}, nullptr,
     [](std::vector<uint8_t>& script) {
       std::vector<uint8_t> report(17, 0x00);
       report[0] = 0x05;
       Append(script, ResponseFrame(0x12, report));
     },
     true},
};

}  // namespace

const ExportEntry* Exports() { return kExports; }
size_t ExportCount() { return sizeof kExports / sizeof kExports[0]; }

}  // namespace uhffuzz
