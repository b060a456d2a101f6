/*
 * Tests how dbQuery and dbQueryClause turn a sequence of assignments and comma operators into a
 * linked chain of dbQueryElement nodes. Whether a C string becomes expression text or a string
 * parameter depends on the operandExpected flag that the previous element left behind. Parameters
 * keep the address of the program's variable rather than its value. Each chain is read back
 * through first and next, and reset is checked against the freeCount of the shared element
 * allocator.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query.h"

namespace {

using K = dbQueryElement;

// A copy of one chain element that the tests can compare after the chain itself is gone.
struct Element {
    int kind;
    std::string text; // expression text; empty for parameters
    void const* pointer;
};

// Follows next from the given element until null, so a null start gives an empty vector. Only
// expressionText elements have their pointer read as a C string; every other kind gets empty text
// but keeps its raw pointer for address checks.
std::vector<Element> chainOf(dbQueryElement const* e)
{
    std::vector<Element> out;
    for (; e != nullptr; e = e->next) {
        out.push_back({e->kind, e->kind == K::expressionText ? static_cast<char const*>(e->pointer) : "", e->pointer});
    }
    return out;
}

// Reduces a query's chain to its element kinds, in chain order.
std::vector<int> kindsOf(dbQuery const& q)
{
    std::vector<int> kinds;
    for (auto const& e : chainOf(q.first)) {
        kinds.push_back(e.kind);
    }
    return kinds;
}

TEST(QueryObject, TextThenStringIsAParameter)
{
    char pattern[16] = "%abc%";
    dbQuery q;
    q = "name like ", pattern;
    auto chain = chainOf(q.first);
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0].kind, K::expressionText);
    EXPECT_EQ(chain[0].text, "name like ");
    EXPECT_EQ(chain[1].kind, K::stringParameter);
    // bound by address: the variable is read when the query runs
    EXPECT_EQ(chain[1].pointer, static_cast<void const*>(pattern));
}

// Nothing precedes the string, so no operand is expected and the string is kept as text.
TEST(QueryObject, StringOnEmptyQueryIsText)
{
    dbQuery q;
    q, "type=1";
    EXPECT_EQ(kindsOf(q), std::vector<int>{K::expressionText});
}

// Strings alternate with what comes before them: after a parameter a string is text, and after
// text a string is a parameter. So color becomes a stringParameter and the closing ")" that
// follows it becomes text again.
TEST(QueryObject, TextAfterParameterIsText)
{
    int4 site = 7;
    char color[8] = "red";
    dbQuery q;
    q = "supplier=";
    q.append(K::referenceParameter, &site);
    q, "and site=";
    q.append(K::referenceParameter, &site);
    q, " and exists i:(items[i].product=";
    q.append(K::referenceParameter, &site);
    q, "and items[i].color=", color, ")";
    EXPECT_EQ(kindsOf(q), (std::vector<int>{K::expressionText, K::referenceParameter, K::expressionText,
                                            K::referenceParameter, K::expressionText, K::referenceParameter,
                                            K::expressionText, K::stringParameter, K::expressionText}));
}

// Building a query from text leaves operandExpected set, exactly as assigning that text would.
TEST(QueryObject, ConstructorFromTextExpectsAnOperand)
{
    char value[4] = "x";
    dbQuery q("name=");
    EXPECT_TRUE(q.operandExpected);
    q, value;
    EXPECT_EQ(kindsOf(q), (std::vector<int>{K::expressionText, K::stringParameter}));
}

// The two-name clause is wrapped as "(", "transDate", ".", "stamp", …, ")", with from and till
// bound by address at positions 5 and 7. Each int4 shows up as kind 4. Because the chain ends in
// ")", no operand is expected and "order by" stays text.
TEST(QueryObject, ClauseIsParenthesisedAndClearsOperandFlag)
{
    int4 from = 1, till = 2;
    dbQueryClause range("transDate", "stamp");
    range, "between", from, "and", till;
    dbQuery q;
    q = range;
    EXPECT_FALSE(q.operandExpected);
    q, "order by";
    auto chain = chainOf(q.first);
    std::vector<std::string> texts;
    for (auto const& e : chain) {
        texts.push_back(e.kind == K::expressionText ? e.text : "#" + std::to_string(e.kind));
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"(", "transDate", ".", "stamp", "between", "#4", "and", "#4", ")",
                                               "order by"}));
    EXPECT_EQ(chain[5].pointer, static_cast<void const*>(&from));
    EXPECT_EQ(chain[7].pointer, static_cast<void const*>(&till));
}

// With one name there are no parentheses and no dot, so the clause is a single element whose tail
// already points at its next link.
TEST(QueryObject, ClauseWithoutComponentIsOneElement)
{
    dbQueryClause key("transDate");
    EXPECT_FALSE(key.operandExpected);
    ASSERT_NE(key.first, nullptr);
    EXPECT_EQ(key.first->next, nullptr);
    EXPECT_EQ(key.tail, &key.first->next);
    // a clause's string after its text is a value
    char text[4] = "x";
    key, "desc";
    key, text;
    EXPECT_EQ(key.first->next->kind, K::expressionText);
    EXPECT_EQ(key.first->next->next->kind, K::stringParameter);
    dbQuery q;
    q = key; // the query now owns the elements
}

// The chain holds three text elements: the assignment adds one, and each comma adds one more.
// Reset returns all three to the pool at once, for example before+3, and leaves an empty chain
// whose tail points back at first. Assigning "x=1" then takes one element back, giving before+2.
TEST(QueryObject, ResetPoolsElementsInOneSplice)
{
    dbQueryElementAllocator& pool = dbQueryElementAllocator::instance();
    dbQuery q;
    q = "a=1 and ", "b=2";
    q, "c";
    size_t before = pool.freeCount();
    q.reset();
    EXPECT_EQ(pool.freeCount(), before + 3);
    EXPECT_EQ(q.first, nullptr);
    EXPECT_EQ(q.tail, &q.first);
    EXPECT_FALSE(q.operandExpected);
    // an empty reset changes nothing in the pool
    q.reset();
    EXPECT_EQ(pool.freeCount(), before + 3);
    // appending takes elements back from the pool
    q = "x=1";
    EXPECT_EQ(pool.freeCount(), before + 2);
}

// Assignment drops the earlier chain instead of appending to it.
TEST(QueryObject, AssignmentReplacesChain)
{
    dbQuery q;
    q = "a=1";
    q = "b=2";
    auto chain = chainOf(q.first);
    ASSERT_EQ(chain.size(), 1u);
    EXPECT_EQ(chain[0].text, "b=2");
    EXPECT_EQ(q.elementCount(), 1u);
}

} // namespace
