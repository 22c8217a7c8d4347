// Implements the reader table: a map under one mutex for adding and
// listing, a mutex per reader for its state, atomics for its counters.
#include "gateway_state.h"

#include <algorithm>

namespace gw {

const char* StateName(ReaderState state) {
  switch (state) {
    case ReaderState::kConnecting: return "connecting";
    case ReaderState::kReading: return "reading";
    case ReaderState::kBackingOff: return "backing-off";
    case ReaderState::kStopped: return "stopped";
  }
  return "?";
}

ReaderEntry::ReaderEntry(std::string name, std::string link)
    : name_(std::move(name)),
      link_(std::move(link)),
      since_(std::chrono::system_clock::now()),
      sampledAt_(std::chrono::steady_clock::now()) {}

ReaderStatus ReaderEntry::Status() const {
  std::lock_guard<std::mutex> lock(mu_);
  ReaderStatus s;
  s.name = name_;
  s.link = link_;
  s.state = state_;
  s.lastError = lastError_;
  s.lastErrorText = lastErrorText_;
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
    readers_[name] = entry;
  }
  Notify(entry->Status());
  return entry;
}

void GatewayState::RemoveReader(const std::string& name) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    readers_.erase(name);
  }
  std::shared_lock<std::shared_mutex> lock(observersMu_);
  for (GatewayObserver* o : observers_) o->OnReaderRemoved(name);
}

void GatewayState::SetState(ReaderEntry& entry, ReaderState state) {
  {
    std::lock_guard<std::mutex> lock(entry.mu_);
    entry.state_ = state;
    entry.since_ = std::chrono::system_clock::now();
    entry.backoff_ = std::chrono::milliseconds(0);
  }
  Notify(entry.Status());
}

void GatewayState::SetBackingOff(ReaderEntry& entry, const std::string& error,
                                 const std::string& text, std::chrono::milliseconds wait) {
  {
    std::lock_guard<std::mutex> lock(entry.mu_);
    entry.state_ = ReaderState::kBackingOff;
    entry.lastError_ = error;
    entry.lastErrorText_ = text;
    entry.since_ = std::chrono::system_clock::now();
    entry.backoff_ = wait;
  }
  Notify(entry.Status());
}

void GatewayState::CountReconnect(ReaderEntry& entry) { ++entry.reconnects_; }

void GatewayState::CountRead(ReaderEntry& entry, const Read& read) {
  entry.reads_.fetch_add(1, std::memory_order_relaxed);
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
    for (auto& [name, entry] : readers_) entries.push_back(entry);
  }
  const auto now = std::chrono::steady_clock::now();
  for (auto& e : entries) {
    std::lock_guard<std::mutex> lock(e->mu_);
    const double dt = std::chrono::duration<double>(now - e->sampledAt_).count();
    if (dt <= 0) continue;
    const uint64_t reads = e->reads_.load();
    e->rate_ = static_cast<double>(reads - e->sampledReads_) / dt;
    e->sampledReads_ = reads;
    e->sampledAt_ = now;
  }
}

std::vector<ReaderStatus> GatewayState::Snapshot() const {
  std::vector<ReaderStatus> out;
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& [name, entry] : readers_) out.push_back(entry->Status());
  return out;
}

void GatewayState::AddObserver(GatewayObserver* observer) {
  std::unique_lock<std::shared_mutex> lock(observersMu_);
  observers_.push_back(observer);
  hasObservers_ = true;
}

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
