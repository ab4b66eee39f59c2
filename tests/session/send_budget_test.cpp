// The send budget alone: what waits in Ice, what is dropped past the limit,
// and the lines a run of drops writes, on a fake clock.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "quillgate/log/proxy_log.h"
#include "quillgate/session/send_budget.h"

namespace {

uint32_t g_now = 0;
uint32_t FakeNow()
{
    return g_now;
}

std::vector<std::string> g_lines;
void Capture(const char* line)
{
    g_lines.push_back(line);
}

const char kFull[] = "rpc send queue full: ";
const char kEnded[] = "rpc send queue: dropping ended, ";

class SendBudget : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_now = 0xFFFFFF00u;  // the clock wraps during the tests
        g_lines.clear();
        SetProxyLogSink(&Capture);
    }
    void TearDown() override { SetProxyLogSink(nullptr); }
};

TEST_F(SendBudget, NotificationsGoUpToTheLimitRepliesAlwaysAndEveryShareComesBack)
{
    CSendBudget budget(1000, &FakeNow);
    EXPECT_TRUE(budget.TakeNotification(600));
    EXPECT_TRUE(budget.TakeNotification(400));  // exactly at the limit
    EXPECT_FALSE(budget.TakeNotification(1));
    EXPECT_TRUE(budget.TakeReply(500));  // past the limit: still goes
    EXPECT_EQ(budget.Waiting(), 1500u);
    EXPECT_EQ(budget.Dropped(), 1u);

    budget.Give(600);
    budget.Give(400);
    budget.Give(500);
    EXPECT_EQ(budget.Waiting(), 0u);
    EXPECT_TRUE(budget.WaitDrained(0));
}

TEST_F(SendBudget, ARunOfDropsIsWrittenAsItStartsOnceASecondAndWithItsTotalOnceHalfTheLimitIsFree)
{
    CSendBudget budget(1000, &FakeNow);
    ASSERT_TRUE(budget.TakeNotification(900));
    EXPECT_FALSE(budget.TakeNotification(200));  // the run starts: one line at once
    g_now += 999;
    EXPECT_FALSE(budget.TakeNotification(50));  // within the second: no line
    g_now += 1;
    EXPECT_FALSE(budget.TakeNotification(50));  // a second on: one line
    ASSERT_EQ(g_lines.size(), 2u);
    EXPECT_EQ(g_lines[0], std::string(kFull) + "1 notifications dropped so far (900 bytes waiting, limit 1000)");
    EXPECT_EQ(g_lines[1], std::string(kFull) + "3 notifications dropped so far (900 bytes waiting, limit 1000)");

    // Room for it, but the run goes on until half the limit is free.
    budget.Give(300);
    EXPECT_FALSE(budget.TakeNotification(10));
    EXPECT_EQ(g_lines.size(), 2u);
    budget.Give(100);  // 500 waiting: the run ends
    ASSERT_EQ(g_lines.size(), 3u);
    EXPECT_EQ(g_lines[2], std::string(kEnded) + "4 notifications dropped");
    EXPECT_TRUE(budget.TakeNotification(10));
    EXPECT_EQ(budget.Dropped(), 4u);

    // The next run counts from one again.
    EXPECT_FALSE(budget.TakeNotification(600));
    ASSERT_EQ(g_lines.size(), 4u);
    EXPECT_EQ(g_lines[3], std::string(kFull) + "1 notifications dropped so far (510 bytes waiting, limit 1000)");
    EXPECT_EQ(budget.Dropped(), 5u);
}

TEST_F(SendBudget, ANotificationLargerThanTheLimitIsDroppedAloneAndTheNextOneGoes)
{
    CSendBudget budget(1000, &FakeNow);
    EXPECT_FALSE(budget.TakeNotification(1001));
    // Nothing waits, so nothing would end the run: the next notification does.
    EXPECT_TRUE(budget.TakeNotification(10));
    ASSERT_EQ(g_lines.size(), 2u);
    EXPECT_EQ(g_lines[0], std::string(kFull) + "1 notifications dropped so far (0 bytes waiting, limit 1000)");
    EXPECT_EQ(g_lines[1], std::string(kEnded) + "1 notifications dropped");
}

TEST_F(SendBudget, AfterCloseNothingIsTakenOrCountedAndTheWaitEndsWithTheLastShare)
{
    CSendBudget budget(1000, &FakeNow);
    ASSERT_TRUE(budget.TakeNotification(100));
    ASSERT_TRUE(budget.TakeReply(100));
    budget.Close();
    EXPECT_FALSE(budget.TakeNotification(1));
    EXPECT_FALSE(budget.TakeReply(1));
    EXPECT_EQ(budget.Dropped(), 0u);
    EXPECT_TRUE(g_lines.empty());
    EXPECT_FALSE(budget.WaitDrained(10));

    budget.Give(100);
    std::thread last([&] { budget.Give(100); });
    EXPECT_TRUE(budget.WaitDrained(20000));
    last.join();
    EXPECT_EQ(budget.Waiting(), 0u);
}

// The stop closes the budget in the middle of a run, its last drops held
// back within their second: the run's total is still written, once what
// Ice gives back as it finishes is down to half the limit.
TEST_F(SendBudget, ARunGoingOnAtTheStopIsWrittenWithItsTotalAsTheSharesComeBack)
{
    CSendBudget budget(1000, &FakeNow);
    ASSERT_TRUE(budget.TakeNotification(600));
    ASSERT_TRUE(budget.TakeReply(300));
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(budget.TakeNotification(200));
    ASSERT_EQ(g_lines.size(), 1u);
    budget.Close();
    budget.Give(600);
    ASSERT_EQ(g_lines.size(), 2u);
    EXPECT_EQ(g_lines[1], std::string(kEnded) + "3 notifications dropped");
    budget.Give(300);
    EXPECT_EQ(g_lines.size(), 2u);
}

}  // namespace
