#pragma once
// The application's date type: the engine's stored date (one 32-bit stamp) with the
// conversions to and from the windows' date-time value (QDateTime in local time).

#include "engine.h"

#include <QDateTime>
#include <QString>

class orvaneDateTime : public dbDateTime {
public:
    // No date (stamp -1).
    orvaneDateTime() = default;
    // The same local date and time, seconds kept, milliseconds dropped; no date when
    // the value is invalid or cannot be represented.
    orvaneDateTime(const QDateTime &value);
    orvaneDateTime(const dbDateTime &value) : dbDateTime(value) {}
    orvaneDateTime(int year, int month, int day, int hour, int minute, int second)
        : dbDateTime(year, month, day, hour, minute, second)
    {
    }

    // "HH:MM": the same local day at that time (second 59 for minute 59, else 0).
    // False, and nothing changed, for a text of another form.
    bool setTimeOfDay(const QString &text);

    // The stamp's local date and time; an invalid value for no date.
    QDateTime toTDateTime() const;
    // The stamp's local date in the system's short date format; empty for no date.
    QString asText() const;
};

// Stored and queried as dbDateTime: its components at offset 0.
DB_STRUCT(orvaneDateTime, DB_SUPERCLASS(dbDateTime))
