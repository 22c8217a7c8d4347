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

  // Codes 0x54 and 0x56 with an empty request read either the RF power and
  // the frequency record or the ISO Select and Query parameters: the same
  // frames.  The simulated reader answers in the form of the write (0x53,
  // 0x55) that came last.
  bool isoOwns54 = false;
  bool isoOwns56 = false;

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
