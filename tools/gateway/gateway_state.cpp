// Implements the reader table: a map under one mutex for adding and
// listing, a mutex per reader for its state, atomics for its counters.
#include "gateway_state.h"

#include <algorithm>

namespace gw {

const char* StateName(ReaderState state) {
  switch (state) {
    case ReaderState::kConnecting: return "connecting";
    case ReaderState::kReading: return "reading";
    case ReaderState::kSilent: return "silent";
    case ReaderState::kBackingOff: return "backing-off";
    case ReaderState::kStopped: return "stopped";
  }
  // The switch has no default label, so a compiler can warn when a new enumerator lacks a case;
  // this return serves only a value outside the enum.
  return "?";
}

// The wall clock dates the state for display, while the steady clock starts the rate period, so
// the first sample divides by the time since the entry was made.
ReaderEntry::ReaderEntry(std::string name, std::string link)
    : name_(std::move(name)),
      link_(std::move(link)),
      since_(std::chrono::system_clock::now()),
      sampledAt_(std::chrono::steady_clock::now()) {}

// Takes the entry's non-recursive mutex, so a caller must have released it first; that is why the
// setters close their locked block before they pass Status() to Notify. The counters are atomics
// that CountRead raises without the lock, so they may be slightly newer than the other fields.
ReaderStatus ReaderEntry::Status() const {
  std::lock_guard<std::mutex> lock(mu_);
  ReaderStatus s;
  s.name = name_;
  s.link = link_;
  s.state = state_;
  s.error = error_;
  s.errorText = errorText_;
  s.lastError = lastError_;
  s.lastErrorText = lastErrorText_;
  s.lastErrorAt = lastErrorAt_;
  s.since = since_;
  s.backoff = backoff_;
  s.reads = reads_.load();
  s.reconnects = reconnects_.load();
  s.readsPerSecond = rate_;
  return s;
}

GatewayState::GatewayState(std::string gatewayId) : gatewayId_(std::move(gatewayId)) {}

std::shared_ptr<ReaderEntry> GatewayState::AddReader(const std::string& name,
                                                     const std::string& link) {
  auto entry = std::make_shared<ReaderEntry>(name, link);
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto at = order_.find(name);
    // A name without a configured place gets the index after the last one: with three distinct
    // names at 0, 1 and 2, it gets 3. The entry's order_ is guarded by the table's mutex, not by
    // the entry's own.
    entry->order_ = at == order_.end() ? order_.size() : at->second;
    readers_[name] = entry;
  }
  Notify(entry->Status());
  return entry;
}

void GatewayState::RemoveReader(const std::string& name) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Drops only the table's reference; a worker still holding the shared_ptr can go on updating
    // its entry, which no longer appears in Snapshot.
    readers_.erase(name);
  }
  std::shared_lock<std::shared_mutex> lock(observersMu_);
  for (GatewayObserver* o : observers_) o->OnReaderRemoved(name);
}

// Leaves error_ and errorHolds_ alone, so a reader that reconnects after a failure still shows it
// until CountRead sees a read. Without the fresh lastReadMs_, a reader entering kReading after a
// long pause could be marked silent at the next check, before it had time to report.
void GatewayState::SetState(ReaderEntry& entry, ReaderState state) {
  {
    std::lock_guard<std::mutex> lock(entry.mu_);
    entry.state_ = state;
    entry.since_ = std::chrono::system_clock::now();
    entry.backoff_ = std::chrono::milliseconds(0);
    entry.silent_ = false;
    // Reading starts the silence watch afresh.
    entry.lastReadMs_ = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
  }
  Notify(entry.Status());
}

void GatewayState::SetBackingOff(ReaderEntry& entry, const std::string& error,
                                 const std::string& text, std::chrono::milliseconds wait) {
  {
    std::lock_guard<std::mutex> lock(entry.mu_);
    entry.state_ = ReaderState::kBackingOff;
    entry.error_ = error;
    entry.errorText_ = text;
    entry.lastError_ = error;
    entry.lastErrorText_ = text;
    entry.since_ = std::chrono::system_clock::now();
    entry.lastErrorAt_ = entry.since_;
    entry.backoff_ = wait;
    // Tells CountRead, which looks at this flag without the lock, that the next read has an error
    // to clear. The lastError_ pair is not cleared there.
    entry.errorHolds_ = true;
    entry.silent_ = false;
  }
  Notify(entry.Status());
}

void GatewayState::CountReconnect(ReaderEntry& entry) { ++entry.reconnects_; }

