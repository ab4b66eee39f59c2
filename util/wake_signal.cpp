#include "util/wake_signal.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

void CWakeSignal::Wake()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_woken = true;
    }
    m_cond.notify_all();
}

void CWakeSignal::Poke()
{
    // Under the mutex: a waiter between its look at due() and its sleep
    // holds it, so the notification cannot fall in between.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cond.notify_all();
}

bool CWakeSignal::Take()
{
    const bool woken = m_woken;
    m_woken = false;
    return woken;
}

bool CWakeSignal::WaitMs(uint32_t ms)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (ms == kWaitForever)
        m_cond.wait(lock, [this] { return m_woken; });
    else
        m_cond.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(ms),
                          [this] { return m_woken; });
    return Take();
}

CWakeFd::CWakeFd() : m_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{}

CWakeFd::~CWakeFd()
{
    if (m_fd >= 0)
        close(m_fd);
}

void CWakeFd::Signal()
{
    const uint64_t one = 1;
    // A full counter is still readable: nothing to retry.
    while (m_fd >= 0 && write(m_fd, &one, sizeof(one)) < 0 && errno == EINTR) {
    }
}

void CWakeFd::Clear()
{
    uint64_t count = 0;
    while (m_fd >= 0 && read(m_fd, &count, sizeof(count)) < 0 && errno == EINTR) {
    }
}
