#pragma once

// Check digits of the barcode symbologies.  Values are the symbologies' own
// character values (Code 39: 0..42, Code 93: 0..46, Code 128: 0..106).

#include <string>
#include <utility>
#include <vector>

// digits followed by one check digit: weights 3, 1, 3, ... from the right,
// check (10 - sum mod 10) mod 10.  A character that is no digit is an error.
std::string CheckSumModulo10(const std::string &digits);

// Code 39: the sum of the character values modulo 43.
int Code39CheckValue(const std::vector<int> &values);

// Code 93: C weights 1..20 from the right over the data, K weights 1..15 from
// the right over the data and C, both modulo 47.
std::pair<int, int> Code93CheckValues(const std::vector<int> &values);

// Code 128: start value + each following value times its position from 1, modulo 103.
int Code128CheckValue(int startValue, const std::vector<int> &values);

// MSI modulo 10: the digits in odd places from the right read as one number and
// doubled, its digits summed with the digits in even places.
int MsiCheckDigit(const std::string &digits);

// UPC supplements: 3 times the digits in odd places plus 9 times those in even
// places (from the left), modulo 10.
int UpcSupplementCheckValue(const std::string &digits);

// The eleven digits of the UPC-A symbol that a zero-suppressed UPC-E symbol of
// number system numberSystem ('0' or '1') and six digits stands for.
std::string UpcEToUpcA(char numberSystem, const std::string &six);
