// Fuzzes ReportScan, the in-place parser of an inventory's reports: an
// arbitrary byte stream, cut into arbitrary reads, parsed as both loops
// parse it (Next until no whole frame, Compact, the next read; when the
// stream has ended, GiveUpPartial as after a wait with no new byte).
//
// Input: flags (bit 0: a second code awaited as well, bit 1: a buffer of
// exactly one largest frame, bit 2: a trace sink), the report code (2 bytes,
// big-endian), the second code (2 bytes), the seed of the read sizes
// (1 byte: 0 reads one byte at a time), then the stream.
//
// What the scan gives must be what the frame rules below give over the
// whole stream at once: every frame of an awaited code with a good CRC that
// does not lie inside one taken before, once and in order; every frame of
// an awaited code whose CRC fails and that does not start inside the claim
// of one counted before, once as damaged.  With a sink, every byte of the
// stream is traced, and a byte outside every damaged claim exactly once.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "protocol/frame.h"
#include "reader/report_scan.h"

namespace {

constexpr size_t kInputHeader = 6;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "report_scan_fuzzer: %s\n", what);
  std::abort();
}

struct Taken {
  uhf::ReportScan::Found::Kind kind;
  uint16_t code;
  std::vector<uint8_t> bytes;
  bool operator==(const Taken& o) const {
    return kind == o.kind && code == o.code && bytes == o.bytes;
  }
};

// The frame rules over the whole stream, one position at a time.
std::vector<Taken> Reference(const uint8_t* s, size_t n, uint16_t code, uint16_t also) {
  std::vector<Taken> out;
  size_t damagedEnd = 0;
  size_t i = 0;
  while (i < n) {
    if (s[i] == uhf::kStartByte && i + uhf::kHeaderLen <= n && s[i + 1] == uhf::kDirResponse) {
      const uint16_t c = uhf::GetU16(s + i + uhf::kOffCodeHi);
      const size_t len = s[i + uhf::kOffLength];
      const size_t total = uhf::FrameLength(len);
      if ((c == code || (also != 0 && c == also)) && i + total <= n) {
        std::vector<uint8_t> bytes(s + i, s + i + total);
        if (uhf::CalcCrc16(s + i, uhf::ResponseCrcSpan(len)) ==
            uhf::GetU16(s + i + uhf::kOffPayload + len)) {
          out.push_back({uhf::ReportScan::Found::Kind::kFrame, c, std::move(bytes)});
          i += total;
          continue;
        }
        if (i >= damagedEnd) {
          out.push_back({uhf::ReportScan::Found::Kind::kDamaged, c, std::move(bytes)});
          damagedEnd = i + total;
        }
      }
    }
    ++i;
  }
  return out;
}

// Maps what the scan traces back to stream offsets and counts each byte.
class CountingSink : public uhf::ITraceSink {
 public:
  explicit CountingSink(size_t n) : count_(n, 0) {}
  // Where the scan's buffer starts and which stream offset it holds there.
  void At(const uint8_t* buffer, size_t filled, size_t base) {
    buffer_ = buffer;
    filled_ = filled;
    base_ = base;
  }
  void OnFrame(uhf::TraceDirection, const uint8_t* frame, size_t length) override {
    Count(frame, length);
    ++frames_;
  }
  void OnDiscard(uhf::DiscardReason reason, const uint8_t* bytes, size_t length) override {
    const size_t at = Count(bytes, length);
    if (reason == uhf::DiscardReason::kBadCrc) claims_.push_back({at, at + length});
  }
  size_t frames() const { return frames_; }
  void Check() const {
    for (size_t i = 0; i < count_.size(); ++i) {
      if (count_[i] == 0) Fail("a byte of the stream was never traced");
      bool claimed = false;
      for (const auto& c : claims_) claimed = claimed || (i >= c.first && i < c.second);
      if (!claimed && count_[i] != 1) Fail("a byte outside every damaged claim traced twice");
    }
  }

