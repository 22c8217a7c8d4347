// The gateway: the reader table, one worker per reader, the events, the
// MQTT publisher, and the sweeper thread that samples read rates and sends
// aggregated departures.  Reload applies a new reader list: added readers
// start, removed ones stop, unchanged ones are not touched.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "config.h"
#include "events.h"
#include "gateway_state.h"
#include "publisher.h"
#include "reader_link.h"
#include "worker.h"

namespace gw {

class Gateway : private GatewayObserver {
 public:
  // Throws std::runtime_error when the publisher cannot be made (an
  // unreadable password file, a persistence directory that cannot be used).
  Gateway(Config config, LinkFactory factory = MakeReaderLink);
  ~Gateway() override;

  void Start();
  // Takes the reader list of a new configuration; the other tables need a
  // restart, and a change there is logged and ignored.
  void Reload(const Config& config);
  // Stops the readers, sends what is buffered while the deadline allows,
  // and disconnects.
  void Shutdown(std::chrono::milliseconds bound);

  GatewayState& state() { return state_; }
  // The broker link and the backlog, for the console and the status.
  BrokerView Broker() const;
  // No report for this long: a reading reader is shown silent.  The
  // library's own silence check (its default) then probes the reader.
  static constexpr std::chrono::milliseconds kSilenceBound{2000};
  MqttPublisher& publisher() { return *publisher_; }
  const std::string& run() const { return run_; }

 private:
  void StartReader(const ReaderConfig& reader);
  void StopReaders(std::vector<std::unique_ptr<ReaderWorker>> workers);
  void Sweep();
  void OnReaderStatus(const ReaderStatus& status) override;

  Config config_;
  const LinkFactory factory_;
  const std::string run_;
  GatewayState state_;
  std::unique_ptr<MqttPublisher> publisher_;
  std::mutex mu_;  // workers_
  std::map<std::string, std::unique_ptr<ReaderWorker>> workers_;
  std::mutex sweepMu_;
  std::condition_variable sweepCv_;
  bool stopping_ = false;
  std::thread sweeper_;
  mutable std::atomic<int64_t> brokerDownSinceMs_{0};
};

}  // namespace gw
