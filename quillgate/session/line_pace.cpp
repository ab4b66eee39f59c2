/*
 * Decides whether each log line is written or counted as held back, by the given clock or
 * GetTickCount.
 */
#include "quillgate/session/line_pace.h"

#include "util/win32_shims.h"

CLinePace::CLinePace(TickFn tick) : m_tick(tick)
{}

bool CLinePace::Take(uint64_t& held)
{
    const uint32_t now = m_tick ? m_tick() : GetTickCount();
    // The second is inclusive: lines at 0, 400 and 1000 ms give true, false and then true with
    // held 1.
    if (m_written && TickDistance(now, m_lastTick) < kEveryMs) {
        ++m_held;
        return false;
    }
    held = m_held;
    m_held = 0;
    m_written = true;
    m_lastTick = now;
    return true;
}

uint64_t CLinePace::TakeHeld()
{
    const uint64_t held = m_held;
    m_held = 0;
    return held;
}

void CLinePace::Restart()
{
    m_written = false;
    m_held = 0;
}
