// Tag memory, passwords, locks, Select and Query of the simulated field.
#include "iso_field.h"

namespace uhfsim {

namespace {

// Joins two words into a 32-bit password, high word first: words 0x1122, 0x3344 give 0x11223344. A
// bank too short to hold it yields 0, which the callers treat as no password set.
uint32_t Pwd(const Words& reserved, size_t at) {
  return reserved.size() >= at + 2 ? (uint32_t{reserved[at]} << 16) | reserved[at + 1] : 0;
}

// Packs bytes into words, high byte first. The halved size drops an odd last byte, hence the even
// UII length asked of MakeIsoTag.
Words ToWords(const std::vector<uint8_t>& bytes) {
  Words w(bytes.size() / 2);
  for (size_t i = 0; i < w.size(); ++i) {
    w[i] = static_cast<uint16_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
  }
  return w;
}

// Which lock area a word of a bank belongs to.
uint8_t AreaOf(uint8_t bank, size_t word) {
  switch (bank) {
    case kBankReserved: return word < 2 ? kAreaKillPwd : kAreaAccessPwd;
    case kBankEpc: return kAreaEpc;
    case kBankTid: return kAreaTid;
    default: return kAreaUser;
  }
}

// A wrong (non-zero) password is refused outright; the right one, or a tag
// without an access password, leaves the tag secured.
uint8_t Authorise(const IsoTag& tag, uint32_t pwd, bool* secured) {
  // A zero password passes even on a protected tag but leaves it unsecured, so open areas stay
  // usable while locked ones refuse. On refusal *secured is not written; callers start it at
  // false.
  if (pwd != 0 && pwd != tag.AccessPwd()) return kTagPrivileges;
  *secured = tag.AccessPwd() == 0 || pwd == tag.AccessPwd();
  return kTagNoError;
}

// Compares bit by bit, most significant bit first. In the EPC bank maskPtr 32 is word 2, bit 15,
// the first UII bit. A mask running past the bank's end is a mismatch, while a zero-length mask
// matches every tag. maskLen is at most 255, so i / 8 stays within the 32 mask bytes.
bool MaskMatches(const IsoTag& tag, const IsoSelect& s) {
  if (s.memBank > kBankUser) return false;
  const Words& bank = tag.banks[s.memBank];
  for (size_t i = 0; i < s.maskLen; ++i) {
    const size_t bit = s.maskPtr + i;
    if (bit / 16 >= bank.size()) return false;
    const bool tagBit = (bank[bit / 16] >> (15 - bit % 16)) & 1;
    const bool maskBit = (s.mask[i / 8] >> (7 - i % 8)) & 1;
    if (tagBit != maskBit) return false;
  }
  return true;
}

enum Effect { kNone, kAssert, kDeassert, kNegate };

// Target 4 is the SL flag, 0 to 3 are the session flags, and other targets change nothing.
void ApplyEffect(IsoTag& tag, uint8_t target, Effect e) {
  if (e == kNone) return;
  if (target == 4) {
    tag.sl = e == kAssert ? true : e == kDeassert ? false : !tag.sl;
  } else if (target < 4) {
    uint8_t& flag = tag.inventoried[target];
    // Asserting a session flag means A, stored as 0, so the values run opposite to SL, where
    // assert stores true.
    flag = e == kAssert ? 0 : e == kDeassert ? 1 : static_cast<uint8_t>(flag ^ 1);
  }
}

}  // namespace

uint32_t IsoTag::KillPwd() const { return Pwd(banks[kBankReserved], 0); }
uint32_t IsoTag::AccessPwd() const { return Pwd(banks[kBankReserved], 2); }

// The PC word can be rewritten by TagWrite, so its length field is only a claim: it is cut to the
// words the bank holds. PC 0x3000 >> 11 gives 6 words, or 12 bytes.
std::vector<uint8_t> IsoTag::Uii() const {
  const Words& epc = banks[kBankEpc];
  size_t words = Pc() >> 11;
  // Must come before the subtraction below, which would wrap around for a bank of fewer than two
  // words.
  if (epc.size() < 2) return {};
  if (words > epc.size() - 2) words = epc.size() - 2;
  std::vector<uint8_t> uii;
  uii.reserve(2 * words);
  for (size_t i = 0; i < words; ++i) {
    uii.push_back(static_cast<uint8_t>(epc[2 + i] >> 8));
    uii.push_back(static_cast<uint8_t>(epc[2 + i]));
  }
  return uii;
}

IsoTag MakeIsoTag(const std::vector<uint8_t>& uii, const std::vector<uint8_t>& tid,
                  size_t userWords, uint32_t accessPwd, uint32_t killPwd) {
  IsoTag t;
  t.banks[kBankReserved] = {static_cast<uint16_t>(killPwd >> 16), static_cast<uint16_t>(killPwd),
                            static_cast<uint16_t>(accessPwd >> 16),
                            static_cast<uint16_t>(accessPwd)};
  const Words uiiWords = ToWords(uii);
  Words& epc = t.banks[kBankEpc];
  // The length goes into the top five bits of the PC: 12 UII bytes are 6 words, giving 0x3000.
  // More than 31 words would lose the high bits in the cast.
  epc = {0x0000, static_cast<uint16_t>(uiiWords.size() << 11)};
  epc.insert(epc.end(), uiiWords.begin(), uiiWords.end());
  // Room to write a longer UII, up to eight words.
  if (epc.size() < 10) epc.resize(10, 0);
  t.banks[kBankTid] = ToWords(tid);
  t.banks[kBankUser].assign(userWords, 0);
  // Sized like the user bank because TagWrite indexes both with the same word number.
  t.permalocked.assign(userWords, false);
  return t;
}

std::vector<IsoTag> DemoIsoTags() {
  auto seq = [](size_t n, uint8_t first) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
    return b;
  };
  const std::vector<uint8_t> tid{0xE2, 0x80, 0x11, 0x05, 0x20, 0x00, 0x4A, 0x31,
                                 0x00, 0x00, 0x00, 0x01};
  std::vector<IsoTag> tags;
  tags.push_back(MakeIsoTag({0xE2, 0x00, 0x68, 0x94, 0x00, 0x00, 0x40, 0x12, 0x34, 0x56, 0x78,
                             0x01},
                            tid, 32));
  // Passwords set, EPC bank and passwords locked.
  IsoTag guarded = MakeIsoTag({0xE2, 0x00, 0x68, 0x94, 0x00, 0x00, 0x40, 0x12, 0x34, 0x56,
                               0x78, 0x02},
                              tid, 32, 0x11223344, 0x55667788);
  // These locks stop writes without the access password. Reads of the EPC bank stay possible,
  // since TagRead checks locks only for the reserved bank.
  guarded.lock[kAreaEpc] = kLocked;
  guarded.lock[kAreaAccessPwd] = kLocked;
  guarded.lock[kAreaKillPwd] = kLocked;
  guarded.rssi = 0xB4;
  tags.push_back(guarded);
  // 128-bit UII, the first 16 user words permalocked, TID permalocked.
  IsoTag perma = MakeIsoTag(seq(16, 0x30), tid, 64);
  for (size_t i = 0; i < 16; ++i) perma.permalocked[i] = true;
  perma.lock[kAreaTid] = kPermaLocked;
  perma.antenna = 2;
  tags.push_back(perma);
  // No UII at all, no user memory.
  tags.push_back(MakeIsoTag({}, tid, 0));
  tags.push_back(MakeIsoTag({0xAB, 0xCD, 0x00, 0x01}, tid, 8));
  // The longest UII the PC word can size: 31 words.
  tags.push_back(MakeIsoTag(seq(62, 0x80), tid, 16));
  // GS1 EPCs, the GS1 EPC Tag Data Standard's own examples: SGTIN-96
  // urn:epc:tag:sgtin-96:3.0614141.812345.6789 and SSCC-96
  // urn:epc:tag:sscc-96:3.0614141.1234567890.
  tags.push_back(MakeIsoTag({0x30, 0x74, 0x25, 0x7B, 0xF7, 0x19, 0x4E, 0x40, 0x00, 0x00, 0x1A,
                             0x85},
                            tid, 32));
  tags.push_back(MakeIsoTag({0x31, 0x74, 0x25, 0x7B, 0xF4, 0x49, 0x96, 0x02, 0xD2, 0x00, 0x00,
                             0x00},
                            tid, 32));
  // All tags were built from one TID, so the last word is replaced by the position plus one to
  // tell them apart.
  for (size_t i = 0; i < tags.size(); ++i) {
    tags[i].banks[kBankTid].back() = static_cast<uint16_t>(i + 1);  // serial
  }
  return tags;
}

