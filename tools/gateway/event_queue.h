// The hand-over from the readers' workers to the spool writer: a bounded
// in-memory queue of events, many producers, one consumer.  A worker never
// waits on it: Push takes the lock for a copy and returns.  When the queue
// is full the event is lost; the loss is counted and kept with its reader
// and seq range, to be reported like the spool's own losses.
//
// The consumer takes everything queued at once (a swap of two vectors), so
// that a writer that fell behind catches up with bigger bites.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "spool.h"

namespace gw {

// What is fixed about a reader's events: its name and whether its tags'
// EPCs are decoded.  The gateway keeps one per (name, air) for its whole
// life, so that queued events can point at it.
struct Stream {
  std::string name;
  bool decodeEpc = false;
  // The same for every stream of one reader name (its air interface may
  // change on a reload while its seq goes on): the spool writer keeps a
  // reader's events together, in seq order, by it.
  uint32_t reader = 0;
};

enum class EventKind : uint8_t { kRead = 0, kArrive = 1, kDepart = 2 };
// Why a tag departed: it was not seen for absent_after, or its reader
// failed, was stopped (a reload), or the gateway stopped, with the tag
// still in the field as far as anyone knows.
enum class DepartReason : uint8_t { kAbsent = 0, kReaderDown = 1, kReaderStopped = 2, kGatewayStopped = 3 };
// "absent", "reader-down", "reader-stopped", "gateway-stopped"
const char* DepartReasonName(DepartReason reason);

// One event as the worker made it.  Times are Unix milliseconds.
struct Event {
  const Stream* stream = nullptr;
  uint64_t seq = 0;
  int64_t timeMs = 0;
  EventKind kind = EventKind::kRead;
  uint8_t uiiLen = 0;
  uint8_t rssi = 0;
  uint8_t antenna = 0;
  uint16_t pc = 0;
  // Aggregated events only.
  uint8_t rssiPeak = 0;
  DepartReason reason = DepartReason::kAbsent;  // departures only
  uint64_t count = 0;
  int64_t firstSeenMs = 0;
  int64_t lastSeenMs = 0;
  // A UII is at most 31 words (the PC's length field).
  std::array<uint8_t, 62> uii{};
};

int64_t UnixMs(std::chrono::system_clock::time_point t);

class EventQueue {
 public:
  explicit EventQueue(size_t capacity);

  // False when the queue is full: the event is lost and counted.
  bool Push(const Event& event);
  // Waits until the deadline, or until the queue holds at least wakeAt
  // events, or Wake(); then moves every queued event into out (cleared
  // first).  Returns the number taken.
  size_t Take(std::vector<Event>& out, std::chrono::steady_clock::time_point deadline,
              size_t wakeAt);
  void Wake();

  size_t Depth() const;
  size_t capacity() const { return capacity_; }
  uint64_t Pushed() const;
  uint64_t Lost() const;
  // The losses since the last call, merged per reader into seq ranges.
  std::vector<SpoolLoss> TakeLosses();

 private:
  const size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> events_;
  size_t wakeAt_ = SIZE_MAX;
  bool woken_ = false;
  uint64_t pushed_ = 0;
  uint64_t lost_ = 0;
  std::vector<SpoolLoss> losses_;  // open ranges, merged as they come
};

// Merges a loss into a list of ranges per stream (a range that continues
// the stream's last one is extended).
void AddLoss(std::vector<SpoolLoss>& losses, const std::string& stream, uint64_t firstSeq,
             uint64_t lastSeq, uint64_t events, uint64_t records);

}  // namespace gw
