// The exports that the reply harness drives, one entry each, shared with the
// corpus generator: an entry makes its arguments from eight argument bytes
// and takes every pointer argument from the guarded arena.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "guarded.h"
#include "uhf_rfid.h"

namespace uhffuzz {

constexpr size_t kArgBytes = 8;

// Buffers whose room the header fixes, when they are not made exactly that
// large: a write past the room lands inside them and is seen by comparing
// bytes.
constexpr size_t kRoomyBytes = 512;

class Call {
 public:
  // exactRoom: buffers of a documented room are exactly that large (a
  // write past it hits the guard bytes); otherwise kRoomyBytes, and the
  // harness checks the bytes past the room.
  Call(DeviceHandle handle, const uint8_t* args, uint8_t nullMask, Arena& arena,
       bool exactRoom = false)
      : h(handle), exactRoom_(exactRoom), args_(args), nullMask_(nullMask), arena_(arena) {}

  const DeviceHandle h;

  // An output whose room the documentation fixes at `room` bytes.
  uint8_t* OutRoom(size_t room) {
    const size_t k = pointers_;
    uint8_t* p = OutBytes(exactRoom_ ? room : kRoomyBytes);
    if (p != nullptr) rooms_.push_back({k, room});
    return p;
  }
  // Pointer k and its documented room, for every OutRoom of this call.
  struct Room {
    size_t pointer;
    size_t room;
  };
  const std::vector<Room>& Rooms() const { return rooms_; }

  uint8_t U8(size_t i) const { return args_[i % kArgBytes]; }
  uint16_t U16(size_t i) const { return static_cast<uint16_t>((U8(i) << 8) | U8(i + 1)); }
  uint32_t U32(size_t i) const {
    return (uint32_t{U16(i)} << 16) | U16(i + 2);
  }

  // An output of `size` bytes; null when the null mask picks this pointer.
  uint8_t* OutBytes(size_t size) {
    if (Null()) return nullptr;
    return arena_.Take(size, true, U8(7));
  }
  template <typename T>
  T* Out() {
    return reinterpret_cast<T*>(OutBytes(sizeof(T)));
  }
  // An output that also carries a value in (a capacity, a count).
  template <typename T>
  T* InOut(T value) {
    T* p = Out<T>();
    if (p != nullptr) {
      *p = value;
      arena_.Rebase();
    }
    return p;
  }
  // An input of `size` bytes filled from the argument bytes.
  uint8_t* InBytes(size_t size) {
    if (Null()) return nullptr;
    uint8_t* p = arena_.Take(size, false, 0);
    for (size_t i = 0; i < size; ++i) p[i] = U8(i);
    arena_.Rebase();
    return p;
  }
  template <typename T>
  T* In() {
    return reinterpret_cast<T*>(InBytes(sizeof(T)));
  }

  // The k-th pointer argument made by this call, after the call: its bytes
  // now and before, or null when that pointer was null.
  const uint8_t* Now(size_t k) const { return Has(k) ? arena_.Now(regionOf_[k]) : nullptr; }
  const uint8_t* Before(size_t k) const {
    return Has(k) ? arena_.Before(regionOf_[k]) : nullptr;
  }
  // Bytes from `from` to the end of pointer k's region are as they were.
  bool UnchangedFrom(size_t k, size_t from) const {
    if (!Has(k)) return true;
    const size_t size = arena_.Size(regionOf_[k]);
    return from >= size || std::memcmp(Now(k) + from, Before(k) + from, size - from) == 0;
  }

 private:
  bool Null() {
    const bool null = (nullMask_ >> (pointers_++ % 8)) & 1u;
    regionOf_.push_back(null ? -1 : static_cast<int>(arena_.Count()));
    return null;
  }
  bool Has(size_t k) const { return k < regionOf_.size() && regionOf_[k] >= 0; }

  std::vector<int> regionOf_;
  std::vector<Room> rooms_;
  bool exactRoom_;
  const uint8_t* args_;
  uint8_t nullMask_;
  Arena& arena_;
  unsigned pointers_ = 0;
};

struct ExportEntry {
  const char* name;
  int32_t (*call)(Call&);
  // Outputs may be written even when the call fails (the export says so).
  bool writesOnFailure;
  // Arguments for the seed corpus.
  uint8_t seedArgs[kArgBytes];
  // Brings the simulated reader into the state the export needs (a running
  // inventory for a report fetch); null when none is needed.
  void (*prepare)(DeviceHandle h);
  // Seed script written by hand instead of recorded from the simulator
  // (for exchanges the simulator only takes part in within a longer
  // sequence, such as a firmware update); null to record.
  void (*seedScript)(std::vector<uint8_t>& script);
  // It writes bytes that are not command frames (raw blocks, XOR-check
  // frames).
  bool rawWrites;
  // It returns the reader's status byte unmapped (1 to 255 included).
  bool rawStatus;
};

// After a success: what the export says it leaves alone is as it was (the
// bytes of a buffer past what the reply filled, fields it does not write).
// Returns what went wrong, or null.
using Verify = const char* (*)(const Call& c);
// The check of an export, or null when it has none.
Verify VerifierOf(const ExportEntry& e);

// How long an export may take on the virtual clock, without the margin:
// the timeouts of the exchanges it makes (a caller's timeout as the entry
// passes it), the 200 ms pause of code 0x0002, and for the sensitivity
// test one timeout per frame it receives (framesRead).  Every export in
// the table has one; -1 for a name the table does not know.
int64_t BudgetOf(const ExportEntry& e, const Call& c, uint64_t framesRead);

// A response frame as the reader sends it, for hand-written seeds.
std::vector<uint8_t> ResponseFrame(uint16_t code, const std::vector<uint8_t>& payload);

const ExportEntry* Exports();
size_t ExportCount();

}  // namespace uhffuzz
