/*
 * Turns a long double into words, or an unsigned number into Roman numerals. SetLanguage fills the
 * words table (single values such as 0..20, tens and, for Serbian, hundreds) and the orders table
 * (named powers of ten). GetText splits the number into a whole and a fraction part. The whole
 * part goes through words, which recurses: count × order + remainder, down to a greedy sum of
 * table words. The fraction is spoken digit by digit with digitName after the decimal separator.
 * Every word passes through join, so empty pieces add no separators.
 */
#include "components/numberconvert/number_convert.h"

#include <cmath>

namespace {

const TNumberName englishNames[] = {
    {0, "zero", ""},       {1, "one", ""},        {2, "two", ""},         {3, "three", ""},
    {4, "four", ""},       {5, "five", ""},       {6, "six", ""},         {7, "seven", ""},
    {8, "eight", ""},      {9, "nine", ""},       {10, "ten", ""},        {11, "eleven", ""},
    {12, "twelve", ""},    {13, "thirteen", ""},  {14, "fourteen", ""},   {15, "fifteen", ""},
    {16, "sixteen", ""},   {17, "seventeen", ""}, {18, "eighteen", ""},   {19, "nineteen", ""},
    {20, "twenty", ""},    {30, "thirty", ""},    {40, "forty", ""},      {50, "fifty", ""},
    {60, "sixty", ""},     {70, "seventy", ""},   {80, "eighty", ""},     {90, "ninety", ""},
};

// c and s stand where the code-page-1250 table puts č (0xE8) and š (0x9A).
struct SerbianWord
{
    int32_t value;
    const char *plain;
    const char *feminine;
    const char *cp1250;  // null: the plain spelling serves both tables
};

const SerbianWord serbianNames[] = {
    {0, "nula", "", nullptr},
    {1, "jedan", "jedna", nullptr},
    {2, "dva", "dve", nullptr},
    {3, "tri", "", nullptr},
    {4, "cetiri", "", "\xE8" "etiri"},
    {5, "pet", "", nullptr},
    {6, "sest", "", "\x9A" "est"},
    {7, "sedam", "", nullptr},
    {8, "osam", "", nullptr},
    {9, "devet", "", nullptr},
    {10, "deset", "", nullptr},
    {11, "jedanaest", "", nullptr},
    {12, "dvanaest", "", nullptr},
    {13, "trinaest", "", nullptr},
    {14, "cetrnaest", "", "\xE8" "etrnaest"},
    {15, "petnaest", "", nullptr},
    {16, "sesnaest", "", "\x9A" "esnaest"},
    {17, "sedamnaest", "", nullptr},
    {18, "osamnaest", "", nullptr},
    {19, "devetnaest", "", nullptr},
    {20, "dvadeset", "", nullptr},
    {30, "trideset", "", nullptr},
    {40, "cetrdeset", "", "\xE8" "etrdeset"},
    {50, "pedeset", "", nullptr},
    {60, "sezdeset", "", "\x9A" "ezdeset"},
    {70, "sedamdeset", "", nullptr},
    {80, "osamdeset", "", nullptr},
    {90, "devedeset", "", nullptr},
    {100, "sto", "", nullptr},
    {200, "dvesto", "dvesta", nullptr},
    {300, "tristo", "trista", nullptr},
    {400, "cetirsto", "", "\xE8" "etirsto"},
    {500, "petsto", "", nullptr},
    {600, "sesto", "", "\x9A" "esto"},
    {700, "sedamsto", "", nullptr},
    {800, "osamsto", "", nullptr},
    {900, "devetsto", "", nullptr},
};

// Fields are exponent, gender of the count, then the single, one, few and many forms.
const TNumberOrder serbianOrders[] = {
    {3, gFeminine, "hiljadu", "hiljada", "hiljade", "hiljada"},
    {6, gMasculine, "milion", "milion", "miliona", "miliona"},
    {9, gFeminine, "milijardu", "milijarda", "milijarde", "milijardi"},
    {12, gMasculine, "bilion", "bilion", "biliona", "biliona"},
    {15, gFeminine, "bilijardu", "bilijarda", "bilijarde", "bilijardi"},
    {18, gMasculine, "trilion", "trilion", "triliona", "triliona"},
};

// Only SingleName is set, so the form fallback in words always reaches it, whatever the count.
TNumberOrders englishOrders(bool british)
{
    return {
        {2, gFeminine, "hundred", "", "", ""},
        {3, gFeminine, "thousand", "", "", ""},
        {6, gMasculine, "million", "", "", ""},
        {9, gFeminine, british ? "milliard" : "billion", "", "", ""},
        {12, gMasculine, british ? "billion" : "trillion", "", "", ""},
        {15, gFeminine, british ? "billiard" : "quadrillion", "", "", ""},
    };
}

// No overflow guard; callers keep the exponent at 18 or below.
int64_t powerOfTen(int exponent)
{
    int64_t p = 1;
    for (int i = 0; i < exponent; ++i)
        p *= 10;
    return p;
}

// 10^18 is the largest power of ten a 64-bit integer holds.
constexpr int maxExponent = 18;
// Significant fraction digits kept after the leading zeros are counted off.
constexpr int fractionDigits = 12;

struct RomanPair
{
    uint32_t value;
    const char *numeral;
};

// Ascending order lets largestNotAbove keep the last match as the largest.
const RomanPair romanTable[] = {
    {1, "I"},   {4, "IV"},   {5, "V"},   {9, "IX"},   {10, "X"},   {40, "XL"},   {50, "L"},
    {90, "XC"}, {100, "C"}, {400, "CD"}, {500, "D"}, {900, "CM"}, {1000, "M"},
};

// The entry with the largest value not above n.
const RomanPair &largestNotAbove(uint32_t n)
{
    const RomanPair *found = nullptr;
    for (const RomanPair &pair : romanTable)
        if (pair.value <= n)
            found = &pair;
    // Only n == 0 finds nothing; CardToRoman never passes it.
    if (!found)
        throw EComponentError("NajvecaManjaIliJednaka(): 'max' je premali.");
    return *found;
}

} // namespace

