/*
 * Counts the bytes of calls handed to Ice and not yet finished, all under one mutex. Notifications
 * past the limit are dropped while replies are always counted. Each call gathers its log lines in
 * a Lines value under the lock, and Write emits them after the lock is released. Close stops all
 * taking, and WaitDrained then waits for Give to bring the count to zero.
 */
#include "quillgate/session/send_budget.h"

#include <chrono>

#include "quillgate/log/proxy_log.h"

CSendBudget::CSendBudget(uint64_t limit, TickFn tick) : m_limit(limit), m_linePace(tick)
{}

bool CSendBudget::TakeNotification(uint64_t size)
{
    Lines lines;
    bool taken = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Once closed, the notification is refused without counting, so no drop is recorded for
        // it.
        if (m_closed)
            return false;
        EndRunIfLow(lines);
        // Once a run of drops has begun, every notification is dropped until EndRunIfLow ends the
        // run, even one that would fit. Example: the limit is 8 MiB and 5 MiB is waiting, so a 1
        // MiB notification is dropped during a run. When at most 4 MiB is waiting, the run ends in
        // this same call and the notification is taken.
        if (!m_dropping && m_waiting + size <= m_limit) {
            m_waiting += size;
            taken = true;
        } else {
            ++m_dropped;
            ++m_runDrops;
            // A run's first drop is written at once.
            if (!m_dropping)
                m_linePace.Restart();
            uint64_t held = 0;
            if (m_linePace.Take(held)) {
                lines.dropping = true;
                lines.drops = m_runDrops;
                lines.waiting = m_waiting;
            }
            m_dropping = true;
        }
    }
    Write(lines);
    return taken;
}

bool CSendBudget::TakeReply(uint64_t size)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed)
        return false;
    m_waiting += size;
    return true;
}

void CSendBudget::Give(uint64_t size)
{
    Lines lines;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Each Give must match an earlier Take of the same size, or the unsigned count wraps.
        m_waiting -= size;
        EndRunIfLow(lines);
        if (m_waiting == 0)
            m_drained.notify_all();
    }
    Write(lines);
}

void CSendBudget::EndRunIfLow(Lines& lines)
{
    if (!m_dropping || m_waiting > m_limit / 2)
        return;
    m_dropping = false;
    lines.ended = true;
    lines.endedDrops = m_runDrops;
    m_runDrops = 0;
}

void CSendBudget::Write(const Lines& lines) const
{
    if (lines.ended)
        ProxyLog(16, "rpc send queue: dropping ended, %llu notifications dropped",
                 static_cast<unsigned long long>(lines.endedDrops));
    if (lines.dropping)
        ProxyLog(16, "rpc send queue full: %llu notifications dropped so far (%llu bytes waiting, limit %llu)",
                 static_cast<unsigned long long>(lines.drops), static_cast<unsigned long long>(lines.waiting),
                 static_cast<unsigned long long>(m_limit));
}

void CSendBudget::Close()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
}

bool CSendBudget::WaitDrained(uint32_t ms)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_drained.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_waiting == 0; });
}

uint64_t CSendBudget::Waiting() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_waiting;
}

uint64_t CSendBudget::Dropped() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_dropped;
}
