#pragma once
// Date and time as one 32-bit count of seconds, storable and indexable like an integer.

#include <cstdint>
#include <ctime>

class dbFieldDescriptor;
class dbQueryClause;

class dbDateTime {
public:
    // Seconds since 1970-01-01 00:00:00 UTC; -1 is "no date".
    int32_t stamp;

    dbDateTime() : stamp(-1) {}
    // A calendar time that does not fit the 32-bit stamp is no date.
    explicit dbDateTime(time_t t) : stamp(fromTime(t)) {}
    // Local time; a year above 1900 is counted in full, otherwise from 1900.
    dbDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

    static dbDateTime now();
    // Local midnight at the start of today.
    static dbDateTime today();

    int32_t getStamp() const { return stamp; }
    bool operator!=(dbDateTime const& other) const { return stamp != other.stamp; }
    bool operator==(dbDateTime const& other) const { return stamp == other.stamp; }

    // Calendar parts in local time.
    int year() const;      // full year
    int month() const;     // 1..12
    int day() const;       // 1..31
    int dayOfYear() const; // 1..366
    int dayOfWeek() const; // 1 = Sunday .. 7 = Saturday
    int hour() const;      // 0..23
    int minute() const;    // 0..59
    int second() const;    // 0..59

    // Query pieces for a date member named `field`: a range test of its stamp
    // with both bounds included (read from the two variables when the query
    // runs), and ordering keys newest first or oldest first.
    static dbQueryClause betweenClause(char const* field, dbDateTime& from, dbDateTime& till);
    static dbQueryClause descendingClause(char const* field);
    static dbQueryClause ascendingClause(char const* field);

    // The component ring "stamp" then the calendar methods, offsets relative to the value.
    static dbFieldDescriptor* describeComponents();

    // A time_t as a stamp: -1 when it lies outside the 32-bit range.
    static int32_t fromTime(time_t t) {
        return (t < INT32_MIN || t > INT32_MAX) ? -1 : static_cast<int32_t>(t);
    }

private:
    struct tm local() const;
};