TNumberToText::TNumberToText()
{
    SetLanguage(nlEnglishUS);
}

void TNumberToText::SetLanguage(TNumberLanguage language)
{
    language_ = language;
    switch (language) {
    case nlEnglishUS:
    case nlEnglishBritish:
        decimalSeparator_ = "point";
        minusName_ = "minus";
        names_.assign(std::begin(englishNames), std::end(englishNames));
        orders_ = englishOrders(language == nlEnglishBritish);
        break;
    case nlSerbian:
    case nlSerbianFont:
        decimalSeparator_ = "zarez";
        minusName_ = "minus";
        names_.clear();
        for (const SerbianWord &w : serbianNames) {
            // Only entries with a code-page-1250 spelling change under nlSerbianFont; feminine
            // forms stay plain.
            const char *name = (language == nlSerbianFont && w.cp1250) ? w.cp1250 : w.plain;
            names_.push_back({w.value, name, w.feminine});
        }
        orders_.assign(std::begin(serbianOrders), std::end(serbianOrders));
        break;
    // Tables, separator and minus word are left as they were, for the caller to fill.
    case nlCustom:
        break;
    }
}

std::string TNumberToText::join(const std::string &a, const std::string &b) const
{
    if (b.empty())
        return a;
    if (a.empty())
        return b;
    return a + separator_ + b;
}

std::string TNumberToText::digitName(int digit) const
{
    // Returns the first entry with that value, or an empty word, which join then drops.
    for (const TNumberName &name : names_)
        if (name.Value == digit)
            return name.Name;
    return {};
}

std::string TNumberToText::words(int64_t n, TGender gender, bool ignoreOne) const
{
    // The largest order not above n: the smallest quotient that is at least one.
    const TNumberOrder *order = nullptr;
    int64_t quotient = 0;
    int64_t power = 1;
    for (const TNumberOrder &o : orders_) {
        if (o.Exponent < 1 || o.Exponent > maxExponent)
            continue;
        const int64_t p = powerOfTen(o.Exponent);
        const int64_t q = n / p;
        // q < n excludes powers of 1. For example, English 2500 tests q = 25 (10^2) and q = 2
        // (10^3), and keeps 10^3 as the smaller quotient.
        if (q >= 1 && q < n && (!order || q < quotient)) {
            order = &o;
            quotient = q;
            power = p;
        }
    }

    std::string result;
    if (!order) {
        while (n > 0) {
            // Only positive values make progress; a table without them ends here.
            const TNumberName *entry = nullptr;
            for (const TNumberName &name : names_)
                if (name.Value > 0 && name.Value <= n && (!entry || name.Value > entry->Value))
                    entry = &name;
            if (!entry)
                break;
            std::string word;
            // Any gender other than masculine or feminine leaves the word empty, which raises
            // EAssertionFailed below.
            if (gender == gMasculine)
                word = entry->Name;
            else if (gender == gFeminine)
                word = entry->FeminineName.empty() ? entry->Name : entry->FeminineName;
            if (word.empty())
                throw EAssertionFailed("Assertion failure", "NumberConvert", 285);
            result = join(result, word);
            n -= entry->Value;
        }
        return result;
    }

    const int64_t q = quotient;
    const int64_t r = n % power;
    const bool loneOne = q == 1 && ignoreOne;
    std::string form;
    const int64_t lastTwo = q % 100;
    const int64_t last = q % 10;
    // 5 to 20 of each hundred take ManyName, so the teens do too. Serbian 2000 gives "dve
    // hiljade", 11000 "jedanaest hiljada" and 21000 "dvadeset jedna hiljadu"… with OneName
    // "hiljada".
    if (lastTwo >= 5 && lastTwo <= 20)
        form = order->ManyName;
    else if (last == 1)
        form = loneOne ? order->SingleName : order->OneName;
    else if (last >= 2 && last <= 4)
        form = order->FewName;
    else
        form = order->ManyName;
    if (form.empty())
        form = order->OneName;
    if (form.empty())
        form = order->SingleName;
    if (form.empty())
        throw EComponentError("NumberToText() Name of the order " + std::to_string(order->Exponent) + " is not set.");

    // With IgnoreOne, Serbian 1000 is just "hiljadu" rather than "jedna hiljada".
    if (!loneOne)
        result = words(q, order->Gender, ignoreOne);
    result = join(result, form);
    // The remainder never drops a one, and 0 yields an empty text that join skips.
    return join(result, words(r, gMasculine, false));
}

