// The spool's files, byte for byte (private to spool.cpp, its tests and
// its benchmark).
//
// A segment file is named by the id of its first record, in 20 decimal
// digits: "00000000000000000001.seg".  It starts with a 16-byte header:
//
//   "USPL"  u16 version (1)  u16 flags (0)  u64 first id
//
// and goes on with frames, each:
//
//   u32 body length   u32 CRC-32 (of the length field and the body)   body
//
// All integers little-endian.  The body's first byte is its kind:
//
//   1 record:  varint id, varint stream, varint first seq,
//              varint (last seq - first seq), varint events,
//              varint zigzag(time ms), then the data up to the end
//   2 stream:  varint index, then the stream's name up to the end
//   3 block:   varint length, then a zstd frame that holds that many bytes
//              of stream and record frames (one Append's, compressed)
//
// Stream names are numbered per segment, in the order they first appear
// (a stream frame comes before the first record that uses the index), so
// a record costs a byte or two for its stream and each segment can be read
// (or deleted) on its own.  A record's header costs about 20 bytes in all.
//
// The acknowledged position lives in "acked": two 32-byte slots written in
// turn, each
//
//   u64 counter   u64 acked through   u64 last id   u32 CRC-32 of the 24 bytes before   "UACK"
//
// and the slot with the higher counter and a good CRC holds.
#pragma once

#include <isa-l/crc.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace gw::spoolfmt {

inline constexpr char kSegmentMagic[4] = {'U', 'S', 'P', 'L'};
inline constexpr uint16_t kSegmentVersion = 1;
inline constexpr size_t kSegmentHeader = 16;
inline constexpr size_t kFrameHeader = 8;
inline constexpr uint8_t kKindRecord = 1;
inline constexpr uint8_t kKindStream = 2;
inline constexpr uint8_t kKindBlock = 3;
// A longer frame is taken for damage.
inline constexpr uint32_t kMaxFrameBody = 256u << 20;
inline constexpr size_t kAckSlot = 32;
inline constexpr char kAckMagic[4] = {'U', 'A', 'C', 'K'};
inline constexpr const char* kAckFile = "acked";
inline constexpr const char* kLockFile = "lock";
// A freed segment file kept to be written over as the next segment: its
// blocks stay allocated, so that an fsync of the segment being written has
// no allocation (and on ext4 no journal commit) to wait for.  A reused
// file may hold its earlier content after the end of the new one (records
// with lower ids): that is not damage.
inline constexpr const char* kSpareFile = "spare";

inline void PutU16(char* p, uint16_t v) {
  p[0] = static_cast<char>(v);
  p[1] = static_cast<char>(v >> 8);
}
inline void PutU32(char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>(v >> (8 * i));
}
inline void PutU64(char* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<char>(v >> (8 * i));
}
inline uint16_t GetU16(const char* p) {
  return static_cast<uint16_t>(static_cast<uint8_t>(p[0]) | static_cast<uint8_t>(p[1]) << 8);
}
inline uint32_t GetU32(const char* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(p[i]);
  return v;
}
inline uint64_t GetU64(const char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(p[i]);
  return v;
}

inline size_t VarintSize(uint64_t v) {
  size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}
inline void PutVarint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}
inline bool GetVarint(const char*& p, const char* end, uint64_t* v) {
  uint64_t result = 0;
  for (int shift = 0; shift < 64 && p < end; shift += 7) {
    const auto byte = static_cast<uint8_t>(*p++);
    result |= static_cast<uint64_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) {
      *v = result;
      return true;
    }
  }
  return false;
}
inline uint64_t ZigZag(int64_t v) {
  return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
}
inline int64_t UnZigZag(uint64_t v) {
  return static_cast<int64_t>(v >> 1) ^ -static_cast<int64_t>(v & 1);
}

// CRC-32 (the one of zlib and gzip), from ISA-L: about 8 times as fast as
// zlib's crc32 on records of a few hundred bytes.
inline uint32_t Crc(uint32_t crc, const char* p, size_t n) {
  return crc32_gzip_refl(crc, reinterpret_cast<const unsigned char*>(p), n);
}
// The CRC of a frame whose header starts at p.
inline uint32_t FrameCrc(const char* p, uint32_t bodyLength) {
  return Crc(Crc(0, p, 4), p + kFrameHeader, bodyLength);
}

