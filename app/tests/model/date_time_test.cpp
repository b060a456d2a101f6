/*
 * Checks the orvaneDateTime wrapper. Each constructor must reach the same whole-second stamp.
 * Values a 32-bit stamp cannot hold, and invalid inputs, must become the no-date stamp -1.
 * setTimeOfDay must read an hours-and-minutes text, and asText must give only the locale's short
 * date. The type must be described to the database with the engine date's field layout. Expected
 * stamps depend on the local time zone set by the test main.
 */
#include "model/orvane_date_time.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The test main pins Asia/Hong_Kong: no daylight saving since 1979.
QDateTime local(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    // Builds the wall-clock value in the process's local zone, so every stamp compared below
    // depends on that zone; milliseconds default to zero.
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::LocalTime);
}

TEST(OrvaneDateTime, ConstructorsKeepTheSecond)
{
    // A default-constructed value holds -1, the no-date stamp the other tests compare against.
    EXPECT_EQ(orvaneDateTime().stamp, -1);
    // The 900 ms are dropped because the stamp counts whole seconds, so this equals the value
    // built from fields and converts back with zero milliseconds.
    orvaneDateTime fromUi(local(2005, 3, 10, 10, 15, 42, 900));
    EXPECT_EQ(fromUi.stamp, orvaneDateTime(2005, 3, 10, 10, 15, 42).stamp);
    EXPECT_EQ(fromUi.second(), 42);
    EXPECT_EQ(fromUi.toTDateTime(), local(2005, 3, 10, 10, 15, 42));
    // 2005-03-10 10:15:42 in Hong Kong (UTC+8).
    EXPECT_EQ(fromUi.stamp, 1110420942);

    // Wrapping an engine date keeps its stamp unchanged.
    dbDateTime engine(static_cast<time_t>(1110420942));
    EXPECT_EQ(orvaneDateTime(engine).stamp, 1110420942);
    // A year of 105 must give the same stamp as 2005, so small years are taken as counted from
    // 1900.
    EXPECT_EQ(orvaneDateTime(2005, 3, 10, 0, 0, 0).stamp, orvaneDateTime(105, 3, 10, 0, 0, 0).stamp);

    // A UTC value is the same instant.
    EXPECT_EQ(orvaneDateTime(local(2005, 3, 10, 10, 15, 42).toUTC()).stamp, 1110420942);
}

TEST(OrvaneDateTime, UnrepresentableAndInvalidValuesAreNoDate)
{
    EXPECT_EQ(orvaneDateTime(QDateTime()).stamp, -1);
    // 2040 lies past the last second a signed 32-bit count from 1970 can hold, so the stamp must
    // be -1 rather than a wrapped value.
    EXPECT_EQ(orvaneDateTime(local(2040, 1, 1, 0, 0, 0)).stamp, -1); // beyond 32 bits
    EXPECT_EQ(orvaneDateTime().toTDateTime(), QDateTime());
    EXPECT_EQ(orvaneDateTime().asText(), QString());
}

TEST(OrvaneDateTime, SetTimeOfDay)
{
    // Every case starts from 10:15:00. A rejected text must leave that time as it was, and the
    // table expects 23:59 to set the second to 59 while other accepted times set it to 0.
    struct Case {
        const char *text;
        bool ok;
        int hour, minute, second;
    } cases[] = {
        {"23:59", true, 23, 59, 59},
        {"08:30", true, 8, 30, 0},
        {"00:00", true, 0, 0, 0},
        {"12:5", true, 12, 5, 0},      // four characters: one minute digit
        {"23:59:10", true, 23, 59, 59}, // characters beyond the fifth are not read
        {"8:30", false, 10, 15, 0},
        {"08", false, 10, 15, 0},
        {"", false, 10, 15, 0},
        {"ab:30", false, 10, 15, 0},
        {"08:xy", false, 10, 15, 0},
        {"08:", false, 10, 15, 0},
        {"08-30", false, 10, 15, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh value per case, so each rejected text is compared against the untouched start
        // time.
        orvaneDateTime value(2005, 3, 10, 10, 15, 0);
        EXPECT_EQ(value.setTimeOfDay(QString::fromLatin1(c.text)), c.ok);
        EXPECT_EQ(value.toTDateTime(), local(2005, 3, 10, c.hour, c.minute, c.second));
    }
    // Out-of-range values are normalised by the conversion.
    orvaneDateTime value(2005, 3, 10, 10, 15, 0);
    // The parser accepts an hour of 25, and the conversion rolls the extra hour into the next day:
    // 10 March at 25:00 becomes 11 March at 01:00.
    EXPECT_TRUE(value.setTimeOfDay("25:00"));
    EXPECT_EQ(value.toTDateTime(), local(2005, 3, 11, 1, 0, 0));
}

TEST(OrvaneDateTime, AsTextIsTheShortDateByValue)
{
    orvaneDateTime a(2005, 3, 10, 23, 59, 59);
    orvaneDateTime b(2006, 12, 1, 0, 0, 0);
    QString first = a.asText();
    QString second = b.asText();
    // Compared with the system locale's short date so the expectation holds under any locale; the
    // time of day is no part of the text.
    EXPECT_EQ(first, QLocale::system().toString(QDate(2005, 3, 10), QLocale::ShortFormat));
    EXPECT_EQ(second, QLocale::system().toString(QDate(2006, 12, 1), QLocale::ShortFormat));
    EXPECT_NE(first, second); // each call has its own text
    // The hour 23 of the first value must not appear, which shows the time is left out.
    EXPECT_FALSE(first.contains(QStringLiteral("23")));
}

TEST(OrvaneDateTime, IsDescribedAsTheEngineDate)
{
    // The null pointer only selects the overload for the type; the descriptors come from the type,
    // not from an object.
    dbFieldDescriptor *first = dbDescribeComponentsOf(static_cast<orvaneDateTime const *>(nullptr));
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->name, "stamp");
    // Stamp at offset 0 and equal sizes mean an orvaneDateTime occupies memory exactly as a
    // dbDateTime does.
    EXPECT_EQ(first->memoryOffset, 0);
    EXPECT_EQ(sizeof(orvaneDateTime), sizeof(dbDateTime));
    std::vector<std::string> names;
    dbFieldDescriptor *fd = first;
    // The descriptors form a circular list through next, so the walk stops when it comes back to
    // the first one.
    do {
        names.push_back(fd->name);
        fd = fd->next;
    } while (fd != first);
    EXPECT_EQ(names, (std::vector<std::string>{"stamp", "year", "month", "day", "dayOfYear",
                                               "dayOfWeek", "hour", "minute", "second"}));
}

} // namespace
