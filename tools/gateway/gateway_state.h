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

// kReading holds only while reports come within the silence bound; a
// reader connected and reading nothing for longer is kSilent (an empty
// field, or a reader that no longer answers: the library's silence check
// then ends the inventory and the reader goes kBackingOff).
enum class ReaderState { kConnecting, kReading, kSilent, kBackingOff, kStopped };
// "connecting", "reading", "silent", "backing-off", "stopped"
const char* StateName(ReaderState state);

// A copy of one reader's state at a moment.
struct ReaderStatus {
  std::string name;
  std::string link;
  ReaderState state = ReaderState::kConnecting;
  // The failure that holds now: set by a failure, cleared by the next read.
  std::string error;      // result-code name; "" when none holds
  std::string errorText;  // the sentence that came with it
  // The last failure, kept after it is cleared.
  std::string lastError;       // "" before the first
  std::string lastErrorText;
  std::chrono::system_clock::time_point lastErrorAt;
  std::chrono::system_clock::time_point since;  // when the state was entered
  std::chrono::milliseconds backoff{0};         // the wait, while backing off
  uint64_t reads = 0;
  uint64_t reconnects = 0;
  double readsPerSecond = 0;
};

// The link to the broker as the console and the status show it.
struct BrokerView {
  bool connected = false;
  std::string node;         // "HOST:PORT" while connected
  int64_t downSinceMs = 0;  // Unix ms the link went down; 0 while connected
  uint64_t backlogEvents = 0;  // taken and not yet acknowledged by the broker
  uint64_t backlogBytes = 0;
  int64_t oldestMs = 0;     // the time of the oldest of them, Unix ms; 0 when none
  uint64_t lostEvents = 0;  // lost to a full queue or spool, or a disk error, since the start
  double drainRate = 0;     // events acknowledged per second, over the last second
  std::map<std::string, uint64_t> lostByReader;  // of lostEvents, per reader
  std::string lastFailure;  // why the link is down, in words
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
  std::string error_;
  std::string errorText_;
  std::string lastError_;
  std::string lastErrorText_;
  std::chrono::system_clock::time_point lastErrorAt_;
  // Read without the lock on every read: whether a failure is to be
  // cleared, and whether the reader is marked silent.
  std::atomic<bool> errorHolds_{false};
  std::atomic<bool> silent_{false};
  std::atomic<int64_t> lastReadMs_{0};  // steady clock, ms
  size_t order_ = 0;  // the reader's place in the configuration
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
  // Readers reading that had no report for longer than bound become
  // silent (a report makes them reading again).
  void CheckSilence(std::chrono::milliseconds bound);
  // The order the readers are listed in (the configuration's); names not
  // in it come after, by name.
  void SetOrder(const std::vector<std::string>& names);

  std::vector<ReaderStatus> Snapshot() const;

  void AddObserver(GatewayObserver* observer);
  void RemoveObserver(GatewayObserver* observer);

 private:
  void Notify(const ReaderStatus& status);

  const std::string gatewayId_;
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<ReaderEntry>> readers_;
  std::map<std::string, size_t> order_;
  mutable std::shared_mutex observersMu_;
  std::vector<GatewayObserver*> observers_;
  std::atomic<bool> hasObservers_{false};
};

}  // namespace gw
