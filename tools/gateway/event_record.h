// The spool's record: one reader's batch of events in a compact binary
// form, and its rendering as the MQTT message that carries it.
//
// The record leans on what the spool keeps of it anyway (SpoolMeta): the
// reader's name, the first seq, the number of events and the oldest
// event's time are not repeated in the data.
//
// Data layout (integers are LEB128 varints unless sized; "zz" is zigzag):
//   u8 version (1), u8 flags (bit 0: decode EPCs; bit 1: the run is
//     "<hex>-<4 hex>" and stored as varint + u16)
//   the run: varint + u16 (bit 1), or varint length + bytes
//   events times:
//     u8 head: bits 0-1 kind (read, arrive, depart); bit 2: the UII is a
//       reference to an earlier one of this record; bit 3: seq is the
//       previous + 1; bits 4-7: the antenna, or 15 and a u8 antenna
//     a reference: varint index into the record's UIIs; else: u8 shared
//       (bits 0-6: leading bytes shared with the record's previous new UII;
//       bit 7: a u16 PC follows, big-endian, else the previous new UII's
//       PC, 3000 for the first), u8 length, the bytes not shared
//     without bit 3: varint seq - previous seq - 1 (the first: seq -
//       firstSeq)
//     zz time - previous time (the first against the oldest event's time)
//     u8 rssi
//     arrive and depart: zz firstSeen - time, zz lastSeen - time,
//       varint count, u8 rssiPeak
// A repeated tag costs 4 bytes.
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

// False when the record is not a whole record of this format.
bool DecodeRecord(const SpoolRecord& record, DecodedRecord& out);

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
