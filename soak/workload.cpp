// The soak workload: each operation makes one call with random arguments
// and checks what it can against the simulated reader's state.
#include <array>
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

// ---- RF configuration, network, query, select/sort ----

uint16_t RandomU16(Soak& s) { return static_cast<uint16_t>(s.RandomByte() << 8 | s.RandomByte()); }
uint32_t RandomU32(Soak& s) { return uint32_t{RandomU16(s)} << 16 | RandomU16(s); }

int32_t SetRFPower(Soak& s) {
  const uint8_t p1 = s.RandomByte(), p2 = s.RandomByte();
  const bool refused = s.RejectNext(0x53, kRefused);
  const int32_t r = UHF_RFID_GRL_SetRFPower(s.h(), p1, p2);
  s.ConfirmWrite("SetRFPower", r, refused, [&](uhfsim::ReaderModel& m) {
    return m.current.power1 == p1 && m.current.power2 == p2;
  });
  return r;
}

int32_t GetRFPower(Soak& s) {
  uint8_t p1 = 0, p2 = 0;
  const int32_t r = UHF_RFID_GRL_GetRFPower(s.h(), &p1, &p2);
  s.CheckRead("GetRFPower", r, [&](uhfsim::ReaderModel& m) {
    return m.current.power1 == p1 && m.current.power2 == p2;
  });
  return r;
}

bool SameFreq(const UHF_RFID_FreqCfg& f, const std::array<uint8_t, 8>& w) {
  return f.freqByte1 == w[0] && f.freqWord1 == (w[1] << 8 | w[2]) &&
         f.freqWord2 == (w[3] << 8 | w[4]) && f.freqWord3 == (w[5] << 8 | w[6]) &&
         f.freqByte2 == w[7];
}

int32_t SetFreq(Soak& s) {
  UHF_RFID_FreqCfg f{};
  f.freqByte1 = s.RandomByte();
  f.freqWord1 = RandomU16(s);
  f.freqWord2 = RandomU16(s);
  f.freqWord3 = RandomU16(s);
  f.freqByte2 = s.RandomByte();
  const bool refused = s.RejectNext(0x55, kRefused);
  const int32_t r = UHF_RFID_GRL_SetFreq(s.h(), &f);
  s.ConfirmWrite("SetFreq", r, refused,
                 [&](uhfsim::ReaderModel& m) { return SameFreq(f, m.current.freq); });
  return r;
}

int32_t GetFreq(Soak& s) {
  UHF_RFID_FreqCfg f{};
  const int32_t r = UHF_RFID_GRL_GetFreq(s.h(), &f);
  s.CheckRead("GetFreq", r, [&](uhfsim::ReaderModel& m) { return SameFreq(f, m.current.freq); });
  return r;
}

int32_t SetAntenna(Soak& s) {
  const uint8_t wanted = s.RandomByte();
  uint8_t antenna = wanted;
  const bool refused = s.RejectNext(0x57, kRefused);
  const int32_t r = UHF_RFID_GRL_SetAntenna(s.h(), &antenna);
  if (r != UHF_RFID_OK && antenna != wanted) s.Violation("SetAntenna changed its byte on failure");
  s.ConfirmWrite("SetAntenna", r, refused, [&](uhfsim::ReaderModel& m) {
    return m.current.antenna == wanted && antenna == wanted;
  });
  return r;
}

int32_t GetAntenna(Soak& s) {
  uint8_t antenna = 0;
  const int32_t r = UHF_RFID_GRL_GetAntenna(s.h(), &antenna);
  s.CheckRead("GetAntenna", r,
              [&](uhfsim::ReaderModel& m) { return m.current.antenna == antenna; });
  return r;
}

int32_t SetModu(Soak& s) {
  const uint8_t modu = s.RandomByte();
  const bool refused = s.RejectNext(0x0A, kRefused);
  const int32_t r = UHF_RFID_GRL_SetModu(s.h(), modu);
  s.ConfirmWrite("SetModu", r, refused,
                 [&](uhfsim::ReaderModel& m) { return m.current.modu == modu; });
  return r;
}

