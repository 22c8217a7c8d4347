// The simulated reader's state: what a real module keeps in RAM and in its
// settings store.  Guarded by Simulator's mutex: handlers and stream ticks
// run with it held.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "iso_field.h"

namespace uhfsim {

// Settings that SaveSetting stores, a reboot reloads and RestoreSetting
// resets to factory values.
struct ReaderSettings {
  uint8_t temp1 = 0x19;
  uint8_t temp2 = 0x05;
  uint8_t rfidType = 0x01;

  // ---- reader configuration ----
  // ---- end of reader configuration ----

  // ---- ISO 18000-63 settings ----
  IsoSettings iso;
  // ---- end of ISO 18000-63 settings ----

  // ---- GB settings ----
  // The GB air-interface parameters; GB SaveSetting stores them alone.
  struct Gb {
    // Sort: which tags take part in inventories and tag access.
    uint8_t sortTarget = 0;
    uint8_t sortRule = 0;
    uint8_t sortMemBank = 1;
    uint16_t sortMaskPtr = 0;
    uint8_t sortMaskLen = 0;  // 0: every tag matches
    std::array<uint8_t, 32> sortMask{};
    uint8_t query = 0;  // sel << 3 | session << 1 | target
    std::array<uint8_t, 5> rf{{0x01, 0x02, 0x03, 0x04, 0x05}};
    std::array<uint8_t, 3> coil{{0x10, 0x20, 0x30}};
  } gb;
  // ---- end of GB settings ----

  // ---- CP and test settings ----
  // ---- end of CP and test settings ----
};

struct ReaderModel {
  ReaderModel();

  // Reply bytes 1..88 of the information record.
  std::array<uint8_t, 88> info{};
  uint16_t deviceState = 0x0000;

  ReaderSettings current;   // in force
  ReaderSettings saved;     // settings store, survives a reboot
  ReaderSettings factory;   // what RestoreSetting brings back
  uint32_t reboots = 0;

  // ---- ISO 18000-63 tag field ----
  IsoField isoField;
  // ---- end of ISO 18000-63 tag field ----

  // ---- GB tag field ----
  // A GB tag: four banks of 16-bit words.  Bank 1 (the coding bank) holds
  // the UII that inventories report.
  struct GbTag {
    std::array<std::vector<uint16_t>, 4> banks;
    std::array<uint8_t, 4> accessPwd{};  // all zero: no password needed
    std::array<uint8_t, 4> killPwd{};    // all zero: the tag cannot be killed
    std::array<bool, 4> writeLocked{};   // writes and erases refused
    std::array<bool, 4> permaLocked{};   // the lock can no longer change
    uint8_t rssi = 0x40;
    bool killed = false;
  };
  // Separate from the ISO tags: GB commands see only these.
  std::vector<GbTag> gbTags = DefaultGbTags();
  static std::vector<GbTag> DefaultGbTags();
  bool gbInventory = false;  // a GB inventory streams its reports
  // ---- end of GB tag field ----

  // ---- CP and test state ----
  // ---- end of CP and test state ----
};

}  // namespace uhfsim
