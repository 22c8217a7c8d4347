// The spool's record: one reader's batch of events in a compact binary
// form, and its rendering as the MQTT message that carries it.
//
// Layout (integers are LEB128 varints unless sized; "zz" is zigzag):
//   u8 version (1), u8 flags (bit 0: decode EPCs)
//   run, reader: varint length + bytes each
//   varint count, varint firstSeq, varint baseTimeMs
//   count times:
//     u8 head: bits 0-1 kind (read, arrive, depart); bit 2: the UII is a
//       reference to an earlier one of this record; bits 3-7: the antenna,
//       or 31 and a u8 antenna after the head
//     a reference: varint index into the record's UIIs; else: u8 length,
//       the UII, u16 PC (big-endian): the record's next UII
//     varint seq - previous seq - 1 (the first against firstSeq - 1)
//     zz time - previous time (the first against baseTimeMs)
//     u8 rssi
//     arrive and depart: zz firstSeen - time, zz lastSeen - time,
//       varint count, u8 rssiPeak
// A repeated tag costs 5 bytes; a new 12-byte EPC 20.
//
// The payload is always a JSON array of event objects in seq order (see
// README.md, "Event schema").
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "event_queue.h"
#include "spool.h"

namespace gw {

// Encodes events of one stream (in seq order, at least one) into a
// record's data and meta.
void EncodeRecord(const std::string& run, const Event* events, size_t count, SpoolRecord& out);

// A decoded record.  Events point at no stream; the names are here.
struct DecodedRecord {
  std::string run;
  std::string reader;
  bool decodeEpc = false;
  std::vector<Event> events;
};

// False when the data is not a whole record of this format.
bool DecodeRecord(const std::string& data, DecodedRecord& out);

// Renders records as messages: the topic <prefix>/<reader>/reads and the
// JSON written straight into the payload.  Keeps a bounded cache of EPC
// URIs by (PC, UII).  One thread at a time.
class RecordRenderer {
 public:
  RecordRenderer(std::string gatewayId, std::string topicPrefix, size_t uriCacheSize = 65536);

  // False (topic and payload empty) when the record does not decode.
  bool Render(const SpoolRecord& record, std::string& topic, std::string& payload);
  // The JSON array of the events alone.
  void RenderEvents(const DecodedRecord& record, std::string& payload);

  uint64_t uriCacheHits() const { return hits_; }
  uint64_t uriCacheMisses() const { return misses_; }

 private:
  const std::string& EpcUri(uint16_t pc, const uint8_t* uii, size_t length);
  void AppendTime(std::string& out, int64_t ms);

  const std::string gatewayId_;
  const std::string topicPrefix_;
  const size_t uriCacheSize_;
  DecodedRecord scratch_;
  std::string key_;
  std::unordered_map<std::string, std::string> uris_;
  uint64_t hits_ = 0, misses_ = 0;
  // The formatted "YYYY-MM-DDTHH:MM:SS" of the last second seen.
  int64_t cachedSecond_ = INT64_MIN;
  char secondText_[24] = {};
  size_t secondLen_ = 0;
};

// Appends s as a JSON string, quoted and escaped.
void AppendJsonString(std::string& out, const std::string& s);
// "2026-01-02T03:04:05.678Z" for Unix milliseconds.
std::string FormatUnixMs(int64_t ms);

}  // namespace gw
