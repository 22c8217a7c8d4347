// Implements the record format and a direct JSON writer: the payload is
// appended to one string with no intermediate tree (several times cheaper
// per event than building nlohmann::json objects; see
// bench/event_render_bench.cpp).
#include "event_record.h"

#include <algorithm>
#include <cstring>

#ifdef UHF_GATEWAY_EPC
#include <uhf_rfid/epc.hpp>
#endif

namespace gw {

namespace {

// DecodeRecord refuses any other version. The flag, mask and head constants here and further down
// are part of the stored format, so changing one changes what existing records mean.
constexpr uint8_t kVersion = 1;
constexpr uint8_t kFlagDecodeEpc = 1;
// An event's head byte holds the kind in bits 0 and 1, this flag in bit 2, kHeadSeqNext in bit 3
// and the antenna in the upper four bits.
constexpr uint8_t kHeadRef = 4;

// Seven bits per byte, lowest first, with the top bit set while more follow: 300 becomes AC 02.
// Zero still takes one byte.
void PutVarint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

// Folds the sign into the lowest bit so that small negative numbers also make short varints: 0,
// -1, 1, -2 become 0, 1, 2, 3.
uint64_t ZigZag(int64_t v) { return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63); }
int64_t UnZigZag(uint64_t v) { return static_cast<int64_t>(v >> 1) ^ -static_cast<int64_t>(v & 1); }

void PutBytes(std::string& out, const void* p, size_t n) {
  out.append(static_cast<const char*>(p), n);
}

// Reads a record front to back and checks the remaining length before each access. It points into
// the string it was given, which must stay unchanged while it is used. After a false the position
// is unspecified, so the caller has to give up on the record.
class Cursor {
 public:
  explicit Cursor(const std::string& s)
      : p_(reinterpret_cast<const uint8_t*>(s.data())), end_(p_ + s.size()) {}
  bool U8(uint8_t& v) {
    if (p_ == end_) return false;
    v = *p_++;
    return true;
  }
  bool Varint(uint64_t& v) {
    v = 0;
    // Ten bytes cover 64 bits; a tenth byte that still asks for more makes the number invalid
    // instead of shifting past the width.
    for (int shift = 0; shift < 64; shift += 7) {
      if (p_ == end_) return false;
      const uint8_t b = *p_++;
      v |= static_cast<uint64_t>(b & 0x7F) << shift;
      if ((b & 0x80) == 0) return true;
    }
    return false;
  }
  bool Signed(int64_t& v) {
    uint64_t u;
    if (!Varint(u)) return false;
    v = UnZigZag(u);
    return true;
  }
  bool Bytes(void* out, size_t n) {
    // Compares with what is left instead of computing p_ + n, which could pass the end of the
    // buffer.
    if (static_cast<size_t>(end_ - p_) < n) return false;
    std::memcpy(out, p_, n);
    p_ += n;
    return true;
  }
  bool String(std::string& s, size_t max) {
    uint64_t n;
    // The length is checked against both limits before assign, so a damaged one cannot cause a
    // large allocation.
    if (!Varint(n) || n > max || static_cast<uint64_t>(end_ - p_) < n) return false;
    s.assign(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return true;
  }
  bool AtEnd() const { return p_ == end_; }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

// Borrows the bytes of the event it was made from, so the events must stay in place while the
// table is used. The PC is part of the identity: the same UII with another PC is a new entry.
struct UiiKey {
  uint16_t pc;
  uint8_t len;
  const uint8_t* bytes;
  bool operator==(const UiiKey& o) const {
    return pc == o.pc && len == o.len && std::memcmp(bytes, o.bytes, len) == 0;
  }
};

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  // Counts from 0000-03-01 instead of 1970-01-01. Years that begin in March have the leap day at
  // their end, which keeps the month formula regular.
  z += 719468;
  // An era is 400 years or 146097 days. The adjustment rounds down for negative values, so doe is
  // always 0 to 146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365. For day 0, z is 719468, era 4, doe 135080 and
  // yoe 369, which gives y 1969, doy 306 and mp 10.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February end the March-based year, so they belong to the next calendar year: in
  // the example 1969 becomes 1970, with m 1 and d 1.
  if (m <= 2) ++y;
}

// Writes exactly n digits with leading zeros, so 7 in three places is "007"; higher digits that do
// not fit are dropped. Returns the place after them.
char* Digits(char* p, unsigned v, int n) {
  for (int i = n - 1; i >= 0; --i) {
    p[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return p + n;
}

size_t FormatSecond(int64_t second, char* out) {
  // Rounds down, so that rem is never negative: second -1 is day -1 with rem 86399, which prints
  // as 1969-12-31T23:59:59.
  const int64_t days = second >= 0 ? second / 86400 : (second - 86399) / 86400;
  const int64_t rem = second - days * 86400;
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  char* p = out;
  // The clamp keeps the year at four digits, so the text is always 19 characters and fits the
  // callers' buffers. No terminator is written.
  p = Digits(p, static_cast<unsigned>(std::clamp<int64_t>(y, 0, 9999)), 4);
  *p++ = '-';
  p = Digits(p, m, 2);
  *p++ = '-';
  p = Digits(p, d, 2);
  *p++ = 'T';
  p = Digits(p, static_cast<unsigned>(rem / 3600), 2);
  *p++ = ':';
  p = Digits(p, static_cast<unsigned>(rem / 60 % 60), 2);
  *p++ = ':';
  p = Digits(p, static_cast<unsigned>(rem % 60), 2);
  return static_cast<size_t>(p - out);
}

const char kHex[] = "0123456789ABCDEF";

void AppendHex(std::string& out, const uint8_t* p, size_t n) {
  const size_t at = out.size();
  out.resize(at + 2 * n);
  char* o = &out[at];
  for (size_t i = 0; i < n; ++i) {
    *o++ = kHex[p[i] >> 4];
    *o++ = kHex[p[i] & 15];
  }
}

void AppendUnsigned(std::string& out, uint64_t v) {
  // The largest 64-bit value has 20 digits. They are produced from the last to the first, so the
  // buffer is filled from its end.
  char buf[20];
  char* end = buf + sizeof buf;
  char* p = end;
  // Runs at least once, so 0 comes out as "0".
  do {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  out.append(p, static_cast<size_t>(end - p));
}

// Only for aggregated events: RenderEvents does not call it for kRead, which would come out as
// "depart".
const char* KindName(EventKind k) { return k == EventKind::kArrive ? "arrive" : "depart"; }

}  // namespace

// Bytes from 0x20 up, other than the quote and the backslash, are copied unchanged, so UTF-8 text
// passes through as it is.
void AppendJsonString(std::string& out, const std::string& s) {
  out.push_back('"');
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20) {
      static const char kShort[] = "btnvfr";
      if (c >= 8 && c <= 13 && c != 11) {
        out.push_back('\\');
        out.push_back(kShort[c - 8]);
      } else {
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
      }
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
}

std::string FormatUnixMs(int64_t ms) {
  // Rounds down as FormatSecond does: -1 ms is second -1 with 999 ms left, not a negative
  // fraction.
  const int64_t second = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
  char buf[40];
  size_t n = FormatSecond(second, buf);
  buf[n++] = '.';
  n = static_cast<size_t>(Digits(buf + n, static_cast<unsigned>(ms - second * 1000), 3) - buf);
  buf[n++] = 'Z';
  return std::string(buf, n);
}

namespace {

// "18f2c3a4b5d-ab12": a run id as MakeRun forms it.
bool CompactRun(const std::string& run, uint64_t& high, uint16_t& low) {
  const size_t dash = run.find('-');
  // At most 15 digits before the dash, which fit in 64 bits, and exactly four after it. The
  // example has its dash at 11 and 16 characters in all.
  if (dash == 0 || dash == std::string::npos || dash > 15 || run.size() != dash + 5) return false;
  auto hex = [](const std::string& s, size_t from, size_t to, uint64_t& v) {
    v = 0;
    for (size_t i = from; i < to; ++i) {
      const char c = s[i];
      // Only lower case is accepted, because RunText writes lower case; an id in any other form is
      // stored as text instead.
      if (c >= '0' && c <= '9') v = v << 4 | static_cast<uint64_t>(c - '0');
      else if (c >= 'a' && c <= 'f') v = v << 4 | static_cast<uint64_t>(c - 'a' + 10);
      else return false;
    }
    return true;
  };
  uint64_t l;
  // No leading zero: the text must come back the same.
  if (run[0] == '0' || !hex(run, 0, dash, high) || !hex(run, dash + 1, run.size(), l)) return false;
  low = static_cast<uint16_t>(l);
  return true;
}

std::string RunText(uint64_t high, uint16_t low) {
  char buf[40];
  // The second part is padded to four digits, so a low of 0xAB comes back as "00ab", as CompactRun
  // read it.
  std::snprintf(buf, sizeof buf, "%llx-%04x", static_cast<unsigned long long>(high), low);
  return buf;
}

constexpr uint8_t kFlagCompactRun = 2;
constexpr uint8_t kHeadSeqNext = 8;
// Antennas 0 to 14 fit in the head byte; 15 there means that the real number follows in a byte of
// its own.
constexpr uint8_t kAntennaField = 15;
// Shares a byte with the prefix length, which is at most 62 and so leaves the top bit free.
constexpr uint8_t kSharedPc = 0x80;
// The PC assumed before a record's first UII. Encoder and decoder must start from the same value.
constexpr uint16_t kUsualPc = 0x3000;

}  // namespace

// Needs at least one event, all of one stream. The data cannot be decoded alone: the stream name,
// event count, first seq and base time are only in out.meta. DecodeRecord mirrors this field by
// field, so the two must change together.
void EncodeRecord(const std::string& run, const Event* events, size_t count, SpoolRecord& out) {
  const Stream* stream = events[0].stream;
  std::string& d = out.data;
  d.clear();
  d.reserve(16 + run.size() + count * 8);
  d.push_back(static_cast<char>(kVersion));
  uint64_t high;
  uint16_t low;
  const bool compact = CompactRun(run, high, low);
  d.push_back(static_cast<char>((stream->decodeEpc ? kFlagDecodeEpc : 0) |
                                (compact ? kFlagCompactRun : 0)));
  if (compact) {
    PutVarint(d, high);
    d.push_back(static_cast<char>(low >> 8));
    d.push_back(static_cast<char>(low & 0xFF));
  } else {
    // DecodeRecord accepts at most 256 bytes here.
    PutVarint(d, run.size());
    d += run;
  }
  // The base for the first time difference. It goes out as meta.timeMs, from which DecodeRecord
  // starts adding.
  int64_t oldest = events[0].timeMs;
  for (size_t i = 1; i < count; ++i) oldest = std::min(oldest, events[i].timeMs);

  // The record's UIIs, for references; a linear scan over the last few is
  // cheaper than a map for the tags a reader has in its field at once.
  std::vector<UiiKey> table;
  const uint8_t* prevUii = nullptr;
  uint8_t prevLen = 0;
  uint16_t prevPc = kUsualPc;
  // One before the first seq, so the first event already counts as the next one and needs no seq
  // bytes.
  uint64_t prevSeq = events[0].seq - 1;
  int64_t prevTime = oldest;
  for (size_t i = 0; i < count; ++i) {
    const Event& e = events[i];
    const UiiKey key{e.pc, e.uiiLen, e.uii.data()};
    size_t ref = table.size();
    // Only the last 64 entries are searched, but none are removed, so references stay indexes into
    // the whole list. With 100 entries, 36 to 99 are tried, newest first; an older tag is written
    // in full again and gets a second entry.
    const size_t scanFrom = table.size() > 64 ? table.size() - 64 : 0;
    for (size_t t = table.size(); t-- > scanFrom;) {
      if (table[t] == key) {
        ref = t;
        break;
      }
    }
    const bool seqNext = e.seq == prevSeq + 1;
    uint8_t head = static_cast<uint8_t>(e.kind);
    if (ref < table.size()) head |= kHeadRef;
    if (seqNext) head |= kHeadSeqNext;
    // A plain read on antenna 3 with a new UII and the next seq has the head byte 0x38.
    head |= static_cast<uint8_t>(std::min<uint8_t>(e.antenna, kAntennaField) << 4);
    d.push_back(static_cast<char>(head));
    if (e.antenna >= kAntennaField) d.push_back(static_cast<char>(e.antenna));
    if (ref < table.size()) {
      PutVarint(d, ref);
    } else {
      // The prefix is compared with the last UII written in full, not with the previous event's.
      // E2 00 12 35 after E2 00 12 34 shares three bytes, so only the last one is stored.
      uint8_t shared = 0;
      while (shared < e.uiiLen && shared < prevLen && e.uii[shared] == prevUii[shared]) ++shared;
      const bool pcFollows = e.pc != prevPc;
      d.push_back(static_cast<char>(shared | (pcFollows ? kSharedPc : 0)));
      if (pcFollows) {
        d.push_back(static_cast<char>(e.pc >> 8));
        d.push_back(static_cast<char>(e.pc & 0xFF));
      }
      d.push_back(static_cast<char>(e.uiiLen));
      PutBytes(d, e.uii.data() + shared, e.uiiLen - shared);
      // Only events written in full enter the table, exactly as in DecodeRecord; otherwise the
      // references would point at different tags.
      table.push_back(key);
      prevUii = e.uii.data();
      prevLen = e.uiiLen;
      prevPc = e.pc;
    }
    // Writes the number of seqs skipped: 13 after 10 writes 2, and the decoder adds 10 + 2 + 1.
    if (!seqNext) PutVarint(d, e.seq - prevSeq - 1);
    prevSeq = e.seq;
    // Signed, since an event may be older than the one before it.
    PutVarint(d, ZigZag(e.timeMs - prevTime));
    prevTime = e.timeMs;
    d.push_back(static_cast<char>(e.rssi));
    if (e.kind != EventKind::kRead) {
      // Stored relative to the event's own time, which keeps these numbers shorter than full
      // timestamps.
      PutVarint(d, ZigZag(e.firstSeenMs - e.timeMs));
      PutVarint(d, ZigZag(e.lastSeenMs - e.timeMs));
      PutVarint(d, e.count);
      d.push_back(static_cast<char>(e.rssiPeak));
      if (e.kind == EventKind::kDepart) d.push_back(static_cast<char>(e.reason));
    }
  }
  out.meta.stream = stream->name;
  out.meta.firstSeq = events[0].seq;
  out.meta.lastSeq = events[count - 1].seq;
  out.meta.events = static_cast<uint32_t>(count);
  out.meta.timeMs = oldest;
}

// On false, out may be partly filled and must not be used.
bool DecodeRecord(const SpoolRecord& record, DecodedRecord& out) {
  const std::string& data = record.data;
  const SpoolMeta& meta = record.meta;
  Cursor c(data);
  uint8_t version, flags;
  if (!c.U8(version) || version != kVersion || !c.U8(flags)) return false;
  out.decodeEpc = (flags & kFlagDecodeEpc) != 0;
  if ((flags & kFlagCompactRun) != 0) {
    uint64_t high;
    uint8_t low[2];
    if (!c.Varint(high) || !c.Bytes(low, 2)) return false;
    out.run = RunText(high, static_cast<uint16_t>(low[0] << 8 | low[1]));
  } else if (!c.String(out.run, 256)) {
    return false;
  }
  out.reader = meta.stream;
  const size_t count = meta.events;
  // Each event takes at least 4 bytes: a count beyond that is damage.
  if (count == 0 || count > data.size() / 4) return false;
  // Sized once, after the count was checked against the data. prevNew points into this vector, so
  // it must not grow inside the loop.
  out.events.resize(count);
  std::vector<size_t> table;  // indexes of the events that brought a new UII
  const Event* prevNew = nullptr;
  uint64_t prevSeq = meta.firstSeq - 1;
  int64_t prevTime = meta.timeMs;
  for (size_t i = 0; i < count; ++i) {
    Event& e = out.events[i];
    // The caller may reuse out, as RecordRenderer does, so values left from an earlier record are
    // cleared first.
    e = Event{};
    uint8_t head;
    if (!c.U8(head)) return false;
    const uint8_t kind = head & 3;
    // Two bits can hold 3, which is no event kind.
    if (kind > 2) return false;
    e.kind = static_cast<EventKind>(kind);
    e.antenna = head >> 4;
    if (e.antenna == kAntennaField && !c.U8(e.antenna)) return false;
    if ((head & kHeadRef) != 0) {
      uint64_t ref;
      if (!c.Varint(ref) || ref >= table.size()) return false;
      const Event& from = out.events[table[ref]];
      e.uiiLen = from.uiiLen;
      e.uii = from.uii;
      e.pc = from.pc;
    } else {
      uint8_t shared;
      if (!c.U8(shared)) return false;
      e.pc = prevNew != nullptr ? prevNew->pc : kUsualPc;
      if ((shared & kSharedPc) != 0) {
        uint8_t pc[2];
        if (!c.Bytes(pc, 2)) return false;
        e.pc = static_cast<uint16_t>(pc[0] << 8 | pc[1]);
      }
      shared &= 0x7F;
      const uint8_t prevLen = prevNew != nullptr ? prevNew->uiiLen : 0;
      // These bounds protect the copies below. For the first UII prevLen is 0, so shared must be 0
      // too and prevNew is not followed while null.
      if (!c.U8(e.uiiLen) || e.uiiLen > e.uii.size() || shared > e.uiiLen || shared > prevLen)
        return false;
      if (shared > 0) std::memcpy(e.uii.data(), prevNew->uii.data(), shared);
      if (!c.Bytes(e.uii.data() + shared, e.uiiLen - shared)) return false;
      table.push_back(i);
      prevNew = &e;
    }
    uint64_t dseq = 0;
    int64_t dtime;
    if ((head & kHeadSeqNext) == 0 && !c.Varint(dseq)) return false;
    if (!c.Signed(dtime) || !c.U8(e.rssi)) return false;
    e.seq = prevSeq + dseq + 1;
    prevSeq = e.seq;
    e.timeMs = prevTime + dtime;
    prevTime = e.timeMs;
    if (e.kind != EventKind::kRead) {
      int64_t first, last;
      if (!c.Signed(first) || !c.Signed(last) || !c.Varint(e.count) || !c.U8(e.rssiPeak))
        return false;
      if (e.kind == EventKind::kDepart) {
        uint8_t reason;
        if (!c.U8(reason) || reason > static_cast<uint8_t>(DepartReason::kGatewayStopped)) return false;
        e.reason = static_cast<DepartReason>(reason);
      }
      e.firstSeenMs = e.timeMs + first;
      e.lastSeenMs = e.timeMs + last;
    }
  }
  // Leftover bytes or a last seq that disagrees with the meta data reject the record, even though
  // every event could be read.
  return c.AtEnd() && out.events.back().seq == meta.lastSeq;
}

RecordRenderer::RecordRenderer(std::string gatewayId, std::string topicPrefix, size_t uriCacheSize)
    : gatewayId_(std::move(gatewayId)),
      topicPrefix_(std::move(topicPrefix)),
      uriCacheSize_(uriCacheSize) {}

// For prefix "site" and reader "dock1" the topic is "site/dock1/reads". Both outputs stay empty
// when the record does not decode. The decoded record, the URI cache and the time text are members
// reused between calls, so one renderer must not be used by two threads at once.
bool RecordRenderer::Render(const SpoolRecord& record, std::string& topic, std::string& payload) {
  topic.clear();
  payload.clear();
  if (!DecodeRecord(record, scratch_)) return false;
  topic.reserve(topicPrefix_.size() + scratch_.reader.size() + 8);
  topic += topicPrefix_;
  topic += '/';
  topic += scratch_.reader;
  topic += "/reads";
  RenderEvents(scratch_, payload);
  return true;
}

// The key is the two PC bytes followed by the UII. An empty result is cached too, so a tag that is
// no EPC is not decoded on every event. The reference is good only until the next call, which may
// clear the cache.
const std::string& RecordRenderer::EpcUri(uint16_t pc, const uint8_t* uii, size_t length) {
  key_.assign(1, static_cast<char>(pc >> 8));
  key_.push_back(static_cast<char>(pc & 0xFF));
  key_.append(reinterpret_cast<const char*>(uii), length);
  auto it = uris_.find(key_);
  if (it != uris_.end()) {
    ++hits_;
    return it->second;
  }
  ++misses_;
  // Bounded: a site with more distinct tags than the cache starts afresh.
  if (uris_.size() >= uriCacheSize_) uris_.clear();
  std::string uri;
#ifdef UHF_GATEWAY_EPC
  const uhf::epc::Result r = uhf::epc::DecodeWithPc(pc, uii, length);
  if (r.ok()) uri = r.uri;
#endif
  return uris_.emplace(key_, std::move(uri)).first->second;
}

void RecordRenderer::AppendTime(std::string& out, int64_t ms) {
  const int64_t second = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
  // Only a new second is formatted in full; 1700000000123 and 1700000000456 share their date text
  // and differ only in the fraction.
  if (second != cachedSecond_) {
    secondLen_ = FormatSecond(second, secondText_);
    cachedSecond_ = second;
  }
  out.push_back('"');
  out.append(secondText_, secondLen_);
  char frac[5] = {'.', 0, 0, 0, 'Z'};
  Digits(frac + 1, static_cast<unsigned>(ms - second * 1000), 3);
  out.append(frac, 5);
  out.push_back('"');
}

void RecordRenderer::RenderEvents(const DecodedRecord& r, std::string& out) {
  // The fields every event of the record shares, written once.
  std::string common;
  common += "{\"gateway\":";
  AppendJsonString(common, gatewayId_);
  common += ",\"run\":";
  AppendJsonString(common, r.run);
  common += ",\"reader\":";
  AppendJsonString(common, r.reader);
  // Ends right before the seq number, the first value that differs between events.
  common += ",\"seq\":";
  out.reserve(out.size() + r.events.size() * (common.size() + 160));
  out.push_back('[');
  for (size_t i = 0; i < r.events.size(); ++i) {
    const Event& e = r.events[i];
    if (i > 0) out.push_back(',');
    out += common;
    AppendUnsigned(out, e.seq);
    out += ",\"time\":";
    AppendTime(out, e.timeMs);
    if (e.kind != EventKind::kRead) {
      out += ",\"event\":\"";
      out += KindName(e.kind);
      out.push_back('"');
    }
    out += ",\"uii\":\"";
    AppendHex(out, e.uii.data(), e.uiiLen);
    out += "\",\"pc\":\"";
    // High byte first, so a PC of 0x3000 is written as "3000".
    const uint8_t pc[2] = {static_cast<uint8_t>(e.pc >> 8), static_cast<uint8_t>(e.pc)};
    AppendHex(out, pc, 2);
    out += "\",\"rssi\":";
    AppendUnsigned(out, e.rssi);
    out += ",\"antenna\":";
    AppendUnsigned(out, e.antenna);
    if (e.kind != EventKind::kRead) {
      out += ",\"first_seen\":";
      AppendTime(out, e.firstSeenMs);
      out += ",\"last_seen\":";
      AppendTime(out, e.lastSeenMs);
      out += ",\"count\":";
      AppendUnsigned(out, e.count);
      out += ",\"rssi_peak\":";
      AppendUnsigned(out, e.rssiPeak);
      if (e.kind == EventKind::kDepart) {
        out += ",\"reason\":\"";
        out += DepartReasonName(e.reason);
        out.push_back('"');
      }
    }
    if (r.decodeEpc) {
      // Appended before the next EpcUri call can invalidate the reference.
      const std::string& uri = EpcUri(e.pc, e.uii.data(), e.uiiLen);
      if (!uri.empty()) {
        out += ",\"epc_uri\":";
        AppendJsonString(out, uri);
      }
    }
    out.push_back('}');
  }
  out.push_back(']');
}

}  // namespace gw
