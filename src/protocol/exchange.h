// The one table-driven path of the simple exchanges.  Most commands differ
// from the next only in data: their code, timeout, the reply length they
// require, the echo they require in reply byte 1, and where their request
// and reply fields lie.  Each is an Exchange row and two field maps, run by
// RunExchange; hand-written code is kept for the real departures (lengths
// that depend on the reply, records, streams).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "protocol/uhf_rfid_proto.h"

namespace uhf {

// How the reply length N (status byte included) is judged once the status
// is 0.
enum class LengthRule : uint8_t {
  kExact,    // N must equal replyLength
  kAtLeast,  // N must be replyLength or more
  kAny,      // status 0 is enough
};

// Reply byte 1 is not judged.
constexpr int kNoEcho = -1;

struct Exchange {
  uint16_t code;
  int32_t timeoutMs;
  uint8_t replyLength = 1;
  LengthRule rule = LengthRule::kExact;
  // The value reply byte 1 must carry (a sub-operation or selector echo).
  int echo = kNoEcho;

  // The same row with an echo or a timeout known only at the call.
  constexpr Exchange WithEcho(int value) const {
    Exchange x = *this;
    x.echo = value;
    return x;
  }
  constexpr Exchange WithTimeout(int32_t ms) const {
    Exchange x = *this;
    x.timeoutMs = ms;
    return x;
  }
};

// A reply of exactly n bytes (status included).
constexpr Exchange Exact(uint16_t code, int32_t timeoutMs, uint8_t n, int echo = kNoEcho) {
  return Exchange{code, timeoutMs, n, LengthRule::kExact, echo};
}
// A reply of n bytes or more: the command decodes the rest by hand.
constexpr Exchange AtLeast(uint16_t code, int32_t timeoutMs, uint8_t n, int echo = kNoEcho) {
  return Exchange{code, timeoutMs, n, LengthRule::kAtLeast, echo};
}
// Status 0 at any reply length.
constexpr Exchange AnyLength(uint16_t code, int32_t timeoutMs) {
  return Exchange{code, timeoutMs, 0, LengthRule::kAny, kNoEcho};
}

// A request field: the low `width` bytes of value, most significant first,
// from request byte `at`.  The request is as long as its last field;
// bytes that no field covers are 0.
struct In {
  uint8_t at;
  uint8_t width;
  uint32_t value;
};

// A reply field: from reply byte `at` into one caller variable, as wide as
// the variable (most significant byte first), or `count` bytes copied as
// they came into a byte array.
class Out {
 public:
  Out(uint8_t at, uint8_t* v, uint8_t count = 1) : at_(at), count_(count), u8_(v) {}
  Out(uint8_t at, uint16_t* v) : at_(at), u16_(v) {}
  Out(uint8_t at, uint32_t* v) : at_(at), u32_(v) {}
  // Reply bytes the field reads: at .. End() - 1.
  size_t End() const;
  void Store(const uint8_t* reply) const;

 private:
  uint8_t at_;
  uint8_t count_ = 0;
  uint8_t* u8_ = nullptr;
  uint16_t* u16_ = nullptr;
  uint32_t* u32_ = nullptr;
};

// Prepares the command from its request fields, transacts (status mapped),
// judges the reply length and echo, and only then stores the reply fields.
// A reply field that lies past the reply is malformed: -241, nothing stored.
int32_t RunExchange(CUHFRFIDProto& p, DeviceHandle h, const Exchange& x,
                    std::initializer_list<In> request, std::initializer_list<Out> reply);
// The same with the request given whole as bytes (null when length is 0).
int32_t RunExchange(CUHFRFIDProto& p, DeviceHandle h, const Exchange& x, const uint8_t* request,
                    uint8_t requestLength, std::initializer_list<Out> reply = {});
// The same for a command whose request the caller has already written with
// PrepareCommand (x.code must be the code it prepared): a request whose
// layout depends on its data (a mask, entries).
int32_t RunPrepared(CUHFRFIDProto& p, DeviceHandle h, const Exchange& x,
                    std::initializer_list<Out> reply = {});

}  // namespace uhf
