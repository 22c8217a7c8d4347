// The table-driven exchange runner.
#include "protocol/exchange.h"

#include <cstring>

namespace uhf {

namespace {

// Runs a command described by data: request fields or bytes go into the engine's transmit payload,
// then both RunExchange forms end in RunPrepared, which transacts, judges the reply and stores its
// fields through Out.
void PutField(uint8_t* p, const In& f) {
  for (uint8_t i = 0; i < f.width; ++i) {
    p[f.at + i] = static_cast<uint8_t>(f.value >> (8 * (f.width - 1 - i)));
  }
}

}  // namespace

int32_t RunPrepared(CUHFRFIDProto& p, DeviceHandle h, const Exchange& x,
                    std::initializer_list<Out> reply) {
  const int32_t r = p.Transact(h, x.timeoutMs);
  if (r != 0) return r;
  const uint8_t n = p.ReplyLength();
  switch (x.rule) {
    case LengthRule::kExact:
      if (n != x.replyLength) return UHF_RFID_ERR_RESPONSE;
      break;
    case LengthRule::kAtLeast:
      if (n < x.replyLength) return UHF_RFID_ERR_RESPONSE;
      break;
    case LengthRule::kAny:
      break;
  }
  // In a one-byte reply, Reply()[1] would be a CRC byte, so n is tested first.
  if (x.echo != kNoEcho && (n < 2 || p.Reply()[1] != x.echo)) return UHF_RFID_ERR_RESPONSE;
  // A separate pass before the stores: a uint32_t at 3 ends at 7 and fails when n is 6.
  for (const Out& f : reply) {
    if (f.End() > n) return UHF_RFID_ERR_RESPONSE;
  }
  for (const Out& f : reply) f.Store(p.Reply());
  return UHF_RFID_OK;
}

// A null uint16_t or uint32_t pointer leaves count_ 0: the end is at_, and Store skips the field.
size_t Out::End() const {
  if (u16_ != nullptr) return at_ + 2u;
  if (u32_ != nullptr) return at_ + 4u;
  return at_ + size_t{count_};
}

void Out::Store(const uint8_t* reply) const {
  if (u8_ != nullptr) std::memcpy(u8_, reply + at_, count_);
  if (u16_ != nullptr) *u16_ = GetU16(reply + at_);
  if (u32_ != nullptr) *u32_ = GetU32(reply + at_);
}

int32_t RunExchange(CUHFRFIDProto& p, DeviceHandle h, const Exchange& x,
                    std::initializer_list<In> request, std::initializer_list<Out> reply) {
  uint8_t length = 0;
  for (const In& f : request) {
    // Fields may come in any order; ends 1 and 6 give length 6.
    if (f.at + f.width > length) length = static_cast<uint8_t>(f.at + f.width);
  }
  uint8_t* q = p.PrepareCommand(x.code, length);
  // Bytes between fields are sent as 0, not as what the last command left.
  std::memset(q, 0, length);
  for (const In& f : request) PutField(q, f);
  return RunPrepared(p, h, x, reply);
}

int32_t RunExchange(CUHFRFIDProto& p, DeviceHandle h, const Exchange& x, const uint8_t* request,
                    uint8_t requestLength, std::initializer_list<Out> reply) {
  uint8_t* q = p.PrepareCommand(x.code, requestLength);
  // The guard keeps a null request with length 0 out of memcpy.
  if (requestLength != 0) std::memcpy(q, request, requestLength);
  return RunPrepared(p, h, x, reply);
}

}  // namespace uhf
