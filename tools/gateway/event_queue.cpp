// Implements the queue on one mutex and two vectors: producers append,
// the consumer swaps the whole vector out.
#include "event_queue.h"

namespace gw {

const char* DepartReasonName(DepartReason reason) {
  switch (reason) {
    case DepartReason::kAbsent: return "absent";
    case DepartReason::kReaderDown: return "reader-down";
    case DepartReason::kReaderStopped: return "reader-stopped";
    case DepartReason::kGatewayStopped: return "gateway-stopped";
  }
  // Reached only by a value outside the enum.
  return "absent";
}

int64_t UnixMs(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

void AddLoss(std::vector<SpoolLoss>& losses, const std::string& stream, uint64_t firstSeq,
             uint64_t lastSeq, uint64_t events, uint64_t records) {
  // Searched from the back, so the first match is the stream's latest range, and only that one may
  // grow. After 5 to 7, a loss of 8 makes it 5 to 8, while a loss of 10 opens a new range.
  for (auto it = losses.rbegin(); it != losses.rend(); ++it) {
    if (it->stream != stream) continue;
    if (it->lastSeq + 1 == firstSeq) {
      it->lastSeq = lastSeq;
      it->events += events;
      it->records += records;
      return;
    }
    break;
  }
  losses.push_back(SpoolLoss{stream, firstSeq, lastSeq, events, records});
}

EventQueue::EventQueue(size_t capacity) : capacity_(capacity) {
  events_.reserve(std::min<size_t>(capacity, 4096));
}

bool EventQueue::Push(const Event& event) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (events_.size() >= capacity_) {
      ++lost_;
      AddLoss(losses_, event.stream != nullptr ? event.stream->name : std::string(), event.seq,
              event.seq, 1, 0);
      return false;
    }
    events_.push_back(event);
    ++pushed_;
    // Equality gives one notification per wait, at the push that reaches the threshold. Between
    // Takes wakeAt_ is SIZE_MAX, so pushes notify nobody.
    wake = events_.size() == wakeAt_;
  }
  if (wake) cv_.notify_one();
  return true;
}

size_t EventQueue::Take(std::vector<Event>& out, std::chrono::steady_clock::time_point deadline,
                        size_t wakeAt) {
  // Must be empty before the swap, or its old events would be queued again.
  out.clear();
  std::unique_lock<std::mutex> lock(mu_);
  // A threshold of 0 would be met by an empty queue and end the wait at once.
  wakeAt_ = std::max<size_t>(wakeAt, 1);
  cv_.wait_until(lock, deadline, [&] { return woken_ || events_.size() >= wakeAt_; });
  // woken_ stays set until a Take consumes it, so a Wake that comes before the wait is not lost.
  woken_ = false;
  wakeAt_ = SIZE_MAX;
  out.swap(events_);
  // The producers' next vector keeps the capacity the consumer's had.
  events_.reserve(std::min(out.capacity(), capacity_));
  return out.size();
}

void EventQueue::Wake() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    woken_ = true;
  }
  cv_.notify_one();
}

size_t EventQueue::Depth() const {
  std::lock_guard<std::mutex> lock(mu_);
  return events_.size();
}

uint64_t EventQueue::Pushed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return pushed_;
}

uint64_t EventQueue::Lost() const {
  std::lock_guard<std::mutex> lock(mu_);
  return lost_;
}

std::vector<SpoolLoss> EventQueue::TakeLosses() {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<SpoolLoss> out;
  // The swap leaves losses_ empty, so the next loss opens a new range even if it continues one
  // handed out here.
  out.swap(losses_);
  return out;
}

}  // namespace gw
