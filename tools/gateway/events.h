// Tag events of one reader: every read as it comes, or, aggregated, one
// event when a tag enters the field and one when it has not been seen for
// the configured time.  Each event gets the reader's next sequence number
// and its time (when the library took the report off the link, for reads
// and arrivals), and is pushed to the gateway's event queue under the
// reader's lock, so that the queue holds a reader's events in seq order.
// Nothing here waits: a full queue loses the event, counted there.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <uhf_rfid/epc.hpp>

#include "config.h"
#include "event_queue.h"
#include "reader_link.h"

namespace gw {

struct EventSettings {
  EventMode mode = EventMode::kEveryRead;
  std::chrono::milliseconds absentAfter{3000};
};

// "2026-01-02T03:04:05.678Z"
std::string FormatTime(std::chrono::system_clock::time_point t);
using uhf::epc::Hex;

class ReaderEvents {
 public:
  // lastSeq: the seq the reader's events go on from (its earlier events
  // in this run).
  ReaderEvents(EventSettings settings, const Stream& stream, EventQueue& queue,
               uint64_t lastSeq = 0);

  void OnRead(const Read& read);
  // Aggregated mode: the departures of tags not read for absent_after,
  // measured on the monotonic clock (steadyNow against each read's
  // steady time), so that a step of the wall clock neither departs the
  // tags being read nor keeps those gone from departing.  now is the
  // departures' time.
  void Sweep(std::chrono::system_clock::time_point now,
             std::chrono::steady_clock::time_point steadyNow);
  // Aggregated mode: every tag still in the field departs now, for reason
  // (its reader failed or stopped, or the gateway stops).
  void DepartAll(std::chrono::system_clock::time_point now, DepartReason reason);
  uint64_t LastSeq() const;
  const Stream& stream() const { return stream_; }

 private:
  struct Presence {
    Event last;  // the tag's last read, as an event
    std::chrono::steady_clock::time_point lastSteady;  // and when it was taken
    uint8_t rssiPeak = 0;
    uint64_t count = 0;
    int64_t firstSeenMs = 0;
  };
  void Push(Event& event);  // mu_ held
  void Depart(const Presence& p, int64_t nowMs, DepartReason reason);  // mu_ held

  const EventSettings settings_;
  const Stream& stream_;
  EventQueue& queue_;
  mutable std::mutex mu_;
  uint64_t seq_ = 0;
  std::map<std::vector<uint8_t>, Presence> present_;
};

}  // namespace gw
