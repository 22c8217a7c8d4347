// Diagnostics: the CR, Int and Fifo watches and their record reads, the
// reader's log (requested here, collected frame by frame), register
// batches and the shell mode.
#include <cstring>

#include "commands/command_codes.h"
#include "protocol/exchange.h"
#include "protocol/uhf_rfid_proto.h"

namespace uhf {

namespace {

constexpr int32_t kDiagTimeout = 800;

// The watch and log setters succeed on status 0 at any reply length.
constexpr Exchange kSetWatchCr = AnyLength(kCodeSetWatchCR, kDiagTimeout);
constexpr Exchange kSwitchWatchCr = AnyLength(kCodeSwitchWatchCR, kDiagTimeout);
constexpr Exchange kSetWatchInt = AnyLength(kCodeSetWatchInt, kDiagTimeout);
constexpr Exchange kSwitchWatchInt = AnyLength(kCodeSwitchWatchInt, kDiagTimeout);
constexpr Exchange kSetWatchFifo = AnyLength(kCodeSetWatchFifo, kDiagTimeout);
constexpr Exchange kSwitchWatchFifo = AnyLength(kCodeSwitchWatchFifo, kDiagTimeout);
constexpr Exchange kSetLogLen = AnyLength(kCodeSetLogLen, kDiagTimeout);
constexpr Exchange kEnterShell = Exact(kCodeEnterShell, 1500, 1);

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
constexpr RecordLayout kCrLog{kCodeReadCRLog, 3, 4, 6};
constexpr RecordLayout kIntStatus{kCodeReadIntStatus, 3, 4, 4};
constexpr RecordLayout kFifo{kCodeReadFifo, 5, 6, 1};

// Sends the caller's room as the one request byte and judges the reply:
// -239 when the reader reports more items than that room, -241 when the
// reply is too short to hold its own count or items.  On 0, *m is M and
// every item lies inside the reply.
int32_t ReadRecords(CUHFRFIDProto& p, DeviceHandle h, const RecordLayout& layout,
                    uint8_t capacity, uint8_t* m) {
  const int32_t r = RunExchange(
      p, h, AtLeast(layout.code, kDiagTimeout, static_cast<uint8_t>(layout.countAt + 1)),
      {{0, 1, capacity}}, {});
  if (r != 0) return r;
  const size_t n = p.ReplyLength();
  const uint8_t count = p.Reply()[layout.countAt];
  if (count > capacity) return UHF_RFID_ERR_BUFFER_SMALL;
  if (n < layout.firstAt + count * layout.itemSize) return UHF_RFID_ERR_RESPONSE;
  *m = count;
  return UHF_RFID_OK;
}

// The entry reads (CR log, interrupt status): head word at reply bytes 1
// and 2, then M entries, each decoded into the caller's next entry.  The
// outputs are written only once the whole reply has passed ReadRecords.
template <typename Entry, typename Decode>
int32_t ReadEntries(CUHFRFIDProto& p, DeviceHandle h, const RecordLayout& layout,
                    uint16_t* headWord, uint8_t* count, Entry* entries, Decode decode) {
  uint8_t m = 0;
  const int32_t r = ReadRecords(p, h, layout, *count, &m);
  if (r != 0) return r;
  const uint8_t* q = p.Reply();
  for (size_t i = 0; i < m; ++i) decode(q + layout.firstAt + i * layout.itemSize, &entries[i]);
  *headWord = GetU16(q + 1);
  *count = m;
  return UHF_RFID_OK;
}

// Register batch entries: bit 0 of regOp selects the long form.
constexpr uint8_t kLongEntryBit = 0x01;
constexpr size_t kShortEntrySize = 5;  // regOp, regAddress (2), regValue (2)
constexpr size_t kLongEntrySize = 7;   // regOp, regAddress (2), regExtra (2), regValue (2)
// The reply: status, regResByte, regResWord (one byte), then the data.
constexpr uint8_t kBatchDataFrom = 3;
constexpr Exchange kBatch = AtLeast(kCodeBatchRegs, 2000, kBatchDataFrom);

size_t EntrySize(const UHF_RFID_RegAccessEntry& e) {
  return (e.regOp & kLongEntryBit) != 0 ? kLongEntrySize : kShortEntrySize;
}

}  // namespace

int32_t CUHFRFIDProto::SetWatchCR(DeviceHandle h, uint16_t watchValue) {
  return RunExchange(*this, h, kSetWatchCr, {{0, 2, watchValue}}, {});
}

int32_t CUHFRFIDProto::SwitchWatchCR(DeviceHandle h, uint16_t watchValue, uint8_t on) {
  return RunExchange(*this, h, kSwitchWatchCr, {{0, 2, watchValue}, {2, 1, on}}, {});
}

int32_t CUHFRFIDProto::SetWatchInt(DeviceHandle h, uint16_t watchValue) {
  return RunExchange(*this, h, kSetWatchInt, {{0, 2, watchValue}}, {});
}

int32_t CUHFRFIDProto::SwitchWatchInt(DeviceHandle h, uint8_t on) {
  return RunExchange(*this, h, kSwitchWatchInt, {{0, 1, on}}, {});
}

int32_t CUHFRFIDProto::SetWatchFifo(DeviceHandle h, uint16_t watchValue) {
  return RunExchange(*this, h, kSetWatchFifo, {{0, 2, watchValue}}, {});
}

int32_t CUHFRFIDProto::SwitchWatchFifo(DeviceHandle h, uint8_t on) {
  return RunExchange(*this, h, kSwitchWatchFifo, {{0, 1, on}}, {});
}

int32_t CUHFRFIDProto::SetLogLen(DeviceHandle h, uint16_t logLen) {
  return RunExchange(*this, h, kSetLogLen, {{0, 2, logLen}}, {});
}

int32_t CUHFRFIDProto::EnterShell(DeviceHandle h) {
  return RunExchange(*this, h, kEnterShell, {}, {});
}

int32_t CUHFRFIDProto::ReadCRLog(DeviceHandle h, uint16_t* headWord, uint8_t* count,
                                 UHF_RFID_CrLogEntry* entries) {
  return ReadEntries(*this, h, kCrLog, headWord, count, entries,
                     [](const uint8_t* e, UHF_RFID_CrLogEntry* out) {
                       out->crWord = GetU16(e);
                       out->crByte = e[2];
                       out->crValue = GetU24(e + 3);
                     });
}

int32_t CUHFRFIDProto::ReadIntStatus(DeviceHandle h, uint16_t* headWord, uint8_t* count,
                                     UHF_RFID_IntStatusEntry* entries) {
  return ReadEntries(*this, h, kIntStatus, headWord, count, entries,
                     [](const uint8_t* e, UHF_RFID_IntStatusEntry* out) {
                       out->intByte = e[0];
                       out->intValue = GetU24(e + 1);
                     });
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
  PrepareCommand(kCodeReadLog, 0);
  return SendCommand(h);
}

int32_t CUHFRFIDProto::GetReadLogResp(DeviceHandle h, uint8_t* length, uint8_t* data,
                                      int32_t timeoutMs) {
  // 0 from here on, so that every later failure leaves it 0.
  *length = 0;
  const int32_t r = ReceiveStatus(h, timeoutMs, kCodeReadLog);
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
  // count, then the entries: 1 + 5 per short entry + 7 per long one, which
  // must fit the frame's one-byte length.
  size_t total = 1;
  for (size_t i = 0; i < count; ++i) total += EntrySize(entries[i]);
  if (total > kMaxPayload) return UHF_RFID_ERR_PARAM;
  uint8_t* q = PrepareCommand(kBatch.code, static_cast<uint8_t>(total));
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
  const int32_t r = RunPrepared(*this, h, kBatch);
  if (r != 0) return r;
  const size_t n = ReplyLength();
  result->regResByte = Reply()[1];
  result->regResWord = Reply()[2];
  std::memcpy(result->regResData, Reply() + kBatchDataFrom, n - kBatchDataFrom);  // at most 252
  return UHF_RFID_OK;
}

}  // namespace uhf
