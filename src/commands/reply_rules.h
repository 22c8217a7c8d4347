// Exchange and reply rules shared by the CP, diagnostic and RF test
// commands, and the one table-driven path of their plain commands (code,
// request, timeout, required reply length).
#pragma once

#include <cstdint>
#include <cstring>

#include "protocol/uhf_rfid_proto.h"

namespace uhf {
namespace cmd {

// Any reply length is accepted once the status is 0.
constexpr int kAnyLength = -1;

// Judges the frame in rxFrame.  A frame of length 0 has no status byte
// (the byte where the status would be is its CRC), so it is malformed
// rather than read as a status; a non-zero status is mapped.
inline int32_t JudgeStatus(const CUHFRFIDProto& p) {
  if (p.ReplyLength() == 0) return UHF_RFID_ERR_RESPONSE;
  return CUHFRFIDProto::MapStatus(p.Reply()[0]);
}

// SendAndReceive of the command in txFrame, then JudgeStatus.
inline int32_t Exchange(CUHFRFIDProto& p, DeviceHandle h, int32_t timeoutMs) {
  const int32_t r = p.SendAndReceive(h, timeoutMs);
  return r != 0 ? r : JudgeStatus(p);
}

// A bare receive of a frame with this code, then JudgeStatus.
inline int32_t Receive(CUHFRFIDProto& p, DeviceHandle h, int32_t timeoutMs, uint16_t code) {
  int32_t iPackLen = 0;
  const int32_t r = p.ReceiveResponse(h, &iPackLen, timeoutMs, code);
  return r != 0 ? r : JudgeStatus(p);
}

// A command whose whole behaviour is data: code, timeout and the reply
// length it requires (kAnyLength: status 0 is enough).
struct PlainCommand {
  uint16_t code;
  int32_t timeoutMs;
  int replyLength;
};

inline int32_t RunPlain(CUHFRFIDProto& p, DeviceHandle h, const PlainCommand& c,
                        const uint8_t* request, uint8_t requestLength) {
  uint8_t* out = p.PrepareCommand(c.code, requestLength);
  if (requestLength != 0) std::memcpy(out, request, requestLength);
  const int32_t r = Exchange(p, h, c.timeoutMs);
  if (r != 0) return r;
  if (c.replyLength != kAnyLength && p.ReplyLength() != c.replyLength) {
    return UHF_RFID_ERR_RESPONSE;
  }
  return UHF_RFID_OK;
}

}  // namespace cmd
}  // namespace uhf
