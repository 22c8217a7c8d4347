// The simulated reader's state: what a real module keeps in RAM and in its
// settings store.  Guarded by Simulator's mutex: handlers and stream ticks
// run with it held.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace uhfsim {

// Settings that SaveSetting stores, a reboot reloads and RestoreSetting
// resets to factory values.
struct ReaderSettings {
  uint8_t temp1 = 0x19;
  uint8_t temp2 = 0x05;
  uint8_t rfidType = 0x01;

  // ---- reader configuration ----
  uint8_t power1 = 0x1E;
  uint8_t power2 = 0x1E;
  // The frequency record as it travels: byte, three words, byte (8 bytes).
  std::array<uint8_t, 8> freq{0x01, 0x03, 0x86, 0x03, 0x8E, 0x01, 0xF4, 0x10};
  uint8_t antenna = 0x01;
  uint8_t modu = 0x00;
  uint8_t duty1 = 0x64;
  uint32_t duty2 = 0x000003E8;
  uint16_t sleepTime = 0x0000;
  uint8_t sleepExtra = 0x00;
  // Network values, a.b.c.d as a << 24 | b << 16 | c << 8 | d.
  uint32_t ipValue1 = 0xC0A80164;  // 192.168.1.100
  uint32_t ipValue2 = 0xFFFFFF00;  // 255.255.255.0
  uint32_t ipValue3 = 0xC0A80101;  // 192.168.1.1
  uint16_t netPort = 4001;
  // Query and select/sort configurations, one per selector byte.
  std::array<std::array<uint8_t, 3>, 256> queryCfg{};
  struct SelectOrSort {
    std::array<uint8_t, 4> params{};
    uint16_t maskPtr = 0;
    uint8_t maskBits = 0;               // as it travels: a length in bits
    std::array<uint8_t, 32> mask{};     // (maskBits + 7) / 8 bytes valid
  };
  std::array<SelectOrSort, 256> selectOrSort{};
  // ---- end of reader configuration ----

  // ---- ISO 18000-63 settings ----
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

  // ---- firmware update ----
  struct FirmwareUpdate {
    // Misbehaviour on cue.  Each counter is used up one event at a time.
    uint32_t injectNaks = 0;          // answer NAK to this many blocks that passed their checks
    uint32_t injectBadReports = 0;    // send this many reports with a wrong length (20)
    bool silent = false;              // accept the start sub-command, then never answer
    uint8_t flashResult = 0x00;       // result byte of the final (17-byte) report
    // What the receiver saw.
    bool active = false;              // in update mode: raw bytes go to the receiver
    std::vector<uint8_t> image;       // data bytes of the last completed update
    uint32_t blocks = 0;              // blocks accepted in the current or last transfer
    uint32_t naks = 0;                // NAKs sent, injected or not
    uint32_t rejectedReports = 0;     // reports the host rejected
    uint32_t completed = 0;           // updates carried through to the final report
  } firmware;
  // ---- end of firmware update ----

  // ---- ISO 18000-63 tag field ----
  // ---- end of ISO 18000-63 tag field ----

  // ---- GB tag field ----
  // ---- end of GB tag field ----

  // ---- CP and test state ----
  // ---- end of CP and test state ----
};

}  // namespace uhfsim
