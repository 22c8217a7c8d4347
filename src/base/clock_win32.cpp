// Millisecond clock on GetTickCount, sleep on Sleep.  GetTickCount wraps
// after about 49.7 days; callers take differences in unsigned 32-bit
// arithmetic, which stays right across the wrap.
#include "base/clock.h"
#include "transport/win32_headers.h"

namespace uhf {

uint32_t TickMs() { return static_cast<uint32_t>(GetTickCount()); }

void SleepMs(uint32_t ms) { Sleep(ms); }

}  // namespace uhf
