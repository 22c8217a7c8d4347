// CP procedures: initialisation, sensitivity, query and SJC.  The reader's
// answers are made from the request bytes, so that a test sees every field
// come back; the SJC result follows its command after a delay.
#include <chrono>

#include "simulator.h"

namespace uhfsim {

namespace {

constexpr uint8_t kOk = 0x00;
constexpr uint8_t kBadParam = 0x01;

// Sensitivity reply (14 data bytes) built from the request:
//   bytes 1..4  = the request's 32-bit field (sensDword2)
//   bytes 5..8  = its two 16-bit fields (sensWord1, sensWord2)
//   kind 0:     bytes 9..11 = the 24-bit opening field, 12..14 = the three bytes
//   kinds 1, 2: byte 9 = the opening byte, 10..12 = the three bytes, 13..14 = 0xEE
Bytes SensReply(const Bytes& q, bool kind0) {
  const size_t o = kind0 ? 3 : 1;
  Bytes r(q.begin() + static_cast<long>(o + 6), q.begin() + static_cast<long>(o + 10));
  r.insert(r.end(), q.begin() + static_cast<long>(o + 2), q.begin() + static_cast<long>(o + 6));
  r.insert(r.end(), q.begin(), q.begin() + static_cast<long>(o));
  r.push_back(q[o]);
  r.push_back(q[o + 1]);
  r.push_back(q[o + 10]);
  if (!kind0) r.insert(r.end(), {0xEE, 0xEE});
  return r;
}

}  // namespace

void RegisterCpHandlers(Simulator& sim) {
  sim.AddHandler(0xC1, [](Context& c) {
    c.Reply(c.cmd.payload.empty() ? kOk : kBadParam);
    return true;
  });

  for (uint16_t code : {0xC2, 0xC3, 0xC4}) {
    sim.AddHandler(code, [code](Context& c) {
      const bool kind0 = code == 0xC2;
      if (c.cmd.payload.size() != (kind0 ? 14u : 12u)) {
        c.Reply(kBadParam);
        return true;
      }
      c.Reply(kOk, SensReply(c.cmd.payload, kind0));
      return true;
    });
  }

  // Query reply: request bytes 0, 2, 7, 8 and 10 (the first three for
  // kind 0).
  for (uint16_t code : {0xC5, 0xC6, 0xC7}) {
    sim.AddHandler(code, [code](Context& c) {
      const Bytes& q = c.cmd.payload;
      if (q.size() != 11) {
        c.Reply(kBadParam);
        return true;
      }
      Bytes r{q[0], q[2], q[7], q[8], q[10]};
      if (code == 0xC5) r.resize(3);
      c.Reply(kOk, r);
      return true;
    });
  }

  // SJC: no immediate answer; after sjcDelayMs the result frame comes with
  // the command's code: a marker byte (0x5A manual, 0xA5 automatic) and the
  // four parameter bytes.
  for (uint16_t code : {0xC8, 0xC9}) {
    sim.AddHandler(code, [code](Context& c) {
      if (c.cmd.payload.size() != 4) {
        c.Reply(kBadParam);
        return true;
      }
      Bytes data{static_cast<uint8_t>(code == 0xC8 ? 0x5A : 0xA5)};
      data.insert(data.end(), c.cmd.payload.begin(), c.cmd.payload.end());
      const auto due = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(c.model.sjcDelayMs);
      c.session.StartStream(std::chrono::milliseconds(2), [code, data, due](Context& t) {
        if (std::chrono::steady_clock::now() < due) return true;
        t.Send(EncodeResponse(code, kOk, data));
        return false;
      });
      return true;
    });
  }
}

}  // namespace uhfsim
