// The sender's side of the tests and benchmarks without a gateway: an
// in-memory spool to feed a gw::Sender from, and a subscriber on
// libmosquitto (beside the Paho one of gateway_fixture.h, so that the
// sender's client is checked by another client than its own).
#pragma once

#include <mosquitto.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gateway_fixture.h"
#include "spool.h"

namespace gwtest {

// The spool's contract in memory: ids from 1, Read after a position,
// AckThrough moves only forward and frees what it covers.  It also keeps
// what a test checks of the sender: the most records ever handed out and
// not acknowledged, when each AckThrough came, and an AckThrough past the
// last record.
class MemorySpool : public gw::Spool {
 public:
  // One record of one event, of stream, with data (timeMs: its event's
  // time, for the delivery lag; 0, none).
  void Add(std::string stream, std::string data, int64_t timeMs = 0);

  size_t Append(std::vector<gw::SpoolRecord>& records) override;
  void Sync() override {}
  void MaybeSync() override {}
  size_t Read(uint64_t after, size_t maxRecords, size_t maxBytes,
              std::vector<gw::SpoolRecord>& out) override;
  bool WaitForData(uint64_t after, Clock::time_point deadline) override;
  void Wake() override;
  void AckThrough(uint64_t id) override;
  uint64_t AckedThrough() const override;
  uint64_t LastId() const override;
  std::vector<gw::SpoolLoss> TakeLosses() override { return {}; }
  gw::SpoolStats Stats() const override;

  // Records not yet acknowledged.
  size_t Held() const;
  uint64_t MaxOutstanding() const;
  // When the record was acknowledged (the AckThrough that covered it).
  std::optional<Clock::time_point> AckedAt(uint64_t id) const;
  // An AckThrough came for a record that was never appended.
  bool BadAck() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<gw::SpoolRecord> held_;
  std::vector<std::pair<Clock::time_point, uint64_t>> ackTimes_;
  uint64_t lastId_ = 0;
  uint64_t acked_ = 0;
  uint64_t maxOutstanding_ = 0;
  bool woken_ = false;
  bool badAck_ = false;
};

struct MosquittoSubscriberOptions {
  // MQTT 3.1.1 in place of 5 (clean session off: the broker keeps the
  // session).
  bool v311 = false;
  int qos = 1;
  // MQTT 5: how long the broker keeps the session after a connection ends
  // (0: it ends with the connection).
  uint32_t sessionExpirySeconds = 3600;
  // The constructor waits until every filter is subscribed and throws when
  // that takes longer than this.
  std::chrono::milliseconds subscribeTimeout = std::chrono::seconds(10);
};

// A subscriber on libmosquitto that subscribes again on every connect and
// reconnects every 50 ms while the broker is away.  One thread owns the
// client.  It keeps every message it receives, in order; as an MQTT 5
// client it lets the broker send without waiting (receive maximum 65535),
// so that nothing queues for it inside the broker while it keeps up.
class MosquittoSubscriber : public Inbox {
 public:
  MosquittoSubscriber(uint16_t port, std::string clientId, std::vector<std::string> filters,
                      MosquittoSubscriberOptions options = {});
  ~MosquittoSubscriber();
  MosquittoSubscriber(const MosquittoSubscriber&) = delete;
  MosquittoSubscriber& operator=(const MosquittoSubscriber&) = delete;

  // Subscribed on the connection now up.
  bool Ready() const { return connected_ && subscribed_ >= filters_.size(); }

 private:
  void Run();

  const uint16_t port_;
  const std::vector<std::string> filters_;
  const MosquittoSubscriberOptions options_;
  mosquitto* m_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> connected_{false};
  std::atomic<size_t> subscribed_{0};
};

}  // namespace gwtest
