// The tag families' shared exchanges and report decoding.
#include "commands/tag_common.h"

#include <cstring>

#include "protocol/exchange.h"

namespace uhf {

namespace {

// Report layouts (payload offsets; p[0] is the status).
constexpr size_t kUiiLenAt = 5;        // inventory report: L
constexpr size_t kUiiAt = 6;
constexpr uint8_t kUiiMinLength = 6;   // N = L + 6
constexpr size_t kRespLenAt = 7;       // access and read reports: L after six bytes
constexpr size_t kRespBytes = 6;
constexpr uint8_t kRespMinLength = 8;  // N = L + 8
// Status, the six bytes, L and W itself, with both L and W zero. A report with L = 12 and W = 4
// has 12 + 8 + 9 = 29 bytes.
constexpr uint8_t kReadMinLength = 9;  // N = L + 2W + 9

// Steps common to the three fetchers once a frame of the right code is in:
// 0 when the frame is a report worth decoding (status 0, longer than one
// byte), otherwise the fetch's result.  JudgeReport also purges the input
// after a malformed frame.
int32_t JudgeStatus(const uint8_t* q, uint8_t n) {
  if (n == 0) return UHF_RFID_ERR_RESPONSE;  // no status byte at all: malformed
  const uint8_t status = q[0];
  // A lone non-zero status is a well-formed answer, so it is mapped; the same status with bytes
  // behind it falls to the next line as malformed.
  if (n == 1 && status != 0) return CUHFRFIDProto::MapStatus(status);
  if (n == 1 || status != 0) return UHF_RFID_ERR_RESPONSE;
  return UHF_RFID_OK;
}

int32_t JudgeReport(CUHFRFIDProto& p) {
  const int32_t r = JudgeStatus(p.Reply(), p.ReplyLength());
  if (r == UHF_RFID_ERR_RESPONSE) p.DiscardInput();
  return r;
}

// For frames that pass JudgeReport and then break a length rule: the purge and the error code stay
// together, so a fetcher can return this directly.
int32_t Malformed(CUHFRFIDProto& p) {
  p.DiscardInput();
  return UHF_RFID_ERR_RESPONSE;
}

// A failed receive returns before the reply is looked at and without a purge here; only a frame
// that did arrive is judged.
int32_t ReceiveReport(CUHFRFIDProto& p, DeviceHandle h, uint16_t code, int32_t timeoutMs) {
  int32_t iPackLen = 0;
  int32_t r = p.ReceiveResponse(h, &iPackLen, timeoutMs, code);
  if (r != 0) return r;
  return JudgeReport(p);
}

}  // namespace

// The values are matched to TagFamily by position and the names beside them are plain comments, so
// the order must follow the struct; a field added in its middle shifts every value after it.
const TagFamily kIsoFamily = {
    /*inventoryStart=*/0x0001,
    /*inventoryStop=*/0x0002,
    /*read=*/0x0003,
    /*write=*/0x0004,
    /*lock=*/0x0005,
    /*kill=*/0x0006,
    /*msAuth=*/0x0068,
    /*mask=*/0x0007,
    /*maskTimeoutMs=*/kTagShortTimeoutMs,
    /*querySet=*/0x0055,
    /*queryGet=*/0x0056,
    /*sparm=*/0x0067,
    /*saveSetting=*/0x005B,
    /*testTrans=*/0x006A,
    /*lockParamCount=*/2,
    /*clearsUnreportedFields=*/true,
};

// ---- Inventory -------------------------------------------------------------

int32_t TagInventoryStart(CUHFRFIDProto& p, const TagFamily& f, DeviceHandle h, uint8_t option,
                          uint32_t param) {
  // One option byte and four bytes of param. The reports that follow are collected by TagFetchUii,
  // which waits for this same code.
  uint8_t* q = p.PrepareCommand(f.inventoryStart, 5);
  q[0] = option;
  PutU32(q + 1, param);
  return p.SendCommand(h);
}

int32_t TagInventoryStop(CUHFRFIDProto& p, const TagFamily& f, DeviceHandle h,
                         int32_t timeoutMs) {
  return RunExchange(p, h, AnyLength(f.inventoryStop, timeoutMs), {}, {});
}

// ---- Report fetchers --------------------------------------------------------

int32_t DecodeTagUii(const TagFamily& f, const uint8_t* q, uint8_t n, UHF_RFID_TagUii* record) {
  const int32_t r = JudgeStatus(q, n);
  if (r != UHF_RFID_OK) return r;
  // The minimum is tested first so that q[5] is known to lie inside the payload. The sum is an int
  // and cannot wrap: L = 12 needs n = 18, while L = 255 would need 261 and so never matches.
  if (n < kUiiMinLength || n != q[kUiiLenAt] + kUiiMinLength) return UHF_RFID_ERR_RESPONSE;
  if (f.clearsUnreportedFields) {
    record->rfu = 0;
    std::memset(record->ext1, 0, sizeof record->ext1);
    std::memset(record->ext2, 0, sizeof record->ext2);
  }
  record->reportWord = GetU16(q + 1);
  record->reportByte1 = q[3];
  record->reportByte2 = q[4];
  // Only uiiLen bytes of uii are written, so the bytes beyond keep whatever the record held
  // before.
  record->uiiLen = q[kUiiLenAt];
  // L <= 255 - 6 = 249 = sizeof uii.
  std::memcpy(record->uii, q + kUiiAt, record->uiiLen);
  return UHF_RFID_OK;
}

int32_t TagFetchUii(CUHFRFIDProto& p, const TagFamily& f, DeviceHandle h,
                    UHF_RFID_TagUii* record, int32_t timeoutMs) {
  if (record == nullptr) return UHF_RFID_ERR_PARAM;
  int32_t iPackLen = 0;
  const int32_t r = p.ReceiveResponse(h, &iPackLen, timeoutMs, f.inventoryStart);
  if (r != 0) return r;
  const int32_t d = DecodeTagUii(f, p.Reply(), p.ReplyLength(), record);
  // DecodeTagUii has no engine to purge, so its caller does it here.
  if (d == UHF_RFID_ERR_RESPONSE) p.DiscardInput();  // malformed
  return d;
}

int32_t TagFetchResp(CUHFRFIDProto& p, DeviceHandle h, uint16_t code, uint8_t* buffer,
                     int32_t timeoutMs) {
  int32_t r = ReceiveReport(p, h, code, timeoutMs);
  if (r != 0) return r;
  const uint8_t n = p.ReplyLength();
  const uint8_t* q = p.Reply();
  // With L = 12 the frame must have 20 bytes, and 19 of them are copied. As n is at most 255, L is
  // at most 247, and buffer can receive up to 254 bytes.
  if (n < kRespMinLength || n != q[kRespLenAt] + kRespMinLength) return Malformed(p);
  // Six report bytes, L and the UII: payload bytes 1 .. 7 + L.
  std::memcpy(buffer, q + 1, kRespBytes + 1u + q[kRespLenAt]);
  return UHF_RFID_OK;
}

int32_t TagFetchReadResp(CUHFRFIDProto& p, const TagFamily& f, DeviceHandle h,
                         uint8_t* tagInfo, uint8_t* wordCount, uint8_t* data,
                         int32_t timeoutMs) {
  int32_t r = ReceiveReport(p, h, f.read, timeoutMs);
  if (r != 0) return r;
  // Held as size_t so that the sums with L and 2W below are not cut to eight bits.
  const size_t n = p.ReplyLength();
  const uint8_t* q = p.Reply();
  if (n < kReadMinLength) return Malformed(p);
  const size_t l = q[kRespLenAt];
  // W has no fixed place, since it follows the UII: L = 12 puts it at offset 20.
  const size_t wAt = kRespLenAt + 1 + l;
  // W must lie inside the payload before it is believed.
  if (wAt >= n) return Malformed(p);
  const size_t w = q[wAt];
  if (n != l + 2 * w + kReadMinLength) return Malformed(p);
  std::memcpy(tagInfo, q + 1, kRespBytes + 1 + l);
  *wordCount = static_cast<uint8_t>(w);
  // The size comes from the frame, not from the count that was requested: W can reach 123, so data
  // can receive up to 246 bytes.
  std::memcpy(data, q + wAt + 1, 2 * w);
  return UHF_RFID_OK;
}

// ---- Streamed access --------------------------------------------------------

int32_t TagSendAccess(CUHFRFIDProto& p, DeviceHandle h, uint16_t code, uint8_t option,
                      const uint8_t* accessPwd, uint8_t memBank, uint16_t wordPtr,
                      uint8_t wordCount, const uint8_t* data, uint8_t dataWords) {
  // The length follows dataWords, not wordCount: a read sends its count in a 9-byte payload, a
  // write of 8 words takes 9 + 16 = 25. The cast holds up to 123 words.
  uint8_t* q = p.PrepareCommand(code, static_cast<uint8_t>(kTagAccessHeaderLen + 2 * dataWords));
  q[0] = option;
  std::memcpy(q + 1, accessPwd, kTagPasswordLen);
  q[5] = memBank;
  PutU16(q + 6, wordPtr);
  q[8] = wordCount;
  // data may be null when there are no words, and memcpy must not be given a null pointer even for
  // zero bytes.
  if (dataWords != 0) std::memcpy(q + kTagAccessHeaderLen, data, 2u * dataWords);
  return p.SendCommand(h);
}

int32_t TagSendLock(CUHFRFIDProto& p, const TagFamily& f, DeviceHandle h,
                    const uint8_t* accessPwd, const uint8_t* params) {
  uint8_t* q = p.PrepareCommand(f.lock, static_cast<uint8_t>(kTagPasswordLen + f.lockParamCount));
  std::memcpy(q, accessPwd, kTagPasswordLen);
  // params must hold as many bytes as the family's lockParamCount; nothing here checks it.
  std::memcpy(q + kTagPasswordLen, params, f.lockParamCount);
  return p.SendCommand(h);
}

int32_t TagSendKill(CUHFRFIDProto& p, const TagFamily& f, DeviceHandle h,
                    const uint8_t* killPwd) {
  uint8_t* q = p.PrepareCommand(f.kill, kTagPasswordLen);
  std::memcpy(q, killPwd, kTagPasswordLen);
  return p.SendCommand(h);
}

// ---- Exchanges shared by both families -------------------------------------

int32_t TagMsAuth(CUHFRFIDProto& p, const TagFamily& f, DeviceHandle h) {
  return RunExchange(p, h, Exact(f.msAuth, kTagAuthTimeoutMs, 1), {}, {});
}

int32_t TagSaveSetting(CUHFRFIDProto& p, const TagFamily& f, DeviceHandle h) {
  return RunExchange(p, h, Exact(f.saveSetting, kTagLongTimeoutMs, 1), {}, {});
}

int32_t TagSetMask(CUHFRFIDProto& p, const TagFamily& f, DeviceHandle h, uint16_t maskPtr,
                   uint8_t maskLen, const uint8_t* mask) {
  // maskLen counts bits and is rounded up to whole bytes: 12 bits take 2 bytes, 255 take 32, 0
  // takes none. The frame carries the bit count itself.
  const uint8_t m = static_cast<uint8_t>((maskLen + 7u) / 8u);  // at most 32
  uint8_t* q = p.PrepareCommand(f.mask, static_cast<uint8_t>(3 + m));
  PutU16(q, maskPtr);
  q[2] = maskLen;
  std::memcpy(q + 3, mask, m);
  return RunPrepared(p, h, AnyLength(f.mask, f.maskTimeoutMs));
}

int32_t TagSetQuery(CUHFRFIDProto& p, const TagFamily& f, DeviceHandle h,
                    const UHF_RFID_QueryPrm* prm) {
  // sel 2, session 1, target 1 pack to 0x13. PackQuery masks each field, so an out-of-range value
  // would go out as a different setting instead of failing.
  return RunExchange(p, h, Exact(f.querySet, kTagLongTimeoutMs, 1), {{0, 1, PackQuery(*prm)}}, {});
}

int32_t TagGetQuery(CUHFRFIDProto& p, const TagFamily& f, DeviceHandle h,
                    UHF_RFID_QueryPrm* prm) {
  // Unpacked from a local, so *prm keeps its old content when the exchange fails.
  uint8_t packed = 0;
  int32_t r = RunExchange(p, h, Exact(f.queryGet, kTagShortTimeoutMs, 2), {}, {{1, &packed}});
  if (r != 0) return r;
  UnpackQuery(packed, prm);
  return UHF_RFID_OK;
}

int32_t TagSparm(CUHFRFIDProto& p, const TagFamily& f, DeviceHandle h, uint8_t* sparm1,
                 uint8_t* sparm2) {
  // The status, 6 bytes and 12 bytes make up the 19.
  return RunExchange(p, h, Exact(f.sparm, kTagSparmTimeoutMs, 19), {},
                     {{1, sparm1, 6}, {7, sparm2, 12}});
}

int32_t TagTestTrans(CUHFRFIDProto& p, const TagFamily& f, DeviceHandle h, uint8_t transByte1,
                     uint8_t transByte2, uint16_t dataLen, const uint8_t* data,
                     uint16_t* transWord, uint8_t* reply) {
  // dataLen has 16 bits but the payload length only 8, so this relies on the caller having bounded
  // it, as TransDataValid does.
  uint8_t* q = p.PrepareCommand(f.testTrans, static_cast<uint8_t>(6 + dataLen));
  q[0] = transByte1;
  q[1] = transByte2;
  // transWord works both ways: its value is sent here and replaced by the word in the reply.
  PutU16(q + 2, *transWord);
  PutU16(q + 4, dataLen);
  std::memcpy(q + 6, data, dataLen);
  // Status, word high, word low, then the data bytes.
  int32_t r = RunPrepared(p, h, AtLeast(f.testTrans, kTagShortTimeoutMs, 3), {{1, transWord}});
  if (r != 0) return r;
  // The reader's reply sets the size, not dataLen, so up to 252 bytes can arrive. The minimum of 3
  // keeps the subtraction from going below zero; exactly 3 copies nothing.
  std::memcpy(reply, p.Reply() + 3, p.ReplyLength() - 3u);
  return UHF_RFID_OK;
}

}  // namespace uhf