int32_t GetModu(Soak& s) {
  uint8_t modu = 0;
  const int32_t r = UHF_RFID_GRL_GetModu(s.h(), &modu);
  s.CheckRead("GetModu", r, [&](uhfsim::ReaderModel& m) { return m.current.modu == modu; });
  return r;
}

int32_t SetDuty(Soak& s) {
  const uint8_t d1 = s.RandomByte();
  const uint32_t d2 = RandomU32(s);
  const bool refused = s.RejectNext(0x10, kRefused);
  const int32_t r = UHF_RFID_GRL_SetDuty(s.h(), d1, d2);
  s.ConfirmWrite("SetDuty", r, refused, [&](uhfsim::ReaderModel& m) {
    return m.current.duty1 == d1 && m.current.duty2 == d2;
  });
  return r;
}

int32_t GetDuty(Soak& s) {
  uint8_t d1 = 0;
  uint32_t d2 = 0;
  const int32_t r = UHF_RFID_GRL_GetDuty(s.h(), &d1, &d2);
  s.CheckRead("GetDuty", r, [&](uhfsim::ReaderModel& m) {
    return m.current.duty1 == d1 && m.current.duty2 == d2;
  });
  return r;
}

int32_t SetSleepTime(Soak& s) {
  const uint16_t t = RandomU16(s);
  const uint8_t extra = s.RandomByte();
  const bool refused = s.RejectNext(0x19, kRefused);
  const int32_t r = UHF_RFID_GRL_SetSleepTime(s.h(), t, extra);
  s.ConfirmWrite("SetSleepTime", r, refused, [&](uhfsim::ReaderModel& m) {
    return m.current.sleepTime == t && m.current.sleepExtra == extra;
  });
  return r;
}

int32_t GetSleepTime(Soak& s) {
  uint16_t t = 0;
  const int32_t r = UHF_RFID_GRL_GetSleepTime(s.h(), &t);
  s.CheckRead("GetSleepTime", r, [&](uhfsim::ReaderModel& m) { return m.current.sleepTime == t; });
  return r;
}

int32_t SetNetworkInfo(Soak& s) {
  const uint32_t a = RandomU32(s), b = RandomU32(s), c = RandomU32(s);
  const uint16_t port = RandomU16(s);
  const bool refused = s.RejectNext(0x1B, kRefused);
  const int32_t r = UHF_RFID_GRL_SetNetworkInfo(s.h(), a, b, c, port);
  s.ConfirmWrite("SetNetworkInfo", r, refused, [&](uhfsim::ReaderModel& m) {
    return m.current.ipValue1 == a && m.current.ipValue2 == b && m.current.ipValue3 == c &&
           m.current.netPort == port;
  });
  return r;
}

int32_t GetNetworkInfo(Soak& s) {
  uint32_t a = 0, b = 0, c = 0;
  uint16_t port = 0;
  const int32_t r = UHF_RFID_GRL_GetNetworkInfo(s.h(), &a, &b, &c, &port);
  s.CheckRead("GetNetworkInfo", r, [&](uhfsim::ReaderModel& m) {
    return m.current.ipValue1 == a && m.current.ipValue2 == b && m.current.ipValue3 == c &&
           m.current.netPort == port;
  });
  return r;
}

int32_t QueryCfgSet(Soak& s) {
  const uint8_t sel = s.RandomByte();
  const UHF_RFID_QueryCfg q{s.RandomByte(), s.RandomByte(), s.RandomByte()};
  const bool refused = s.RejectNext(0x12, kRefused);
  const int32_t r = UHF_RFID_GRL_QueryCfgSet(s.h(), sel, &q);
  s.ConfirmWrite("QueryCfgSet", r, refused, [&](uhfsim::ReaderModel& m) {
    const auto& w = m.current.queryCfg[sel];
    return w[0] == q.queryParam1 && w[1] == q.queryParam2 && w[2] == q.queryParam3;
  });
  return r;
}

