/*
 * Turns the text for each linear symbology into the element pattern that TAsBarcode draws: bars
 * '5'..'8', spaces '0'..'3' and short bars 'A'..'D', one character per element. The helpers
 * narrowWide and widths expand per-character table entries into that pattern. Each public encoder
 * checks or filters its input, picks table entries, wraps them in start and stop guards, and
 * appends check characters from the bcchksum.h functions. What happens to bad input depends on the
 * symbology: the digit-only codes and Code 93 throw EComponentError, Code 39 and Codabar skip the
 * character, and Code 128 A/B encode a space value. All functions keep no state and read only
 * constant tables.
 */
#include "components/barcode/barcode_symbologies.h"

#include "components/barcode/bcchksum.h"
#include "components/component_error.h"

#include <cstring>
#include <vector>

namespace barcode {

namespace {

// Prefix of every error message, e.g. "TAsBarcode:EAN8 needs 8 digits".
const std::string className = "TAsBarcode";

// Builds a message such as "TAsBarcode:MSI bad character 'x'" and throws, so callers need no
// return path after it.
[[noreturn]] void badCharacter(const char *symbology, unsigned char c)
{
    throw EComponentError(className + ":" + symbology + " bad character " + characterName(c));
}

// An element of width class w (0..3): bars '5'..'8', spaces '0'..'3'.
char bar(int w) { return static_cast<char>('5' + w); }
// w must be 0..3 to stay inside the declared ranges; bar(1) is '6', space(2) is '2'.
char space(int w) { return static_cast<char>('0' + w); }

// Narrow/wide tables ('0' narrow, '1' wide) with bars and spaces alternating,
// a bar first.
std::string narrowWide(const char *table, char wideBar = '6', char wideSpace = '1')
{
    // Only '1' counts as wide; any other character is narrow. Even positions become bars and odd
    // ones spaces, so "1001" gives '6','0','5','1', i.e. "6051".
    std::string out;
    for (int i = 0; table[i]; ++i) {
        const bool wide = table[i] == '1';
        if (i % 2 == 0)
            out += wide ? wideBar : '5';
        else
            out += wide ? wideSpace : '0';
    }
    return out;
}

// Tables of element widths 1..4, a bar first.
std::string widths(const char *table)
{
    // Each digit '1'..'4' maps to width class 0..3 and alternates bar, space, so "2131" gives
    // "6070".
    std::string out;
    for (int i = 0; table[i]; ++i)
        out += i % 2 == 0 ? bar(table[i] - '1') : space(table[i] - '1');
    return out;
}

// 2 of 5: the five elements of each digit, '1' wide.
const char *const twoOfFive[10] = {"00110", "10001", "01001", "11000", "00101",
                                   "10100", "01100", "00011", "10010", "01010"};

// An empty string passes; the first non-digit throws with its name from characterName.
void requireDigits(const std::string &digits, const char *symbology)
{
    for (unsigned char c : digits)
        if (c < '0' || c > '9')
            badCharacter(symbology, c);
}

// Code 39: nine elements, '1' wide.
const char code39Chars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%*";
// Indexed in the same order as code39Chars, so a character's position in that string selects its
// row.
const char *const code39Table[44] = {
    "000110100", "100100001", "001100001", "101100000", "000110001", "100110000", "001110000",
    "000100101", "100100100", "001100100", "100001001", "001001001", "101001000", "000011001",
    "100011000", "001011000", "000001101", "100001100", "001001100", "000011100", "100000011",
    "001000011", "101000010", "000010011", "100010010", "001010010", "000000111", "100000110",
    "001000110", "000010110", "110000001", "011000001", "111000000", "010010001", "110010000",
    "011010000", "010000101", "110000100", "011000100", "010101000", "010100010", "010001010",
    "000101010", "010010100",
};
// Position of '*' in code39Chars; used only for the start and stop characters.
constexpr int code39Star = 43;

// Code 128: six widths per value, the stop seven.
const char *const code128Table[107] = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212", "221213",
    "221312", "231212", "112232", "122132", "122231", "113222", "123122", "123221", "223211", "221132",
    "221231", "213212", "223112", "312131", "311222", "321122", "321221", "312212", "322112", "322211",
    "212123", "212321", "232121", "111323", "131123", "131321", "112313", "132113", "132311", "211313",
    "231113", "231311", "112133", "112331", "132131", "113123", "113321", "133121", "313121", "211331",
    "231131", "213113", "213311", "213131", "311123", "311321", "331121", "312113", "312311", "332111",
    "314111", "221411", "431111", "111224", "111422", "121124", "121421", "141122", "141221", "112214",
    "112412", "122114", "122411", "142112", "142211", "241211", "221114", "413111", "241112", "134111",
    "111242", "121142", "121241", "114212", "124112", "124211", "411212", "421112", "421211", "212141",
    "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311", "113141",
    "114131", "311141", "411131", "211412", "211214", "211232", "2331112",
};
// Values index code128Table, which holds 0..106.
constexpr int code128Fnc1 = 102;
constexpr int code128StartA = 103;
// The starts for sets B and C follow at 104 and 105; Code128 derives them from the set letter.
constexpr int code128Stop = 106;
constexpr int code128Space = 0;

// The value of a character in set A or B; one the set lacks stands as a space.
int code128Value(char setCode, unsigned char c)
{
    // Shared range of sets A and B, e.g. 'A' (65) gives 33. Set A maps controls 0..31 to 64..95,
    // e.g. 1 gives 65. Set B maps 96..127 down by 32, e.g. 'a' gives 65.
    if (c >= 32 && c <= 95)
        return c - 32;
    if (setCode == 'A' && c < 32)
        return c + 64;
    if (setCode == 'B' && c >= 96 && c <= 127)
        return c - 32;
    return code128Space;
}

// The value of a digit pair in set C; a pair that is not two digits is "00".
int code128Pair(char tens, char units)
{
    // Set C holds values 00..99 only. A non-digit pair therefore becomes value 0 instead of
    // throwing, e.g. "7x" gives 0.
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (!digit(tens) || !digit(units))
        return 0;
    return (tens - '0') * 10 + (units - '0');
}

// Code 93: 43 characters and the four shifts ($) (%) (/) (+) as values 43..46.
const char code93Chars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%";
// Rows 0..42 follow code93Chars; rows 43..46 are the shift characters named below.
const char *const code93Table[47] = {
    "131112", "111213", "111312", "111411", "121113", "121212", "121311", "111114", "131211", "141111",
    "211113", "211212", "211311", "221112", "221211", "231111", "112113", "112212", "112311", "122112",
    "132111", "111123", "111222", "111321", "121122", "131121", "212112", "212211", "211122", "211221",
    "221121", "222111", "112122", "112221", "122121", "123111", "121131", "311112", "311211", "321111",
    "112131", "113121", "211131", "121221", "312111", "311121", "122211",
};
constexpr int shiftDollar = 43, shiftPercent = 44, shiftSlash = 45, shiftPlus = 46;

int code93Value(char c)
{
    // strchr finds the terminator for '\0', so that case is excluded explicitly to return -1.
    const char *p = std::strchr(code93Chars, c);
    return (c != '\0' && p) ? static_cast<int>(p - code93Chars) : -1;
}

std::string code93BadData(const std::string &text)
{
    // The whole text, not only the bad character, goes into the message.
    return className + ":Code93 bad Data <" + text + ">";
}

std::string code93Pattern(const std::vector<int> &values)
{
    // Start, data values, the two check characters, then a stop of seven widths that ends in a
    // bar.
    std::string out = widths("111141");
    for (int v : values)
        out += widths(code93Table[v]);
    // The check values are computed over the data values alone, before either check character is
    // added.
    const auto [c, k] = Code93CheckValues(values);
    out += widths(code93Table[c]);
    out += widths(code93Table[k]);
    return out + widths("1111411");
}

// Codabar: seven elements, '1' wide.
const char codabarChars[] = "0123456789-$:/.+ABCD";
// Rows follow codabarChars; the letters A..D at the end serve as start and stop in Codabar.
const char *const codabarTable[20] = {
    "0000011", "0000110", "0001001", "1100000", "0010010", "1000010", "0100001",
    "0100100", "0110000", "1001000", "0001100", "0011000", "1000101", "1010001",
    "1010100", "0010101", "0011010", "0101001", "0001011", "0001110",
};

int codabarIndex(char c)
{
    // Same terminator guard as code93Value, since '\0' would otherwise match the string's end.
    const char *p = std::strchr(codabarChars, c);
    return (c != '\0' && p) ? static_cast<int>(p - codabarChars) : -1;
}

// EAN/UPC: the widths of the L codes (space, bar, space, bar); R codes are
// the same widths bar first, G codes the R codes read backwards.
const char *const eanWidths[10] = {"3211", "2221", "2122", "1411", "1132", "1231", "1114", "1312", "1213", "3112"};

std::string eanL(char digit)
{
    // digit must already be '0'..'9'; the index is not checked here, so callers validate first.
    const char *w = eanWidths[digit - '0'];
    return {space(w[0] - '1'), bar(w[1] - '1'), space(w[2] - '1'), bar(w[3] - '1')};
}

std::string eanR(char digit)
{
    const char *w = eanWidths[digit - '0'];
    return {bar(w[0] - '1'), space(w[1] - '1'), bar(w[2] - '1'), space(w[3] - '1')};
}

std::string eanG(char digit)
{
    const char *w = eanWidths[digit - '0'];
    // The same widths as eanR in reverse order, starting with a space like the L code.
    return {space(w[3] - '1'), bar(w[2] - '1'), space(w[1] - '1'), bar(w[0] - '1')};
}

std::string eanCode(char digit, char parity)
{
    // Any parity letter other than 'G' selects the L code.
    return parity == 'G' ? eanG(digit) : eanL(digit);
}

// Parities of EAN-13 digits 2 to 7 by the first digit.
const char *const ean13Parity[10] = {"LLLLLL", "LLGLGG", "LLGGLG", "LLGGGL", "LGLLGG",
                                     "LGGLLG", "LGGGLL", "LGLGLG", "LGLGGL", "LGGLGL"};
// UPC-E, number system 0, by the check digit; number system 1 swaps L and G.
const char *const upcEParity[10] = {"GGGLLL", "GGLGLL", "GGLLGL", "GGLLLG", "GLGGLL",
                                    "GLLGGL", "GLLLGG", "GLGLGL", "GLGLLG", "GLLGLG"};
// The 5-digit supplement by its check value.
const char *const supp5Parity[10] = {"GGLLL", "GLGLL", "GLLGL", "GLLLG", "LGGLL",
                                     "LLGGL", "LLLGG", "LGLGL", "LGLLG", "LLGLG"};
const char *const supp2Parity[4] = {"LL", "LG", "GL", "GG"};

// Digits are checked before the length, so "12a" reports the bad character rather than the length.
void requireLength(const std::string &digits, std::size_t length, const char *symbology)
{
    requireDigits(digits, symbology);
    if (digits.size() != length)
        throw EComponentError(className + ":" + symbology + " needs " + std::to_string(length) + " digits");
}

} // namespace

