// Diagnostics and RF test modes: watches, registers, FIFO, log and tests.
#include <algorithm>
#include <chrono>
#include <memory>

#include "simulator.h"

namespace uhfsim {

namespace {

using std::chrono::milliseconds;

constexpr uint8_t kOk = 0x00;
constexpr uint8_t kBadParam = 0x01;
constexpr uint8_t kSensMore = 0x01;

uint16_t U16(const Bytes& q, size_t at) { return static_cast<uint16_t>((q[at] << 8) | q[at + 1]); }
void PutU16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

// A command whose request must have exactly `size` bytes; apply() stores
// them and the reply is status 0 alone.
void AddSetter(Simulator& sim, uint16_t code, size_t size,
               std::function<bool(ReaderModel&, const Bytes&)> apply) {
  sim.AddHandler(code, [size, apply](Context& c) {
    const bool ok = c.cmd.payload.size() == size && apply(c.model, c.cmd.payload);
    c.Reply(ok ? kOk : kBadParam);
    return true;
  });
}

// Register batch: count, then entries.  Bit 0 of the op byte marks the long
// form, which carries a 16-bit mask before the value; bit 7 makes the entry
// a write (a masked write in the long form), otherwise it is a read (masked
// in the long form).  Reply: entries done, reads done, then each read's
// value (2 bytes).
bool RunBatch(ReaderModel& m, const Bytes& q, Bytes* reply) {
  if (q.empty()) return false;
  const size_t count = q[0];
  size_t at = 1;
  uint8_t reads = 0;
  Bytes values;
  for (size_t i = 0; i < count; ++i) {
    if (at >= q.size()) return false;
    const uint8_t op = q[at];
    const bool isLong = (op & 0x01) != 0;
    const size_t size = isLong ? 7 : 5;
    if (at + size > q.size()) return false;
    const uint16_t address = U16(q, at + 1);
    const uint16_t mask = isLong ? U16(q, at + 3) : 0xFFFF;
    const uint16_t value = U16(q, at + size - 2);
    at += size;
    if (address >= m.registers.size()) return false;
    uint16_t& reg = m.registers[address];
    if ((op & 0x80) != 0) {
      reg = static_cast<uint16_t>((reg & ~mask) | (value & mask));
    } else {
      PutU16(values, static_cast<uint16_t>(reg & mask));
      ++reads;
    }
  }
  if (at != q.size()) return false;
  *reply = {static_cast<uint8_t>(count), reads};
  reply->insert(reply->end(), values.begin(), values.end());
  return true;
}

// Sends the given frames one per tick, starting with the first at once.
void StreamFrames(Context& c, std::vector<Bytes> frames, uint32_t intervalUs) {
  auto queue = std::make_shared<std::vector<Bytes>>(std::move(frames));
  auto next = std::make_shared<size_t>(0);
  c.session.StartStream(std::chrono::microseconds(intervalUs), [queue, next](Context& t) {
    if (*next >= queue->size()) return false;
    t.Send((*queue)[(*next)++]);
    return *next < queue->size();
  });
}

}  // namespace

void RegisterTestHandlers(Simulator& sim) {
  // ---- Watches ----
  AddSetter(sim, 0xD3, 2, [](ReaderModel& m, const Bytes& q) {
    m.current.watchCr = U16(q, 0);
    return true;
  });
  AddSetter(sim, 0xD4, 3, [](ReaderModel& m, const Bytes& q) {
    if (q[2] > 1) return false;
    m.current.watchCr = U16(q, 0);
    m.current.watchCrOn = q[2] == 1;
    return true;
  });
  AddSetter(sim, 0xD6, 2, [](ReaderModel& m, const Bytes& q) {
    m.current.watchInt = U16(q, 0);
    return true;
  });
  AddSetter(sim, 0xD7, 1, [](ReaderModel& m, const Bytes& q) {
    if (q[0] > 1) return false;
    m.current.watchIntOn = q[0] == 1;
    return true;
  });
  AddSetter(sim, 0xD9, 2, [](ReaderModel& m, const Bytes& q) {
    m.current.watchFifo = U16(q, 0);
    return true;
  });
  AddSetter(sim, 0xDA, 1, [](ReaderModel& m, const Bytes& q) {
    if (q[0] > 1) return false;
    m.current.watchFifoOn = q[0] == 1;
    return true;
  });

  // Record reads report everything recorded, whatever room the host said it
  // has (request byte 0); a watch that is off has recorded nothing.
  sim.AddHandler(0xD5, [](Context& c) {
    if (c.cmd.payload.size() != 1) {
      c.Reply(kBadParam);
      return true;
    }
    Bytes r;
    PutU16(r, c.model.crHead);
    const size_t m = c.model.current.watchCrOn ? c.model.crLog.size() : 0;
    r.push_back(static_cast<uint8_t>(m));
    for (size_t i = 0; i < m; ++i) r.insert(r.end(), c.model.crLog[i].begin(), c.model.crLog[i].end());
    c.Reply(kOk, r);
    return true;
  });
  sim.AddHandler(0xD8, [](Context& c) {
    if (c.cmd.payload.size() != 1) {
      c.Reply(kBadParam);
      return true;
    }
    Bytes r;
    PutU16(r, c.model.intHead);
    const size_t m = c.model.current.watchIntOn ? c.model.intStatus.size() : 0;
    r.push_back(static_cast<uint8_t>(m));
    for (size_t i = 0; i < m; ++i) {
      r.insert(r.end(), c.model.intStatus[i].begin(), c.model.intStatus[i].end());
    }
    c.Reply(kOk, r);
    return true;
  });
  sim.AddHandler(0xDB, [](Context& c) {
    if (c.cmd.payload.size() != 1) {
      c.Reply(kBadParam);
      return true;
    }
    Bytes r(c.model.fifoHead.begin(), c.model.fifoHead.end());
    const size_t m = c.model.current.watchFifoOn ? c.model.fifo.size() : 0;
    r.push_back(static_cast<uint8_t>(m));
    r.insert(r.end(), c.model.fifo.begin(), c.model.fifo.begin() + static_cast<long>(m));
    c.Reply(kOk, r);
    return true;
  });

  // ---- Log ----
  AddSetter(sim, 0xDC, 2, [](ReaderModel& m, const Bytes& q) {
    m.current.logLen = U16(q, 0);
    return true;
  });
  // No acknowledgement: the log itself comes as frames with the code,
  // each: status 0, count, that many log bytes.
  sim.AddHandler(0xDD, [](Context& c) {
    const ReaderModel& m = c.model;
    std::vector<Bytes> frames;
    const size_t total = m.current.logLen;
    const size_t chunk = m.logChunk == 0 ? 1 : m.logChunk;
    for (size_t at = 0; at < total && !m.logText.empty(); at += chunk) {
      const size_t n = std::min(chunk, total - at);
      Bytes data{static_cast<uint8_t>(n)};
      for (size_t i = 0; i < n; ++i) data.push_back(m.logText[(at + i) % m.logText.size()]);
      frames.push_back(EncodeResponse(0xDD, kOk, data));
    }
    if (!frames.empty()) StreamFrames(c, std::move(frames), m.logIntervalUs);
    return true;
  });

  // ---- Registers and shell ----
  sim.AddHandler(0xD2, [](Context& c) {
    Bytes reply;
    // Writes of a batch that fails part-way are kept; a real module works
    // the entries in order too.
    if (!RunBatch(c.model, c.cmd.payload, &reply)) {
      c.Reply(kBadParam);
      return true;
    }
    c.Reply(kOk, reply);
    return true;
  });
  AddSetter(sim, 0xD1, 0, [](ReaderModel& m, const Bytes&) {
    m.shell = true;
    return true;
  });

  // ---- RF test modes ----
  AddSetter(sim, 0xDE, 1, [](ReaderModel& m, const Bytes& q) {
    m.selectValue = q[0];
    return true;
  });
  AddSetter(sim, 0xE8, 1, [](ReaderModel& m, const Bytes& q) {
    m.rfSwitch = q[0];
    return true;
  });
  AddSetter(sim, 0xE5, 4, [](ReaderModel& m, const Bytes& q) {
    m.freqValue = (uint32_t{U16(q, 0)} << 16) | U16(q, 2);
    return true;
  });
  sim.AddHandler(0xE1, [](Context& c) {
    c.model.lastTest1 = c.cmd.payload;
    c.Reply(kOk);
    return true;
  });
  // The second general test answers with its request reversed.
  sim.AddHandler(0xE2, [](Context& c) {
    c.Reply(kOk, Bytes(c.cmd.payload.rbegin(), c.cmd.payload.rend()));
    return true;
  });
  sim.AddHandler(0xE3, [](Context& c) {
    if (c.cmd.payload.size() != 1) {
      c.Reply(kBadParam);
      return true;
    }
    c.Reply(kOk, {static_cast<uint8_t>(c.cmd.payload[0] + 0x10)});
    return true;
  });
  sim.AddHandler(0xE4, [](Context& c) {
    c.Reply(kOk, Bytes(c.model.sjcTest.begin(), c.model.sjcTest.end()));
    return true;
  });
  sim.AddHandler(0xE6, [](Context& c) {
    if (c.cmd.payload.size() != 1) {
      c.Reply(kBadParam);
      return true;
    }
    Bytes r;
    PutU16(r, static_cast<uint16_t>(c.model.blPower + c.cmd.payload[0]));
    c.Reply(kOk, r);
    return true;
  });
  // Continuous sending: the reply comes when the sending time is over.
  sim.AddHandler(0xDF, [](Context& c) {
    if (c.cmd.payload.size() != 4) {
      c.Reply(kBadParam);
      return true;
    }
    const auto due = std::chrono::steady_clock::now() + milliseconds(U16(c.cmd.payload, 0));
    c.session.StartStream(milliseconds(2), [due](Context& t) {
      if (std::chrono::steady_clock::now() < due) return true;
      t.Send(EncodeResponse(0xDF, kOk));
      return false;
    });
    return true;
  });
  // Sensitivity: the first frame answers at once, the rest follow one per
  // interval; status 1 on every frame but the last.
  sim.AddHandler(0xE7, [](Context& c) {
    if (c.cmd.payload.size() != 5) {
      c.Reply(kBadParam);
      return true;
    }
    const auto& data = c.model.sensFrames;
    std::vector<Bytes> frames;
    for (size_t i = 0; i < data.size(); ++i) {
      frames.push_back(EncodeResponse(0xE7, i + 1 < data.size() ? kSensMore : kOk, data[i]));
    }
    if (frames.empty()) frames.push_back(EncodeResponse(0xE7, kOk));
    StreamFrames(c, std::move(frames), c.model.sensIntervalUs);
    return true;
  });
}

}  // namespace uhfsim
