// The LIKE pattern a scan matches with: every pattern and string over a small
// alphabet, with and without an escape character, against a plain recursive
// model of the language's LIKE.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query/like_pattern.h"

namespace {

// % any run, _ one byte, the escape character makes the next byte literal;
// "%" is a wildcard before it is an escaped byte.
bool model(char const* s, char const* p, int escape)
{
    if (*p == '\0')
        return *s == '\0';
    if (*p == '%') {
        for (char const* t = s;; t++) {
            if (model(t, p + 1, escape))
                return true;
            if (*t == '\0')
                return false;
        }
    }
    if (*s == '\0')
        return false;
    if (escape > 0 && *p == char(escape))
        return p[1] == *s && model(s + 1, p + 2, escape);
    if (*p == '_' || *p == *s)
        return model(s + 1, p + 1, escape);
    return false;
}

void allWords(std::string const& alphabet, size_t maxLength, std::vector<std::string>& out)
{
    out.push_back("");
    for (size_t begin = 0, length = 1; length <= maxLength; length++) {
        size_t end = out.size();
        for (size_t i = begin; i < end; i++) {
            for (char c : alphabet)
                out.push_back(out[i] + c);
        }
        begin = end;
    }
}

TEST(LikePattern, AgreesWithTheModelOnEverySmallCase)
{
    std::vector<std::string> patterns, strings;
    allWords("ab%_!", 5, patterns);
    allWords("ab!_%", 4, strings);
    for (int escape : {-1, int('!'), int('_'), int('%')}) {
        size_t wrong = 0;
        for (std::string const& p : patterns) {
            dbLikePattern compiled;
            compiled.compile(p.c_str(), escape);
            for (std::string const& s : strings) {
                bool expected = model(s.c_str(), p.c_str(), escape);
                if (compiled.matches(s.c_str()) != expected && wrong++ < 10)
                    ADD_FAILURE() << "'" << s << "' like '" << p << "' escape " << escape << ": " << expected;
            }
        }
        EXPECT_EQ(wrong, 0u) << "escape " << escape;
    }
}

// Longer texts and the shapes answered by one library call.
TEST(LikePattern, LongTextsAndDoubleByteCharacters)
{
    std::string longText(3000, 'x');
    longText += "needle";
    longText += std::string(40, 'y');
    struct {
        char const* pattern;
        int escape;
        char const* text;
        bool matches;
    } rows[] = {
        {"%needle%", -1, longText.c_str(), true},
        {"%needle", -1, longText.c_str(), false},
        {"%needle%y", -1, longText.c_str(), true},
        {"x%e_d%y", -1, longText.c_str(), true},
        {"%needlf%", -1, longText.c_str(), false},
        {"\xa4\xa4%", -1, "\xa4\xa4\xa4\xe5", true},
        {"_", -1, "\xa4\xa4", false}, // a double-byte character is two bytes
        {"__", -1, "\xa4\xa4", true},
        {"%\xa4\xe5", -1, "\xa4\xa4\xa4\xe5", true},
        {"100!%", '!', "100%", true},
        {"100!%", '!', "1000", false},
        {"a!_b", '!', "a_b", true},
        {"a!_b", '!', "axb", false},
        {"ab!", '!', "ab!", false}, // an escape at the end matches nothing
        {"ab!", '!', "ab", false},
        {"%", -1, "", true},
        {"", -1, "", true},
        {"", -1, "a", false},
        {"%a%a%", -1, "aa", true},
        {"%a%a%", -1, "ba", false},
        {"%ab%ab", -1, "abab", true},
        {"%ab%ab", -1, "aba", false},
        {"%aba", -1, "ab", false},
        {"\xff%", -1, "\xff\x01", true},
    };
    for (auto const& r : rows) {
        dbLikePattern p;
        p.compile(r.pattern, r.escape);
        EXPECT_EQ(p.matches(r.text), r.matches) << r.pattern << " on " << std::string(r.text).substr(0, 20);
        EXPECT_EQ(model(r.text, r.pattern, r.escape), r.matches) << r.pattern;
    }
}

} // namespace