void GatewayState::CountRead(ReaderEntry& entry, const Read& read) {
  entry.reads_.fetch_add(1, std::memory_order_relaxed);
  entry.lastReadMs_.store(std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count(),
                          std::memory_order_relaxed);
  // The reader reads again: the failure no longer holds, and it is not
  // silent.  Both are rare, so the common read takes no lock.
  if (entry.errorHolds_.load(std::memory_order_relaxed) ||
      entry.silent_.load(std::memory_order_relaxed)) {
    bool changed = false;
    {
      std::lock_guard<std::mutex> lock(entry.mu_);
      // Checked again under the lock because another thread may have cleared both flags since the
      // first look; only the thread that clears them notifies.
      if (entry.errorHolds_ || entry.silent_) {
        entry.error_.clear();
        entry.errorText_.clear();
        entry.errorHolds_ = false;
        // Only a silent reader is turned back to reading; in another state the read clears the
        // error but leaves the state to SetState.
        if (entry.state_ == ReaderState::kSilent) {
          entry.state_ = ReaderState::kReading;
          entry.since_ = std::chrono::system_clock::now();
        }
        entry.silent_ = false;
        changed = true;
      }
    }
    if (changed) Notify(entry.Status());
  }
  // Spares each read the shared lock while nobody observes.
  if (!hasObservers_.load(std::memory_order_acquire)) return;
  std::shared_lock<std::shared_mutex> lock(observersMu_);
  for (GatewayObserver* o : observers_) o->OnRead(entry.name(), read);
}

void GatewayState::NotifyEvent(const std::string& reader, const std::string& json) {
  if (!hasObservers_.load(std::memory_order_acquire)) return;
  std::shared_lock<std::shared_mutex> lock(observersMu_);
  for (GatewayObserver* o : observers_) o->OnEvent(reader, json);
}

void GatewayState::SampleRates() {
  std::vector<std::shared_ptr<ReaderEntry>> entries;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The copied pointers keep the entries alive if a reader is removed meanwhile, and let the
    // loop below run without the table's mutex.
    for (auto& [name, entry] : readers_) entries.push_back(entry);
  }
  const auto now = std::chrono::steady_clock::now();
  for (auto& e : entries) {
    std::lock_guard<std::mutex> lock(e->mu_);
    const double dt = std::chrono::duration<double>(now - e->sampledAt_).count();
    // With no time elapsed the division has no meaning; the old baseline stays, so these reads
    // count in the next sample.
    if (dt <= 0) continue;
    const uint64_t reads = e->reads_.load();
    // From 400 to 1000 reads in 1.5 s gives 400 per second. The unsigned difference cannot wrap,
    // as reads_ only grows.
    e->rate_ = static_cast<double>(reads - e->sampledReads_) / dt;
    e->sampledReads_ = reads;
    e->sampledAt_ = now;
  }
}

void GatewayState::CheckSilence(std::chrono::milliseconds bound) {
  std::vector<std::shared_ptr<ReaderEntry>> entries;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& [name, entry] : readers_) entries.push_back(entry);
  }
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  for (auto& e : entries) {
    bool changed = false;
    {
      std::lock_guard<std::mutex> lock(e->mu_);
      // The bound itself still counts as reading: with 2000 ms and a last read at 10000, the
      // reader is silent from 12001. A read stored after now was taken gives a negative
      // difference, which passes as recent.
      if (e->state_ == ReaderState::kReading && now - e->lastReadMs_.load() > bound.count()) {
        e->state_ = ReaderState::kSilent;
        e->since_ = std::chrono::system_clock::now();
        // Lets CountRead notice the silence without locking; with no error held and this flag
        // unset, it would leave the state at kSilent.
        e->silent_ = true;
        changed = true;
      }
    }
    if (changed) Notify(e->Status());
  }
}

void GatewayState::SetOrder(const std::vector<std::string>& names) {
  std::lock_guard<std::mutex> lock(mu_);
  order_.clear();
  // emplace keeps the first place of a repeated name: a, b, a gives a 0 and b 1.
  for (size_t i = 0; i < names.size(); ++i) order_.emplace(names[i], i);
  for (auto& [name, entry] : readers_) {
    auto at = order_.find(name);
    entry->order_ = at == order_.end() ? order_.size() : at->second;
  }
}

std::vector<ReaderStatus> GatewayState::Snapshot() const {
  std::vector<std::pair<size_t, ReaderStatus>> sorted;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Locks each entry while holding the table's mutex. Code that holds an entry's mutex must
    // therefore never take the table's, or the two could deadlock.
    for (const auto& [name, entry] : readers_) sorted.emplace_back(entry->order_, entry->Status());
  }
  // Stable: readers of the same place (not in the configuration) keep the
  // map's order, by name.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ReaderStatus> out;
  out.reserve(sorted.size());
  for (auto& [order, status] : sorted) out.push_back(std::move(status));
  return out;
}

// The pointer is not owned, so the observer must be removed before it is destroyed. It hears only
// of later changes; current states come from Snapshot.
void GatewayState::AddObserver(GatewayObserver* observer) {
  std::unique_lock<std::shared_mutex> lock(observersMu_);
  observers_.push_back(observer);
  hasObservers_ = true;
}

// The exclusive lock waits for callbacks in progress, which hold the shared one, so once this
// returns the observer is not called again.
void GatewayState::RemoveObserver(GatewayObserver* observer) {
  std::unique_lock<std::shared_mutex> lock(observersMu_);
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
  hasObservers_ = !observers_.empty();
}

void GatewayState::Notify(const ReaderStatus& status) {
  std::shared_lock<std::shared_mutex> lock(observersMu_);
  for (GatewayObserver* o : observers_) o->OnReaderStatus(status);
}

}  // namespace gw
