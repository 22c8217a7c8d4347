// What the gateway knows about its readers, in one place: each reader's
// name, link, state, last error and read counters, plus an observer hook
// through which the MQTT status messages, the metrics and any other view
// (a web page, say) learn of state changes, reads and events.
//
// Threads: every method may be called from any thread.  Observers are
// called on the thread that caused the change (a reader's worker for its
// reads and states, the sweeper for departures); they must be quick and
// must not call back into AddObserver or RemoveObserver.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "reader_link.h"

namespace gw {

enum class ReaderState { kConnecting, kReading, kBackingOff, kStopped };
const char* StateName(ReaderState state);  // "connecting", "reading", "backing-off", "stopped"

// A copy of one reader's state at a moment.
struct ReaderStatus {
  std::string name;
  std::string link;
  ReaderState state = ReaderState::kConnecting;
  std::string lastError;       // result-code name of the last failure; "" before the first
  std::string lastErrorText;   // the sentence that came with it
  std::chrono::system_clock::time_point since;  // when the state was entered
  std::chrono::milliseconds backoff{0};         // the wait, while backing off
  uint64_t reads = 0;
  uint64_t reconnects = 0;
  double readsPerSecond = 0;
};

class GatewayObserver {
 public:
  virtual ~GatewayObserver() = default;
  virtual void OnReaderStatus(const ReaderStatus& /*status*/) {}
  virtual void OnRead(const std::string& /*reader*/, const Read& /*read*/) {}
  // An event as published: its topic and JSON text.
  virtual void OnEvent(const std::string& /*reader*/, const std::string& /*json*/) {}
  virtual void OnReaderRemoved(const std::string& /*reader*/) {}
};

// One reader's entry.  The worker holds it and updates it directly; reads
// are counted without a lock.
class ReaderEntry {
 public:
  ReaderEntry(std::string name, std::string link);
  ReaderStatus Status() const;
  const std::string& name() const { return name_; }

 private:
  friend class GatewayState;
  const std::string name_;
  const std::string link_;
  mutable std::mutex mu_;
  ReaderState state_ = ReaderState::kConnecting;
  std::string lastError_;
  std::string lastErrorText_;
  std::chrono::system_clock::time_point since_;
  std::chrono::milliseconds backoff_{0};
  std::atomic<uint64_t> reads_{0};
  std::atomic<uint64_t> reconnects_{0};
  // Rate over the last sampling period (SampleRates).
  uint64_t sampledReads_ = 0;
  std::chrono::steady_clock::time_point sampledAt_;
  double rate_ = 0;
};

class GatewayState {
 public:
  explicit GatewayState(std::string gatewayId);

  const std::string& gatewayId() const { return gatewayId_; }

  std::shared_ptr<ReaderEntry> AddReader(const std::string& name, const std::string& link);
  void RemoveReader(const std::string& name);

  void SetState(ReaderEntry& entry, ReaderState state);
  void SetBackingOff(ReaderEntry& entry, const std::string& error, const std::string& text,
                     std::chrono::milliseconds wait);
  void CountReconnect(ReaderEntry& entry);
  void CountRead(ReaderEntry& entry, const Read& read);
  void NotifyEvent(const std::string& reader, const std::string& json);

  // Recomputes every reader's reads per second from its counter.
  void SampleRates();

  std::vector<ReaderStatus> Snapshot() const;

  void AddObserver(GatewayObserver* observer);
  void RemoveObserver(GatewayObserver* observer);

 private:
  void Notify(const ReaderStatus& status);

  const std::string gatewayId_;
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<ReaderEntry>> readers_;
  mutable std::shared_mutex observersMu_;
  std::vector<GatewayObserver*> observers_;
  std::atomic<bool> hasObservers_{false};
};

}  // namespace gw
