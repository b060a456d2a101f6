/*
 * Turns a double into display text from its whole part and the thousandths of its fraction, adding
 * half a step of the wanted precision before cutting, so halves round up. A negative value formats
 * its magnitude behind a minus sign. The near-zero test runs first, so tiny negatives give "0".
 */
#include "model/money.h"

#include <cmath>

// The integer steps work on thousandths of the fraction, computed in extended
// precision as the program always has, so that results at the rounding edges
// stay what they were.
namespace {

QString whole(long double e)
{
    return QString::number(static_cast<double>(e), 'f', 0);
}

// The 0.0001 lifts a fraction stored just below its decimal value: 1.005 is held as 1.00499999...,
// which gives 4 thousandths without it and 5 with it, so it rounds to "1.01".
long double thousandths(long double x, long double e)
{
    return std::trunc((x - e + 0.0001L) * 1000.0L);
}

} // namespace

QString formatAmount(double value)
{
    if (!std::isfinite(value))
        return QString();
    long double x = value;
    if (x > -0.0001L && x < 0.0001L)
        return QStringLiteral("0");
    if (x < 0)
        return QStringLiteral("-") + formatAmount(-value);
    long double e = std::floor(x);
    // Adding five thousandths and then cutting to hundredths rounds half up; f of 1000 or more
    // carries into the next whole number, as 1.9951 gives 995 + 5 and so "2".
    long long f = static_cast<long long>(thousandths(x, e)) + 5;
    if (f < 10)
        return whole(e);
    if (f < 100)
        return whole(e) + QStringLiteral(".0") + QString::number(f / 10);
    if (f < 1000)
        return whole(e) + QStringLiteral(".") + QString::number(f / 10);
    return whole(e + 1);
}

QString formatAmountFixed(double value, int decimals)
{
    if (!std::isfinite(value))
        return QString();
    long double x = value;
    if (x > -0.0001L && x < 0.0001L)
        return QStringLiteral("0");
    if (x < 0)
        return QStringLiteral("-") + formatAmountFixed(-value, decimals);
    if (decimals == -1)
        decimals = 2;
    long double e = std::floor(x);
    long long f = static_cast<long long>(thousandths(x, e));
    switch (decimals) {
    case 2: {
        long long g = f + 5;
        if (g < 10)
            return whole(e) + QStringLiteral(".00");
        if (g < 100)
            return whole(e) + QStringLiteral(".0") + QString::number(g / 10);
        if (g < 1000)
            return whole(e) + QStringLiteral(".") + QString::number(g / 10);
        return whole(e + 1) + QStringLiteral(".00");
    }
    case 1: {
        // One decimal adds 50 thousandths and keeps tenths: 2.96 gives 960 + 50 = 1010, so "3.0".
        long long g = f + 50;
        if (g < 100)
            return whole(e) + QStringLiteral(".0");
        if (g < 1000)
            return whole(e) + QStringLiteral(".") + QString::number(g / 100);
        return whole(e + 1) + QStringLiteral(".0");
    }
    case 0:
        return f + 500 > 999 ? whole(e + 1) : whole(e);
    default:
        return QStringLiteral("0");
    }
}

bool showsAboveZero(double value)
{
    return std::isfinite(value) && value > 0 && formatAmountFixed(value).toDouble() > 0;
}