 private:
  size_t Count(const uint8_t* p, size_t length) {
    if (length == 0) Fail("an empty trace call");
    if (p < buffer_ || p + length > buffer_ + filled_) Fail("traced bytes outside the buffer");
    const size_t at = base_ + static_cast<size_t>(p - buffer_);
    if (at + length > count_.size()) Fail("traced bytes past the stream");
    for (size_t i = 0; i < length; ++i) ++count_[at + i];
    return at;
  }
  std::vector<uint32_t> count_;
  std::vector<std::pair<size_t, size_t>> claims_;
  const uint8_t* buffer_ = nullptr;
  size_t filled_ = 0;
  size_t base_ = 0;
  size_t frames_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kInputHeader) return 0;
  const bool withAlso = (data[0] & 1) != 0;
  const size_t capacity = (data[0] & 2) ? uhf::kMaxFrame : 4096;
  const bool traced = (data[0] & 4) != 0;
  const uint16_t code = uhf::GetU16(data + 1);
  const uint16_t also = withAlso ? uhf::GetU16(data + 3) : 0;
  uint32_t seed = data[5];
  const uint8_t* stream = data + kInputHeader;
  const size_t n = size - kInputHeader;

  uhf::ReportScan scan(capacity);
  CountingSink counting(n);
  uhf::ITraceSink* const sink = traced ? &counting : nullptr;
  std::vector<Taken> got;
  size_t fed = 0;
  auto place = [&] {
    const size_t filled = capacity - scan.Room();
    if (filled > fed) Fail("the buffer holds more than was read");
    counting.At(scan.Space() - filled, filled, fed - filled);
  };
  // Bounded: each turn reads a byte at least or gives one up.
  for (size_t turn = 0; turn <= 4 * n + 8; ++turn) {
    for (;;) {
      place();
      const uhf::ReportScan::Found f = scan.Next(code, sink, also);
      if (f.kind == uhf::ReportScan::Found::Kind::kNone) break;
      if (f.frame == nullptr || f.length != uhf::FrameLength(f.frame[uhf::kOffLength])) {
        Fail("a frame whose length is not its length byte's");
      }
      got.push_back({f.kind, f.code, std::vector<uint8_t>(f.frame, f.frame + f.length)});
    }
    scan.Compact();
    if (fed < n) {
      if (scan.Room() == 0) Fail("no room for the next read");
      size_t chunk = 1;
      if (seed != 0) {
        seed = seed * 1103515245u + 12345u;
        chunk = 1 + (seed >> 16) % 300;
      }
      chunk = std::min({chunk, n - fed, scan.Room()});
      std::memcpy(scan.Space(), stream + fed, chunk);
      scan.Added(chunk);
      fed += chunk;
      continue;
    }
    place();
    if (!scan.GiveUpPartial(sink)) {
      if (!scan.Empty()) Fail("bytes left that are not a frame begun");
      const std::vector<Taken> want = Reference(stream, n, code, also);
      if (got.size() != want.size()) {
        auto show = [](const char* who, const std::vector<Taken>& v) {
          std::fprintf(stderr, "%s:", who);
          for (const Taken& t : v) {
            const bool good = t.kind == uhf::ReportScan::Found::Kind::kFrame;
            std::fprintf(stderr, " %s %04X/%zu", good ? "frame" : "damaged", t.code,
                         t.bytes.size());
          }
          std::fprintf(stderr, "\n");
        };
        show("the scan", got);
        show("the frame rules", want);
        Fail("a different count of frames than the frame rules");
      }
      for (size_t i = 0; i < got.size(); ++i) {
        if (!(got[i] == want[i])) Fail("a frame differs from the frame rules'");
      }
      if (traced) {
        size_t frames = 0;
        for (const Taken& t : got) frames += t.kind == uhf::ReportScan::Found::Kind::kFrame;
        if (counting.frames() != frames) Fail("a frame taken that was not traced as received");
        counting.Check();
      }
      return 0;
    }
  }
  Fail("the scan never ended");
}
