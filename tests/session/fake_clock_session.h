// A session's service object, not started, on the fake timer clock: what a
// test of the session's timers stands on. Its log lines are collected with
// the clock's time beside them.
#ifndef QG_TESTS_SESSION_FAKE_CLOCK_SESSION_H
#define QG_TESTS_SESSION_FAKE_CLOCK_SESSION_H

#include <gtest/gtest.h>

#include <stdint.h>

#include <mutex>
#include <string>
#include <vector>

#include "quillgate/log/proxy_log.h"
#include "quillgate/session/connect_mgr.h"
#include "quillgate/session/corvane_quillgate.h"
#include "tests/support/fake_timer_clock.h"

class FakeClockSession : public ::testing::Test
{
protected:
    static qgtest::FakeTimerClock& Clock() { return qgtest::FakeTimerClock::Get(); }

    // The clock at start, the log empty, the service object made and set
    // as the process's.
    void SetUpSession(uint32_t start)
    {
        Clock().Install(start);
        CConnectMgr::GetInstance().SetLogLevel(4);
        {
            std::lock_guard<std::mutex> lock(LogMutex());
            Log().clear();
            Start() = start;
        }
        SetProxyLogSink(&Collect);
        service_ = new CCorvaneQuillgate();
        g_lpCorvaneService = service_;
    }
    void TearDownSession()
    {
        g_lpCorvaneService = nullptr;
        delete service_;
        service_ = nullptr;
        SetProxyLogSink(nullptr);
        Clock().Uninstall();
    }

    // The lines that hold text, each as "<ms from the start> <line>".
    static std::vector<std::string> Logged(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(LogMutex());
        std::vector<std::string> found;
        for (const std::string& line : Log())
            if (line.find(text) != std::string::npos)
                found.push_back(line);
        return found;
    }

    CCorvaneQuillgate* service_ = nullptr;

private:
    static std::mutex& LogMutex()
    {
        static std::mutex mutex;
        return mutex;
    }
    static std::vector<std::string>& Log()
    {
        static std::vector<std::string> lines;
        return lines;
    }
    static uint32_t& Start()
    {
        static uint32_t start = 0;
        return start;
    }
    static void Collect(const char* line)
    {
        std::lock_guard<std::mutex> lock(LogMutex());
        Log().push_back(std::to_string(Clock().Now() - Start()) + " " + line);
    }
};

#endif
