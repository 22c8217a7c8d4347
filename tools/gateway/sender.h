// The sender: the one thread that carries the spool to the broker.  It
// reads records after the acknowledged position, keeps at most a bounded
// window of them in flight as QoS 1 messages, and moves the spool's
// acknowledged position forward as the broker acknowledges them, in order.
// After any reconnect it sends again from the acknowledged position,
// whatever the broker says of its session: delivery is at least once, and
// consumers drop duplicates by (gateway, run, reader, seq).
//
// The MQTT client holds nothing but the window: no offline buffer of its
// own, no persistence.  Status messages (retained, latest value wins) do not
// go through the spool: the sender keeps the last one per topic and sends
// them all again on every connect.
//
// Broker nodes are tried in turn with capped exponential backoff; when the
// connected node fails, the next one is tried.  A node has the keep-alive
// (at most 10 s) to take the TCP connection and then to answer CONNECT.
// The node actually connected to is read from the socket.
//
// Threads: a link thread owns the connection (one client object per
// connection, destroyed with it, so that nothing of a connection outlives
// it), and a send thread owns the spool's read side; the TCP connect runs
// on a short-lived thread of its own so that a silent node can be given up.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config.h"
#include "spool.h"

namespace gw {

struct SenderStats {
  bool connected = false;
  std::string node;         // "HOST:PORT" of the connected peer, from the socket
  int64_t downSinceMs = 0;  // Unix ms the link went down (or the start); 0 while connected
  int64_t lastAckMs = 0;    // Unix ms of the last acknowledgement; 0 before the first
  // Seconds since it, on the monotonic clock (a step of the wall clock
  // does not move it); -1 before the first.
  double secondsSinceAck = -1;
  uint64_t connects = 0;
  uint64_t connectFailures = 0;
  bool sessionPresent = false;    // what the broker said of the session at the last connect
  uint64_t sessionTakeovers = 0;  // the broker said another client took the session
  std::string lastFailure;        // the last connect failure or loss, in words
  uint64_t sentMessages = 0;      // spool records published (resends included)
  uint64_t resentMessages = 0;    // of those, sent again after a reconnect
  uint64_t ackedMessages = 0;     // acknowledged, each record counted once
  uint64_t ackedEvents = 0;
  // Acknowledged with an error reason (MQTT 5), or refused by the client
  // for good (an invalid topic, a packet over the broker's maximum): not
  // delivered, not held back for, and lost: the records' events are in
  // refusedEvents (and in ackedMessages and ackedEvents, which count what
  // the broker answered) and their ranges in TakeLosses().
  uint64_t refusedMessages = 0;
  uint64_t refusedEvents = 0;
  size_t inflight = 0;
  size_t window = 0;  // the bound in use (the setting, or less if the broker asks)
  // Lag from the oldest event's time of a record to its acknowledgement,
  // seconds: bucket upper bounds, cumulative counts (+Inf last), sum, count.
  std::vector<double> lagBounds;
  std::vector<uint64_t> lagBuckets;
  double lagSum = 0;
  uint64_t lagCount = 0;
};

class Sender {
 public:
  // Turns a spool record into the message's topic and payload.
  using Render =
      std::function<void(const SpoolRecord& record, std::string& topic, std::string& payload)>;

  // Reads the password file (throws std::runtime_error naming the file,
  // never the password).
  Sender(const BrokerConfig& broker, const GatewayConfig& gateway, std::string run, Spool& spool,
         Render render);
  virtual ~Sender();
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;

  // Starts connecting and sending in the background.
  void Start();
  // A retained QoS 1 status message: sent now when connected, and again on
  // every connect while it is the topic's latest.
  void SetRetained(const std::string& topic, std::string payload);
  // Waits until the spool is acknowledged through the id it had at the
  // call, or the deadline.  False at the deadline, or when no broker is
  // connected.
  bool Flush(std::chrono::steady_clock::time_point deadline);
  // Marks the gateway offline (when connected), disconnects and stops.
  // What is not acknowledged stays in the spool.
  void Stop(std::chrono::steady_clock::time_point deadline);

  SenderStats Stats() const;
  // The refused records' events since the last call, merged per reader
  // into seq ranges, each with the refusal in words ("refused by the
  // broker: 0x87 (Not authorized)").
  std::vector<std::pair<std::string, SpoolLoss>> TakeLosses();
  // <prefix>/gateway/<id>/status
  const std::string& gatewayTopic() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace gw
