// Firmware update: the primitives that carry an update between the
// application and the reader.  The library builds no block and keeps no
// update state; the application calls these in the order the reader
// expects.
#include <cstring>

#include "base/clock.h"
#include "commands/command_codes.h"
#include "protocol/uhf_rfid_proto.h"

namespace uhf {

namespace {

constexpr uint8_t kActionWaitStart = UHF_RFID_UPDATE_WAIT_START;
constexpr uint8_t kActionSendBlock = UHF_RFID_UPDATE_SEND_BLOCK;

// The reader's single-byte answers, from the XMODEM family.
constexpr uint8_t kStartRequest = 0x43;  // "C"
constexpr uint8_t kAck = 0x06;
constexpr uint8_t kNak = 0x15;

// A framed sub-command is the action byte and its data: one length byte
// holds at most 255, so 254 data bytes.
constexpr uint16_t kMaxSubCommandData = kMaxPayload - 1;

// Report lengths (status byte included): 16 carries no result, 17 carries
// it in its first byte.
constexpr uint8_t kReportPlain = 16;
constexpr uint8_t kReportWithResult = 17;
constexpr uint8_t kReportAccepted = 0x00;
constexpr uint8_t kReportRejected = 0x01;

// A deadline for the raw primitives, measured from `start`.  Each read
// waits at most the time left (but at least 1 ms), so no read runs past
// the deadline by more than that millisecond.
class Deadline {
 public:
  explicit Deadline(uint16_t timeoutMs) : start_(TickMs()), timeout_(timeoutMs) {}
  bool Passed() const { return TickMs() - start_ > timeout_; }
  uint32_t Left() const {
    const uint32_t elapsed = TickMs() - start_;
    return elapsed >= timeout_ ? 1u : timeout_ - elapsed;
  }

 private:
  uint32_t start_;
  uint32_t timeout_;
};

// Waits for the reader's "C": the first byte that arrives decides.
int32_t WaitStart(CUHFRFIDProto& p, DeviceHandle h, uint16_t timeoutMs) {
  const Deadline deadline(timeoutMs);
  for (;;) {
    uint8_t byte = 0;
    const int32_t r = p.ReadRawByte(h, &byte, deadline.Left());
    if (r == 0) return byte == kStartRequest ? UHF_RFID_OK : UHF_RFID_ERR_RESPONSE;
    if (r != UHF_RFID_ERR_TIMEOUT) return r;
    if (deadline.Passed()) return UHF_RFID_ERR_TIMEOUT;
  }
}

// Writes one block as given and waits for ACK, writing it again on each
// NAK.  The time limit runs from the first write; a resend does not
// restart it, and an ACK is taken whenever it comes.
int32_t SendBlock(CUHFRFIDProto& p, DeviceHandle h, const uint8_t* data, uint16_t length,
                  uint16_t timeoutMs) {
  int32_t r = p.WriteRaw(h, data, length);
  if (r != 0) return r;
  const Deadline deadline(timeoutMs);
  for (;;) {
    uint8_t byte = 0;
    r = p.ReadRawByte(h, &byte, deadline.Left());
    if (r == 0) {
      if (byte == kAck) return UHF_RFID_OK;
      if (deadline.Passed()) return UHF_RFID_ERR_TIMEOUT;
      if (byte != kNak) return UHF_RFID_ERR_RESPONSE;
      r = p.WriteRaw(h, data, length);
      if (r != 0) return r;
      continue;
    }
    if (r != UHF_RFID_ERR_TIMEOUT) return r;
    if (deadline.Passed()) return UHF_RFID_ERR_TIMEOUT;
  }
}

}  // namespace

int32_t CUHFRFIDProto::Update(DeviceHandle h, uint8_t action, uint16_t length,
                              const uint8_t* data, uint16_t timeoutMs) {
  if (action == kActionWaitStart || action == kActionSendBlock) {
    if (action == kActionWaitStart) return WaitStart(*this, h, timeoutMs);
    if (length == 0) return UHF_RFID_ERR_PARAM;
    return SendBlock(*this, h, data, length, timeoutMs);
  }
  // A framed sub-command.  Longer data cannot be framed: refused before
  // anything is written.
  if (length > kMaxSubCommandData) return UHF_RFID_ERR_PARAM;
  uint8_t* p = PrepareCommand(kCodeUpdate, static_cast<uint8_t>(length + 1));
  p[0] = action;
  if (length != 0) std::memcpy(p + 1, data, length);
  int32_t r = SendAndReceive(h, timeoutMs);
  if (r != 0) return r;
  // A reply of length 0 has no status byte (byte 5 is its CRC).
  if (ReplyLength() == 0) return UHF_RFID_ERR_RESPONSE;
  // The reader's status is the result as it stands, not mapped: the
  // meaning of each value belongs to its firmware.
  return Reply()[0];
}

int32_t CUHFRFIDProto::RecvUpdate(DeviceHandle h, uint8_t* length, uint8_t* result,
                                  uint16_t timeoutMs) {
  int32_t iPackLen = 0;
  int32_t r = ReceiveResponse(h, &iPackLen, timeoutMs, kCodeUpdate);
  if (r != 0) return r;
  const uint8_t n = ReplyLength();
  *length = n;
  uint8_t answer = kReportAccepted;
  if (n == kReportPlain) {
    *result = 0;
  } else if (n == kReportWithResult) {
    *result = Reply()[0];
  } else {
    answer = kReportRejected;
    r = UHF_RFID_ERR_RESPONSE;
  }
  // The acknowledgement's own outcome does not change the result.
  PrepareCommand(kCodeUpdate, 1)[0] = answer;
  (void)SendXorCommand(h);
  return r;
}

}  // namespace uhf
