// Nesting depth: every form that nests or chains compiles up to the bound and
// is refused beyond it with a compile error, instead of exhausting the stack
// of the parser, the interpreter or the tree's copy and release.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "compiler_support.h"

namespace {

std::string repeat(std::string const& s, int n)
{
    std::string r;
    r.reserve(s.size() * size_t(n));
    for (int i = 0; i < n; i++)
        r += s;
    return r;
}

struct DepthForm {
    char const* name;
    std::function<std::string(int)> text; // a condition on Probe nesting n levels
};

std::ostream& operator<<(std::ostream& os, DepthForm const& f)
{
    return os << f.name;
}

const DepthForm forms[] = {
    {"parentheses", [](int n) { return repeat("(", n) + "count = 1" + repeat(")", n); }},
    {"not", [](int n) { return repeat("not ", n) + "count = 1"; }},
    {"unary minus", [](int n) { return "count = " + repeat("- ", n) + "count"; }},
    {"addition chain", [](int n) { return "count" + repeat(" + 1", n) + " = 1"; }},
    {"multiplication chain", [](int n) { return "count" + repeat(" * 1", n) + " = 1"; }},
    {"power chain", [](int n) { return "count" + repeat(" ^ 1", n) + " = 1"; }},
    {"concatenation chain", [](int n) { return "label" + repeat(" || 'a'", n) + " = 'x'"; }},
    {"or chain", [](int n) { return repeat("count = 1 or ", n) + "count = 2"; }},
    {"and chain", [](int n) { return repeat("count = 1 and ", n) + "count = 2"; }},
    {"function calls", [](int n) { return repeat("abs(", n) + "count" + repeat(")", n) + " = 1"; }},
    {"string functions", [](int n) { return repeat("lower ", n) + "label = 'x'"; }},
    {"dereference chain", [](int n) { return "owner" + repeat(".owner", n) + ".count = 1"; }},
    {"nested indices", [](int n) { return repeat("codes[", n) + "0" + repeat("]", n) + " = 1"; }},
    {"in list", [](int n) { return "count in (0" + repeat(", 1", n) + ")"; }},
    {"order by key", [](int n) { return "order by count" + repeat(" + 1", n); }},
};

class CompilerDepth : public ::testing::TestWithParam<DepthForm> {
protected:
    qtest::Reported reported;
    qtest::Params params;
    dbCompiler compiler{&qtest::catchError, &reported};
    dbQuery query;

    bool compile(std::string const& text)
    {
        reported = {};
        keep = text;
        query = keep.c_str();
        return compiler.compile(dbTableOf<Probe>(), query);
    }

private:
    std::string keep;
};

TEST_P(CompilerDepth, CompilesWithinTheBound)
{
    ASSERT_TRUE(compile(GetParam().text(dbCompiler::maxExpressionDepth / 2 - 10)))
        << reported.message << " at " << reported.position;
    EXPECT_EQ(reported.count, 0);
}

TEST_P(CompilerDepth, RefusedBeyondTheBound)
{
    // far beyond what used to exhaust the stack, and just beyond the bound
    for (int n : {50000, dbCompiler::maxExpressionDepth + 1}) {
        EXPECT_FALSE(compile(GetParam().text(n))) << n;
        EXPECT_EQ(query.tree, nullptr);
        EXPECT_EQ(reported.count, 1);
        EXPECT_EQ(reported.errorClass, dbCompiler::queryError);
        EXPECT_EQ(reported.message, "Expression is too complex") << n;
        EXPECT_GT(reported.position, 0);
    }
    // the compiler is left clean for the next query
    ASSERT_TRUE(compile("count = 1"));
    EXPECT_EQ(qtest::shape(query.tree), "91(23:count,74#1)");
}

INSTANTIATE_TEST_SUITE_P(Forms, CompilerDepth, ::testing::ValuesIn(forms),
                         [](auto const& info) {
                             std::string s = info.param.name;
                             for (char& c : s)
                                 if (c == ' ')
                                     c = '_';
                             return s;
                         });

// The bound is a thousand levels, met exactly: each parenthesis or "not"
// takes one, the comparison below them one or two.
TEST(CompilerDepthBound, IsAThousandLevelsExactly)
{
    struct Edge {
        const char *name;
        int deepest; // the most levels of the form that compile
    };
    for (Edge e : {Edge{"parentheses", 999}, Edge{"not", 998}}) {
        const DepthForm &form = *std::find_if(std::begin(forms), std::end(forms),
                                              [&](const DepthForm &f) { return std::string(f.name) == e.name; });
        for (int n : {e.deepest, e.deepest + 1}) {
            qtest::Reported reported;
            dbCompiler compiler{&qtest::catchError, &reported};
            std::string text = form.text(n);
            dbQuery query(text.c_str());
            EXPECT_EQ(compiler.compile(dbTableOf<Probe>(), query), n == e.deepest) << e.name << " " << n;
        }
    }
}

// The bound counts levels of the tree, not the length of the text: long
// conditions of shallow parts compile.
TEST(CompilerDepthBound, WideButShallowConditionsCompile)
{
    qtest::Reported reported;
    dbCompiler compiler{&qtest::catchError, &reported};
    std::string text = "count = 1";
    for (int i = 0; i < 400; i++)
        text += " or (count = 1 + 2 and label = 'x')";
    dbQuery query(text.c_str());
    ASSERT_TRUE(compiler.compile(dbTableOf<Probe>(), query)) << reported.message;
    EXPECT_LE(query.tree->depth, dbCompiler::maxExpressionDepth);
}

} // namespace
