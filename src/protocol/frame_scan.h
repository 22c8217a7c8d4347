// Whole response frames found in place in a buffer of received bytes: a
// run of 0xCF gives its last byte as the start byte, a header that does not
// fit (direction, code) gives up its start byte and the search goes on
// from the next byte, and a frame of the code is judged by its CRC once
// all of it is there.  The receiver of the exchange gives up the whole
// header it read instead; here a start byte inside a header cut short
// still begins the frame behind it.  For a loop that reads whatever has arrived and parses it where
// it lies, instead of receiving one frame at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/trace.h"
#include "protocol/frame.h"

namespace uhf {

struct FoundFrame {
  enum class Kind {
    kNone,     // no start byte: every byte is noise
    kPartial,  // a frame (or its header) starts at start and is not all here
    kFrame,    // a whole frame with a good CRC at start, length bytes long
    kBadCrc,   // a whole frame of the code whose CRC fails
  };
  Kind kind = Kind::kNone;
  size_t start = 0;   // bytes before it are noise
  size_t length = 0;  // kFrame, kBadCrc: the whole frame
};

// The first response frame with the given code in p[0 .. n).
inline FoundFrame FindResponse(const uint8_t* p, size_t n, uint16_t code) {
  const uint8_t codeHi = static_cast<uint8_t>(code >> 8);
  const uint8_t codeLo = static_cast<uint8_t>(code);
  size_t from = 0;
  for (;;) {
    const void* cf = std::memchr(p + from, kStartByte, n - from);
    if (cf == nullptr) return {};
    size_t start = static_cast<size_t>(static_cast<const uint8_t*>(cf) - p);
    size_t k = start + 1;
    while (k < n && p[k] == kStartByte) start = k++;
    if (k + 3 >= n) return {FoundFrame::Kind::kPartial, start, 0};  // the header is not all here
    if (p[k] != kDirResponse) {
      from = k + 1;
      continue;
    }
    // A header of another code, or one cut short, gives up its start byte
    // only: a start byte where the code belongs may begin the next frame.
    if (p[k + 1] != codeHi || p[k + 2] != codeLo) {
      from = k + 1;
      continue;
    }
    const size_t n0 = p[start + kOffLength];
    const size_t total = FrameLength(n0);
    if (start + total > n) return {FoundFrame::Kind::kPartial, start, 0};
    const bool good =
        CalcCrc16(p + start, ResponseCrcSpan(n0)) == GetU16(p + start + kOffPayload + n0);
    return {good ? FoundFrame::Kind::kFrame : FoundFrame::Kind::kBadCrc, start, total};
  }
}

// Reports a run of bytes passed over to sink: each whole response frame in
// it with a good CRC (a frame of another code) as one kWrongCode call, the
// bytes between them as kNoise.
inline void TraceSkippedRun(ITraceSink& sink, const uint8_t* bytes, size_t length) {
  size_t noise = 0;  // start of the noise not yet reported
  size_t i = 0;
  while (i + kHeaderLen <= length) {
    const size_t total = FrameLength(bytes[i + kOffLength]);
    if (bytes[i] == kStartByte && bytes[i + kOffDir] == kDirResponse && i + total <= length &&
        CalcCrc16(bytes + i, ResponseCrcSpan(bytes[i + kOffLength])) ==
            GetU16(bytes + i + total - kCrcLen)) {
      if (i > noise) sink.OnDiscard(DiscardReason::kNoise, bytes + noise, i - noise);
      sink.OnDiscard(DiscardReason::kWrongCode, bytes + i, total);
      i += total;
      noise = i;
    } else {
      ++i;
    }
  }
  if (length > noise) sink.OnDiscard(DiscardReason::kNoise, bytes + noise, length - noise);
}

}  // namespace uhf
