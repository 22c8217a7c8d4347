// Implements the events: the every-read path copies the read into an
// event; the aggregated path keeps a map of the tags in the field keyed by
// UII.
#include "events.h"

#include <algorithm>
#include <cstring>

#include "event_record.h"

namespace gw {

// A read goes from OnRead through FromRead to Push, which numbers the event and queues it while
// the caller holds mu_. In aggregated mode a tag's first read queues an arrival and later reads
// only update its entry in present_. Sweep or DepartAll then turns the entry into a departure and
// removes it, so a tag read again after that arrives anew.
std::string FormatTime(std::chrono::system_clock::time_point t) { return FormatUnixMs(UnixMs(t)); }

namespace {

Event FromRead(const Stream& stream, const Read& read) {
  Event e;
  e.stream = &stream;
  e.timeMs = UnixMs(read.time);
  // A UII longer than the event's buffer is cut to fit it.
  e.uiiLen = static_cast<uint8_t>(std::min(read.uii.size(), e.uii.size()));
  if (e.uiiLen > 0) std::memcpy(e.uii.data(), read.uii.data(), e.uiiLen);
  e.pc = read.pc;
  e.rssi = read.rssi;
  e.antenna = read.antenna;
  return e;
}

}  // namespace

ReaderEvents::ReaderEvents(EventSettings settings, const Stream& stream, EventQueue& queue,
                           uint64_t lastSeq)
    : settings_(settings), stream_(stream), queue_(queue), seq_(lastSeq) {}

void ReaderEvents::Push(Event& event) {
  // Counts up before use: with lastSeq 0 the first event gets 1, with 41 it gets 42. The number is
  // spent whatever the queue does with the event.
  event.seq = ++seq_;
  queue_.Push(event);
}

void ReaderEvents::OnRead(const Read& read) {
  Event e = FromRead(stream_, read);
  std::lock_guard<std::mutex> lock(mu_);
  if (settings_.mode == EventMode::kEveryRead) {
    Push(e);
    return;
  }
  auto [it, isNew] = present_.try_emplace(read.uii);
  Presence& p = it->second;
  if (isNew) {
    p.firstSeenMs = e.timeMs;
    p.rssiPeak = e.rssi;
  }
  // Stored before the arrival fields are set below, so last stays a plain read.
  p.last = e;
  // A read without a steady time counts as taken now; the clock's epoch would make the tag look
  // long absent to Sweep.
  p.lastSteady = read.steady != std::chrono::steady_clock::time_point{}
                     ? read.steady
                     : std::chrono::steady_clock::now();
  p.rssiPeak = std::max(p.rssiPeak, e.rssi);
  ++p.count;
  if (isNew) {
    e.kind = EventKind::kArrive;
    e.firstSeenMs = e.lastSeenMs = e.timeMs;
    e.count = 1;
    e.rssiPeak = e.rssi;
    Push(e);
  }
}

void ReaderEvents::Sweep(std::chrono::system_clock::time_point now,
                         std::chrono::steady_clock::time_point steadyNow) {
  if (settings_.mode != EventMode::kAggregated) return;
  const int64_t nowMs = UnixMs(now);
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = present_.begin(); it != present_.end();) {
    // With 3000 ms, a tag last read 2999 ms ago stays and one at 3000 departs. A read newer than
    // steadyNow gives a negative age and stays.
    if (steadyNow - it->second.lastSteady >= settings_.absentAfter) {
      Depart(it->second, nowMs, DepartReason::kAbsent);
      it = present_.erase(it);
    } else {
      ++it;
    }
  }
}

void ReaderEvents::DepartAll(std::chrono::system_clock::time_point now, DepartReason reason) {
  if (settings_.mode != EventMode::kAggregated) return;
  const int64_t nowMs = UnixMs(now);
  std::lock_guard<std::mutex> lock(mu_);
  // The lock covers this loop and the clear, so no read can enter between them and vanish without
  // a departure.
  for (const auto& [uii, p] : present_) Depart(p, nowMs, reason);
  present_.clear();
}

void ReaderEvents::Depart(const Presence& p, int64_t nowMs, DepartReason reason) {
  Event e = p.last;
  e.kind = EventKind::kDepart;
  e.reason = reason;
  // The last read's time moves to lastSeenMs; its antenna and RSSI stay.
  e.timeMs = nowMs;
  e.firstSeenMs = p.firstSeenMs;
  e.lastSeenMs = p.last.timeMs;
  e.count = p.count;
  e.rssiPeak = p.rssiPeak;
  Push(e);
}

uint64_t ReaderEvents::LastSeq() const {
  std::lock_guard<std::mutex> lock(mu_);
  return seq_;
}

}  // namespace gw
