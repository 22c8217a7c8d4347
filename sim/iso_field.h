// The simulated ISO 18000-63 tag field: tags with four memory banks,
// passwords, lock and permalock state, the Select and Query settings that
// choose which tags answer, and the inventory stream's knobs.
//
// Conventions of this simulated reader (the library passes them through):
//   - inventory report: [0, PC hi, PC lo, RSSI, antenna, L, UII];
//   - tag-access reports: six bytes [result, antenna, RSSI, 0, 0, 0], where
//     result is 0xFF for success or the ISO 18000-63 tag error code;
//   - every read, write, lock and kill ends with a one-byte frame of status
//     kIsoAccessDone (also the only frame when no tag answered);
//   - lock: lockParam1 is the area (kill password, access password, EPC,
//     TID, user), lockParam2 the action (unlock, lock, permaunlock,
//     permalock); a locked area needs the access password, a permalocked
//     one refuses every write;
//   - block permalock works on the user bank in blocks of one word, the
//     block pointer and range counting groups of 16 blocks (2 mask bytes).
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace uhfsim {

using Words = std::vector<uint16_t>;

enum IsoBank : uint8_t { kBankReserved = 0, kBankEpc = 1, kBankTid = 2, kBankUser = 3 };
enum IsoArea : uint8_t { kAreaKillPwd = 0, kAreaAccessPwd, kAreaEpc, kAreaTid, kAreaUser };
enum IsoLock : uint8_t { kOpen = 0, kLocked = 1, kPermaOpen = 2, kPermaLocked = 3 };

// ISO 18000-63 tag error codes.
enum IsoTagError : uint8_t {
  kTagOther = 0x00,
  kTagNotSupported = 0x01,
  kTagPrivileges = 0x02,
  kTagOverrun = 0x03,
  kTagLocked = 0x04,
  kTagNoError = 0xFF,
};

constexpr uint8_t kIsoAccessDone = 0x12;  // closes every access stream
constexpr uint8_t kIsoNoTag = 0x15;       // a block operation found no tag

struct IsoTag {
  // Reserved: kill password (2 words), access password (2 words).  EPC: CRC,
  // PC, then the UII (its length in words in PC bits 15-11) and spare words.
  std::array<Words, 4> banks;
  std::array<uint8_t, 5> lock{};      // IsoLock per IsoArea
  std::vector<bool> permalocked;      // per user word
  bool killed = false;
  bool sl = false;                    // Select's SL flag
  std::array<uint8_t, 4> inventoried{};  // per session: 0 = A, 1 = B
  uint8_t rssi = 0xC0;
  uint8_t antenna = 1;

  uint32_t KillPwd() const;
  uint32_t AccessPwd() const;
  uint16_t Pc() const { return banks[kBankEpc].size() > 1 ? banks[kBankEpc][1] : 0; }
  // The UII bytes as the PC word sizes them.
  std::vector<uint8_t> Uii() const;
};

// A tag with the given UII (even length), TID, user memory size and passwords.
IsoTag MakeIsoTag(const std::vector<uint8_t>& uii, const std::vector<uint8_t>& tid,
                  size_t userWords, uint32_t accessPwd = 0, uint32_t killPwd = 0);

// A population with UIIs of 0, 4, 12 (twice), 16 and 62 bytes; one tag with
// passwords and a locked EPC bank, one with permalocked user words and a
// permalocked TID; then two tags with GS1 EPCs, an SGTIN-96 and an SSCC-96.
// The simulator starts with it; tools load it again.
std::vector<IsoTag> DemoIsoTags();

struct IsoSelect {
  uint8_t option = 0;    // 0: no Select before an inventory or access
  uint8_t flags = 0;     // truncate << 6 | target << 3 | action
  uint8_t memBank = kBankEpc;
  uint16_t maskPtr = 0;  // bit address
  uint8_t maskLen = 0;   // bits
  std::array<uint8_t, 32> mask{};
};

// What the ISO SaveSetting stores (and GRL save/restore carry along).
struct IsoSettings {
  IsoSelect select;
  uint8_t query = 0;  // packed sel << 3 | session << 1 | target
  std::map<uint8_t, uint8_t> rfParams;
  uint8_t coil1 = 0x10;
  uint8_t coil2 = 0x20;
  std::array<uint8_t, 6> sparm1{{0x01, 0x02, 0x03, 0x04, 0x05, 0x06}};
  std::array<uint8_t, 12> sparm2{{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18,
                                  0x19, 0x1A, 0x1B}};
};

struct IsoField {
  std::vector<IsoTag> tags = DemoIsoTags();

  // Inventory stream: every interval, reportsPerTick reports (one per tag
  // read, round robin over the tags that answer).
  uint32_t reportIntervalUs = 2000;
  uint32_t reportsPerTick = 1;
  uint64_t reportLimit = 0;       // 0: until the stop command
  uint32_t reportsAfterStop = 2;  // still in flight when the stop arrives
  uint32_t malformedReports = 0;  // the next n reports carry a wrong L

  // Inventory state.
  bool running = false;
  uint64_t reportsSent = 0;
  size_t cursor = 0;

  // ---- counters and tag schedule ----
  // Every inventory report sent since the simulator started, over all
  // inventories and connections (reportsSent restarts with each inventory).
  uint64_t reportsTotal = 0;
  // When not empty, a tag is in the field only inside one of its windows
  // (tags without a window are never in the field); empty: always.
  struct Window {
    size_t tag = 0;  // index into tags
    std::chrono::steady_clock::time_point from, until;
  };
  std::vector<Window> schedule;
  // ---- end of counters and tag schedule ----
};

// Whether the schedule puts tags[index] in the field at time now.
bool InFieldAt(const IsoField& field, size_t index, std::chrono::steady_clock::time_point now);

// Applies the Select (when enabled) to every tag.
void ApplySelect(std::vector<IsoTag>& tags, const IsoSelect& select);
// Whether a tag takes part under the Query settings.
bool QueryMatches(const IsoTag& tag, uint8_t packedQuery);
// Indices of the tags that answer the Query (killed tags never do).  The
// Select is applied separately, once per inventory or access command.
std::vector<size_t> AnsweringTags(const std::vector<IsoTag>& tags, uint8_t packedQuery);

// Tag operations; each returns kTagNoError or a tag error code.
uint8_t TagRead(const IsoTag& tag, uint32_t pwd, uint8_t bank, uint16_t ptr, uint8_t count,
                Words* out);
// Writes words one by one; *written counts those that went in.
uint8_t TagWrite(IsoTag& tag, uint32_t pwd, uint8_t bank, uint16_t ptr, const Words& words,
                 uint16_t* written = nullptr);
uint8_t TagLock(IsoTag& tag, uint32_t pwd, uint8_t area, uint8_t action);
uint8_t TagKill(IsoTag& tag, uint32_t killPwd);
// Permalock state of groups [groupPtr, groupPtr + groups) of 16 user words:
// reads the bits into *bits (2 bytes per group), or with lock sets those in
// mask.
uint8_t TagBlockPermalock(IsoTag& tag, uint32_t pwd, bool lock, uint8_t bank, uint16_t groupPtr,
                          uint8_t groups, const std::vector<uint8_t>& mask,
                          std::vector<uint8_t>* bits);

}  // namespace uhfsim