void ApplySelect(std::vector<IsoTag>& tags, const IsoSelect& select) {
  if (select.option == 0) return;
  // The truncate bit is masked off and has no effect here. Flags 0x20 give target 4, action 0:
  // matching tags get SL set, the others get it cleared.
  const uint8_t target = (select.flags >> 3) & 7;
  const uint8_t action = select.flags & 7;
  // (on a match, on a mismatch) for each Select action.
  static const Effect kEffects[8][2] = {
      {kAssert, kDeassert}, {kAssert, kNone},  {kNone, kDeassert}, {kNegate, kNone},
      {kDeassert, kAssert}, {kDeassert, kNone}, {kNone, kAssert},  {kNone, kNegate},
  };
  for (IsoTag& tag : tags) {
    if (tag.killed) continue;
    ApplyEffect(tag, target, kEffects[action][MaskMatches(tag, select) ? 0 : 1]);
  }
}

// sel 0 and 1 ignore SL, 2 wants it clear and 3 wants it set. For example, 0x1A means sel 3,
// session 1, target A.
bool QueryMatches(const IsoTag& tag, uint8_t q) {
  const uint8_t sel = (q >> 3) & 3, session = (q >> 1) & 3, target = q & 1;
  if (sel == 2 && tag.sl) return false;
  if (sel == 3 && !tag.sl) return false;
  return tag.inventoried[session] == target;
}

