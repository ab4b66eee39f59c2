// What the gateway client has handed to Ice and Ice has not finished with,
// in bytes of call data. Past the limit notifications are dropped and
// counted; replies always go. A run of drops is logged at level 16 as it
// starts, once a second while it lasts, and once with its total when what
// waits has come down to half the limit, so a gateway that just keeps up
// does not flap between the two.
#ifndef QG_SESSION_SEND_BUDGET_H
#define QG_SESSION_SEND_BUDGET_H

#include <condition_variable>
#include <mutex>
#include <stdint.h>

#include "quillgate/session/line_pace.h"

class CSendBudget
{
public:
    static const uint64_t kDefaultLimit = 8u << 20;
    typedef CLinePace::TickFn TickFn;

    explicit CSendBudget(uint64_t limit = kDefaultLimit, TickFn tick = nullptr);
    CSendBudget(const CSendBudget&) = delete;
    CSendBudget& operator=(const CSendBudget&) = delete;

    // A notification of size bytes: counted and true while it fits under the
    // limit, else dropped (false). False after Close, without counting.
    bool TakeNotification(uint64_t size);
    // A reply: always counted; false only after Close.
    bool TakeReply(uint64_t size);
    // Ice is done with a call that was taken with size bytes.
    void Give(uint64_t size);
    // Nothing is taken from now on.
    void Close();
    // Waits at most ms until nothing waits; true when nothing does.
    bool WaitDrained(uint32_t ms);

    uint64_t Limit() const { return m_limit; }
    uint64_t Waiting() const;
    // Every notification dropped so far.
    uint64_t Dropped() const;

private:
    // What a call has to log, written once the lock is let go.
    struct Lines {
        bool ended = false;
        uint64_t endedDrops = 0;
        bool dropping = false;
        uint64_t drops = 0;
        uint64_t waiting = 0;
    };
    // Ends a run of drops once what waits is down to half the limit.
    void EndRunIfLow(Lines& lines);
    void Write(const Lines& lines) const;

    const uint64_t m_limit;
    mutable std::mutex m_mutex;
    std::condition_variable m_drained;
    uint64_t m_waiting = 0;
    bool m_closed = false;
    bool m_dropping = false;
    uint64_t m_runDrops = 0;
    CLinePace m_linePace;  // the lines of a run of drops
    uint64_t m_dropped = 0;
};

#endif
