// One reader's worker: a thread of its own that opens the reader, runs a
// continuous inventory and hands every read to the reader's events; on a
// failure it closes the link, backs off (capped exponential) and opens it
// again.  Workers share nothing with each other but the event queue, and
// never wait on it.  The gateway runs the library's readers on its reader
// pool (reader_pool.h); a worker drives the links of a LinkFactory given
// to it (a test's scripted links), with the same life.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "config.h"
#include "events.h"
#include "gateway_state.h"
#include "reader_link.h"

namespace gw {

struct Backoff {
  std::chrono::milliseconds min{250};
  std::chrono::milliseconds max{10000};
};

class ReaderWorker {
 public:
  ReaderWorker(ReaderConfig config, std::unique_ptr<ReaderLink> link, GatewayState& state,
               std::shared_ptr<ReaderEntry> entry, std::shared_ptr<ReaderEvents> events,
               Backoff backoff);
  ~ReaderWorker();
  ReaderWorker(const ReaderWorker&) = delete;
  ReaderWorker& operator=(const ReaderWorker&) = delete;

  void Start();
  // Asks the thread to end (the inventory stops, a backoff wait is cut short).
  void RequestStop();
  // Waits for the thread after RequestStop.
  void Join();

  const ReaderConfig& config() const { return config_; }
  ReaderEvents& events() { return *events_; }
  std::shared_ptr<ReaderEvents> eventsPtr() const { return events_; }

 private:
  void Run();
  // Waits for d or a stop; false when stopping.
  bool Wait(std::chrono::milliseconds d);

  const ReaderConfig config_;
  std::unique_ptr<ReaderLink> link_;
  GatewayState& state_;
  std::shared_ptr<ReaderEntry> entry_;
  std::shared_ptr<ReaderEvents> events_;
  const Backoff backoff_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace gw