std::string characterName(unsigned char c)
{
    // Visible ASCII other than space is quoted; anything else is shown by number, e.g. space gives
    // "#32" and tab "#9".
    if (c > ' ' && c < 127)
        return std::string("'") + static_cast<char>(c) + "'";
    return "#" + std::to_string(c);
}

std::string Interleaved25(const std::string &digits)
{
    requireDigits(digits, "2_5_interleaved");
    if (digits.size() % 2 != 0)
        throw EComponentError(className + ":2_5_interleaved needs an even count of digits");
    // Each pair of digits is drawn together: the first digit's five elements become bars and the
    // second's the spaces between them. This is why the count must be even.
    std::string out = "5050";
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        const char *bars = twoOfFive[digits[i] - '0'];
        const char *spaces = twoOfFive[digits[i + 1] - '0'];
        for (int k = 0; k < 5; ++k) {
            out += bars[k] == '1' ? '6' : '5';
            out += spaces[k] == '1' ? '1' : '0';
        }
    }
    return out + "605";
}

std::string Industrial25(const std::string &digits)
{
    requireDigits(digits, "2_5_industrial");
    // Every element is a bar followed by a narrow space, so only bar widths carry data: '1' gives
    // "60" and '0' gives "50".
    std::string out = "606050";
    for (char d : digits)
        for (const char *p = twoOfFive[d - '0']; *p; ++p)
            out += *p == '1' ? "60" : "50";
    return out + "605060";
}

