// RF, network, query and select/sort settings, and the firmware-update
// sub-commands.  Reads answer with what was last written to the settings
// in force (ReaderModel::current), which SaveSetting, a reboot and
// RestoreSetting treat like the rest of the settings.
//
// Codes 0x53 to 0x56 are shared with the ISO air-interface parameters:
// these handlers take only the request lengths of the reader settings and
// pass any other frame on.
#include <functional>

#include "firmware_receiver.h"
#include "simulator.h"

namespace uhfsim {

namespace {

constexpr uint8_t kOk = 0x00;
constexpr uint8_t kBadParam = 0x01;
constexpr uint8_t kSubRead = 0x02;
constexpr uint8_t kSubWrite = 0x01;

void PutBe(Bytes& out, uint32_t value, int width) {
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
uint32_t GetBe(const Bytes& in, size_t at, int width) {
  uint32_t v = 0;
  for (int i = 0; i < width; ++i) v = (v << 8) | in[at + static_cast<size_t>(i)];
  return v;
}

// A setting read with an empty request and written with a request of
// exactly writeLength bytes; the write's reply carries only the status,
// unless writeReply gives its data.
struct PlainSetting {
  uint16_t readCode;
  uint16_t writeCode;
  size_t writeLength;
  bool sharedCodes;  // pass frames of other lengths on instead of refusing them
  bool ReaderModel::*isoOwnsRead;  // shared empty read answered by ISO when set
  std::function<Bytes(const ReaderSettings&)> read;
  std::function<void(ReaderSettings&, const Bytes&)> write;
  std::function<Bytes(const ReaderSettings&)> writeReply;
};

void AddPlain(Simulator& sim, PlainSetting s) {
  sim.AddHandler(s.readCode, [s](Context& c) {
    if (!c.cmd.payload.empty()) {
      if (s.sharedCodes) return false;
      c.Reply(kBadParam);
      return true;
    }
    if (s.isoOwnsRead != nullptr && c.model.*s.isoOwnsRead) return false;
    c.Reply(kOk, s.read(c.model.current));
    return true;
  });
  sim.AddHandler(s.writeCode, [s](Context& c) {
    if (c.cmd.payload.size() != s.writeLength) {
      if (s.sharedCodes) return false;
      c.Reply(kBadParam);
      return true;
    }
    s.write(c.model.current, c.cmd.payload);
    if (s.isoOwnsRead != nullptr) c.model.*s.isoOwnsRead = false;
    c.Reply(kOk, s.writeReply ? s.writeReply(c.model.current) : Bytes{});
    return true;
  });
}

void AddPlainSettings(Simulator& sim) {
  AddPlain(sim, {0x54, 0x53, 2, true, &ReaderModel::isoOwns54,
                 [](const ReaderSettings& r) { return Bytes{r.power1, r.power2}; },
                 [](ReaderSettings& r, const Bytes& p) {
                   r.power1 = p[0];
                   r.power2 = p[1];
                 },
                 nullptr});
  AddPlain(sim, {0x56, 0x55, 8, true, &ReaderModel::isoOwns56,
                 [](const ReaderSettings& r) { return Bytes(r.freq.begin(), r.freq.end()); },
                 [](ReaderSettings& r, const Bytes& p) {
                   for (size_t i = 0; i < r.freq.size(); ++i) r.freq[i] = p[i];
                 },
                 nullptr});
  // The antenna write answers with the antenna now in use.
  AddPlain(sim, {0x58, 0x57, 1, false, nullptr,
                 [](const ReaderSettings& r) { return Bytes{r.antenna}; },
                 [](ReaderSettings& r, const Bytes& p) { r.antenna = p[0]; },
                 [](const ReaderSettings& r) { return Bytes{r.antenna}; }});
  AddPlain(sim, {0x1A, 0x19, 3, false, nullptr,
                 [](const ReaderSettings& r) {
                   Bytes out;
                   PutBe(out, r.sleepTime, 2);
                   return out;
                 },
                 [](ReaderSettings& r, const Bytes& p) {
                   r.sleepTime = static_cast<uint16_t>(GetBe(p, 0, 2));
                   r.sleepExtra = p[2];
                 },
                 nullptr});
  AddPlain(sim, {0x1C, 0x1B, 14, false, nullptr,
                 [](const ReaderSettings& r) {
                   Bytes out;
                   PutBe(out, r.ipValue1, 4);
                   PutBe(out, r.ipValue2, 4);
                   PutBe(out, r.ipValue3, 4);
                   PutBe(out, r.netPort, 2);
                   return out;
                 },
                 [](ReaderSettings& r, const Bytes& p) {
                   r.ipValue1 = GetBe(p, 0, 4);
                   r.ipValue2 = GetBe(p, 4, 4);
                   r.ipValue3 = GetBe(p, 8, 4);
                   r.netPort = static_cast<uint16_t>(GetBe(p, 12, 2));
                 },
                 nullptr});
}

// Modu: one code, a sub-operation byte first, echoed.
bool Modu(Context& c) {
  const Bytes& p = c.cmd.payload;
  if (p.size() == 1 && p[0] == kSubRead) {
    c.Reply(kOk, {kSubRead, c.model.current.modu});
  } else if (p.size() == 2 && p[0] == kSubWrite) {
    c.model.current.modu = p[1];
    c.Reply(kOk, {kSubWrite});
  } else {
    c.Reply(kBadParam);
  }
  return true;
}

// 0x11: duty read without request bytes, select/sort read with a selector.
bool DutyOrSelectRead(Context& c) {
  const Bytes& p = c.cmd.payload;
  const ReaderSettings& r = c.model.current;
  if (p.empty()) {
    Bytes out{r.duty1};
    PutBe(out, r.duty2, 4);
    c.Reply(kOk, out);
  } else if (p.size() == 1) {
    const auto& s = r.selectOrSort[p[0]];
    Bytes out{p[0], s.params[0], s.params[1], s.params[2], s.params[3]};
    PutBe(out, s.maskPtr, 2);
    out.push_back(s.maskBits);
    out.insert(out.end(), s.mask.begin(), s.mask.begin() + (s.maskBits + 7) / 8);
    c.Reply(kOk, out);
  } else {
    c.Reply(kBadParam);
  }
  return true;
}

// 0x10: duty write with 5 request bytes, select/sort write with 8 or more.
bool DutyOrSelectWrite(Context& c) {
  const Bytes& p = c.cmd.payload;
  ReaderSettings& r = c.model.current;
  if (p.size() == 5) {
    r.duty1 = p[0];
    r.duty2 = GetBe(p, 1, 4);
    c.Reply(kOk);
    return true;
  }
  // The mask must be as long as its bit length says, and fit the store.
  const size_t maskBytes = p.size() >= 8 ? (p[7] + 7u) / 8u : 0;
  if (p.size() < 8 || p.size() != 8 + maskBytes) {
    c.Reply(kBadParam);
    return true;
  }
  auto& s = r.selectOrSort[p[0]];
  for (size_t i = 0; i < 4; ++i) s.params[i] = p[1 + i];
  s.maskPtr = static_cast<uint16_t>(GetBe(p, 5, 2));
  s.maskBits = p[7];
  s.mask.fill(0);
  for (size_t i = 0; i < maskBytes; ++i) s.mask[i] = p[8 + i];
  c.Reply(kOk, {p[0]});
  return true;
}

bool QueryRead(Context& c) {
  const Bytes& p = c.cmd.payload;
  if (p.size() != 1) {
    c.Reply(kBadParam);
    return true;
  }
  const auto& q = c.model.current.queryCfg[p[0]];
  c.Reply(kOk, {p[0], q[0], q[1], q[2]});
  return true;
}

// 0x12 with 4 request bytes; every other 0x12 frame is a firmware-update
// sub-command and goes to that handler, registered first.
bool QueryWrite(Context& c) {
  const Bytes& p = c.cmd.payload;
  if (p.size() != 4) return false;
  auto& q = c.model.current.queryCfg[p[0]];
  q = {p[1], p[2], p[3]};
  c.Reply(kOk, {p[0]});
  return true;
}

}  // namespace

void RegisterReaderConfigHandlers(Simulator& sim) {
  AddPlainSettings(sim);
  sim.AddHandler(0x0A, Modu);
  sim.AddHandler(0x11, DutyOrSelectRead);
  sim.AddHandler(0x10, DutyOrSelectWrite);
  sim.AddHandler(0x13, QueryRead);
  sim.AddHandler(kFirmwareCode, HandleFirmwareSubCommand);
  sim.AddHandler(kFirmwareCode, QueryWrite);
}

}  // namespace uhfsim
