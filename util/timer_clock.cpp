/*
 * Routes timer readings and sleeps through one atomic clock pointer, which starts at GetTickCount
 * and CWakeSignal::WaitMs; SetTimerClock swaps it, and null restores these.
 */
#include "util/timer_clock.h"

#include <atomic>

#include "util/win32_shims.h"

namespace {

uint32_t RealNow()
{
    return GetTickCount();
}

bool RealWait(CWakeSignal& wake, uint32_t ms)
{
    return wake.WaitMs(ms);
}

const TimerClock kRealClock = {&RealNow, &RealWait};
std::atomic<const TimerClock*> g_clock{&kRealClock};

}  // namespace

void SetTimerClock(const TimerClock* clock)
{
    g_clock = clock ? clock : &kRealClock;
}

uint32_t TimerClockNow()
{
    return g_clock.load()->now();
}

bool TimerClockWait(CWakeSignal& wake, uint32_t ms)
{
    return g_clock.load()->wait(wake, ms);
}