std::string Matrix25(const std::string &digits)
{
    requireDigits(digits, "2_5_matrix");
    // narrowWide yields five elements ending in a bar, and the appended "0" adds a sixth, narrow
    // space before the next digit.
    std::string out = "705050";
    for (char d : digits)
        out += narrowWide(twoOfFive[d - '0']) + "0";
    return out + "70505";
}

std::string Code39(const std::string &text, bool checksum)
{
    std::vector<int> values;
    for (unsigned char c : text) {
        // Characters outside the 43 (the '*' of start and stop among them) are skipped.
        const char *p = c ? std::strchr(code39Chars, c) : nullptr;
        if (p && p - code39Chars != code39Star)
            values.push_back(static_cast<int>(p - code39Chars));
    }
    // The check value is computed from the values kept after filtering and goes before the stop.
    if (checksum)
        values.push_back(Code39CheckValue(values));
    std::string out = narrowWide(code39Table[code39Star]) + "0";
    for (int v : values)
        out += narrowWide(code39Table[v]) + "0";
    return out + narrowWide(code39Table[code39Star]) + "0";
}

std::string Code39ExtendedSequence(unsigned char c)
{
    // Code39Extended drops these bytes before calling this, so the throw is reached only by other
    // callers.
    if (c >= 128)
        badCharacter("Code39 Extended", c);
    if (c == 0)
        return "%U";
    // Controls 1..26 map to "$A".."$Z", e.g. 1 gives "$A"; 27..31 give "%A".."%E".
    if (c <= 26)
        return {'$', static_cast<char>('A' + c - 1)};
    if (c <= 31)
        return {'%', static_cast<char>('A' + c - 27)};
    if (c == ' ' || c == '-' || c == '.' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))
        return std::string(1, static_cast<char>(c));
    // Space, '-' and '.' returned above, so the rest of 33..47 maps here, e.g. '!' gives "/A" and
    // '/' gives "/O".
    if (c <= '/')
        return {'/', static_cast<char>('A' + c - '!')};
    if (c == ':')
        return "/Z";
    if (c <= '?')
        return {'%', static_cast<char>('F' + c - ';')};
    if (c == '@')
        return "%V";
    // Reached only for '['..'_', since letters returned earlier; '[' gives "%K".
    if (c <= '_')
        return {'%', static_cast<char>('K' + c - '[')};
    if (c == '`')
        return "%W";
    if (c <= 'z')
        return {'+', static_cast<char>('A' + c - 'a')};
    // Only '{'..127 remain: '{' gives "%P" and 127 gives "%T".
    return {'%', static_cast<char>('P' + c - '{')};
}

