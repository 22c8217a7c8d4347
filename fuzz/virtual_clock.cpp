// The library's clock for the fuzz harnesses: virtual milliseconds that only
// move when the scripted device lets a read wait or the engine sleeps, so a
// call that waits out a 10 s deadline costs microseconds.
#include "base/clock.h"
#include "script_device.h"

namespace {
uint32_t g_now = 0;
}  // namespace

namespace uhf {

uint32_t TickMs() { return g_now; }
void SleepMs(uint32_t ms) { g_now += ms; }

}  // namespace uhf

namespace uhffuzz {

void SetNow(uint32_t ms) { g_now = ms; }
uint32_t Now() { return g_now; }
void Advance(uint32_t ms) { g_now += ms; }

}  // namespace uhffuzz
