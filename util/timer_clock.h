// The clock of the session's timers: the main loop's deadlines (the
// heartbeat watchdog, the data-channel liveness watch), the keep-alive's
// pings and retries, the parent bridge's repeated registration. Each sleeps
// through here until its next deadline or a wake, so tests can put a fake
// clock in its place and step the millisecond rules exactly, and see that a
// wake ends a sleep without any time passing.
#ifndef QG_UTIL_TIMER_CLOCK_H
#define QG_UTIL_TIMER_CLOCK_H

#include <stdint.h>

#include "util/wake_signal.h"

struct TimerClock {
    uint32_t (*now)();  // milliseconds, wrapping like GetTickCount
    // Sleeps until wake is woken or ms pass on this clock (kWaitForever:
    // until the wake); true when woken.
    bool (*wait)(CWakeSignal& wake, uint32_t ms);
};

// Null restores the real clock (GetTickCount and the monotonic clock).
void SetTimerClock(const TimerClock* clock);
uint32_t TimerClockNow();
bool TimerClockWait(CWakeSignal& wake, uint32_t ms);

#endif
