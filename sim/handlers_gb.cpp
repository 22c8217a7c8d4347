// The GB tag field: inventory, tag access and air-interface parameters.
//
// Reports follow the reader's layouts:
//   inventory  [0, word hi, word lo, rssi, antenna, L, UII]
//   access     [0, result, antenna, rssi, 0, 0, 0, L, UII]
//   read       [0, result, antenna, rssi, 0, 0, 0, L, UII, W, words]
// The report word of an inventory is the UII's word count << 11; the access
// result is 0 for success or the tag's error (kTag* below).  Tag access
// answers one report per tag that the Sort parameters let take part, then
// the one-byte status 0x12 that ends the stream, as the ISO commands do.
#include <algorithm>
#include <memory>

#include "simulator.h"

namespace uhfsim {

namespace {
constexpr uint8_t kOk = 0x00;
constexpr uint8_t kBadParam = 0x01;

constexpr uint16_t kSetRf = 0x31, kGetRf = 0x32, kSetSort = 0x33, kGetSort = 0x34;
constexpr uint16_t kSetQuery = 0x35, kGetQuery = 0x36, kSetCoil = 0x37, kGetCoil = 0x38;
constexpr uint16_t kSave = 0x3B, kInventory = 0x3C, kStop = 0x3D, kRead = 0x3E;
constexpr uint16_t kWrite = 0x3F, kErase = 0x40, kLock = 0x41, kKill = 0x42;
constexpr uint16_t kSparm = 0x46, kAuth = 0x47, kTestTrans = 0x4A, kSortMask = 0x4B;

// Tag results in byte 0 of the six report bytes.
constexpr uint8_t kTagOk = 0x00;
constexpr uint8_t kTagNotSupported = 0x01;
constexpr uint8_t kTagPrivileges = 0x02;
constexpr uint8_t kTagOverrun = 0x03;
constexpr uint8_t kTagLocked = 0x04;

constexpr uint8_t kEndOfReports = 0x12;
constexpr uint8_t kAntenna = 0x01;
constexpr auto kInventoryInterval = std::chrono::milliseconds(3);

using Tag = ReaderModel::GbTag;

size_t MaskBytes(uint8_t bits) { return (bits + 7u) / 8u; }

Bytes Uii(const Tag& t) {
  Bytes out;
  for (uint16_t w : t.banks[1]) {
    out.push_back(static_cast<uint8_t>(w >> 8));
    out.push_back(static_cast<uint8_t>(w));
  }
  return out;
}

// Bit i of a bank, counted from the most significant bit of word 0.
bool BankBit(const std::vector<uint16_t>& bank, size_t i, bool* inRange) {
  if (i / 16 >= bank.size()) {
    *inRange = false;
    return false;
  }
  return (bank[i / 16] >> (15 - i % 16)) & 1u;
}

bool MatchesMask(const Tag& t, const ReaderSettings::Gb& s) {
  if (s.sortMaskLen == 0) return true;
  if (s.sortMemBank >= t.banks.size()) return false;
  bool inRange = true;
  for (size_t i = 0; i < s.sortMaskLen; ++i) {
    const bool want = (s.sortMask[i / 8] >> (7 - i % 8)) & 1u;
    if (BankBit(t.banks[s.sortMemBank], s.sortMaskPtr + i, &inRange) != want || !inRange) {
      return false;
    }
  }
  return true;
}

// Rule 0: the tags that match take part; rule 1: those that do not;
// rules 2 and 3: every tag.  Killed tags never answer.
bool TakesPart(const Tag& t, const ReaderSettings::Gb& s) {
  if (t.killed) return false;
  switch (s.sortRule) {
    case 0: return MatchesMask(t, s);
    case 1: return !MatchesMask(t, s);
    default: return true;
  }
}

std::vector<Tag*> Participants(ReaderModel& m) {
  std::vector<Tag*> out;
  for (Tag& t : m.gbTags) {
    if (TakesPart(t, m.current.gb)) out.push_back(&t);
  }
  return out;
}

bool PasswordOk(const std::array<uint8_t, 4>& stored, const uint8_t* given) {
  const bool none = stored == std::array<uint8_t, 4>{};
  return none || std::equal(stored.begin(), stored.end(), given);
}

Bytes AccessReport(const Tag& t, uint8_t result) {
  Bytes r{kOk, result, kAntenna, t.rssi, 0, 0, 0};
  const Bytes uii = Uii(t);
  r.push_back(static_cast<uint8_t>(uii.size()));
  r.insert(r.end(), uii.begin(), uii.end());
  return r;
}

// The nine-byte head of read, write and erase requests.
struct Access {
  uint8_t option;
  const uint8_t* pwd;
  uint8_t bank;
  uint16_t wordPtr;
  uint8_t count;
};
constexpr size_t kAccessHead = 9;

Access ParseAccess(const Bytes& p) {
  return Access{p[0], p.data() + 1, p[5], static_cast<uint16_t>((p[6] << 8) | p[7]), p[8]};
}

// The result of touching words [wordPtr, wordPtr + count) of a bank, before
// anything is changed.
uint8_t Check(const Tag& t, const Access& a, bool writing) {
  if (a.bank >= t.banks.size()) return kTagOverrun;
  if (!PasswordOk(t.accessPwd, a.pwd)) return kTagPrivileges;
  if (size_t{a.wordPtr} + a.count > t.banks[a.bank].size()) return kTagOverrun;
  if (writing && t.writeLocked[a.bank]) return kTagLocked;
  return kTagOk;
}

void Register(Simulator& sim, uint16_t code, std::function<void(Context&)> f) {
  sim.AddHandler(code, [f](Context& c) {
    f(c);
    return true;
  });
}

// A set that stores exactly `size` request bytes.
template <size_t N>
void RegisterBlock(Simulator& sim, uint16_t set, uint16_t get,
                   std::array<uint8_t, N> ReaderSettings::Gb::*field) {
  Register(sim, set, [field](Context& c) {
    if (c.cmd.payload.size() != N) return c.Reply(kBadParam);
    std::copy(c.cmd.payload.begin(), c.cmd.payload.end(), (c.model.current.gb.*field).begin());
    c.Reply(kOk);
  });
  Register(sim, get, [field](Context& c) {
    const auto& v = c.model.current.gb.*field;
    c.Reply(kOk, Bytes(v.begin(), v.end()));
  });
}

void RegisterParameters(Simulator& sim) {
  RegisterBlock(sim, kSetRf, kGetRf, &ReaderSettings::Gb::rf);
  RegisterBlock(sim, kSetCoil, kGetCoil, &ReaderSettings::Gb::coil);

  Register(sim, kSetSort, [](Context& c) {
    const Bytes& p = c.cmd.payload;
    if (p.size() < 5 || p.size() != 5 + MaskBytes(p[4]) || (p[0] >> 2) > 4) {
      return c.Reply(kBadParam);
    }
    ReaderSettings::Gb& g = c.model.current.gb;
    g.sortTarget = static_cast<uint8_t>(p[0] >> 2);
    g.sortRule = static_cast<uint8_t>(p[0] & 3);
    g.sortMemBank = p[1];
    g.sortMaskPtr = static_cast<uint16_t>((p[2] << 8) | p[3]);
    g.sortMaskLen = p[4];
    g.sortMask.fill(0);
    std::copy(p.begin() + 5, p.end(), g.sortMask.begin());
    c.Reply(kOk);
  });
  Register(sim, kGetSort, [](Context& c) {
    const ReaderSettings::Gb& g = c.model.current.gb;
    Bytes d{static_cast<uint8_t>(g.sortTarget * 4 + g.sortRule), g.sortMemBank,
            static_cast<uint8_t>(g.sortMaskPtr >> 8), static_cast<uint8_t>(g.sortMaskPtr),
            g.sortMaskLen};
    d.insert(d.end(), g.sortMask.begin(),
             g.sortMask.begin() + static_cast<long>(MaskBytes(g.sortMaskLen)));
    c.Reply(kOk, d);
  });
  Register(sim, kSortMask, [](Context& c) {
    const Bytes& p = c.cmd.payload;
    if (p.size() < 3 || p.size() != 3 + MaskBytes(p[2])) return c.Reply(kBadParam);
    ReaderSettings::Gb& g = c.model.current.gb;
    g.sortMaskPtr = static_cast<uint16_t>((p[0] << 8) | p[1]);
    g.sortMaskLen = p[2];
    g.sortMask.fill(0);
    std::copy(p.begin() + 3, p.end(), g.sortMask.begin());
    c.Reply(kOk);
  });
  Register(sim, kSetQuery, [](Context& c) {
    const Bytes& p = c.cmd.payload;
    if (p.size() != 1 || (p[0] & 0xE0) != 0) return c.Reply(kBadParam);
    c.model.current.gb.query = p[0];
    c.Reply(kOk);
  });
  Register(sim, kGetQuery, [](Context& c) { c.Reply(kOk, {c.model.current.gb.query}); });
  // Two blocks that summarise the GB settings: the Sort head and Query byte,
  // then the RF and coil bytes padded to twelve.
  Register(sim, kSparm, [](Context& c) {
    const ReaderSettings::Gb& g = c.model.current.gb;
    Bytes d{static_cast<uint8_t>(g.sortTarget * 4 + g.sortRule), g.sortMemBank,
            static_cast<uint8_t>(g.sortMaskPtr >> 8), static_cast<uint8_t>(g.sortMaskPtr),
            g.sortMaskLen, g.query};
    d.insert(d.end(), g.rf.begin(), g.rf.end());
    d.insert(d.end(), g.coil.begin(), g.coil.end());
    d.resize(6 + 12, 0);
    c.Reply(kOk, d);
  });
  Register(sim, kSave, [](Context& c) {
    c.model.saved.gb = c.model.current.gb;
    c.Reply(kOk);
  });
  Register(sim, kAuth, [](Context& c) { c.Reply(kOk); });
  // Transfer test: answers the word plus one and the data unchanged.
  Register(sim, kTestTrans, [](Context& c) {
    const Bytes& p = c.cmd.payload;
    if (p.size() < 6 || p.size() != 6 + size_t((p[4] << 8) | p[5])) return c.Reply(kBadParam);
    const uint16_t word = static_cast<uint16_t>(((p[2] << 8) | p[3]) + 1);
    Bytes d{static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)};
    d.insert(d.end(), p.begin() + 6, p.end());
    c.Reply(kOk, d);
  });
}

void RegisterInventory(Simulator& sim) {
  Register(sim, kInventory, [](Context& c) {
    if (c.cmd.payload.size() != 5) return c.Reply(kBadParam);
    c.model.gbInventory = true;
    c.model.isoField.running = false;  // one stream at a time: this one replaces it
    // One report per tick, going round the tags that take part.
    auto next = std::make_shared<size_t>(0);
    c.session.StartStream(kInventoryInterval, [next](Context& t) {
      if (!t.model.gbInventory) return false;
      std::vector<Tag*> tags = Participants(t.model);
      if (tags.empty()) return true;
      const Tag& tag = *tags[(*next)++ % tags.size()];
      const Bytes uii = Uii(tag);
      const uint16_t word = static_cast<uint16_t>((uii.size() / 2) << 11);
      Bytes d{static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word), tag.rssi, kAntenna,
              static_cast<uint8_t>(uii.size())};
      d.insert(d.end(), uii.begin(), uii.end());
      t.Send(EncodeResponse(kInventory, kOk, d));
      return true;
    });
  });
  // A reboot ends a running inventory; the reboot itself is answered by the
  // information handlers.
  sim.AddHandler(0x52, [](Context& c) {
    c.model.gbInventory = false;
    return false;
  });
  Register(sim, kStop, [](Context& c) {
    if (c.model.gbInventory) c.session.StopStream();
    c.model.gbInventory = false;
    c.Reply(kOk);
  });
}

