/*
 * Breaks query text into tokens, one token per call to scanText, and leaves the value of the last
 * constant or name in intValue, realValue, stringValue or identifier. Keywords are entered into
 * the shared symbol table once, when the first scanner is constructed, and identifiers are then
 * looked up there, so a keyword comes back as its own token. position indexes the text, and
 * lineStart, the negated start of the current line, lets errorPosition report a column within that
 * line. Strings and names are built in the scanner's buffer, so stringValue and identifier point
 * into storage that the next string or name overwrites.
 */
#include "scanner.h"

#include "symtab.h"

#include <charconv>
#include <mutex>

namespace {

char const* const keywords[] = {
    "all", "abs", "and", "asc", "between", "by", "current", "desc", "escape", "exists",
    "first", "false", "follow", "from", "in", "is", "integer", "insert", "into", "last",
    "length", "like", "lower", "not", "null", "or", "order", "real", "select", "start",
    "string", "table", "true", "upper", "where",
};
// keywords[i] is token tknAll + i, so the list must follow the order of the token codes (which is
// why "first" comes before "false") and have one entry per code up to tknWhere.
static_assert(sizeof(keywords) / sizeof(keywords[0]) == tknWhere - tknAll + 1);

// The C library's white space, independent of the locale.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Names may start with a letter, "$" or "_"; digits are allowed only after the first byte.
bool startsName(char c) { return isLetter(c) || c == '$' || c == '_'; }

bool continuesName(char c) { return startsName(c) || isDigit(c); }

} // namespace

dbScannerBase::dbScannerBase()
{
    registerKeywords();
}

void dbScannerBase::registerKeywords()
{
    // call_once makes sure that scanners constructed at the same moment on different threads
    // register the keywords only once.
    static std::once_flag once;
    std::call_once(once, [] {
        for (int i = 0; i <= tknWhere - tknAll; i++) {
            char const* name = keywords[i];
            dbSymbolTable::instance().add(name, tknAll + i, false);
        }
    });
}

char const* dbScannerBase::tokenName(int tkn)
{
    // Indexed by token code, so this list must follow the codes below tknAll in order.
    static char const* const names[] = {
        "identifier", "integer constant", "real constant", "string constant", "parameter",
        "(", ")", "[", "]", ".", ",", ":", "^", "+", "-", "*", "/",
        "=", "<>", ">", ">=", "<", "<=",
    };
    if (tkn >= 0 && tkn < tknAll) {
        return names[tkn];
    }
    if (tkn >= tknAll && tkn <= tknWhere) {
        return keywords[tkn - tknAll];
    }
    return tkn == tknEof ? "end" : "?";
}

int dbScannerBase::errorPosition(int pos) const
{
    // A negative pos means the byte just consumed, at position - 1 and never below 0; a given pos
    // is raised to at least minPosition.
    if (pos < 0) {
        pos = position > 0 ? position - 1 : 0;
    } else if (pos < minPosition) {
        pos = minPosition;
    }
    // Adding lineStart turns a text offset into a column. For "a\n  b@", the newline sets
    // lineStart to -2; reporting '@' at offset 5 gives 5 - 2 = 3, its column in "  b@". A pos that
    // lies before the line start keeps its text offset.
    if (pos + lineStart >= 0) {
        pos += lineStart;
    }
    return pos;
}

