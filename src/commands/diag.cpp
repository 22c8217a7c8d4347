// Diagnostics: the CR, Int and Fifo watches and their record reads, the
// reader's log (requested here, collected frame by frame), register
// batches and the shell mode.
#include <cstring>

#include "commands/reply_rules.h"
#include "protocol/uhf_rfid_proto.h"

namespace uhf {

namespace {

using cmd::kAnyLength;
using cmd::PlainCommand;

constexpr int32_t kDiagTimeout = 800;

constexpr PlainCommand kSetWatchCr{0xD3, kDiagTimeout, kAnyLength};
constexpr PlainCommand kSwitchWatchCr{0xD4, kDiagTimeout, kAnyLength};
constexpr PlainCommand kSetWatchInt{0xD6, kDiagTimeout, kAnyLength};
constexpr PlainCommand kSwitchWatchInt{0xD7, kDiagTimeout, kAnyLength};
constexpr PlainCommand kSetWatchFifo{0xD9, kDiagTimeout, kAnyLength};
constexpr PlainCommand kSwitchWatchFifo{0xDA, kDiagTimeout, kAnyLength};
constexpr PlainCommand kSetLogLen{0xDC, kDiagTimeout, kAnyLength};
constexpr PlainCommand kEnterShell{0xD1, 1500, 1};

constexpr uint16_t kCodeBatch = 0xD2;
constexpr int32_t kBatchTimeout = 2000;
constexpr uint16_t kCodeLog = 0xDD;

// A record read's reply: a head, the reader's count M at countAt, then M
// items of itemSize bytes from firstAt on.
struct RecordLayout {
  uint16_t code;
  size_t countAt;
  size_t firstAt;
  size_t itemSize;
};
// CR log:     status | head (2) | M | M x 6
// Int status: status | head (2) | M | M x 4
// FIFO:       status | head (4) | M | M bytes
constexpr RecordLayout kCrLog{0xD5, 3, 4, 6};
constexpr RecordLayout kIntStatus{0xD8, 3, 4, 4};
constexpr RecordLayout kFifo{0xDB, 5, 6, 1};

// Sends the caller's room as the one request byte and judges the reply:
// -239 when the reader reports more items than that room, -241 when the
// reply is too short to hold its own count or items.  On 0, *m is M and
// every item lies inside the reply.
int32_t ReadRecords(CUHFRFIDProto& p, DeviceHandle h, const RecordLayout& layout,
                    uint8_t capacity, uint8_t* m) {
  p.PrepareCommand(layout.code, 1)[0] = capacity;
  const int32_t r = p.Transact(h, kDiagTimeout);
  if (r != 0) return r;
  const size_t n = p.ReplyLength();
  if (n <= layout.countAt) return UHF_RFID_ERR_RESPONSE;
  const uint8_t count = p.Reply()[layout.countAt];
  if (count > capacity) return UHF_RFID_ERR_BUFFER_SMALL;
  if (n < layout.firstAt + count * layout.itemSize) return UHF_RFID_ERR_RESPONSE;
  *m = count;
  return UHF_RFID_OK;
}

// Register batch entries: bit 0 of regOp selects the long form.
constexpr uint8_t kLongEntryBit = 0x01;
constexpr size_t kShortEntrySize = 5;  // regOp, regAddress (2), regValue (2)
constexpr size_t kLongEntrySize = 7;   // regOp, regAddress (2), regExtra (2), regValue (2)
// The reply: status, regResByte, regResWord (one byte), then the data.
constexpr size_t kBatchDataFrom = 3;

size_t EntrySize(const UHF_RFID_RegAccessEntry& e) {
  return (e.regOp & kLongEntryBit) != 0 ? kLongEntrySize : kShortEntrySize;
}

}  // namespace

int32_t CUHFRFIDProto::SetWatchCR(DeviceHandle h, uint16_t watchValue) {
  uint8_t q[2];
  PutU16(q, watchValue);
  return cmd::RunPlain(*this, h, kSetWatchCr, q, sizeof q);
}

int32_t CUHFRFIDProto::SwitchWatchCR(DeviceHandle h, uint16_t watchValue, uint8_t on) {
  uint8_t q[3];
  PutU16(q, watchValue);
  q[2] = on;
  return cmd::RunPlain(*this, h, kSwitchWatchCr, q, sizeof q);
}

int32_t CUHFRFIDProto::SetWatchInt(DeviceHandle h, uint16_t watchValue) {
  uint8_t q[2];
  PutU16(q, watchValue);
  return cmd::RunPlain(*this, h, kSetWatchInt, q, sizeof q);
}

int32_t CUHFRFIDProto::SwitchWatchInt(DeviceHandle h, uint8_t on) {
  return cmd::RunPlain(*this, h, kSwitchWatchInt, &on, 1);
}

int32_t CUHFRFIDProto::SetWatchFifo(DeviceHandle h, uint16_t watchValue) {
  uint8_t q[2];
  PutU16(q, watchValue);
  return cmd::RunPlain(*this, h, kSetWatchFifo, q, sizeof q);
}

int32_t CUHFRFIDProto::SwitchWatchFifo(DeviceHandle h, uint8_t on) {
  return cmd::RunPlain(*this, h, kSwitchWatchFifo, &on, 1);
}

int32_t CUHFRFIDProto::SetLogLen(DeviceHandle h, uint16_t logLen) {
  uint8_t q[2];
  PutU16(q, logLen);
  return cmd::RunPlain(*this, h, kSetLogLen, q, sizeof q);
}

int32_t CUHFRFIDProto::EnterShell(DeviceHandle h) {
  return cmd::RunPlain(*this, h, kEnterShell, nullptr, 0);
}

int32_t CUHFRFIDProto::ReadCRLog(DeviceHandle h, uint16_t* headWord, uint8_t* count,
                                 UHF_RFID_CrLogEntry* entries) {
  uint8_t m = 0;
  const int32_t r = ReadRecords(*this, h, kCrLog, *count, &m);
  if (r != 0) return r;
  const uint8_t* p = Reply();
  for (size_t i = 0; i < m; ++i) {
    const uint8_t* e = p + kCrLog.firstAt + i * kCrLog.itemSize;
    entries[i].crWord = GetU16(e);
    entries[i].crByte = e[2];
    entries[i].crValue = GetU24(e + 3);
  }
  *headWord = GetU16(p + 1);
  *count = m;
  return UHF_RFID_OK;
}

int32_t CUHFRFIDProto::ReadIntStatus(DeviceHandle h, uint16_t* headWord, uint8_t* count,
                                     UHF_RFID_IntStatusEntry* entries) {
  uint8_t m = 0;
  const int32_t r = ReadRecords(*this, h, kIntStatus, *count, &m);
  if (r != 0) return r;
  const uint8_t* p = Reply();
  for (size_t i = 0; i < m; ++i) {
    const uint8_t* e = p + kIntStatus.firstAt + i * kIntStatus.itemSize;
    entries[i].intByte = e[0];
    entries[i].intValue = GetU24(e + 1);
  }
  *headWord = GetU16(p + 1);
  *count = m;
  return UHF_RFID_OK;
}

int32_t CUHFRFIDProto::ReadFifo(DeviceHandle h, uint8_t* fifoHead, uint8_t* length,
                                uint8_t* data) {
  uint8_t m = 0;
  const int32_t r = ReadRecords(*this, h, kFifo, *length, &m);
  if (r != 0) return r;
  // The head is four bytes as they came, with no byte-order conversion.
  std::memcpy(fifoHead, Reply() + 1, 4);
  std::memcpy(data, Reply() + kFifo.firstAt, m);
  *length = m;
  return UHF_RFID_OK;
}

int32_t CUHFRFIDProto::ReadLog(DeviceHandle h) {
  PrepareCommand(kCodeLog, 0);
  return SendCommand(h);
}

int32_t CUHFRFIDProto::GetReadLogResp(DeviceHandle h, uint8_t* length, uint8_t* data,
                                      int32_t timeoutMs) {
  // 0 from here on, so that every later failure leaves it 0.
  *length = 0;
  const int32_t r = ReceiveStatus(h, timeoutMs, kCodeLog);
  if (r != 0) return r;
  // status | L | L log bytes.  A frame that carries fewer than L bytes is
  // rejected whole: nothing beyond the frame is copied.
  const size_t n = ReplyLength();
  if (n < 2) return UHF_RFID_ERR_RESPONSE;
  const uint8_t l = Reply()[1];
  if (l > n - 2) return UHF_RFID_ERR_RESPONSE;
  std::memcpy(data, Reply() + 2, l);
  *length = l;
  return UHF_RFID_OK;
}

int32_t CUHFRFIDProto::BatchReadWriteRegs(DeviceHandle h, uint8_t count,
                                          const UHF_RFID_RegAccessEntry* entries,
                                          UHF_RFID_RegAccessResult* result) {
  if (entries == nullptr || result == nullptr) return UHF_RFID_ERR_PARAM;
  // count, then the entries: 1 + 5 per short entry + 7 per long one, which
  // must fit the frame's one-byte length.
  size_t total = 1;
  for (size_t i = 0; i < count; ++i) total += EntrySize(entries[i]);
  if (total > kMaxPayload) return UHF_RFID_ERR_PARAM;
  uint8_t* q = PrepareCommand(kCodeBatch, static_cast<uint8_t>(total));
  *q++ = count;
  for (size_t i = 0; i < count; ++i) {
    const UHF_RFID_RegAccessEntry& e = entries[i];
    *q++ = e.regOp;
    PutU16(q, e.regAddress);
    q += 2;
    if (EntrySize(e) == kLongEntrySize) {
      PutU16(q, e.regExtra);
      q += 2;
    }
    PutU16(q, e.regValue);
    q += 2;
  }
  const int32_t r = Transact(h, kBatchTimeout);
  if (r != 0) return r;
  const size_t n = ReplyLength();
  if (n < kBatchDataFrom) return UHF_RFID_ERR_RESPONSE;
  result->regResByte = Reply()[1];
  result->regResWord = Reply()[2];
  std::memcpy(result->regResData, Reply() + kBatchDataFrom, n - kBatchDataFrom);  // at most 252
  return UHF_RFID_OK;
}

}  // namespace uhf
