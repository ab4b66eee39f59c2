// What a sleeping thread is woken by. A wake given while nobody waits is
// kept for the next wait, so a thread that looks at its state, then sleeps,
// never misses a change made in between.
#ifndef QG_UTIL_WAKE_SIGNAL_H
#define QG_UTIL_WAKE_SIGNAL_H

#include <stdint.h>

#include <condition_variable>
#include <mutex>

// A wait's length that has no end: only a wake ends it.
const uint32_t kWaitForever = 0xFFFFFFFFu;

// For threads that sleep until a wake or a time-out.
class CWakeSignal
{
public:
    CWakeSignal() : m_woken(false) {}
    CWakeSignal(const CWakeSignal&) = delete;
    CWakeSignal& operator=(const CWakeSignal&) = delete;

    // Any thread.
    void Wake();
    // Until a wake or ms of the monotonic clock (kWaitForever: until a
    // wake); true when woken. The wake is taken.
    bool WaitMs(uint32_t ms);
    // Until a wake or until due() holds, due() looked at again at every
    // Poke; true when woken (the wake is taken). For clocks of tests.
    template <typename Due>
    bool WaitUntil(Due due)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait(lock, [&] { return m_woken || due(); });
        return Take();
    }
    // Makes a WaitUntil look at its due() again.
    void Poke();

private:
    bool Take();

    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_woken;
};

// The same as a descriptor (an eventfd), for threads that wait in poll on
// other descriptors too: readable from the first Signal until Clear.
class CWakeFd
{
public:
    CWakeFd();
    ~CWakeFd();
    CWakeFd(const CWakeFd&) = delete;
    CWakeFd& operator=(const CWakeFd&) = delete;

    // -1 when the system gave none.
    int Fd() const { return m_fd; }
    void Signal();
    void Clear();

private:
    int m_fd;
};

#endif
