// info: the reader's information record, state word, temperatures and RFID
// type.
#include "tool.h"

namespace uhfctl {

namespace {

int RunInfo(Session& s) {
  Record rec;
  int status = kExitOk;

  UHF_RFID_DeviceInfo info;
  int32_t r = UHF_RFID_GRL_GetInfo(s.h, &info);
  if (r == UHF_RFID_OK) {
    rec.Add("model", "model", BlockText(info.infoB, sizeof info.infoB))
        .Add("name", "name", BlockText(info.infoA, sizeof info.infoA))
        .Add("hardware", "hardware", BlockText(info.infoC, sizeof info.infoC))
        .Add("firmware", "firmware", BlockText(info.infoD, sizeof info.infoD));
  } else {
    status = s.out.Fail("GetInfo", r);
  }

  uint16_t state = 0;
  r = UHF_RFID_GRL_GetDeviceSta(s.h, &state);
  if (r == UHF_RFID_OK) {
    rec.Add("state", "state", state, HexWord(state));
  } else {
    status = s.out.Fail("GetDeviceSta", r);
  }

  uint8_t t1 = 0, t2 = 0;
  r = UHF_RFID_GRL_GetTemperature(s.h, &t1, &t2);
  if (r == UHF_RFID_OK) {
    rec.Add("temp1", "temperature 1", t1).Add("temp2", "temperature 2", t2);
  } else {
    status = s.out.Fail("GetTemperature", r);
  }

  uint8_t type = 0;
  r = UHF_RFID_GRL_GetRFIDType(s.h, &type);
  if (r == UHF_RFID_OK) {
    rec.Add("rfidType", "RFID type", type);
  } else {
    status = s.out.Fail("GetRFIDType", r);
  }

  if (!rec.Empty()) s.out.Print(rec, "info");
  return status;
}

}  // namespace

void RegisterInfoCommands(Tool& tool) {
  CLI::App* info = tool.app.add_subcommand(
      "info", "show the reader's information record, state word, temperatures and RFID type");
  tool.Bind(info, RunInfo);
}

}  // namespace uhfctl
