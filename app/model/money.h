#pragma once
// Prices, amounts and totals as text: rounded half up to two decimals, and a value
// within 0.0001 of zero shown as "0". NaN and infinity, which older files may
// hold, show as an empty text, as the editors show them.

#include <QString>

// Two decimals, or none when the value rounds to a whole number: 1.1 gives "1.10",
// 1.995 gives "2".
QString formatAmount(double x);

// Exactly `decimals` decimals (-1 means 2; 0, 1 and 2 are the others; any other gives
// "0"): 1 gives "1.00".
QString formatAmountFixed(double x, int decimals = -1);

// Whether a price reads as more than 0 once shown with two decimals: a positive price
// below half a cent shows as "0.00", and the box it comes back to would refuse it.
bool showsAboveZero(double x);
