// A timer clock for tests: its time moves only when the test moves it, and
// a thread that sleeps on it stays asleep until the time reaches its
// deadline or it is woken. The test sees each sleep begin (its length and
// deadline), so it can move the time exactly to the next deadline and know
// when the sleeper has slept again; and a sleep that ends while the time
// stands still was ended by a wake.
#ifndef QG_TESTS_SUPPORT_FAKE_TIMER_CLOCK_H
#define QG_TESTS_SUPPORT_FAKE_TIMER_CLOCK_H

#include <stdint.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <vector>

#include "util/timer_clock.h"
#include "util/wake_signal.h"

namespace qgtest {

class FakeTimerClock
{
public:
    // The one clock of the program (the timer clock takes plain functions).
    static FakeTimerClock& Get()
    {
        static FakeTimerClock clock;
        return clock;
    }

    // Puts it in place with the time at start; Uninstall puts the real one back.
    void Install(uint32_t start)
    {
        {
            std::lock_guard<std::mutex> lock(mu_);
            now_ = start;
            sleeps_.clear();
        }
        static const TimerClock kClock = {&NowOf, &WaitOn};
        SetTimerClock(&kClock);
    }
    void Uninstall() { SetTimerClock(nullptr); }

    uint32_t Now() const { return now_.load(); }

    // Moves the time on; the sleeps that are due then end.
    void Advance(uint32_t ms)
    {
        // Under the lock: a sleeper leaves the set, and may go, only after it.
        std::lock_guard<std::mutex> lock(mu_);
        now_ += ms;
        for (CWakeSignal* wake : sleeping_)
            wake->Poke();
    }

    // Sleeps begun so far.
    size_t Sleeps() const
    {
        std::lock_guard<std::mutex> lock(mu_);
        return sleeps_.size();
    }
    // The length asked by the sleep numbered index (from 0); kWaitForever
    // for one without an end.
    uint32_t SleepLength(size_t index) const
    {
        std::lock_guard<std::mutex> lock(mu_);
        return index < sleeps_.size() ? sleeps_[index].length : 0;
    }
    // When the sleep numbered index was to end, by this clock.
    uint32_t SleepDeadline(size_t index) const
    {
        std::lock_guard<std::mutex> lock(mu_);
        return index < sleeps_.size() ? sleeps_[index].start + sleeps_[index].length : 0;
    }
    // Threads asleep on this clock now.
    size_t Sleeping() const
    {
        std::lock_guard<std::mutex> lock(mu_);
        return sleeping_.size();
    }

    // Waits (at most 10 s of real time) until count sleeps have begun in
    // all; false when they did not.
    bool WaitSleeps(size_t count) const
    {
        std::unique_lock<std::mutex> lock(mu_);
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return sleeps_.size() >= count; });
    }

    // With one thread asleep until a deadline: moves the time to it and
    // waits until that thread sleeps again (or 10 s). False when nothing
    // was asleep until a deadline or no sleep followed.
    bool RunToNextDeadline()
    {
        size_t begun = 0;
        uint32_t deadline = 0;
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (sleeping_.size() != 1 || sleeps_.empty() || sleeps_.back().length == kWaitForever)
                return false;
            begun = sleeps_.size();
            deadline = sleeps_.back().start + sleeps_.back().length;
        }
        Advance(deadline - Now());
        return WaitSleeps(begun + 1);
    }

private:
    struct Sleep {
        uint32_t start;
        uint32_t length;
    };

    static uint32_t NowOf() { return Get().Now(); }
    static bool WaitOn(CWakeSignal& wake, uint32_t ms) { return Get().Wait(wake, ms); }

    bool Wait(CWakeSignal& wake, uint32_t ms)
    {
        uint32_t start = 0;
        {
            std::lock_guard<std::mutex> lock(mu_);
            start = now_;
            sleeps_.push_back(Sleep{start, ms});
            sleeping_.insert(&wake);
        }
        cv_.notify_all();
        const bool woken = wake.WaitUntil([&] {
            return ms != kWaitForever && static_cast<int32_t>(now_.load() - (start + ms)) >= 0;
        });
        std::lock_guard<std::mutex> lock(mu_);
        sleeping_.erase(sleeping_.find(&wake));
        return woken;
    }

    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::atomic<uint32_t> now_{0};
    std::vector<Sleep> sleeps_;
    std::multiset<CWakeSignal*> sleeping_;
};

// The fake clock in place for a scope, the real one back at its end.
class FakeTimerClockScope
{
public:
    explicit FakeTimerClockScope(uint32_t start) { FakeTimerClock::Get().Install(start); }
    ~FakeTimerClockScope() { FakeTimerClock::Get().Uninstall(); }
    FakeTimerClockScope(const FakeTimerClockScope&) = delete;
    FakeTimerClockScope& operator=(const FakeTimerClockScope&) = delete;
    FakeTimerClock& clock() { return FakeTimerClock::Get(); }
};

}  // namespace qgtest

#endif