void RegisterAccess(Simulator& sim) {
  Register(sim, kRead, [](Context& c) {
    if (c.cmd.payload.size() != kAccessHead) return c.Reply(kBadParam);
    const Access a = ParseAccess(c.cmd.payload);
    for (Tag* t : Participants(c.model)) {
      const uint8_t result = Check(*t, a, false);
      Bytes r = AccessReport(*t, result);
      if (result != kTagOk) {
        r.push_back(0);
      } else {
        r.push_back(a.count);
        for (size_t i = 0; i < a.count; ++i) {
          const uint16_t w = t->banks[a.bank][a.wordPtr + i];
          r.push_back(static_cast<uint8_t>(w >> 8));
          r.push_back(static_cast<uint8_t>(w));
        }
      }
      c.Send(EncodeResponsePayload(kRead, r));
    }
    c.Reply(kEndOfReports);
  });
  Register(sim, kWrite, [](Context& c) {
    const Bytes& p = c.cmd.payload;
    if (p.size() < kAccessHead || p.size() != kAccessHead + 2u * p[8]) {
      return c.Reply(kBadParam);
    }
    const Access a = ParseAccess(p);
    for (Tag* t : Participants(c.model)) {
      const uint8_t result = Check(*t, a, true);
      // The report names the tag as it was addressed, before the write.
      Bytes r = AccessReport(*t, result);
      if (result == kTagOk) {
        for (size_t i = 0; i < a.count; ++i) {
          t->banks[a.bank][a.wordPtr + i] =
              static_cast<uint16_t>((p[kAccessHead + 2 * i] << 8) | p[kAccessHead + 2 * i + 1]);
        }
      }
      c.Send(EncodeResponsePayload(kWrite, r));
    }
    c.Reply(kEndOfReports);
  });
  Register(sim, kErase, [](Context& c) {
    if (c.cmd.payload.size() != kAccessHead) return c.Reply(kBadParam);
    const Access a = ParseAccess(c.cmd.payload);
    for (Tag* t : Participants(c.model)) {
      const uint8_t result = Check(*t, a, true);
      Bytes r = AccessReport(*t, result);
      if (result == kTagOk) {
        std::fill_n(t->banks[a.bank].begin() + a.wordPtr, a.count, uint16_t{0});
      }
      c.Send(EncodeResponsePayload(kErase, r));
    }
    c.Reply(kEndOfReports);
  });
  // Lock: parameter 1 is the bank, parameter 2 locks (1) or unlocks (0) its
  // writes and erases, parameter 3 makes the choice permanent (1).
  Register(sim, kLock, [](Context& c) {
    const Bytes& p = c.cmd.payload;
    if (p.size() != 7 || p[4] > 3 || p[5] > 1 || p[6] > 1) return c.Reply(kBadParam);
    for (Tag* t : Participants(c.model)) {
      uint8_t result = kTagOk;
      if (!PasswordOk(t->accessPwd, p.data())) {
        result = kTagPrivileges;
      } else if (t->permaLocked[p[4]]) {
        result = kTagLocked;
      } else {
        t->writeLocked[p[4]] = p[5] == 1;
        t->permaLocked[p[4]] = p[6] == 1;
      }
      c.Send(EncodeResponsePayload(kLock, AccessReport(*t, result)));
    }
    c.Reply(kEndOfReports);
  });
  Register(sim, kKill, [](Context& c) {
    const Bytes& p = c.cmd.payload;
    if (p.size() != 4) return c.Reply(kBadParam);
    for (Tag* t : Participants(c.model)) {
      uint8_t result = kTagOk;
      if (t->killPwd == std::array<uint8_t, 4>{}) {
        result = kTagNotSupported;
      } else if (!std::equal(t->killPwd.begin(), t->killPwd.end(), p.begin())) {
        result = kTagPrivileges;
      } else {
        t->killed = true;
      }
      c.Send(EncodeResponsePayload(kKill, AccessReport(*t, result)));
    }
    c.Reply(kEndOfReports);
  });
}

}  // namespace

std::vector<ReaderModel::GbTag> ReaderModel::DefaultGbTags() {
  // Banks: 0 tag information, 1 coding (the UII), 2 security, 3 user.
  auto make = [](std::vector<uint16_t> uii, uint16_t serial, uint8_t rssi) {
    GbTag t;
    t.banks[0] = {0x4742, 0x0001, serial, 0x0000};
    t.banks[1] = std::move(uii);
    t.banks[2] = std::vector<uint16_t>(4, 0);
    t.banks[3] = std::vector<uint16_t>(16, 0);
    t.rssi = rssi;
    return t;
  };
  return {make({0xE200, 0x0000, 0x0000, 0x0000, 0x0000, 0x0001}, 0x0101, 0x52),
          make({0xE200, 0x0000, 0x0000, 0x0000, 0x0000, 0x0002}, 0x0102, 0x48),
          make({0x1234, 0x5678, 0x9ABC, 0xDEF0}, 0x0103, 0x3A)};
}

void RegisterGbHandlers(Simulator& sim) {
  RegisterParameters(sim);
  RegisterInventory(sim);
  RegisterAccess(sim);
}

}  // namespace uhfsim
