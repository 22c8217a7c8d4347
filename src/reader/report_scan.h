// The reports of a running inventory, found where they lie in a buffer of
// the bytes received (FindResponse), for both loops that drive an
// InventoryRun: the blocking one of Reader reads into it, a ReaderGroup
// drains its links into one per reader.
//
// A damaged report costs itself and nothing else.  Its CRC fails only once
// every byte its length byte claims is in, and the length byte may be the
// damaged one: the search goes on from the byte after its start byte, so a
// report that its claim covered is found where it lies.  Whatever fails a
// CRC of its own within that claim is what is left of the same damage and
// is not counted again.  Nothing is thrown away unread: no purge after a
// bad CRC or a malformed report.  A frame still incomplete when nothing
// more has come for a while (GiveUpPartial) gives up its start byte alike.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/trace.h"
#include "protocol/frame.h"
#include "protocol/frame_scan.h"

namespace uhf {

class ReportScan {
 public:
  struct Found {
    enum class Kind {
      kNone,     // no whole frame: the rest, if any, is a frame not all here
      kFrame,    // a report with a good CRC (frame, length)
      kDamaged,  // a report of the code whose CRC fails: counted once
    };
    Kind kind = Kind::kNone;
    const uint8_t* frame = nullptr;
    size_t length = 0;
    uint16_t code = 0;
  };

  explicit ReportScan(size_t capacity = 0) : buffer_(capacity) {}
  void Reserve(size_t capacity) {
    if (buffer_.size() < capacity) buffer_.resize(capacity);
  }

  // Where the next read goes: Room() bytes at Space(), then Added(count).
  uint8_t* Space() { return buffer_.data() + filled_; }
  size_t Room() const { return buffer_.size() - filled_; }
  void Added(size_t count) { filled_ += count; }
  bool Empty() const { return pos_ == filled_; }
  // Forgets every byte (an exchange's command discards the input anyway).
  void Clear() { pos_ = filled_ = damagedEnd_ = 0; }

  // The next report with the given code, or with the code also (when not
  // 0: the reply awaited among the reports), whichever comes first.  The
  // bytes passed over go to sink (when not null), a whole frame of another
  // code as one kWrongCode call; a good frame as received, a damaged one as
  // kBadCrc.  The pointer of a frame is valid until the next Compact, Clear
  // or read.
  Found Next(uint16_t code, ITraceSink* sink, uint16_t also = 0) {
    uint8_t* const p = buffer_.data();
    for (;;) {
      FoundFrame f = FindResponse(p + pos_, filled_ - pos_, code);
      uint16_t found = code;
      if (also != 0) {
        const FoundFrame g = FindResponse(p + pos_, filled_ - pos_, also);
        if (g.kind != FoundFrame::Kind::kNone &&
            (f.kind == FoundFrame::Kind::kNone || g.start < f.start)) {
          f = g;
          found = also;
        }
      }
      if (f.kind == FoundFrame::Kind::kNone) {
        Skipped(sink, filled_);
        return {};
      }
      Skipped(sink, pos_ + f.start);
      if (f.kind == FoundFrame::Kind::kPartial) return {};
      const size_t at = pos_;
      if (f.kind == FoundFrame::Kind::kFrame) {
        pos_ += f.length;
        if (sink != nullptr) sink->OnFrame(TraceDirection::kReceived, p + at, f.length);
        return {Found::Kind::kFrame, p + at, f.length, found};
      }
      // A bad CRC: only its start byte is given up.
      pos_ = at + 1;
      if (at < damagedEnd_) continue;
      damagedEnd_ = at + f.length;
      if (sink != nullptr) sink->OnDiscard(DiscardReason::kBadCrc, p + at, f.length);
      return {Found::Kind::kDamaged, p + at, f.length, found};
    }
  }

  // Nothing more has come for a while: a frame that is not all here gives
  // up its start byte, so that what its length byte claimed is searched
  // (Next again).  False when there is no such frame.
  bool GiveUpPartial(ITraceSink* sink) {
    if (Empty()) return false;
    Skipped(sink, pos_ + 1);
    return true;
  }

  // Moves what is left (a frame not all here) to the front, making room.
  void Compact() {
    if (pos_ == 0) return;
    std::memmove(buffer_.data(), buffer_.data() + pos_, filled_ - pos_);
    filled_ -= pos_;
    damagedEnd_ = damagedEnd_ > pos_ ? damagedEnd_ - pos_ : 0;
    pos_ = 0;
    // Full and still no frame: cannot be one (a frame is far shorter).
    if (filled_ == buffer_.size()) Clear();
  }

 private:
  // Reports the bytes from pos_ to end as passed over (those inside a
  // damaged frame's claim were reported with it) and moves pos_ there.
  void Skipped(ITraceSink* sink, size_t end) {
    const size_t from = std::max(pos_, std::min(damagedEnd_, end));
    pos_ = end;
    if (sink == nullptr || from >= end) return;
    TraceSkippedRun(*sink, buffer_.data() + from, end - from);
  }

  std::vector<uint8_t> buffer_;
  size_t pos_ = 0;     // bytes before it are taken
  size_t filled_ = 0;  // bytes received
  // The end of what the last damaged frame claimed.
  size_t damagedEnd_ = 0;
};

}  // namespace uhf
