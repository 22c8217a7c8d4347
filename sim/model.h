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
  // ---- end of reader configuration ----

  // ---- ISO 18000-63 settings ----
  // ---- end of ISO 18000-63 settings ----

  // ---- GB settings ----
  // ---- end of GB settings ----

  // ---- CP and test settings ----
  uint16_t watchCr = 0;
  bool watchCrOn = false;
  uint16_t watchInt = 0;
  bool watchIntOn = false;
  uint16_t watchFifo = 0;
  bool watchFifoOn = false;
  uint16_t logLen = 300;  // bytes of log that ReadLog sends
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
  // ---- end of ISO 18000-63 tag field ----

  // ---- GB tag field ----
  // ---- end of GB tag field ----

  // ---- CP and test state ----
  // SJC procedure: the result frame follows the command after this delay.
  uint32_t sjcDelayMs = 30;
  // The reader's log text; ReadLog sends its first logLen bytes (the text
  // repeating as needed) in frames of at most logChunk bytes.
  std::vector<uint8_t> logText = {'b', 'o', 'o', 't', ' ', 'o', 'k', ';', ' ', 'r', 'f', ' ',
                                  'o', 'n', ';', ' ', '1', '2', ' ', 't', 'a', 'g', 's', ';',
                                  ' ', 'r', 'f', ' ', 'o', 'f', 'f', ';', '\n'};
  uint8_t logChunk = 100;
  uint32_t logIntervalUs = 2000;  // between log frames
  // Register file of the batch command: 256 registers of 16 bits.
  std::array<uint16_t, 256> registers{};
  // What the three watches recorded (reported only while switched on).
  uint16_t crHead = 0x1234;
  std::vector<std::array<uint8_t, 6>> crLog = {{{0xAB, 0xCD, 0x07, 0x01, 0x02, 0x03}},
                                               {{0x00, 0x10, 0x01, 0xFF, 0xFF, 0xFF}}};
  uint16_t intHead = 0x0009;
  std::vector<std::array<uint8_t, 4>> intStatus = {{{0x05, 0x00, 0x00, 0x10}},
                                                   {{0x06, 0xFF, 0xFF, 0xFF}},
                                                   {{0x07, 0x12, 0x34, 0x56}}};
  std::array<uint8_t, 4> fifoHead{{0x11, 0x22, 0x33, 0x44}};
  std::vector<uint8_t> fifo = {0x55, 0x66, 0x77};
  bool shell = false;
  // RF test modes.
  uint8_t selectValue = 0;
  uint8_t rfSwitch = 0;
  uint32_t freqValue = 0;
  std::array<uint8_t, 4> sjcTest{{0x11, 0x22, 0x33, 0x44}};
  uint16_t blPower = 500;
  std::vector<uint8_t> lastTest1;
  // Sensitivity test: the data of each frame, sent in order; every frame
  // but the last has status 1, the last status 0.
  std::vector<std::vector<uint8_t>> sensFrames = {
      {'S', 'E', 'N', 'S'}, {}, std::vector<uint8_t>(120, 0x5A), {0x01, 0x02, 0x03}};
  uint32_t sensIntervalUs = 2000;  // between sensitivity frames
  // ---- end of CP and test state ----
};

}  // namespace uhfsim
