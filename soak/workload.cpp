// The soak workload: each operation makes one call with random arguments
// and checks what it can against the simulated reader's state.
#include <cstring>

#include "soak.h"

namespace uhfsoak {

namespace {

constexpr uint8_t kRefused = 0x17;  // a reader status that maps to -244

// ---- Device information and state ----

int32_t GetTemperature(Soak& s) {
  uint8_t t1 = 0, t2 = 0;
  const int32_t r = UHF_RFID_GRL_GetTemperature(s.h(), &t1, &t2);
  s.CheckRead("GetTemperature", r, [&](uhfsim::ReaderModel& m) {
    return m.current.temp1 == t1 && m.current.temp2 == t2;
  });
  return r;
}

int32_t SetTemperature(Soak& s) {
  const uint8_t t1 = s.RandomByte(), t2 = s.RandomByte();
  const bool refused = s.RejectNext(0x60, kRefused);
  const int32_t r = UHF_RFID_GRL_SetTemperature(s.h(), t1, t2);
  s.ConfirmWrite("SetTemperature", r, refused, [&](uhfsim::ReaderModel& m) {
    return m.current.temp1 == t1 && m.current.temp2 == t2;
  });
  return r;
}

int32_t GetInfo(Soak& s) {
  UHF_RFID_DeviceInfo info;
  const int32_t r = UHF_RFID_GRL_GetInfo(s.h(), &info);
  s.CheckRead("GetInfo", r, [&](uhfsim::ReaderModel& m) {
    return std::memcmp(info.infoB, m.info.data(), 32) == 0 &&
           std::memcmp(info.infoA, m.info.data() + 32, 32) == 0 &&
           std::memcmp(info.infoC, m.info.data() + 64, 12) == 0 &&
           std::memcmp(info.infoD, m.info.data() + 76, 12) == 0;
  });
  return r;
}

int32_t GetDeviceSta(Soak& s) {
  uint16_t st = 0;
  const int32_t r = UHF_RFID_GRL_GetDeviceSta(s.h(), &st);
  s.CheckRead("GetDeviceSta", r, [&](uhfsim::ReaderModel& m) { return m.deviceState == st; });
  return r;
}

int32_t SetRFIDType(Soak& s) {
  const uint8_t type = s.RandomByte();
  const bool refused = s.RejectNext(0x59, kRefused);
  const int32_t r = UHF_RFID_GRL_SetRFIDType(s.h(), type);
  s.ConfirmWrite("SetRFIDType", r, refused,
                 [&](uhfsim::ReaderModel& m) { return m.current.rfidType == type; });
  return r;
}

int32_t GetRFIDType(Soak& s) {
  uint8_t type = 0;
  const int32_t r = UHF_RFID_GRL_GetRFIDType(s.h(), &type);
  s.CheckRead("GetRFIDType", r,
              [&](uhfsim::ReaderModel& m) { return m.current.rfidType == type; });
  return r;
}

int32_t SaveSetting(Soak& s) {
  const bool refused = s.RejectNext(0x0E, kRefused);
  const int32_t r = UHF_RFID_GRL_SaveSetting(s.h());
  s.ConfirmWrite("SaveSetting", r, refused, [](uhfsim::ReaderModel& m) {
    return m.saved.temp1 == m.current.temp1 && m.saved.rfidType == m.current.rfidType;
  });
  return r;
}

int32_t RestoreSetting(Soak& s) {
  const bool refused = s.RejectNext(0x0F, kRefused);
  const int32_t r = UHF_RFID_GRL_RestoreSetting(s.h());
  s.ConfirmWrite("RestoreSetting", r, refused, [](uhfsim::ReaderModel& m) {
    return m.current.temp1 == m.factory.temp1 && m.current.rfidType == m.factory.rfidType;
  });
  return r;
}

int32_t RebootDevice(Soak& s) { return UHF_RFID_GRL_RebootDevice(s.h()); }

}  // namespace

const std::vector<Operation>& Workload() {
  static const std::vector<Operation> ops = {
      // name, weight, timeout, paused, run
      {"GRL_GetTemperature", 10, 2000, false, GetTemperature},
      {"GRL_SetTemperature", 10, 2000, false, SetTemperature},
      {"GRL_GetInfo", 4, 800, false, GetInfo},
      {"GRL_GetDeviceSta", 2, 800, true, GetDeviceSta},
      {"GRL_SetRFIDType", 4, 10000, false, SetRFIDType},
      {"GRL_GetRFIDType", 4, 800, false, GetRFIDType},
      {"GRL_SaveSetting", 2, 10000, false, SaveSetting},
      {"GRL_RestoreSetting", 2, 800, false, RestoreSetting},
      {"GRL_RebootDevice", 1, 800, false, RebootDevice},
  };
  return ops;
}

const Operation& Probe() { return Workload()[0]; }

}  // namespace uhfsoak
