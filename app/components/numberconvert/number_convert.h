#pragma once

// Numbers written out in words (English with the US or British scale, Serbian
// in plain letters or in code-page-1250 bytes, or tables of the caller's own)
// and in Roman numerals.  Texts are byte strings: the Serbian letters of
// nlSerbianFont are single code-page-1250 bytes.

#include "components/component_error.h"

#include <cstdint>
#include <string>
#include <vector>

enum TGender { gMasculine = 0, gFeminine = 1, rNeuter = 2 };

enum TNumberLanguage { nlEnglishUS = 0, nlEnglishBritish = 1, nlSerbian = 2, nlSerbianFont = 3, nlCustom = 4 };

// One entry of the words table.
struct TNumberName
{
    int32_t Value = 0;
    std::string Name;          // masculine, or the only form
    std::string FeminineName;  // empty when the word has no feminine form
};
using TNumberNames = std::vector<TNumberName>;

// One power of ten named by a noun; the count before it is spoken in Gender.
struct TNumberOrder
{
    int32_t Exponent = 0;
    TGender Gender = gMasculine;
    std::string SingleName;  // a lone order when the count one is left out
    std::string OneName;     // counts ending in 1
    std::string FewName;     // counts ending in 2 to 4
    std::string ManyName;    // every other count, and 5 to 20 of each hundred
};
using TNumberOrders = std::vector<TNumberOrder>;

class TNumberToText
{
public:
    TNumberToText();

    TNumberLanguage Language() const { return language_; }
    // Fills the words, the orders, DecimalSeparator and MinusName for the
    // language; nlCustom keeps whatever the tables and words hold.
    void SetLanguage(TNumberLanguage language);

    long double Number() const { return number_; }
    void SetNumber(long double number) { number_ = number; }

    std::string Text() const { return GetText(); }
    std::string GetText() const;
    [[noreturn]] void SetText(const std::string &text);

    const std::string &Separator() const { return separator_; }
    void SetSeparator(const std::string &separator) { separator_ = separator; }
    const std::string &DecimalSeparator() const { return decimalSeparator_; }
    void SetDecimalSeparator(const std::string &separator) { decimalSeparator_ = separator; }
    const std::string &MinusName() const { return minusName_; }
    void SetMinusName(const std::string &name) { minusName_ = name; }
    bool IgnoreOne() const { return ignoreOne_; }
    void SetIgnoreOne(bool ignore) { ignoreOne_ = ignore; }

    // The tables SetLanguage fills; with nlCustom the caller fills them.
    TNumberNames &NumberNames() { return names_; }
    const TNumberNames &NumberNames() const { return names_; }
    TNumberOrders &NumberOrders() { return orders_; }
    const TNumberOrders &NumberOrders() const { return orders_; }

private:
    std::string join(const std::string &a, const std::string &b) const;
    std::string words(int64_t n, TGender gender, bool ignoreOne) const;
    std::string digitName(int digit) const;

    TNumberLanguage language_ = nlEnglishUS;
    long double number_ = 0;
    std::string separator_ = " ";
    std::string decimalSeparator_;
    std::string minusName_;
    bool ignoreOne_ = false;
    TNumberNames names_;
    TNumberOrders orders_;
};

class TNumberToRoman
{
public:
    uint32_t Number() const { return number_; }
    void SetNumber(uint32_t number) { number_ = number; }

    std::string RomanNumber() const { return GetRomanNumber(); }
    std::string GetRomanNumber() const;
    [[noreturn]] void SetRomanNumber(const std::string &roman);

private:
    uint32_t number_ = 0;
};

// n in Roman numerals; 0 gives an empty text, every thousand adds an "M".
std::string CardToRoman(uint32_t n);

// n without its trailing decimal zeros; 0 stays 0.
int64_t TrimRightZeros(int64_t n);
