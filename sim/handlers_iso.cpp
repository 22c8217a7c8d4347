// The ISO 18000-63 tag field: inventory, tag access and air-interface
// parameters.  Tag memory and the Select/Query rules are in iso_field.
#include <algorithm>
#include <chrono>

#include "iso_field.h"
#include "simulator.h"

namespace uhfsim {

namespace {

// Plays the reader's side of the ISO tag commands against the simulated tags in the model. Each
// handler checks the payload length before reading fields, and returns true once it has dealt with
// the command, or false to leave it to another handler that shares the code. Inventory runs as a
// timed stream: the start applies Select and resets the report counter, ticks send reports, and a
// stop or reboot clears the running flag. Tag access reuses the stored Select and Query settings
// to choose its tags, so parameters must be written before the command they are meant to affect.
constexpr uint8_t kOk = 0x00;
constexpr uint8_t kBadParam = 0x01;

constexpr uint16_t kInventory = 0x01;
constexpr uint16_t kStop = 0x02;
constexpr uint16_t kRead = 0x03;
constexpr uint16_t kWrite = 0x04;
constexpr uint16_t kLock = 0x05;
constexpr uint16_t kKill = 0x06;

// Reads four bytes, high byte first: 12 34 56 78 becomes 0x12345678. The casts keep a first byte
// of 0x80 or more from being shifted into the sign bit of an int. There is no bounds check, so
// callers must have checked the payload length.
uint32_t Pwd(const Bytes& p, size_t at) {
  return (uint32_t{p[at]} << 24) | (uint32_t{p[at + 1]} << 16) | (uint32_t{p[at + 2]} << 8) |
         p[at + 3];
}
uint16_t U16(const Bytes& p, size_t at) { return static_cast<uint16_t>((p[at] << 8) | p[at + 1]); }
void PutWords(Bytes& out, const Words& words) {
  for (uint16_t w : words) {
    out.push_back(static_cast<uint8_t>(w >> 8));
    out.push_back(static_cast<uint8_t>(w));
  }
}
Words ToWords(const Bytes& p, size_t at, size_t count) {
  Words w(count);
  for (size_t i = 0; i < count; ++i) w[i] = U16(p, at + 2 * i);
  return w;
}

// ---- Inventory ----

// Appends one inventory report of a tag: [0, PC, RSSI, antenna, L, UII].
void AppendInventoryReport(Bytes& out, IsoField& field, IsoTag& tag) {
  const std::vector<uint8_t> uii = tag.Uii();
  // The RSSI varies with the report counter so that successive reports differ: a base of 0x52 at
  // reportsSent 9 gives 0x52 + (9 & 7) = 0x53.
  Bytes payload{kOk, static_cast<uint8_t>(tag.Pc() >> 8), static_cast<uint8_t>(tag.Pc()),
                static_cast<uint8_t>(tag.rssi + (field.reportsSent & 7)), tag.antenna,
                static_cast<uint8_t>(uii.size())};
  payload.insert(payload.end(), uii.begin(), uii.end());
  // A fault budget, one unit used per report. L is changed before framing, so the encoder treats
  // it as ordinary payload: a 12-byte UII is then announced as 13.
  if (field.malformedReports > 0) {
    --field.malformedReports;
    ++payload[5];  // L no longer agrees with the frame's length
  }
  const Bytes frame = EncodeResponsePayload(kInventory, payload);
  out.insert(out.end(), frame.begin(), frame.end());
  ++field.reportsSent;
  ++field.reportsTotal;
}

// Up to n reports, round robin over the tags that answer.
Bytes NextReports(ReaderModel& m, uint32_t n) {
  IsoField& field = m.isoField;
  Bytes out;
  std::vector<size_t> answering = AnsweringTags(field.tags, m.current.iso.query);
  // An empty schedule leaves the list as it is. Only inventory applies the schedule; streamed
  // access and the block operations use the result of AnsweringTags directly.
  if (!field.schedule.empty()) {
    const auto now = std::chrono::steady_clock::now();
    answering.erase(std::remove_if(answering.begin(), answering.end(),
                                   [&](size_t i) { return !InFieldAt(field, i, now); }),
                    answering.end());
  }
  // Also keeps the modulo below from dividing by zero.
  if (answering.empty()) return out;
  for (uint32_t i = 0; i < n; ++i) {
    // A limit of 0 means unlimited. The test is made per report, so a tick can be cut short: with
    // limit 5 and 3 reports per tick, the ticks send 3 and then 2.
    if (field.reportLimit != 0 && field.reportsSent >= field.reportLimit) break;
    // The cursor lives in the field and is not reset by a new inventory, so the rotation carries
    // on across ticks. With three tags answering, cursor 4 picks the second. If the list changes
    // between ticks, the same cursor may land on a different tag.
    IsoTag& tag = field.tags[answering[field.cursor++ % answering.size()]];
    AppendInventoryReport(out, field, tag);
  }
  return out;
}

bool InventoryTick(Context& c) {
  IsoField& field = c.model.isoField;
  if (!field.running) return false;
  const Bytes reports = NextReports(c.model, field.reportsPerTick);
  c.Send(reports);
  // Returning false ends the stream once the limit is reached. The running flag stays set, so a
  // later stop is still answered by OnStop rather than passed on as a state-word query.
  return field.reportLimit == 0 || field.reportsSent < field.reportLimit;
}

bool OnInventory(Context& c) {
  if (c.cmd.payload.size() != 5) {
    c.Reply(kBadParam);
    return true;
  }
  IsoField& field = c.model.isoField;
  // Select is applied once, here, while each tick reads Query again. A Query written during an
  // inventory therefore takes effect at the next tick, but a new Select waits for the next command
  // that applies it.
  ApplySelect(field.tags, c.model.current.iso.select);
  field.running = true;
  field.reportsSent = 0;
  c.model.gbInventory = false;  // one stream at a time: this one replaces it
  c.session.StartStream(std::chrono::microseconds(field.reportIntervalUs), InventoryTick);
  return true;  // the reader does not answer the start itself
}

bool OnStop(Context& c) {
  // 0x02 is also the state word: only a stop of a running inventory is ours.
  IsoField& field = c.model.isoField;
  if (!c.cmd.payload.empty() || !field.running) return false;
  // The flag is cleared and the stream stopped before the late reports go out, so no tick is meant
  // to add to them. The late reports still count towards reportLimit, and the status comes last.
  field.running = false;
  c.session.StopStream();
  // Reports already on their way when the stop came in.
  c.Send(NextReports(c.model, field.reportsAfterStop));
  c.Reply(kOk);
  return true;
}

// ---- Streamed tag access ----

// [result, antenna, RSSI, 0, 0, 0, L, UII]
Bytes AccessReport(const IsoTag& tag, uint8_t result) {
  const std::vector<uint8_t> uii = tag.Uii();
  // Byte 0 is the reader's status and byte 1 the tag's result; OnRead and OnKill overwrite byte 1
  // through r[1].
  Bytes p{kOk, result, tag.antenna, tag.rssi, 0, 0, 0, static_cast<uint8_t>(uii.size())};
  p.insert(p.end(), uii.begin(), uii.end());
  return p;
}

// Runs op on every tag that answers (Select applied first), one report each,
// then the closing status.
template <typename Op>
void ForEachAnswering(Context& c, Op op) {
  IsoField& field = c.model.isoField;
  ApplySelect(field.tags, c.model.current.iso.select);
  // The list of answering tags is worked out once, before op first runs, so a write or kill on one
  // tag does not change which others are visited. If no tag answers, the closing status is the
  // whole reply.
  for (size_t i : AnsweringTags(field.tags, c.model.current.iso.query)) {
    c.Send(EncodeResponsePayload(c.cmd.code, op(field.tags[i])));
  }
  c.Reply(kIsoAccessDone);
}

bool OnRead(Context& c) {
  const Bytes& p = c.cmd.payload;
  if (p.size() != 9) {
    c.Reply(kBadParam);
    return true;
  }
  // Request layout: password at bytes 1 to 4, bank at 5, word pointer at 6 and 7, word count at 8.
  // Byte 0 is not used here.
  ForEachAnswering(c, [&](IsoTag& tag) {
    Words words;
    uint8_t e = TagRead(tag, Pwd(p, 1), p[5], U16(p, 6), p[8], &words);
    // At this point r holds 8 + L bytes, and the word count adds one more. With a 12-byte UII that
    // is 21 + 2W, so 117 words just fit at 255 and 118 are refused.
    Bytes r = AccessReport(tag, e);
    // The report must fit one frame: L + 2W + 9 <= 255.
    if (e == kTagNoError && r.size() + 1 + 2 * words.size() > 255) {
      r[1] = 0x07;  // response buffer overflow
      words.clear();
    } else if (e != kTagNoError) {
      words.clear();
    }
    r.push_back(static_cast<uint8_t>(words.size()));
    PutWords(r, words);
    return r;
  });
  return true;
}

bool OnWrite(Context& c) {
  const Bytes& p = c.cmd.payload;
  // The length test comes first so that p[8] is read only when it exists. A count of zero is
  // refused, and two words need exactly 13 bytes.
  if (p.size() < 9 || p[8] == 0 || p.size() != 9 + 2u * p[8]) {
    c.Reply(kBadParam);
    return true;
  }
  const Words words = ToWords(p, 9, p[8]);
  ForEachAnswering(c, [&](IsoTag& tag) {
    return AccessReport(tag, TagWrite(tag, Pwd(p, 1), p[5], U16(p, 6), words));
  });
  return true;
}

bool OnLock(Context& c) {
  const Bytes& p = c.cmd.payload;
  if (p.size() != 6) {
    c.Reply(kBadParam);
    return true;
  }
  ForEachAnswering(c, [&](IsoTag& tag) { return AccessReport(tag, TagLock(tag, Pwd(p, 0), p[4], p[5])); });
  return true;
}

bool OnKill(Context& c) {
  const Bytes& p = c.cmd.payload;
  if (p.size() != 4) {
    c.Reply(kBadParam);
    return true;
  }
  ForEachAnswering(c, [&](IsoTag& tag) {
    Bytes r = AccessReport(tag, kTagNoError);  // taken before the tag goes silent
    r[1] = TagKill(tag, Pwd(p, 0));
    return r;
  });
  return true;
}

// ---- Block operations: the first tag that answers ----

IsoTag* Singulate(Context& c) {
  // The returned pointer refers into field.tags, so it must be used before anything adds or
  // removes tags.
  IsoField& field = c.model.isoField;
  ApplySelect(field.tags, c.model.current.iso.select);
  const std::vector<size_t> answering = AnsweringTags(field.tags, c.model.current.iso.query);
  return answering.empty() ? nullptr : &field.tags[answering.front()];
}

bool OnBlockWrite(Context& c) {
  const Bytes& p = c.cmd.payload;
  if (p.size() < 10 || U16(p, 8) == 0 || p.size() != 10 + 2u * U16(p, 8)) {
    c.Reply(kBadParam, {0, 0});
    return true;
  }
  IsoTag* tag = Singulate(c);
  if (tag == nullptr) {
    c.Reply(kIsoNoTag, {0, 0});  // a reader failure carries no tag error byte
    return true;
  }
  uint16_t written = 0;
  const uint8_t e = TagWrite(*tag, Pwd(p, 1), p[5], U16(p, 6), ToWords(p, 10, U16(p, 8)), &written);
  // The reader's status is kOk even when the tag refuses; the tag's error goes in the last byte,
  // after the number of words written.
  c.Reply(kOk, {static_cast<uint8_t>(written >> 8), static_cast<uint8_t>(written), e});
  return true;
}

bool OnBlockErase(Context& c) {
  const Bytes& p = c.cmd.payload;
  if (p.size() != 10 || U16(p, 8) == 0) {
    // Unlike a block write, an erase keeps its three data bytes when the reader itself fails.
    c.Reply(kBadParam, {0, 0, kTagNoError});
    return true;
  }
  IsoTag* tag = Singulate(c);
  if (tag == nullptr) {
    c.Reply(kIsoNoTag, {0, 0, kTagNoError});
    return true;
  }
  uint16_t erased = 0;
  // Erasing is a write of that many zero words, so it goes through the same TagWrite checks as a
  // block write.
  const uint8_t e = TagWrite(*tag, Pwd(p, 1), p[5], U16(p, 6), Words(U16(p, 8), 0), &erased);
  c.Reply(kOk, {static_cast<uint8_t>(erased >> 8), static_cast<uint8_t>(erased), e});
  return true;
}

bool OnBlockPermalock(Context& c) {
  const Bytes& p = c.cmd.payload;
  // Bit 2 of byte 4 chooses lock or read, and the low two bits give the bank: 0x07 locks in bank
  // 3. Only a lock carries a mask, two bytes per count, so a count of 1 makes a 10-byte request; a
  // read is always 8 bytes.
  const bool lock = p.size() >= 8 && (p[4] & 0x04) != 0;
  if (p.size() < 8 || p.size() != 8 + (lock ? 2u * p[7] : 0u)) {
    c.Reply(kBadParam, {kTagNoError, 0});
    return true;
  }
  IsoTag* tag = Singulate(c);
  if (tag == nullptr) {
    c.Reply(kIsoNoTag, {kTagNoError, 0});
    return true;
  }
  std::vector<uint8_t> bits;
  const uint8_t e = TagBlockPermalock(*tag, Pwd(p, 0), lock, p[4] & 3, U16(p, 5), p[7],
                                      Bytes(p.begin() + 8, p.end()), &bits);
  // After a tag error the reply is just the error and a count of zero.
  if (e != kTagNoError) bits.clear();
  // [status, tag error, count, bits]
  Bytes data(2 + bits.size());
  data[0] = e;
  data[1] = static_cast<uint8_t>(bits.size());
  std::copy(bits.begin(), bits.end(), data.begin() + 2);
  c.Reply(kOk, data);
  return true;
}

}  // namespace

void RegisterIsoHandlers(Simulator& sim) {
  sim.AddHandler(kInventory, OnInventory);
  sim.AddHandler(kStop, OnStop);
  // A reboot ends a running inventory; the reboot itself is answered by the
  // information handlers.
  sim.AddHandler(0x52, [](Context& c) {
    c.model.isoField.running = false;
    return false;
  });
  sim.AddHandler(kRead, OnRead);
  sim.AddHandler(kWrite, OnWrite);
  sim.AddHandler(kLock, OnLock);
  sim.AddHandler(kKill, OnKill);
  sim.AddHandler(0x62, OnBlockWrite);
  sim.AddHandler(0x63, OnBlockErase);
  sim.AddHandler(0x64, OnBlockPermalock);
  sim.AddHandler(0x68, [](Context& c) {
    c.Reply(kOk);
    return true;
  });

  // ---- Air-interface parameters ----
  // 0x53 with two bytes is the RF power: a Select has six or more.
  sim.AddHandler(0x53, [](Context& c) {
    const Bytes& p = c.cmd.payload;
    if (p.size() < 6) return false;
    IsoSelect& s = c.model.current.iso.select;
    // The mask length is in bits, rounded up to whole bytes: 12 bits take 2 bytes, making the
    // payload 8 bytes long.
    const size_t m = (p[5] + 7u) / 8u;
    if (p.size() != 6 + m) {
      c.Reply(kBadParam);
      return true;
    }
    s.option = p[0];
    s.flags = p[1];
    s.memBank = p[2];
    s.maskPtr = U16(p, 3);
    s.maskLen = p[5];
    // Clears what a longer earlier mask may have left behind the new one.
    s.mask.fill(0);
    std::copy(p.begin() + 6, p.end(), s.mask.begin());
    c.model.isoOwns54 = true;
    c.Reply(kOk);
    return true;
  });
  // Reached only after an ISO Select write (see ReaderModel::isoOwns54).
  sim.AddHandler(0x54, [](Context& c) {
    if (!c.cmd.payload.empty()) return false;
    const IsoSelect& s = c.model.current.iso.select;
    Bytes d{s.option, s.flags, s.memBank, static_cast<uint8_t>(s.maskPtr >> 8),
            static_cast<uint8_t>(s.maskPtr), s.maskLen};
    d.insert(d.end(), s.mask.begin(), s.mask.begin() + (s.maskLen + 7) / 8);
    c.Reply(kOk, d);
    return true;
  });
  sim.AddHandler(0x07, [](Context& c) {
    const Bytes& p = c.cmd.payload;
    if (p.size() < 3 || p.size() != 3 + (p[2] + 7u) / 8u) {
      c.Reply(kBadParam);
      return true;
    }
    // Replaces only the mask; option, flags and bank stay as the last Select set them, and
    // isoOwns54 is not touched.
    IsoSelect& s = c.model.current.iso.select;
    s.maskPtr = U16(p, 0);
    s.maskLen = p[2];
    s.mask.fill(0);
    std::copy(p.begin() + 3, p.end(), s.mask.begin());
    c.Reply(kOk);
    return true;
  });
  // 0x55 with eight bytes is the frequency: a Query has one.
  sim.AddHandler(0x55, [](Context& c) {
    if (c.cmd.payload.size() != 1) return false;
    // Query is a five-bit value, so anything above 0x1F is refused and the old setting stays.
    if (c.cmd.payload[0] > 0x1F) {
      c.Reply(kBadParam);
      return true;
    }
    c.model.current.iso.query = c.cmd.payload[0];
    c.model.isoOwns56 = true;
    c.Reply(kOk);
    return true;
  });
  // Reached only after an ISO Query write (see ReaderModel::isoOwns56).
  sim.AddHandler(0x56, [](Context& c) {
    if (!c.cmd.payload.empty()) return false;
    c.Reply(kOk, {c.model.current.iso.query});
    return true;
  });
  sim.AddHandler(0x83, [](Context& c) {
    const Bytes& p = c.cmd.payload;
    if (p.size() != 6) {
      c.Reply(kBadParam);
      return true;
    }
    // Only the first two bytes are kept, as key and value; the other four are required but
    // ignored.
    c.model.current.iso.rfParams[p[0]] = p[1];
    c.Reply(kOk, {p[0]});
    return true;
  });
  sim.AddHandler(0x84, [](Context& c) {
    const Bytes& p = c.cmd.payload;
    if (p.size() != 1) {
      c.Reply(kBadParam);
      return true;
    }
    const auto& params = c.model.current.iso.rfParams;
    // Uses find so that reading a key never written answers 0 without creating an entry.
    auto it = params.find(p[0]);
    c.Reply(kOk, {p[0], it == params.end() ? uint8_t{0} : it->second, 0, 0, 0, 0});
    return true;
  });
  sim.AddHandler(0x08, [](Context& c) {
    if (c.cmd.payload.size() != 2) {
      c.Reply(kBadParam);
      return true;
    }
    c.model.current.iso.coil1 = c.cmd.payload[0];
    c.model.current.iso.coil2 = c.cmd.payload[1];
    c.Reply(kOk);
    return true;
  });
  sim.AddHandler(0x09, [](Context& c) {
    c.Reply(kOk, {c.model.current.iso.coil1, c.model.current.iso.coil2});
    return true;
  });
  sim.AddHandler(0x67, [](Context& c) {
    const IsoSettings& s = c.model.current.iso;
    Bytes d(s.sparm1.begin(), s.sparm1.end());
    d.insert(d.end(), s.sparm2.begin(), s.sparm2.end());
    c.Reply(kOk, d);
    return true;
  });
  sim.AddHandler(0x5B, [](Context& c) {
    // Copies only the ISO settings; the GB field has its own save command.
    c.model.saved.iso = c.model.current.iso;
    c.Reply(kOk);
    return true;
  });
  // Transfer test: echoes the word and the data.
  sim.AddHandler(0x6A, [](Context& c) {
    const Bytes& p = c.cmd.payload;
    if (p.size() < 6 || p.size() != 6u + U16(p, 4)) {
      c.Reply(kBadParam);
      return true;
    }
    Bytes d{p[2], p[3]};
    d.insert(d.end(), p.begin() + 6, p.end());
    // With the status byte, 254 data bytes make 255, the same ceiling OnRead keeps. The echoed
    // word takes two of them, leaving room for 252 bytes of data.
    if (d.size() > 254) d.resize(254);
    c.Reply(kOk, d);
    return true;
  });
}

}  // namespace uhfsim
