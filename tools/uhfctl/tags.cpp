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
  };
  return family;
}

const TagFamily* GbFamily() { return nullptr; }

AccessReport DecodeAccessReport(const uint8_t* buffer) {
  AccessReport r;
  for (int i = 0; i < 6; ++i) r.bytes[i] = buffer[i];
  r.uii.assign(buffer + 7, buffer + 7 + buffer[6]);
  return r;
}

std::string TagResultText(uint8_t result) {
  switch (result) {
    case 0x00:
      return "ok";
    case 0x01:
      return "tag error 0x01: not supported";
    case 0x02:
      return "tag error 0x02: insufficient privileges";
    case 0x03:
      return "tag error 0x03: memory overrun";
    case 0x04:
      return "tag error 0x04: memory locked";
    case 0x05:
      return "tag error 0x05: crypto suite error";
    case 0x06:
      return "tag error 0x06: command not encapsulated";
    case 0x07:
      return "tag error 0x07: response buffer overflow";
    case 0x08:
      return "tag error 0x08: security timeout";
    case 0x0B:
      return "tag error 0x0B: insufficient power";
    default:
      return "tag error " + HexByte(result);
  }
}

Json AccessRow(const AccessReport& report) {
  Json row = Json::Object();
  row.Set("uii", Hex(report.uii));
  row.Set("result", report.bytes[0]);
  row.Set("resultText", TagResultText(report.bytes[0]));
  row.Set("report", Hex(report.bytes, 6));
  return row;
}

}  // namespace uhfctl
