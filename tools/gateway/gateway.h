// The gateway: the reader table, the readers' loops (reader_pool.h), and
// the path from the readers to the broker:
//
//   readers --(events)--> queue --(writer thread)--> spool --(sender)--> broker
//
// A reader's loop stamps each event with its seq and time and pushes it to
// the bounded in-memory queue; it never waits for the disk or the network.
// The writer thread takes the queue every batch_ms, forms one record per
// reader (at most batch_max events each), appends them to the spool and
// syncs it at most every fsync_ms.  The sender reads the spool, keeps a
// bounded window in flight and advances the acknowledged position.  The
// sweeper thread samples rates, sends aggregated departures and logs the
// losses once a second.
//
// Reload applies a new reader list: added readers start, removed ones
// stop, unchanged ones are not touched.  A reader's seq goes on across
// reloads within a run: one that is changed, or removed and added again,
// numbers its events on from where it stopped.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "config.h"
#include "event_queue.h"
#include "events.h"
#include "gateway_state.h"
#include "reader_link.h"
#include "reader_pool.h"
#include "sender.h"
#include "spool.h"
#include "worker.h"

namespace gw {

// The path to the broker at a moment, for the metrics and the console.
struct PipelineStats {
  size_t queueDepth = 0;
  size_t queueCapacity = 0;
  uint64_t queuedEvents = 0;  // taken into the queue since the start
  uint64_t queueLost = 0;     // lost because the queue was full
  uint64_t spoolLost = 0;     // lost to the spool's policy or to disk errors
  uint64_t brokerLost = 0;    // in messages the broker (or the client) refused for good
  std::map<std::string, uint64_t> lostByReader;  // every kind, per reader
  std::map<std::string, uint64_t> eventsByReader;  // events made (the last seq) this run
  double drainRate = 0;   // events acknowledged per second, over the last second
  double spoolRate = 0;   // events written per second, over the last second
  uint64_t maxBytes = 0;
  SpoolStats spool;
  SenderStats sender;
};

class Gateway : private GatewayObserver {
 public:
  // Opens the spool (recovering what a previous run left) and makes the
  // sender.  Throws std::runtime_error when either cannot be made (a
  // spool directory that cannot be used, an unreadable password file).
  // Without a factory the readers are the library's, on the reader pool's
  // loops; with one (a test's links), each reader gets a worker thread.
  Gateway(Config config, LinkFactory factory = {});
  ~Gateway() override;

  // Starts the sender, the spool writer and a worker per reader.  A worker that cannot be
  // started (no thread to be had) is that reader's error: it is logged, its
  // status says so, and the next reload tries it again.
  void Start();
  // Makes a Start running on another thread return after the reader it is
  // starting (SIGTERM during the start); the caller then joins that thread.
  void AbortStart() { abortStart_ = true; }
  // Takes the reader list of a new configuration; the other tables need a
  // restart, and a change there is logged (naming the keys) and ignored.
  // A restarted reader's seq goes on from its last one: within a run, a
  // reader's seq never goes back.
  void Reload(const Config& config);
  // Stops the readers, writes the queue out and syncs the spool, sends
  // while the deadline allows, and disconnects.
  void Shutdown(std::chrono::milliseconds bound);

  GatewayState& state() { return state_; }
  // The broker link and the backlog, for the console and the status.
  BrokerView Broker() const;
  // No report for this long: a reading reader is shown silent.  The
  // library's own silence check (its default) then probes the reader.
  static constexpr std::chrono::milliseconds kSilenceBound{2000};
  Sender& sender() { return *sender_; }
  Spool& spool() { return *spool_; }
  PipelineStats Pipeline() const;
  const std::string& run() const { return run_; }

 private:
  void StartReader(const ReaderConfig& reader);
  struct ReaderRun {
    ReaderConfig config;
    std::shared_ptr<ReaderEvents> events;
    std::unique_ptr<ReaderWorker> worker;  // null: the reader is in the pool
  };
  void StopReaders(std::vector<ReaderRun> runs);
  const Stream& StreamFor(const ReaderConfig& reader);
  void Sweep();
  void Write();
  void ReportLosses();
  void OnReaderStatus(const ReaderStatus& status) override;

  Config config_;
  const LinkFactory factory_;
  const std::string run_;
  GatewayState state_;
  EventQueue queue_;
  std::unique_ptr<Spool> spool_;
  std::unique_ptr<Sender> sender_;
  std::mutex streamsMu_;
  std::map<std::string, std::unique_ptr<Stream>> streams_;  // never shrinks
  std::map<std::string, uint32_t> readerNumbers_;  // Stream::reader by name (streamsMu_)
  std::unique_ptr<ReaderPool> pool_;  // without a factory
  mutable std::mutex mu_;  // readers_, events_
  std::map<std::string, ReaderRun> readers_;
  // Every reader's events this run, kept across reloads for their seq.
  std::map<std::string, std::shared_ptr<ReaderEvents>> events_;
  std::mutex sweepMu_;
  std::condition_variable sweepCv_;
  bool stopping_ = false;
  bool started_ = false;
  std::atomic<bool> abortStart_{false};
  std::thread sweeper_;
  // Each reader's events by name, for the departures of a failed reader
  // (its own lock: status changes come from the readers' threads).
  std::mutex eventsMu_;
  std::map<std::string, std::shared_ptr<ReaderEvents>> eventsByName_;
  std::atomic<bool> writerStopping_{false};
  std::thread writer_;
  mutable std::mutex lossMu_;
  std::map<std::string, uint64_t> lostByReader_;
  uint64_t queueLostReported_ = 0, spoolLostReported_ = 0;
  std::atomic<double> drainRate_{0}, spoolRate_{0};
};

}  // namespace gw