int dbScannerBase::scanText(char const* text)
{
    for (;;) {
        char ch;
        // white space, counting lines
        while (isSpace(ch = text[position])) {
            position += 1;
            if (ch == '\n') {
                // position now indexes the first byte of the new line, so -position is the offset
                // that later converts positions into columns.
                lineStart = -position;
                minPosition = 0;
            }
        }
        if (ch == '\0') {
            return endOfText;
        }
        // position is moved past ch before dispatch, so each case reads the following byte at
        // text[position], and the number and name scanners find their first byte at position - 1.
        position += 1;
        switch (ch) {
        case '!':
            if (text[position] != '=') {
                error("Invalid token '!'");
            }
            position += 1;
            return tknNe;
        case '\'':
            return scanString(text);
        case '(': return tknLpar;
        case ')': return tknRpar;
        case '[': return tknLbr;
        case ']': return tknRbr;
        case '.': return tknDot;
        case ',': return tknComma;
        case ':': return tknColon;
        case '^': return tknPower;
        case '*': return tknMul;
        case '/': return tknDiv;
        case '+': return tknAdd;
        case '=': return tknEq;
        case '-':
            if (text[position] == '-') {
                // a comment runs to the end of the line
                while (text[position] != '\n' && text[position] != '\0') {
                    position += 1;
                }
                continue;
            }
            return tknSub;
        case '<':
            if (text[position] == '=') {
                position += 1;
                return tknLe;
            }
            if (text[position] == '>') {
                position += 1;
                return tknNe;
            }
            return tknLt;
        case '>':
            if (text[position] == '=') {
                position += 1;
                return tknGe;
            }
            return tknGt;
        // "||" returns the same token as "+", so both concatenate strings through one operator.
        case '|':
            if (text[position] != '|') {
                error("Invalid token '|'");
            }
            position += 1;
            return tknAdd;
        default:
            if (isDigit(ch)) {
                return scanNumber(text);
            }
            if (startsName(ch)) {
                return scanIdentifier(text);
            }
            error("Invalid symbol");
        }
    }
}

int dbScannerBase::scanNumber(char const* text)
{
    // Up to ten leading digits are accumulated in value, which an int64 always holds; any further
    // digits are only counted. For "12345678901" the loop stops after ten digits, the second loop
    // skips the eleventh, and digits ends at 11.
    int start = position - 1;
    int64_t value = text[start] - '0';
    int digits = 1;
    while (isDigit(text[position])) {
        value = value * 10 + (text[position] - '0');
        position += 1;
        digits += 1;
        if (digits > 9) {
            break;
        }
    }
    while (isDigit(text[position])) {
        position += 1;
        digits += 1;
    }
    char next = text[position];
    char const* first = text + start;
    // A '.', 'e' or 'E' after the digits makes the constant a real, parsed again from its first
    // digit; position then continues at the end of what from_chars accepted.
    if (next == '.' || next == 'e' || next == 'E') {
        double real;
        auto parsed = std::from_chars(first, first + std::char_traits<char>::length(first), real,
                                      std::chars_format::general);
        if (parsed.ec != std::errc()) {
            position = static_cast<int32_t>(parsed.ptr - text);
            error("Bad floating point constant");
        }
        position = static_cast<int32_t>(parsed.ptr - text);
        realValue = real;
        return tknFconst;
    }
    // A constant of ten or more digits is parsed again in full, so that one beyond the range of
    // int64 is reported instead of being truncated.
    if (digits > 9) {
        auto parsed = std::from_chars(first, text + position, value);
        if (parsed.ec != std::errc()) {
            error("Bad integer constant");
        }
    }
    intValue = value;
    return tknIconst;
}

int dbScannerBase::scanString(char const* text)
{
    buffer.clear();
    for (;;) {
        char ch = text[position++];
        if (ch == '\0') {
            error("Unterminated character constant");
        }
        // A doubled quote stands for one quote inside the string; a single quote ends it. 'it''s'
        // yields it's.
        if (ch == '\'') {
            if (text[position] != '\'') {
                break;
            }
            position += 1;
        }
        if (buffer.size() == maxStringLength) {
            error("String constant too long");
        }
        buffer.push_back(ch);
    }
    stringValue.chars = buffer.c_str();
    // The length counts the terminating null byte: 'it''s' gives a length of 5.
    stringValue.length = static_cast<int32_t>(buffer.size() + 1);
    return tknSconst;
}

int dbScannerBase::scanIdentifier(char const* text)
{
    // The name's first byte is already consumed; each further byte is checked against
    // maxNameLength before it is appended.
    buffer.assign(1, text[position - 1]);
    while (continuesName(text[position])) {
        position += 1;
        if (buffer.size() == maxNameLength) {
            error("Name too long");
        }
        buffer.push_back(text[position - 1]);
    }
    char const* name = buffer.c_str();
    // The token is whatever code the symbol table returns for the name, which is how the keywords
    // registered at start come back as keyword tokens.
    int tkn = dbSymbolTable::instance().add(name, tknIdent, true);
    identifier = name;
    return tkn;
}
