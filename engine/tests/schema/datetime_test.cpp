/*
 * Checks dbDateTime against a fixed Hong Kong time zone. Before each test the fixture saves TZ,
 * sets it and calls tzset; afterwards it restores or unsets it, so later tests see the original
 * zone. The tests cover the default stamp of -1, stamps built from local-time components,
 * day-of-week numbering, the 32-bit stamp range and today's local midnight.
 */
#include "datetime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

class DateTimeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char const* tz = std::getenv("TZ");
        saved_ = tz ? tz : "";
        // hadTz_ tells an unset TZ from an empty one, so TearDown can unset it instead of setting
        // it to "".
        hadTz_ = tz != nullptr;
        setenv("TZ", "Asia/Hong_Kong", 1);
        // tzset makes the C library reread TZ; without it local-time conversions could keep using
        // the previous zone.
        tzset();
    }
    void TearDown() override
    {
        if (hadTz_) {
            setenv("TZ", saved_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    std::string saved_;
    bool hadTz_ = false;
};

TEST_F(DateTimeTest, DefaultIsNoDateAndEqualToAnother)
{
    dbDateTime a, b;
    EXPECT_EQ(a.stamp, -1);
    EXPECT_EQ(a.getStamp(), -1);
    EXPECT_FALSE(a != b);
    EXPECT_TRUE(a != dbDateTime(time_t(0)));
}

TEST_F(DateTimeTest, ComponentsAreLocalTime)
{
    // Hong Kong is UTC+8, so 08:00 local on 1970-01-01 is midnight UTC, stamp 0.
    EXPECT_EQ(dbDateTime(1970, 1, 1, 8, 0, 0).stamp, 0);
    dbDateTime d(2006, 7, 8, 9, 10, 11);
    // 2006-07-08 is 13149 days (to 2006-01-01) plus 188, so 13337 days after the epoch; 13337 ×
    // 86400 = 1152316800, plus 01:10:11 UTC (09:10:11 local) = 4211 s gives 1152321011.
    EXPECT_EQ(d.stamp, 1152321011);
    EXPECT_EQ(d.year(), 2006);
    EXPECT_EQ(d.month(), 7);
    EXPECT_EQ(d.day(), 8);
    EXPECT_EQ(d.dayOfYear(), 189);
    EXPECT_EQ(d.dayOfWeek(), 7); // a Saturday
    EXPECT_EQ(d.hour(), 9);
    EXPECT_EQ(d.minute(), 10);
    EXPECT_EQ(d.second(), 11);
}

TEST_F(DateTimeTest, YearAtOrBelow1900CountsFrom1900)
{
    // A year of 105 is read as 1900 + 105 = 2005, the same stamp.
    EXPECT_EQ(dbDateTime(2005, 3, 4, 5, 6, 7).stamp, dbDateTime(105, 3, 4, 5, 6, 7).stamp);
}

TEST_F(DateTimeTest, DayOfWeekRunsFromSunday)
{
    struct Case { int y, m, d, dow; } cases[] = {
        {2005, 1, 2, 1}, {2005, 1, 6, 5}, {2026, 12, 17, 5}, {2026, 12, 19, 7}, {2000, 2, 29, 3},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(dbDateTime(c.y, c.m, c.d).dayOfWeek(), c.dow) << c.y << "-" << c.m << "-" << c.d;
    }
}

TEST_F(DateTimeTest, DatesBeyondThe32BitStampAreNoDate)
{
    if (sizeof(time_t) <= 4) {
        GTEST_SKIP() << "32-bit time_t";
    }
    EXPECT_EQ(dbDateTime(time_t(INT32_MAX)).stamp, INT32_MAX);
    // INT32_MAX seconds is 2038-01-19 03:14:07 UTC, so one second more, one below INT32_MIN or the
    // date 2038-02-01 is expected to give the no-date stamp -1.
    EXPECT_EQ(dbDateTime(time_t(INT32_MAX) + 1).stamp, -1);
    EXPECT_EQ(dbDateTime(time_t(INT32_MIN) - 1).stamp, -1);
    EXPECT_EQ(dbDateTime(2038, 2, 1).stamp, -1);
    EXPECT_EQ(dbDateTime(2100, 1, 1).stamp, -1);
    EXPECT_GT(dbDateTime(2037, 12, 31).stamp, 0);
}

TEST_F(DateTimeTest, TodayIsLocalMidnight)
{
    dbDateTime now = dbDateTime::now();
    dbDateTime today = dbDateTime::today();
    EXPECT_LE(today.stamp, now.stamp);
    // today lies within the 24 hours that end at now.
    EXPECT_GT(today.stamp + 86400, now.stamp);
    EXPECT_EQ(today.hour(), 0);
    EXPECT_EQ(today.minute(), 0);
    EXPECT_EQ(today.second(), 0);
    EXPECT_EQ(today.day(), now.day());
}

TEST_F(DateTimeTest, NoDateHasHarmlessParts)
{
    dbDateTime none;
    EXPECT_EQ(none.year(), 1970); // 07:59:59 on the first day in Hong Kong
    EXPECT_EQ(none.hour(), 7);
    setenv("TZ", "America/New_York", 1);
    tzset();
    // Stamp -1 is one second before the epoch in UTC, which New York shows as 1969-12-31, so the
    // parts follow the current TZ; TearDown still restores the saved zone.
    EXPECT_EQ(none.year(), 1969);
}

} // namespace