std::string Code39Extended(const std::string &text, bool checksum)
{
    std::string expanded;
    for (unsigned char c : text)
        if (c < 128)  // full ASCII ends at 127; the rest is dropped
            expanded += Code39ExtendedSequence(c);
    // Every sequence consists of code39Chars members, so Code39 skips none of them.
    return Code39(expanded, checksum);
}

std::string Code128(char setCode, const std::string &text, bool fnc1)
{
    // The start value is 103 for 'A', 104 for 'B' and 105 for 'C', per the set letter.
    const int start = code128StartA + (setCode - 'A');
    std::vector<int> values;
    // FNC1 goes first among the data values, so it is included in the check value like any other
    // value.
    if (fnc1)
        values.push_back(code128Fnc1);
    if (setCode == 'C') {
        // Set C needs whole pairs, so an odd text gets a leading zero: "123" becomes "0123" and
        // gives values 1 and 23.
        const std::string digits = text.size() % 2 ? "0" + text : text;
        for (std::size_t i = 0; i < digits.size(); i += 2)
            values.push_back(code128Pair(digits[i], digits[i + 1]));
    } else {
        for (unsigned char c : text)
            values.push_back(code128Value(setCode, c));
    }
    std::string out = widths(code128Table[start]);
    for (int v : values)
        out += widths(code128Table[v]);
    out += widths(code128Table[Code128CheckValue(start, values)]);
    return out + widths(code128Table[code128Stop]);
}

