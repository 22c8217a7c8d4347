// Tag events of one reader: every read as it comes, or, aggregated, one
// event when a tag enters the field and one when it has not been seen for
// the configured time.  Each event gets the reader's next sequence number
// and is handed to the sink under the reader's lock, so the sink sees the
// events of a reader in sequence order.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "config.h"
#include "reader_link.h"

namespace gw {

class GatewayState;

// Where messages go (the MQTT publisher).  Publish returns false when the
// message could not be taken (the buffer is full); the sink counts and
// logs that itself.
class MessageSink {
 public:
  virtual ~MessageSink() = default;
  virtual bool Publish(const std::string& topic, const std::string& payload, bool retained) = 0;
};

struct EventSettings {
  std::string gatewayId;
  std::string run;  // this start of the gateway
  std::string topicPrefix;
  EventMode mode = EventMode::kEveryRead;
  std::chrono::milliseconds absentAfter{3000};
  std::chrono::milliseconds batch{0};  // see EventsConfig
  size_t batchMax = 200;
  // Adds epc_uri to events of tags whose EPC decodes (ISO readers; built
  // with the EPC decoder only).
  bool decodeEpc = false;
  // The seq this reader's events go on from: the last one it had in this
  // run, when a reload restarts it (0: a new reader, its first event is 1).
  uint64_t lastSeq = 0;
};

// "2026-01-02T03:04:05.678Z"
std::string FormatTime(std::chrono::system_clock::time_point t);
std::string Hex(const std::vector<uint8_t>& bytes);

class ReaderEvents {
 public:
  ReaderEvents(EventSettings settings, std::string reader, MessageSink& sink,
               GatewayState* state = nullptr);

  void OnRead(const Read& read);
  // Aggregated mode: the departures of tags last seen before now - absent_after.
  void Sweep(std::chrono::system_clock::time_point now);
  // Batching: sends the batch once it is batch old (always when force).
  void FlushBatch(std::chrono::steady_clock::time_point now, bool force);
  uint64_t LastSeq() const;
  const std::string& topic() const { return topic_; }

 private:
  struct Presence {
    std::vector<uint8_t> uii;
    uint16_t pc = 0;
    uint8_t rssi = 0;
    uint8_t rssiPeak = 0;
    uint8_t antenna = 0;
    uint64_t count = 0;
    std::chrono::system_clock::time_point firstSeen, lastSeen;
  };
  void Emit(const std::string& json);  // mu_ held
  void SendBatch();                    // mu_ held
  std::string EveryRead(const Read& read);
  std::string Aggregated(const char* event, const Presence& p,
                         std::chrono::system_clock::time_point time);

  const EventSettings settings_;
  const std::string reader_;
  const std::string topic_;
  MessageSink& sink_;
  GatewayState* state_;
  mutable std::mutex mu_;
  uint64_t seq_ = 0;
  std::map<std::vector<uint8_t>, Presence> present_;
  std::string batch_;  // "[e1,e2" while a batch is open
  size_t batchCount_ = 0;
  std::chrono::steady_clock::time_point batchOpened_;
};

}  // namespace gw
