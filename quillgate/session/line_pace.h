// Log lines of a kind that can come by the thousand, written at most once
// a second: a line is due when none was written yet or a second has passed
// since the last one; the rest are held back and counted, so the next line
// can tell how many it stands for, and the owner writes the count that no
// line followed at its stop. Not locked: its owner's lock guards it.
#ifndef QG_SESSION_LINE_PACE_H
#define QG_SESSION_LINE_PACE_H

#include <stdint.h>

class CLinePace
{
public:
    static const uint32_t kEveryMs = 1000;
    typedef uint32_t (*TickFn)();

    // tick: the clock (GetTickCount when null).
    explicit CLinePace(TickFn tick = nullptr);

    // A line that could be written now: true when it is due, with held set
    // to the lines held back since the last one written; false when it is
    // held back itself.
    bool Take(uint64_t& held);
    // The lines held back since the last one written, for a last line of
    // the owner's; the count starts again.
    uint64_t TakeHeld();
    // The next line is due whatever the time, as at the start.
    void Restart();

private:
    const TickFn m_tick;
    bool m_written = false;
    uint32_t m_lastTick = 0;
    uint64_t m_held = 0;
};

#endif
