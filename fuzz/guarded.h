// Caller memory for the fuzz harnesses: every buffer and record an export
// receives sits between guard bytes, so a write outside it is caught even
// where AddressSanitizer would not look (inside one allocation).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace uhffuzz {

class Arena {
 public:
  // Guard width: also keeps every region 16-byte aligned for its records.
  static constexpr size_t kGuard = 16;
  static constexpr uint8_t kGuardByte = 0xA5;

  // A region of `size` bytes filled with `fill`.  Input regions must come
  // back unchanged from every call; output regions may change only where
  // the call's rules allow it.
  uint8_t* Take(size_t size, bool output, uint8_t fill) {
    auto r = std::make_unique<Region>();
    r->size = size;
    r->output = output;
    r->mem.assign(kGuard + size + kGuard, kGuardByte);
    std::memset(r->mem.data() + kGuard, fill, size);
    r->before.assign(r->mem.begin() + kGuard, r->mem.begin() + static_cast<long>(kGuard + size));
    regions_.push_back(std::move(r));
    return regions_.back()->mem.data() + kGuard;
  }

  // Takes the current contents of the last region as its reference (for an
  // input filled after Take).
  void Rebase() {
    Region& r = *regions_.back();
    r.before.assign(r.mem.begin() + kGuard, r.mem.begin() + static_cast<long>(kGuard + r.size));
  }

  // False when a guard byte changed.
  bool GuardsIntact() const {
    for (const auto& r : regions_) {
      for (size_t i = 0; i < kGuard; ++i) {
        if (r->mem[i] != kGuardByte || r->mem[kGuard + r->size + i] != kGuardByte) return false;
      }
    }
    return true;
  }
  // False when an input region changed, or (unless outputsMayChange) an
  // output region.
  bool ContentsUnchanged(bool outputsMayChange) const {
    for (const auto& r : regions_) {
      if (r->output && outputsMayChange) continue;
      if (std::memcmp(r->mem.data() + kGuard, r->before.data(), r->size) != 0) return false;
    }
    return true;
  }
  bool InputsUnchanged() const { return ContentsUnchanged(true); }

  // Region i (in the order taken): its bytes now and before the call.
  size_t Count() const { return regions_.size(); }
  const uint8_t* Now(size_t i) const { return regions_[i]->mem.data() + kGuard; }
  const uint8_t* Before(size_t i) const { return regions_[i]->before.data(); }
  size_t Size(size_t i) const { return regions_[i]->size; }

 private:
  struct Region {
    std::vector<uint8_t> mem;
    std::vector<uint8_t> before;
    size_t size = 0;
    bool output = false;
  };
  std::vector<std::unique_ptr<Region>> regions_;
};

}  // namespace uhffuzz
