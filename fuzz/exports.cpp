// The export table of the reply harness.  New exports are appended; the
// seed corpus is regenerated with every build, so the order may change.
#include "exports.h"

namespace uhffuzz {

namespace {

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
};

}  // namespace

const ExportEntry* Exports() { return kExports; }
size_t ExportCount() { return sizeof kExports / sizeof kExports[0]; }

}  // namespace uhffuzz
