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
  // ---- end of GB tag field ----

  // ---- CP and test state ----
  // ---- end of CP and test state ----
};

}  // namespace uhfsim
