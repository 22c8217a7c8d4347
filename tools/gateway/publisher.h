// The gateway's MQTT 5 client, on Eclipse Paho's asynchronous C library.
// Messages go through Paho's own offline buffer: sent while disconnected,
// held up to max_buffered, written to the persistence directory so that a
// restart after a crash sends them, in order.  Nothing here queues
// messages by hand.
//
// The connection is made and remade by one thread of this class with
// capped exponential backoff; a refused connection (a wrong password, say)
// is logged with the broker's reason and retried the same way.  The will
// message marks the gateway offline; every connect marks it online.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <MQTTAsync.h>

#include "config.h"
#include "events.h"

namespace gw {

struct PublisherStats {
  bool connected = false;
  uint64_t published = 0;   // taken into the buffer
  uint64_t delivered = 0;   // acknowledged by the broker
  uint64_t dropped = 0;     // refused: the buffer was full
  uint64_t failed = 0;      // given up by the client library
  uint64_t connects = 0;
  uint64_t connectFailures = 0;
  size_t buffered = 0;      // taken and not yet acknowledged
  // Publish latency (taken to acknowledged): bucket upper bounds in
  // seconds, cumulative counts per bucket, sum and count.
  std::vector<double> latencyBounds;
  std::vector<uint64_t> latencyBuckets;
  double latencySum = 0;
  uint64_t latencyCount = 0;
};

class MqttPublisher : public MessageSink {
 public:
  // Reads the password file (throws std::runtime_error naming the file,
  // never the password) and creates the client, which restores the
  // messages a previous run left in the persistence directory.
  MqttPublisher(const BrokerConfig& broker, const GatewayConfig& gateway, std::string run);
  ~MqttPublisher() override;
  MqttPublisher(const MqttPublisher&) = delete;
  MqttPublisher& operator=(const MqttPublisher&) = delete;

  // Starts connecting in the background.
  void Start();
  // QoS 1.  False when the buffer is full (counted; logged at most once a
  // second with the number dropped since the last line).
  bool Publish(const std::string& topic, const std::string& payload, bool retained) override;
  // Waits until every message taken has been acknowledged, or the deadline.
  bool Flush(std::chrono::steady_clock::time_point deadline);
  // Marks the gateway offline (when connected), disconnects and stops.
  // Messages not yet acknowledged stay in the persistence directory.
  void Stop(std::chrono::steady_clock::time_point deadline);

  PublisherStats Stats() const;
  const std::string& gatewayTopic() const { return gatewayTopic_; }

 private:
  static void OnConnectionLost(void* context, char* cause);
  static int OnMessage(void* context, char* topic, int topicLen, MQTTAsync_message* message);
  static void OnDeliveryComplete(void* context, MQTTAsync_token token);
  static void OnConnected(void* context, MQTTAsync_successData5* response);
  static void OnConnectFailed(void* context, MQTTAsync_failureData5* response);
  static void OnDelivered(void* context, MQTTAsync_successData5* response);
  static void OnDeliveryFailed(void* context, MQTTAsync_failureData5* response);

  void ConnectLoop();
  void Connect();
  void LogDrops(bool force);
  std::string GatewayStatus(const char* state) const;

  BrokerConfig broker_;
  GatewayConfig gateway_;
  const std::string run_;
  const std::string gatewayTopic_;
  std::string uri_;
  std::string password_;
  std::string willPayload_;
  MQTTAsync client_ = nullptr;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  bool connected_ = false;
  bool connecting_ = false;
  bool retry_ = false;  // an attempt failed or the link was lost: back off first
  std::chrono::milliseconds delay_;
  std::thread connector_;

  mutable std::mutex latencyMu_;
  std::vector<uint64_t> latencyBuckets_;
  double latencySum_ = 0;
  uint64_t latencyCount_ = 0;

  std::atomic<uint64_t> published_{0}, delivered_{0}, dropped_{0}, failed_{0}, discarded_{0};
  std::atomic<uint64_t> connects_{0}, connectFailures_{0};
  std::atomic<uint64_t> droppedLogged_{0};
  std::atomic<int64_t> lastDropLog_{0};
  std::atomic<uint64_t> restored_{0};
};

}  // namespace gw