std::string Code93(const std::string &text)
{
    std::vector<int> values;
    for (char c : text) {
        const int v = code93Value(c);
        // Anything outside the 43 characters throws, lowercase included; Code93Extended is the
        // variant that shifts such characters.
        if (v < 0)
            throw EComponentError(code93BadData(text));
        values.push_back(v);
    }
    return code93Pattern(values);
}

std::string Code93Extended(const std::string &text)
{
    std::vector<int> values;
    // Appends the shift value, then the value of its companion letter; the letter is always in
    // code93Chars.
    auto shifted = [&values](int shift, char letter) {
        values.push_back(shift);
        values.push_back(code93Value(letter));
    };
    for (unsigned char c : text) {
        // Full ASCII ends at 127: anything above reaches Code 93 unreplaced and is bad data there.
        if (c >= 128)
            throw EComponentError(code93BadData(text));
        // Characters Code 93 has natively, '$' '%' '/' '+' among them, are used as they are; only
        // the rest are shifted, e.g. 'a' gives values 46 and 10.
        if (code93Value(static_cast<char>(c)) >= 0)
            values.push_back(code93Value(static_cast<char>(c)));
        else if (c == 0)
            shifted(shiftPercent, 'U');
        else if (c <= 26)
            shifted(shiftDollar, static_cast<char>('A' + c - 1));
        else if (c <= 31)
            shifted(shiftPercent, static_cast<char>('A' + c - 27));
        else if (c <= '/')
            shifted(shiftSlash, static_cast<char>('A' + c - '!'));
        else if (c == ':')
            shifted(shiftSlash, 'Z');
        else if (c <= '?')
            shifted(shiftPercent, static_cast<char>('F' + c - ';'));
        else if (c == '@')
            shifted(shiftPercent, 'V');
        else if (c <= '_')
            shifted(shiftPercent, static_cast<char>('K' + c - '['));
        else if (c == '`')
            shifted(shiftPercent, 'W');
        else if (c <= 'z')
            shifted(shiftPlus, static_cast<char>('A' + c - 'a'));
        else
            shifted(shiftPercent, static_cast<char>('P' + c - '{'));
    }
    return code93Pattern(values);
}

std::string Msi(const std::string &digits)
{
    requireDigits(digits, "MSI");
    // Four bits, most significant first: a 1 gives "60" (wide bar) and a 0 gives "51" (wide
    // space). For example, 5 (0101) gives "51605160".
    auto digit = [](int d) {
        std::string out;
        for (int bit = 3; bit >= 0; --bit)
            out += (d >> bit) & 1 ? "60" : "51";
        return out;
    };
    std::string out = "60";
    for (char d : digits)
        out += digit(d - '0');
    // The check digit comes from bcchksum.h and is encoded like the data digits, before the stop
    // "515".
    out += digit(MsiCheckDigit(digits));
    return out + "515";
}

