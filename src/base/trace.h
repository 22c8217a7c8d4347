// The engine's wire trace: an observer that sees every frame the engine
// writes or accepts, and every byte it passes over or discards.  The engine
// does not own the sink and never allocates for it; with no sink set the
// cost is one pointer test per frame or per skipped run of bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace uhf {

enum class TraceDirection : uint8_t { kSent, kReceived };

enum class DiscardReason : uint8_t {
  kNoise,      // bytes that do not make up the awaited frame
  kBadCrc,     // a whole frame with the awaited code whose CRC is wrong
  kWrongCode,  // a whole frame with a good CRC but another code
  kPurge,      // bytes that arrived but were discarded unread by a purge
};

// Called on the thread of the engine call that moves the bytes, while that
// call runs; the pointers are valid only during the call.  A sink must not
// call back into the engine that calls it.
class ITraceSink {
 public:
  virtual ~ITraceSink() = default;
  // A whole command frame as written (kSent), or a whole response frame with
  // good CRC and the awaited code (kReceived).
  virtual void OnFrame(TraceDirection direction, const uint8_t* frame, size_t length) = 0;
  // Bytes the engine skipped while looking for its frame, or that a purge
  // discarded, with the reason.  A whole frame with good CRC but another code
  // is one kWrongCode call.
  virtual void OnDiscard(DiscardReason reason, const uint8_t* bytes, size_t length) = 0;
};

}  // namespace uhf
