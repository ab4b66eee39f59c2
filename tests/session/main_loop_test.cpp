// The main loop on a fake timer clock: it sleeps until the session's next
// deadline (the heartbeat watchdog, the data-channel watch) and nothing
// else, fires each rule at its own millisecond, and ends on an exit request
// at once, woken, with no time passing on its clock.
#include <gtest/gtest.h>

#include <poll.h>
#include <pthread.h>
#include <time.h>

#include <string>
#include <vector>

#include "tests/session/fake_clock_session.h"
#include "tests/support/case_names.h"

namespace {

const uint32_t kStart = 5000000;

// A service that is not started, its main-loop thread running and asleep
// without a deadline.
class MainLoop : public FakeClockSession
{
protected:
    void SetUp() override
    {
        SetUpSession(kStart);
        g_bNeedExitMainLoop = 0;
        // One wake waits for the loop, whatever an earlier test left: its
        // first sleep takes it, so its second is the first the test sees.
        WakeMainLoop();
        ASSERT_EQ(pthread_create(&thread_, nullptr, mainloopthread, nullptr), 0);
        running_ = true;
        ASSERT_TRUE(Clock().WaitSleeps(2));
        ASSERT_EQ(Clock().SleepLength(1), kWaitForever);
    }

    void TearDown() override
    {
        if (running_) {
            g_bNeedExitMainLoop = 1;
            WakeMainLoop();
            EXPECT_TRUE(Join());
        }
        TearDownSession();
    }

    // The loop's end within 10 s of real time.
    bool Join()
    {
        timespec until;
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_sec += 10;
        running_ = pthread_timedjoin_np(thread_, nullptr, &until) != 0;
        return !running_;
    }

    // Deadline of the sleep the loop is in, from kStart.
    static uint32_t Deadline() { return Clock().SleepDeadline(Clock().Sleeps() - 1) - kStart; }

    pthread_t thread_;
    bool running_ = false;
};

TEST_F(MainLoop, WithoutADeadlineItSleepsUntilWoken)
{
    Clock().Advance(3600 * 1000);
    EXPECT_EQ(Clock().Sleeps(), 2u);
    EXPECT_EQ(Clock().Sleeping(), 1u);
    EXPECT_FALSE(service_->ExitRequested());
}

// Armed by the first beat, which wakes the loop; fired on the first
// millisecond past 30000 from the last beat, a later beat moving it on.
TEST_F(MainLoop, TheWatchdogFiresOnlyWhenMoreThan30000msPassedSinceTheLastHeartbeat)
{
    const std::string timeout = "CConnectMgr::OnTimer: heartbeat timeout, exit proxy!";
    EXPECT_EQ(CConnectMgr::GetInstance().HeartBeat(), 0);
    ASSERT_TRUE(Clock().WaitSleeps(3));
    EXPECT_EQ(Deadline(), 30001u);

    // A beat at 20000 moves the watchdog: the look at 30001 finds nothing.
    Clock().Advance(20000);
    EXPECT_EQ(CConnectMgr::GetInstance().HeartBeat(), 0);
    EXPECT_EQ(Clock().Sleeps(), 3u);  // a later beat does not wake the loop
    ASSERT_TRUE(Clock().RunToNextDeadline());
    EXPECT_TRUE(Logged(timeout).empty());
    EXPECT_EQ(Deadline(), 50001u);

    // Exactly 30000 after the beat: still asleep.
    Clock().Advance(49999 - 30001 + 1);
    EXPECT_TRUE(Logged(timeout).empty());
    EXPECT_FALSE(service_->ExitRequested());
    Clock().Advance(1);
    ASSERT_TRUE(Join());
    EXPECT_EQ(Logged(timeout), std::vector<std::string>{"50001 " + timeout});
    EXPECT_TRUE(service_->ExitRequested());
}

// The watch's requests go at their own deadlines; an entry that goes
// leaves at most one look for nothing behind it.
TEST_F(MainLoop, ASilentDataChannelWakesItAt5001msThenEvery2801ms)
{
    CWebRtcConnect& side = CConnectMgr::GetInstance().GetWebRtc();
    PeerInfo peer;
    peer.peerId = "dc";
    peer.handle = 7;
    peer.mediaMask = CWebRtcConnect::kMaskData;
    side.UpdateDataChnlTime(peer);
    ASSERT_TRUE(Clock().WaitSleeps(3));
    EXPECT_EQ(Deadline(), 5001u);

    ASSERT_TRUE(Clock().RunToNextDeadline());
    const std::vector<std::string> silence = Logged("recv data timeout! handle:7, peerId:dc");
    ASSERT_EQ(silence.size(), 1u);
    EXPECT_EQ(silence[0].substr(0, 5), "5001 ");
    EXPECT_EQ(Deadline(), 7802u);
    ASSERT_TRUE(Clock().RunToNextDeadline());
    const std::vector<std::string> again = Logged("recreate peerconnection obj timeout!handle:7, peerId:dc");
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].substr(0, 5), "7802 ");

    side.RemoveDataChnlEntry(7);
    ASSERT_TRUE(Clock().RunToNextDeadline());
    EXPECT_EQ(Logged("recreate peerconnection obj timeout!").size(), 1u);
    EXPECT_EQ(Clock().SleepLength(Clock().Sleeps() - 1), kWaitForever);
}

struct ExitCase {
    const char* name;
    void (*ask)(CCorvaneQuillgate& service);
};
QG_PRINT_CASE_BY_NAME(ExitCase)

class MainLoopExit : public MainLoop, public ::testing::WithParamInterface<ExitCase>
{};

// Woken, not timed out: the loop's clock never moves.
TEST_P(MainLoopExit, EndsTheLoopAtOnce)
{
    GetParam().ask(*service_);
    ASSERT_TRUE(Join());
    EXPECT_EQ(Clock().Now(), kStart);
    EXPECT_EQ(Clock().Sleeps(), 2u);
    EXPECT_EQ(g_bMainLoopRunning.load(), 0);
    // The entry thread waits on this.
    pollfd end = {MainLoopEndFd(), POLLIN, 0};
    EXPECT_EQ(poll(&end, 1, 0), 1);
}

INSTANTIATE_TEST_SUITE_P(Requests, MainLoopExit,
                         ::testing::Values(ExitCase{"RequestExit", [](CCorvaneQuillgate& s) { s.RequestExit(); }},
                                           // What the entry thread does on q.
                                           ExitCase{"ProcessWideStop",
                                                    [](CCorvaneQuillgate&) {
                                                        g_bNeedExitMainLoop = 1;
                                                        WakeMainLoop();
                                                    }}),
                         qgtest::ByName());

}  // namespace