// Starts a frame at the end of out; FinishFrame fills its header.
inline size_t BeginFrame(std::string& out, uint8_t kind) {
  const size_t start = out.size();
  out.append(kFrameHeader, '\0');
  out.push_back(static_cast<char>(kind));
  return start;
}
inline void FinishFrame(std::string& out, size_t start) {
  const auto length = static_cast<uint32_t>(out.size() - start - kFrameHeader);
  PutU32(&out[start], length);
  PutU32(&out[start + 4], FrameCrc(&out[start], length));
}

inline void SegmentHeader(char* p, uint64_t firstId) {
  std::memcpy(p, kSegmentMagic, 4);
  PutU16(p + 4, kSegmentVersion);
  PutU16(p + 6, 0);
  PutU64(p + 8, firstId);
}

inline std::string SegmentName(uint64_t firstId) {
  char name[32];
  std::snprintf(name, sizeof name, "%020llu.seg", static_cast<unsigned long long>(firstId));
  return name;
}
inline bool ParseSegmentName(const std::string& name, uint64_t* firstId) {
  if (name.size() != 24 || name.compare(20, 4, ".seg") != 0) return false;
  uint64_t v = 0;
  for (size_t i = 0; i < 20; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
    v = v * 10 + static_cast<uint64_t>(name[i] - '0');
  }
  *firstId = v;
  return v > 0;  // ids start at 1
}

// One frame read from a buffer.
struct Frame {
  uint8_t kind = 0;
  const char* body = nullptr;  // after the kind byte
  size_t length = 0;           // of that
  size_t total = 0;            // the frame's bytes, header included
};

enum class Scan { kFrame, kEnd, kBad };

// verify: check the CRC (bytes read from a file; not those the spool
// holds in memory, which it wrote itself).
inline Scan NextFrame(const char* p, size_t avail, Frame* frame, const char** why,
                      bool verify = true) {
  if (avail == 0) return Scan::kEnd;
  if (avail < kFrameHeader) {
    *why = "a partial frame header";
    return Scan::kBad;
  }
  const uint32_t length = GetU32(p);
  if (length == 0 || length > kMaxFrameBody) {
    *why = "an impossible frame length";
    return Scan::kBad;
  }
  if (length > avail - kFrameHeader) {
    *why = "a frame cut short";
    return Scan::kBad;
  }
  if (verify && GetU32(p + 4) != FrameCrc(p, length)) {
    *why = "a CRC mismatch";
    return Scan::kBad;
  }
  frame->kind = static_cast<uint8_t>(p[kFrameHeader]);
  frame->body = p + kFrameHeader + 1;
  frame->length = length - 1;
  frame->total = kFrameHeader + length;
  return Scan::kFrame;
}

struct RecordView {
  uint64_t id = 0;
  uint64_t stream = 0;
  uint64_t firstSeq = 0;
  uint64_t lastSeq = 0;
  uint64_t events = 0;
  int64_t timeMs = 0;
  const char* data = nullptr;
  size_t size = 0;
};

inline bool DecodeRecord(const Frame& frame, RecordView* r) {
  const char* p = frame.body;
  const char* end = p + frame.length;
  uint64_t span = 0, time = 0;
  if (!GetVarint(p, end, &r->id) || !GetVarint(p, end, &r->stream) ||
      !GetVarint(p, end, &r->firstSeq) || !GetVarint(p, end, &span) ||
      !GetVarint(p, end, &r->events) || !GetVarint(p, end, &time))
    return false;
  r->lastSeq = r->firstSeq + span;
  r->timeMs = UnZigZag(time);
  r->data = p;
  r->size = static_cast<size_t>(end - p);
  return true;
}

inline bool DecodeStream(const Frame& frame, uint64_t* index, std::string* name) {
  const char* p = frame.body;
  const char* end = p + frame.length;
  if (!GetVarint(p, end, index)) return false;
  name->assign(p, end);
  return true;
}

}  // namespace gw::spoolfmt