std::string TNumberToText::GetText() const
{
    const long double x = number_;
    if (!std::isfinite(x))
        throw EComponentError("NumberToText() Number is not a finite value.");
    const long double whole = std::trunc(x);
    // 2^63: the first magnitude a 64-bit integer cannot hold.
    if (std::fabs(whole) >= 9223372036854775808.0L)
        throw EComponentError("NumberToText() Number is too large: its integer part must lie below 2^63 in magnitude.");
    int64_t i = static_cast<int64_t>(whole);
    long double f = std::fabs(x - whole);

    int z = 0;
    // Counts the fraction's leading zeros: 3.05 gives f = 0.5 and z = 1, then rounded is 5·10^11,
    // trimmed to d = 5, so "three point zero five".
    while (f > 0 && 1 - 10 * f > 1e-12L) {
        f *= 10;
        ++z;
    }
    const int64_t scale = powerOfTen(fractionDigits);
    int64_t rounded = std::llround(f * static_cast<long double>(scale));
    if (rounded >= scale) {
        // The fraction rounds up to a whole unit of its first place: carry.
        if (z == 0) {
            // For example, 2.9999999999999 becomes "three".
            i += x < 0 ? -1 : 1;
            rounded = 0;
        } else {
            // For example, f near 0.0999999999999 becomes z = 0 and d = 1, so "point one".
            --z;
            rounded = scale / 10;
        }
    }
    const int64_t d = TrimRightZeros(rounded);

    std::string text;
    // The sign is taken from x, so -0.5 gives "minus zero point five".
    if (x < 0)
        text = minusName_;
    const int64_t magnitude = i < 0 ? -i : i;
    if (magnitude != 0)
        text = join(text, words(magnitude, gMasculine, ignoreOne_));
    else
        text = join(text, digitName(0));

    if (d == 0)
        return text;
    if (d < 0)
        throw EComponentError("NumberToText() Fraction can't be less then zero.");

    std::string fraction;
    // Leading zeros are spoken first, then each digit of d.
    for (int k = 0; k < z; ++k)
        fraction = join(fraction, digitName(0));
    for (char c : std::to_string(d))
        fraction = join(fraction, digitName(c - '0'));
    return join(text, join(decimalSeparator_, fraction));
}

void TNumberToText::SetText(const std::string &)
{
    throw EComponentError("TNumberToText.SetText() Unsupported feature.");
}

std::string TNumberToRoman::GetRomanNumber() const
{
    return CardToRoman(number_);
}

void TNumberToRoman::SetRomanNumber(const std::string &)
{
    throw EComponentError("TNumberToRoman.SetRomanNumber() Unsupported feature.");
}

std::string CardToRoman(uint32_t n)
{
    std::string result;
    // Greedy from the largest entry: 1994 takes M, CM, XC and IV, giving "MCMXCIV".
    while (n > 0) {
        const RomanPair &pair = largestNotAbove(n);
        result += pair.numeral;
        n -= pair.value;
    }
    return result;
}

int64_t TrimRightZeros(int64_t n)
{
    // Works for negative n too, since n % 10 is 0 for its trailing zeros.
    while (n != 0 && n % 10 == 0)
        n /= 10;
    return n;
}