// The result holds ascending positions in this very vector. The schedule is not consulted;
// InFieldAt answers that separately.
std::vector<size_t> AnsweringTags(const std::vector<IsoTag>& tags, uint8_t packedQuery) {
  std::vector<size_t> out;
  for (size_t i = 0; i < tags.size(); ++i) {
    if (!tags[i].killed && QueryMatches(tags[i], packedQuery)) out.push_back(i);
  }
  return out;
}

uint8_t TagRead(const IsoTag& tag, uint32_t pwd, uint8_t bank, uint16_t ptr, uint8_t count,
                Words* out) {
  bool secured = false;
  uint8_t e = Authorise(tag, pwd, &secured);
  if (e != kTagNoError) return e;
  if (bank > kBankUser) return kTagOverrun;
  const Words& mem = tag.banks[bank];
  // A pointer equal to the bank size passes, so a count of 0 there reads nothing and succeeds.
  // Larger ones must be refused before the subtraction below can wrap.
  if (ptr > mem.size()) return kTagOverrun;
  const size_t n = count == 0 ? mem.size() - ptr : count;  // 0: to the end of the bank
  if (ptr + n > mem.size()) return kTagOverrun;
  for (size_t i = ptr; i < ptr + n; ++i) {
    // Only the reserved bank is protected against reading. One locked password in the range
    // refuses the whole read and leaves *out untouched.
    if (bank != kBankReserved) break;
    const uint8_t lock = tag.lock[AreaOf(bank, i)];
    if (lock == kPermaLocked || (lock == kLocked && !secured)) return kTagLocked;
  }
  out->assign(mem.begin() + ptr, mem.begin() + static_cast<long>(ptr + n));
  return kTagNoError;
}

