/*
 * Converts between the engine's stamp and QDateTime through local-time components in both
 * directions, so both sides agree on the local zone. setTimeOfDay keeps the stored day and
 * replaces only the clock time.
 */
#include "model/orvane_date_time.h"

#include <QLocale>

#include <ctime>

namespace {

// A decimal integer as the class library converts one: optional sign, no trailing blanks.
bool toInt(const QString &text, int &value)
{
    // A leading blank passes because trimmed() removes it, but a trailing one is refused, so " 7"
    // reads as 7 and "7 " fails.
    if (text.isEmpty() || text.back().isSpace())
        return false;
    bool ok = false;
    value = text.trimmed().toInt(&ok, 10);
    return ok;
}

} // namespace

orvaneDateTime::orvaneDateTime(const QDateTime &value)
{
    if (!value.isValid())
        return;
    QDateTime local = value.toLocalTime();
    QDate d = local.date();
    QTime t = local.time();
    *this = orvaneDateTime(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second());
}

bool orvaneDateTime::setTimeOfDay(const QString &text)
{
    // Only the first five characters are read: "12:3" gives minute 3, and "12:30pm" gives 12:30.
    if (text.size() < 3 || text.at(2) != QLatin1Char(':'))
        return false;
    int hours = 0;
    int minutes = 0;
    if (!toInt(text.mid(0, 2), hours) || !toInt(text.mid(3, 2), minutes))
        return false;
    *this = orvaneDateTime(year(), month(), day(), hours, minutes, minutes == 59 ? 59 : 0);
    return true;
}

QDateTime orvaneDateTime::toTDateTime() const
{
    if (stamp == -1)
        return QDateTime();
    time_t clock = stamp;
    struct tm t;
    if (!localtime_r(&clock, &t))
        return QDateTime();
    return QDateTime(QDate(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday),
                     QTime(t.tm_hour, t.tm_min, t.tm_sec), Qt::LocalTime);
}

QString orvaneDateTime::asText() const
{
    QDateTime value = toTDateTime();
    if (!value.isValid())
        return QString();
    return QLocale::system().toString(value.date(), QLocale::ShortFormat);
}
