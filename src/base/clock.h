// Millisecond clock and sleep, one implementation per platform.
#pragma once

#include <cstdint>

namespace uhf {

// A monotonic millisecond counter.  It wraps at 2^32: take differences in
// unsigned 32-bit arithmetic.
uint32_t TickMs();

// Blocks the calling thread for about ms milliseconds.
void SleepMs(uint32_t ms);

}  // namespace uhf
