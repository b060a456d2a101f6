/*
 * Computes the check digits and check values that the barcode encoders append. Each function
 * stands alone and keeps no state. The digit-based ones read each character through digitValue, so
 * any non-digit raises EComponentError. The value-based ones (Code 39, Code 93, Code 128) take the
 * symbology's character values as given.
 */
#include "components/barcode/bcchksum.h"

#include "components/component_error.h"

namespace {

int digitValue(char c)
{
    if (c < '0' || c > '9')
        throw EComponentError(std::string("'") + c + "' is not a valid integer value");
    return c - '0';
}

} // namespace

std::string CheckSumModulo10(const std::string &digits)
{
    int sum = 0;
    // The rightmost digit weighs 3, and 4 - weight then alternates 3 and 1 leftwards.
    int weight = 3;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        sum += digitValue(*it) * weight;
        weight = 4 - weight;
    }
    // "123" gives 3*3 + 2*1 + 1*3 = 14 and check (10 - 4) % 10 = 6, so "1236"; an empty string
    // gives "0".
    return digits + static_cast<char>('0' + (10 - sum % 10) % 10);
}

int Code39CheckValue(const std::vector<int> &values)
{
    int sum = 0;
    for (int v : values)
        sum += v;
    return sum % 43;
}

namespace {

int weightedModulo47(const std::vector<int> &values, int cycle)
{
    int sum = 0;
    int weight = 1;
    for (auto it = values.rbegin(); it != values.rend(); ++it) {
        sum += *it * weight;
        // Weights run 1, 2, ... cycle from the right, then start again at 1.
        weight = weight == cycle ? 1 : weight + 1;
    }
    return sum % 47;
}

} // namespace

std::pair<int, int> Code93CheckValues(const std::vector<int> &values)
{
    std::vector<int> withC = values;
    const int c = weightedModulo47(values, 20);
    withC.push_back(c);
    // K is computed over the data with C appended, so C must be computed first.
    return {c, weightedModulo47(withC, 15)};
}

int Code128CheckValue(int startValue, const std::vector<int> &values)
{
    // The sum is kept in long as positions times values grow with the length.
    long sum = startValue;
    long position = 1;
    for (int v : values)
        sum += v * position++;
    return static_cast<int>(sum % 103);
}

int MsiCheckDigit(const std::string &digits)
{
    // Odd places from the right are doubled, digit sums added: the Luhn form.
    int sum = 0;
    bool doubled = true;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        int d = digitValue(*it);
        if (doubled) {
            d *= 2;
            // Subtracting 9 equals summing the two digits of the doubled value. For example,
            // "1234" gives 8 + 3 + 4 + 1 = 16, so the check is 4.
            if (d > 9)
                d -= 9;
        }
        sum += d;
        doubled = !doubled;
    }
    return (10 - sum % 10) % 10;
}

int UpcSupplementCheckValue(const std::string &digits)
{
    int sum = 0;
    for (std::size_t i = 0; i < digits.size(); ++i)
        sum += digitValue(digits[i]) * (i % 2 == 0 ? 3 : 9);
    return sum % 10;
}

std::string UpcEToUpcA(char numberSystem, const std::string &six)
{
    if (six.size() != 6)
        throw EComponentError("UPC-E needs six digits");
    const std::string d = six;
    std::string a(1, numberSystem);
    // The sixth digit picks where the zeros are reinserted. For example, "123456" falls to default
    // and gives numberSystem + "1234500006"; any non-digit also lands there.
    switch (d[5]) {
    case '0':
    case '1':
    case '2':
        a += d.substr(0, 2) + d[5] + "0000" + d.substr(2, 3);
        break;
    case '3':
        a += d.substr(0, 3) + "00000" + d.substr(3, 2);
        break;
    case '4':
        a += d.substr(0, 4) + "00000" + d[4];
        break;
    default:
        a += d.substr(0, 5) + "0000" + d[5];
        break;
    }
    return a;
}
