// The pace of log lines that can come by the thousand, on a fake clock.
#include <gtest/gtest.h>

#include "quillgate/session/line_pace.h"

namespace {

uint32_t g_now = 0;
uint32_t FakeNow()
{
    return g_now;
}

TEST(LinePace, TheFirstLineIsDueAtOnceThenOneASecondEachWithTheCountHeldBackBeforeIt)
{
    g_now = 0xFFFFFE00u;  // the clock wraps during the test
    CLinePace pace(&FakeNow);
    uint64_t held = 99;
    ASSERT_TRUE(pace.Take(held));
    EXPECT_EQ(held, 0u);

    g_now += 999;
    held = 99;
    EXPECT_FALSE(pace.Take(held));
    EXPECT_FALSE(pace.Take(held));
    EXPECT_EQ(held, 99u);  // untouched while held back
    g_now += 1;
    ASSERT_TRUE(pace.Take(held));
    EXPECT_EQ(held, 2u);

    // The second counts from the last line written; the count starts again.
    g_now += 5000;
    ASSERT_TRUE(pace.Take(held));
    EXPECT_EQ(held, 0u);
    g_now += 10;
    EXPECT_FALSE(pace.Take(held));
    g_now += 990;
    ASSERT_TRUE(pace.Take(held));
    EXPECT_EQ(held, 1u);
}

TEST(LinePace, TheCountNoLineFollowedIsTakenOnceForALastLineAndNotCountedAgain)
{
    g_now = 70000;
    CLinePace pace(&FakeNow);
    EXPECT_EQ(pace.TakeHeld(), 0u);  // nothing held before the first line
    uint64_t held = 0;
    ASSERT_TRUE(pace.Take(held));
    EXPECT_EQ(pace.TakeHeld(), 0u);
    g_now += 10;
    EXPECT_FALSE(pace.Take(held));
    EXPECT_FALSE(pace.Take(held));
    g_now += 5000;  // no line comes on its own, however long it waits
    EXPECT_EQ(pace.TakeHeld(), 2u);
    EXPECT_EQ(pace.TakeHeld(), 0u);

    // The pace goes on as before: the next line is due, its count starts at 0.
    ASSERT_TRUE(pace.Take(held));
    EXPECT_EQ(held, 0u);
    g_now += 1;
    EXPECT_FALSE(pace.Take(held));
    EXPECT_EQ(pace.TakeHeld(), 1u);
}

}  // namespace
