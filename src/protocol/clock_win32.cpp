// Millisecond clock on GetTickCount, sleep on Sleep.
#include <windows.h>

#include "protocol/clock.h"

namespace uhf {

uint32_t TickMs() { return static_cast<uint32_t>(GetTickCount()); }

void SleepMs(uint32_t ms) { Sleep(ms); }

}  // namespace uhf