int32_t QueryCfgGet(Soak& s) {
  const uint8_t sel = s.RandomByte();
  UHF_RFID_QueryCfg q{};
  const int32_t r = UHF_RFID_GRL_QueryCfgGet(s.h(), sel, &q);
  s.CheckRead("QueryCfgGet", r, [&](uhfsim::ReaderModel& m) {
    const auto& w = m.current.queryCfg[sel];
    return w[0] == q.queryParam1 && w[1] == q.queryParam2 && w[2] == q.queryParam3;
  });
  return r;
}

// Selectors 0..7 only, so that reads often meet what was written.
int32_t SelectOrSortSet(Soak& s) {
  const uint8_t sel = s.RandomByte() % 8;
  UHF_RFID_SelectOrSortCfg cfg{};
  cfg.selParam1 = s.RandomByte();
  cfg.selParam2 = s.RandomByte();
  cfg.selParam3 = s.RandomByte();
  cfg.selParam4 = s.RandomByte();
  cfg.maskPtr = RandomU16(s);
  cfg.maskByteCount = static_cast<uint8_t>(s.RandomByte() % (UHF_RFID_SELECT_MASK_WRITE_MAX + 1));
  for (uint8_t i = 0; i < cfg.maskByteCount; ++i) cfg.mask[i] = s.RandomByte();
  const bool refused = s.RejectNext(0x10, kRefused);
  const int32_t r = UHF_RFID_GRL_SelectOrSortSet(s.h(), sel, &cfg);
  s.ConfirmWrite("SelectOrSortSet", r, refused, [&](uhfsim::ReaderModel& m) {
    const auto& w = m.current.selectOrSort[sel];
    return w.params[0] == cfg.selParam1 && w.params[3] == cfg.selParam4 &&
           w.maskPtr == cfg.maskPtr && w.maskBits == cfg.maskByteCount * 8 &&
           std::memcmp(w.mask.data(), cfg.mask, cfg.maskByteCount) == 0;
  });
  return r;
}

int32_t SelectOrSortGet(Soak& s) {
  const uint8_t sel = s.RandomByte() % 8;
  UHF_RFID_SelectOrSortCfg cfg{};
  const int32_t r = UHF_RFID_GRL_SelectOrSortGet(s.h(), sel, &cfg);
  s.CheckRead("SelectOrSortGet", r, [&](uhfsim::ReaderModel& m) {
    const auto& w = m.current.selectOrSort[sel];
    return w.params[1] == cfg.selParam2 && w.params[2] == cfg.selParam3 &&
           w.maskPtr == cfg.maskPtr && cfg.maskByteCount == (w.maskBits + 7) / 8 &&
           std::memcmp(w.mask.data(), cfg.mask, cfg.maskByteCount) == 0;
  });
  return r;
}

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
      {"GRL_SetRFPower", 3, 10000, false, SetRFPower},
      {"GRL_GetRFPower", 3, 800, false, GetRFPower},
      {"GRL_SetFreq", 3, 10000, false, SetFreq},
      {"GRL_GetFreq", 3, 800, false, GetFreq},
      {"GRL_SetAntenna", 2, 10000, false, SetAntenna},
      {"GRL_GetAntenna", 2, 5000, false, GetAntenna},
      {"GRL_SetModu", 2, 10000, false, SetModu},
      {"GRL_GetModu", 2, 800, false, GetModu},
      {"GRL_SetDuty", 2, 1500, false, SetDuty},
      {"GRL_GetDuty", 2, 800, false, GetDuty},
      {"GRL_SetSleepTime", 2, 1500, false, SetSleepTime},
      {"GRL_GetSleepTime", 2, 800, false, GetSleepTime},
      {"GRL_SetNetworkInfo", 2, 1500, false, SetNetworkInfo},
      {"GRL_GetNetworkInfo", 2, 800, false, GetNetworkInfo},
      {"GRL_QueryCfgSet", 2, 800, false, QueryCfgSet},
      {"GRL_QueryCfgGet", 2, 800, false, QueryCfgGet},
      {"GRL_SelectOrSortSet", 3, 800, false, SelectOrSortSet},
      {"GRL_SelectOrSortGet", 3, 800, false, SelectOrSortGet},
  };
  return ops;
}

const Operation& Probe() { return Workload()[0]; }

}  // namespace uhfsoak
