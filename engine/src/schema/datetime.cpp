/*
 * Converts between calendar parts and the stored stamp through the C library's local-time
 * functions: the constructor and today() go from parts to a stamp with mktime, and every accessor
 * goes back through local(), which calls localtime_r anew on each use. Nothing is cached, so each
 * accessor pays for a full conversion.
 */
#include "datetime.h"

#include <cstring>

dbDateTime::dbDateTime(int year, int month, int day, int hour, int minute, int second)
{
    struct tm t;
    std::memset(&t, 0, sizeof t);
    // A year above 1900 is taken as a full year and anything else as years since 1900 already,
    // e.g. 2024 gives 124 and 99 gives 99.
    t.tm_year = year > 1900 ? year - 1900 : year;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // A negative tm_isdst lets mktime decide whether daylight saving applies at that date.
    t.tm_isdst = -1;
    stamp = fromTime(mktime(&t));
}

dbDateTime dbDateTime::now()
{
    return dbDateTime(time(nullptr));
}

dbDateTime dbDateTime::today()
{
    time_t now = time(nullptr);
    struct tm t;
    // If the current time can not be broken into local parts, a default-constructed value is
    // returned.
    if (localtime_r(&now, &t) == nullptr) {
        return dbDateTime();
    }
    // Clearing the clock parts and passing the struct back through mktime gives local midnight of
    // the current day.
    t.tm_hour = t.tm_min = t.tm_sec = 0;
    return dbDateTime(mktime(&t));
}

// A stamp the C library cannot convert gives zeroed parts rather than failing.
struct tm dbDateTime::local() const
{
    struct tm t;
    time_t clock = stamp;
    if (localtime_r(&clock, &t) == nullptr) {
        std::memset(&t, 0, sizeof t);
    }
    return t;
}

int dbDateTime::year() const { return local().tm_year + 1900; }
int dbDateTime::month() const { return local().tm_mon + 1; }
int dbDateTime::day() const { return local().tm_mday; }
int dbDateTime::dayOfYear() const { return local().tm_yday + 1; }
// tm_wday counts from Sunday as 0, so Sunday gives 1 and Saturday 7.
int dbDateTime::dayOfWeek() const { return local().tm_wday + 1; }
int dbDateTime::hour() const { return local().tm_hour; }
int dbDateTime::minute() const { return local().tm_min; }
int dbDateTime::second() const { return local().tm_sec; }