uint8_t TagWrite(IsoTag& tag, uint32_t pwd, uint8_t bank, uint16_t ptr, const Words& words,
                 uint16_t* written) {
  if (written) *written = 0;
  bool secured = false;
  uint8_t e = Authorise(tag, pwd, &secured);
  if (e != kTagNoError) return e;
  // The range is checked before the first word goes in, so an overrun changes nothing.
  if (bank > kBankUser || ptr + words.size() > tag.banks[bank].size()) return kTagOverrun;
  for (size_t i = 0; i < words.size(); ++i) {
    const size_t at = ptr + i;
    const uint8_t lock = tag.lock[AreaOf(bank, at)];
    // Locks are checked per word, so earlier words stay written. With only the access password
    // locked and no password given, three words from reserved word 1 store one, then fail with
    // *written at 1.
    if (lock == kPermaLocked || (lock == kLocked && !secured)) return kTagLocked;
    if (bank == kBankUser && tag.permalocked[at]) return kTagLocked;
    tag.banks[bank][at] = words[i];
    if (written) ++*written;
  }
  return kTagNoError;
}

uint8_t TagLock(IsoTag& tag, uint32_t pwd, uint8_t area, uint8_t action) {
  bool secured = false;
  uint8_t e = Authorise(tag, pwd, &secured);
  if (e != kTagNoError) return e;
  // Changing a lock needs full authority: a zero password on a protected tag got past Authorise
  // but stops here.
  if (!secured) return kTagPrivileges;
  if (area > kAreaUser || action > kPermaLocked) return kTagOther;
  uint8_t& state = tag.lock[area];
  // Permanent states are final, though repeating the same action still succeeds.
  if ((state == kPermaOpen || state == kPermaLocked) && state != action) return kTagLocked;
  state = action;
  return kTagNoError;
}

uint8_t TagKill(IsoTag& tag, uint32_t killPwd) {
  if (tag.KillPwd() == 0) return kTagOther;  // a tag without a kill password cannot be killed
  if (killPwd != tag.KillPwd()) return kTagPrivileges;
  // Memory is kept; the flag alone makes ApplySelect and AnsweringTags skip the tag.
  tag.killed = true;
  return kTagNoError;
}

uint8_t TagBlockPermalock(IsoTag& tag, uint32_t pwd, bool lock, uint8_t bank, uint16_t groupPtr,
                          uint8_t groups, const std::vector<uint8_t>& mask,
                          std::vector<uint8_t>* bits) {
  bool secured = false;
  uint8_t e = Authorise(tag, pwd, &secured);
  if (e != kTagNoError) return e;
  if (!secured) return kTagPrivileges;
  if (bank != kBankUser) return kTagNotSupported;
  const size_t first = size_t{groupPtr} * 16, n = size_t{groups} * 16;
  // Whole groups must fit: a tag with 8 user words refuses even group 0, which needs 16.
  if (first + n > tag.permalocked.size()) return kTagOverrun;
  bits->assign(2 * size_t{groups}, 0);
  for (size_t i = 0; i < n; ++i) {
    // The first word of a group is the top bit: word 9 is bit 0x40 of the second byte.
    const uint8_t bit = static_cast<uint8_t>(0x80 >> (i % 8));
    // Bits are only ever set, never cleared, and words beyond a short mask keep their state.
    if (lock && i / 8 < mask.size() && (mask[i / 8] & bit)) tag.permalocked[first + i] = true;
    if (tag.permalocked[first + i]) (*bits)[i / 8] |= bit;
  }
  // bits must be a valid pointer even when locking, as it is filled first and emptied here.
  if (lock) bits->clear();
  return kTagNoError;
}

bool InFieldAt(const IsoField& field, size_t index, std::chrono::steady_clock::time_point now) {
  if (field.schedule.empty()) return true;
  for (const IsoField::Window& w : field.schedule) {
    // A window includes its start and excludes its end, so back-to-back windows leave no gap. One
    // fitting window is enough.
    if (w.tag == index && now >= w.from && now < w.until) return true;
  }
  return false;
}

}  // namespace uhfsim
