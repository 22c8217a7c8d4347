// The one table-driven path of the CP, diagnostic and RF test commands
// whose behaviour is data: code, request, timeout and the reply length they
// require (or none).  Status and empty replies are judged by the engine's
// Transact.
#pragma once

#include <cstdint>
#include <cstring>

#include "protocol/uhf_rfid_proto.h"

namespace uhf {
namespace cmd {

// Any reply length is accepted once the status is 0.
constexpr int kAnyLength = -1;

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
  const int32_t r = p.Transact(h, c.timeoutMs);
  if (r != 0) return r;
  if (c.replyLength != kAnyLength && p.ReplyLength() != c.replyLength) {
    return UHF_RFID_ERR_RESPONSE;
  }
  return UHF_RFID_OK;
}

}  // namespace cmd
}  // namespace uhf