std::string PostNet(const std::string &digits)
{
    requireDigits(digits, "PostNet");
    // '1' marks a tall bar.
    static const char *const table[10] = {"11000", "00011", "00101", "00110", "01001",
                                          "01010", "01100", "10001", "10010", "10100"};
    // The only space used is narrow '1', so every element in this code is one bar and one narrow
    // space.
    std::string out = "51";
    for (char d : digits)
        for (const char *p = table[d - '0']; *p; ++p) {
            // Tall bars are full height '5'; the others are 'A', the two-fifths bar.
            out += *p == '1' ? '5' : 'A';
            out += '1';
        }
    return out + "5";
}

std::string Codabar(const std::string &text)
{
    // A and B are fixed as start and stop; if the text contains A..D, they are encoded as ordinary
    // data.
    std::string out = narrowWide(codabarTable[codabarIndex('A')]) + "0";
    for (unsigned char c : text) {
        const int i = codabarIndex(static_cast<char>(c));
        if (i >= 0)  // characters outside the set are skipped
            out += narrowWide(codabarTable[i]) + "0";
    }
    return out + narrowWide(codabarTable[codabarIndex('B')]) + "0";
}

std::string Ean8(const std::string &digits)
{
    // The length check counts all eight digits; nothing is computed or appended here.
    requireLength(digits, 8, "EAN8");
    std::string out = "505";
    for (int i = 0; i < 4; ++i)
        out += eanL(digits[i]);
    out += "05050";
    for (int i = 4; i < 8; ++i)
        out += eanR(digits[i]);
    return out + "505";
}

std::string Ean13(const std::string &digits)
{
    requireLength(digits, 13, "EAN13");
    // The first digit draws no bars of its own: it only picks the L/G parity of digits 2..7. For
    // example, '0' gives all L.
    const char *parity = ean13Parity[digits[0] - '0'];
    std::string out = "505";
    for (int i = 1; i < 7; ++i)
        out += eanCode(digits[i], parity[i - 1]);
    // Centre guard; the right half uses R codes whatever the first digit is.
    out += "05050";
    for (int i = 7; i < 13; ++i)
        out += eanR(digits[i]);
    return out + "505";
}

std::string UpcA(const std::string &digits)
{
    // Twelve digits in L and R halves, with no parity selection, unlike Ean13.
    requireLength(digits, 12, "UPC_A");
    std::string out = "505";
    for (int i = 0; i < 6; ++i)
        out += eanL(digits[i]);
    out += "05050";
    for (int i = 6; i < 12; ++i)
        out += eanR(digits[i]);
    return out + "505";
}

std::string UpcE(char numberSystem, const std::string &six, int checkDigit)
{
    requireLength(six, 6, "UPC_E");
    // checkDigit indexes the table directly, so it must be 0..9.
    const char *parity = upcEParity[checkDigit];
    std::string out = "505";
    for (int i = 0; i < 6; ++i) {
        char p = parity[i];
        // Number system '1' inverts each parity letter; any other system uses the table as it is.
        if (numberSystem == '1')
            p = p == 'G' ? 'L' : 'G';
        out += eanCode(six[i], p);
    }
    // UPC-E has no centre guard, only this end guard after the six digits.
    return out + "050505";
}

std::string UpcSupp5(const std::string &digits)
{
    requireLength(digits, 5, "UPC Supp5");
    // The supplement check value indexes supp5Parity directly, so it must be 0..9.
    const char *parity = supp5Parity[UpcSupplementCheckValue(digits)];
    std::string out = "506";
    for (int i = 0; i < 5; ++i) {
        // Separator between digits; the start guard "506" ends with a bar, so no trailing guard
        // follows.
        if (i > 0)
            out += "05";
        out += eanCode(digits[i], parity[i]);
    }
    return out;
}

std::string UpcSupp2(const std::string &digits)
{
    requireLength(digits, 2, "UPC Supp2");
    // Parity comes from the two-digit value modulo 4, e.g. "34" gives 34 % 4 = 2, which selects
    // "GL".
    const char *parity = supp2Parity[((digits[0] - '0') * 10 + (digits[1] - '0')) % 4];
    return "506" + eanCode(digits[0], parity[0]) + "05" + eanCode(digits[1], parity[1]);
}

} // namespace barcode
