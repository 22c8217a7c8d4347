#include "tags.h"

#include <cstdio>

#include "parse.h"

namespace uhfctl {

namespace {
int32_t IsoLock(DeviceHandle h, const uint8_t* pwd, uint8_t p1, uint8_t p2, uint8_t) {
  return UHF_RFID_ISO_LockTag(h, pwd, p1, p2);
}
}  // namespace

const TagFamily& IsoFamily() {
  static const TagFamily family{
      "iso",
      UHF_RFID_ISO_InventoryContinue,
      UHF_RFID_ISO_InventoryStop,
      UHF_RFID_ISO_GetTagUii,
      UHF_RFID_ISO_GetTagResp,
      UHF_RFID_ISO_GetReadTagResp,
      UHF_RFID_ISO_ReadTag,
      UHF_RFID_ISO_WriteTag,
      UHF_RFID_ISO_KillTag,
      IsoLock,
      nullptr,
      0x0004,
      0x0005,
      0x0006,
      0,  // ISO erases with the synchronous block erase
      0xFF,
  };
  return family;
}

const TagFamily& GbFamily() {
  static const TagFamily family{
      "gb",
      UHF_RFID_GB_InventoryContinue,
      UHF_RFID_GB_InventoryStop,
      UHF_RFID_GB_GetTagUii,
      UHF_RFID_GB_GetTagResp,
      UHF_RFID_GB_GetReadTagResp,
      UHF_RFID_GB_ReadTag,
      UHF_RFID_GB_WriteTag,
      UHF_RFID_GB_KillTag,
      UHF_RFID_GB_LockTag,
      UHF_RFID_GB_EraseTag,
      0x003F,
      0x0041,
      0x0042,
      0x0040,
      0x00,
  };
  return family;
}

AccessReport DecodeAccessReport(const uint8_t* buffer) {
  AccessReport r;
  for (int i = 0; i < 6; ++i) r.bytes[i] = buffer[i];
  r.uii.assign(buffer + 7, buffer + 7 + buffer[6]);
  return r;
}

std::string TagResultText(const TagFamily& family, uint8_t result) {
  if (result == family.tagDone) return "ok";
  static const char* const kNames[] = {
      "other error",
      "not supported",
      "insufficient privileges",
      "memory overrun",
      "memory locked",
      "crypto suite error",
      "command not encapsulated",
      "response buffer overflow",
      "security timeout",
  };
  std::string text = "tag error " + HexByte(result);
  if (result < sizeof kNames / sizeof kNames[0]) {
    text += std::string(": ") + kNames[result];
  } else if (result == 0x0B) {
    text += ": insufficient power";
  }
  return text;
}

std::string UiiText(const std::vector<uint8_t>& uii) {
  if (uii.empty()) return "(none)";
  std::string hex = Hex(uii);
  if (hex.size() > 40) hex = hex.substr(0, 32) + "..." + hex.substr(hex.size() - 4);
  return hex;
}

Json AccessRow(const TagFamily& family, const AccessReport& report) {
  Json row = Json::Object();
  row.Set("uii", Hex(report.uii));
  row.Set("ok", report.bytes[0] == family.tagDone);
  row.Set("result", report.bytes[0]);
  row.Set("resultText", TagResultText(family, report.bytes[0]));
  row.Set("report", Hex(report.bytes, 6));
  return row;
}

}  // namespace uhfctl
