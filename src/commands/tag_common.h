// What the ISO 18000-63 and GB tag families have in common: the report
// fetchers with their one-byte-status, purge and length rules, the streamed
// access frames, Query packing, and the identical exchanges (MSAuth, Sparm,
// SaveSetting, the transfer test, the mask commands).  Each family fills
// one TagFamily with its codes and the few rules in which it differs, and
// its engine methods call these functions.
//
// Everything here works on the engine's one pair of frame buffers through
// its public exchange operations; nothing allocates.
#pragma once

#include <cstdint>

#include "protocol/uhf_rfid_proto.h"
#include "uhf_rfid.h"

namespace uhf {

struct TagFamily {
  // Inventory start; its reports carry the same code.
  uint16_t inventoryStart;
  uint16_t inventoryStop;
  // Read; its reports carry the same code.
  uint16_t read;
  uint16_t write;
  uint16_t lock;
  uint16_t kill;
  uint16_t msAuth;
  uint16_t mask;         // Select mask (ISO) / Sort mask (GB)
  int32_t maskTimeoutMs;  // ISO 800, GB 10000
  uint16_t querySet;
  uint16_t queryGet;
  uint16_t sparm;
  uint16_t saveSetting;
  uint16_t testTrans;
  // Lock parameter bytes after the password: ISO 2, GB 3.
  uint8_t lockParamCount;
  // The inventory fetch clears the fields that the report does not carry
  // (rfu, ext1, ext2) when true (ISO), and leaves them alone when false (GB).
  bool clearsUnreportedFields;
};

// Timeouts that both families use.
constexpr int32_t kTagShortTimeoutMs = 800;    // reads of parameters, transfer test
constexpr int32_t kTagLongTimeoutMs = 10000;   // settings that the reader stores
constexpr int32_t kTagSparmTimeoutMs = 2000;
constexpr int32_t kTagAuthTimeoutMs = 1500;

// Frame-size limits of the streamed access commands.
constexpr uint8_t kTagAccessHeaderLen = 9;  // option, password (4), bank, pointer (2), count
static_assert(kTagAccessHeaderLen + 2 * UHF_RFID_MAX_WRITE_WORDS <= 255,
              "a write of the largest count must fit one frame");
constexpr uint8_t kTagPasswordLen = 4;

// ---- Argument checks (the export's own checks, before the connection
// checks).  The functions below trust them: each check runs once, where the
// entry-check order puts it. -------------------------------------------------

inline bool QueryPrmValid(const UHF_RFID_QueryPrm* prm) {
  return prm != nullptr && prm->sel < 4 && prm->session < 4 && prm->target < 2;
}
inline bool WriteCountValid(uint8_t wordCount) {
  return wordCount != 0 && wordCount <= UHF_RFID_MAX_WRITE_WORDS;
}
inline bool TransDataValid(uint16_t dataLen, const uint8_t* data) {
  return data != nullptr && dataLen <= UHF_RFID_MAX_TRANS_DATA;
}

// ---- Query packing: sel in bits 4-3, session in bits 2-1, target in bit 0.

inline uint8_t PackQuery(const UHF_RFID_QueryPrm& prm) {
  return static_cast<uint8_t>(((prm.sel & 3) << 3) | ((prm.session & 3) << 1) | (prm.target & 1));
}
inline void UnpackQuery(uint8_t packed, UHF_RFID_QueryPrm* prm) {
  prm->sel = static_cast<uint8_t>((packed >> 3) & 3);
  prm->session = static_cast<uint8_t>((packed >> 1) & 3);
  prm->target = static_cast<uint8_t>(packed & 1);
}

// ---- Inventory -------------------------------------------------------------

// Writes the start command (option, then param big-endian); no reply read.
int32_t TagInventoryStart(CUHFRFIDProto& p, const TagFamily& f, DeviceHandle h, uint8_t option,
                          uint32_t param);
// Stop exchange: the exchange result, else the mapped status, else 0 at any
// reply length.  (SendAndReceive pauses 200 ms only for code 0x0002.)
int32_t TagInventoryStop(CUHFRFIDProto& p, const TagFamily& f, DeviceHandle h,
                         int32_t timeoutMs);

// ---- Report fetchers --------------------------------------------------------
// Each waits for one frame of its code and then: a one-byte frame with a
// non-zero status gives the mapped status (input kept); a one-byte frame with
// status 0, a longer frame with a non-zero status or a frame that breaks the
// length rule purges the device's input and gives -241.  The caller's memory
// is written only on 0.  TagFetchUii tests its record (after the handle
// checks); the exports test the other fetchers' pointers.

// Inventory report [status, word hi, word lo, byte1, byte2, L, UII]; N = L + 6.
// DecodeTagUii applies the rules above to a frame's payload q of N = n
// bytes (q[0] the status), without the purge: 0 with *record written, the
// mapped status of a one-byte status frame, or -241 for a malformed
// report (the fetcher then purges).
int32_t DecodeTagUii(const TagFamily& f, const uint8_t* q, uint8_t n, UHF_RFID_TagUii* record);
int32_t TagFetchUii(CUHFRFIDProto& p, const TagFamily& f, DeviceHandle h,
                    UHF_RFID_TagUii* record, int32_t timeoutMs);
// Access report [status, six bytes, L, UII]; N = L + 8.  buffer gets the six
// bytes, L and the UII (7 + L bytes).
int32_t TagFetchResp(CUHFRFIDProto& p, DeviceHandle h, uint16_t code, uint8_t* buffer,
                     int32_t timeoutMs);
// Read report [status, six bytes, L, UII, W, 2W data]; N = L + 2W + 9.
int32_t TagFetchReadResp(CUHFRFIDProto& p, const TagFamily& f, DeviceHandle h,
                         uint8_t* tagInfo, uint8_t* wordCount, uint8_t* data,
                         int32_t timeoutMs);

// ---- Streamed access --------------------------------------------------------

// option, password (4), bank, pointer (big-endian), count, then dataWords
// words of data (null when dataWords is 0).  Read and (GB) erase send no
// data; write sends wordCount words, which the export has bounded by
// UHF_RFID_MAX_WRITE_WORDS.
int32_t TagSendAccess(CUHFRFIDProto& p, DeviceHandle h, uint16_t code, uint8_t option,
                      const uint8_t* accessPwd, uint8_t memBank, uint16_t wordPtr,
                      uint8_t wordCount, const uint8_t* data, uint8_t dataWords);
// Password (4), then f.lockParamCount parameter bytes from params.
int32_t TagSendLock(CUHFRFIDProto& p, const TagFamily& f, DeviceHandle h,
                    const uint8_t* accessPwd, const uint8_t* params);
// The kill password (4).
int32_t TagSendKill(CUHFRFIDProto& p, const TagFamily& f, DeviceHandle h,
                    const uint8_t* killPwd);

// ---- Exchanges shared by both families -------------------------------------

// Status, then N = 1.
int32_t TagMsAuth(CUHFRFIDProto& p, const TagFamily& f, DeviceHandle h);
int32_t TagSaveSetting(CUHFRFIDProto& p, const TagFamily& f, DeviceHandle h);
// maskPtr (big-endian), maskLen, (maskLen + 7) / 8 mask bytes; judged by the
// status alone.
int32_t TagSetMask(CUHFRFIDProto& p, const TagFamily& f, DeviceHandle h, uint16_t maskPtr,
                   uint8_t maskLen, const uint8_t* mask);
// One packed byte; status, then N = 1.  Range tests are the caller's.
int32_t TagSetQuery(CUHFRFIDProto& p, const TagFamily& f, DeviceHandle h,
                    const UHF_RFID_QueryPrm* prm);
// N = 2; p[1] unpacked.
int32_t TagGetQuery(CUHFRFIDProto& p, const TagFamily& f, DeviceHandle h,
                    UHF_RFID_QueryPrm* prm);
// N = 19: p[1..6] into sparm1, p[7..18] into sparm2.
int32_t TagSparm(CUHFRFIDProto& p, const TagFamily& f, DeviceHandle h, uint8_t* sparm1,
                 uint8_t* sparm2);
// Transfer test.  No length is required beyond the three bytes that carry
// the word (shorter gives -241); *transWord and reply are written once the
// status is 0.
int32_t TagTestTrans(CUHFRFIDProto& p, const TagFamily& f, DeviceHandle h, uint8_t transByte1,
                     uint8_t transByte2, uint16_t dataLen, const uint8_t* data,
                     uint16_t* transWord, uint8_t* reply);

// The ISO family's codes and rules.
extern const TagFamily kIsoFamily;
extern const TagFamily kGbFamily;

}  // namespace uhf
