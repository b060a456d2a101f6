/*
 * Checks dbExprNode directly, without the compiler: its static tables, its copy constructor, its
 * constant constructors and its pooled allocation. The code numbers pinned here are the ones shape
 * prints and whose ranges it tests. A renumbering therefore fails here by name, not only in the
 * tree strings of the compiler tests.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "expr.h"

namespace {

using N = dbExprNode;

// String-constant nodes are given a buffer made with new[]; the tests pass it on and never free it
// themselves.
char* copyOf(char const* s)
{
    size_t n = std::strlen(s) + 1;
    char* c = new char[n];
    std::memcpy(c, s, n);
    return c;
}

// One code with its expected resultTypeOf and operandCountOf entries; field loads from a base take
// one operand, while self loads and variable loads take none.
struct CodeFacts {
    int code;
    int resultType;
    int operands;
};

// Samples from each group of operation codes.
const CodeFacts codeFacts[] = {
    {dbvmLoadBool, N::tpBoolean, 1},
    {dbvmLoadInt4, N::tpInteger, 1},
    {dbvmLoadReal8, N::tpReal, 1},
    {dbvmLoadString, N::tpString, 1},
    {dbvmLoadReference, N::tpReference, 1},
    {dbvmLoadArray, N::tpArray, 1},
    {dbvmInvokeMethodInt4, N::tpInteger, 1},
    {dbvmInvokeMethodReference, N::tpReference, 1},
    {dbvmLoadRawBinary, N::tpRawBinary, 1},
    {dbvmLoadSelfBool, N::tpBoolean, 0},
    {dbvmLoadSelfInt4, N::tpInteger, 0},
    {dbvmLoadSelfReal4, N::tpReal, 0},
    {dbvmLoadSelfString, N::tpString, 0},
    {dbvmLoadSelfReference, N::tpReference, 0},
    {dbvmLoadSelfArray, N::tpArray, 0},
    {dbvmInvokeSelfMethodInt4, N::tpInteger, 0},
    {dbvmInvokeSelfMethodString, N::tpString, 0},
    {dbvmLoadSelfRawBinary, N::tpRawBinary, 0},
    {dbvmInArrayBool, N::tpBoolean, 2},
    {dbvmInArrayReference, N::tpBoolean, 2},
    {dbvmInString, N::tpBoolean, 2},
    {dbvmLength, N::tpInteger, 1},
    {dbvmStringLength, N::tpInteger, 1},
    {dbvmGetAt, N::tpInteger, 2},
    {dbvmCharAt, N::tpInteger, 2},
    {dbvmLoadVarBool, N::tpBoolean, 0},
    {dbvmLoadVarInt4, N::tpInteger, 0},
    {dbvmLoadVarReal4, N::tpReal, 0},
    {dbvmLoadVarString, N::tpString, 0},
    {dbvmLoadVarStringPtr, N::tpString, 0},
    {dbvmLoadVarReference, N::tpReference, 0},
    {dbvmLoadVarArray, N::tpArray, 0},
    {dbvmLoadVarArrayPtr, N::tpArray, 0},
    {dbvmLoadVarRawBinary, N::tpRawBinary, 0},
    {dbvmLoadTrue, N::tpBoolean, 0},
    {dbvmCurrent, N::tpReference, 0},
    {dbvmFirst, N::tpReference, 0},
    {dbvmLoadNull, N::tpReference, 0},
    {dbvmLoadIntConstant, N::tpInteger, 0},
    {dbvmLoadRealConstant, N::tpReal, 0},
    {dbvmLoadStringConstant, N::tpString, 0},
    {dbvmOrBool, N::tpBoolean, 2},
    {dbvmAndBool, N::tpBoolean, 2},
    {dbvmNotBool, N::tpBoolean, 1},
    {dbvmIsNull, N::tpBoolean, 1},
    {dbvmNegInt, N::tpInteger, 1},
    {dbvmDivInt, N::tpInteger, 2},
    {dbvmNotInt, N::tpInteger, 1},
    {dbvmPowerInt, N::tpInteger, 2},
    {dbvmLeInt, N::tpBoolean, 2},
    {dbvmBetweenInt, N::tpBoolean, 3},
    {dbvmNegReal, N::tpReal, 1},
    {dbvmAbsReal, N::tpReal, 1},
    {dbvmPowerRealInt, N::tpReal, 2},
    {dbvmEqBinary, N::tpBoolean, 2},
    {dbvmBetweenBinary, N::tpBoolean, 3},
    {dbvmGtReal, N::tpBoolean, 2},
    {dbvmBetweenReal, N::tpBoolean, 3},
    {dbvmNeBool, N::tpBoolean, 2},
    {dbvmEqReference, N::tpBoolean, 2},
    {dbvmLtString, N::tpBoolean, 2},
    {dbvmBetweenString, N::tpBoolean, 3},
    {dbvmLike, N::tpBoolean, 2},
    {dbvmLikeEsc, N::tpBoolean, 3},
    {dbvmStringUpper, N::tpString, 1},
    {dbvmIntToReference, N::tpReference, 1},
    {dbvmIntToReal, N::tpReal, 1},
    {dbvmRealToInt, N::tpInteger, 1},
    {dbvmRealToString, N::tpString, 1},
    {dbvmStringConcat, N::tpString, 2},
    {dbvmDeref, N::tpReference, 1},
    {dbvmExists, N::tpBoolean, 1},
    {dbvmVariable, N::tpFreeVar, 0},
    {dbvmList, N::tpList, 2},
    {dbvmFuncInt2Bool, N::tpBoolean, 1},
    {dbvmFuncStr2Str, N::tpString, 1},
    {dbvmFuncArg2Real, N::tpReal, 1},
    {dbvmFuncArgArg2Int, N::tpInteger, 2},
    {dbvmFuncArgArgArg2Str, N::tpString, 3},
    {dbvmVoid, N::tpVoid, 0},
};

TEST(ExprNodeTables, CodesKeepTheirNumbers)
{
    // These bounds are the ones shape relies on: field loads end at 39, and parameter loads span
    // 54 to 66.
    EXPECT_EQ(dbvmLoadRawBinary, 19);
    EXPECT_EQ(dbvmLoadSelfBool, 20);
    EXPECT_EQ(dbvmLoadSelfRawBinary, 39);
    EXPECT_EQ(dbvmInString, 49);
    EXPECT_EQ(dbvmLoadVarBool, 54);
    EXPECT_EQ(dbvmLoadVarRawBinary, 66);
    EXPECT_EQ(dbvmLoadIntConstant, 74);
    EXPECT_EQ(dbvmOrBool, 77);
    EXPECT_EQ(dbvmEqInt, 91);
    EXPECT_EQ(dbvmEqBinary, 106);
    EXPECT_EQ(dbvmEqReal, 113);
    EXPECT_EQ(dbvmEqBool, 120);
    EXPECT_EQ(dbvmEqReference, 122);
    EXPECT_EQ(dbvmEqString, 124);
    EXPECT_EQ(dbvmLike, 131);
    EXPECT_EQ(dbvmDeref, 141);
    EXPECT_EQ(dbvmList, 144);
    EXPECT_EQ(dbvmFuncInt2Bool, 145);
    EXPECT_EQ(dbvmFuncArgArgArg2Str, 168);
    EXPECT_EQ(dbvmVoid, 169);
}

TEST(ExprNodeTables, ResultTypeAndOperandCount)
{
    for (auto const& f : codeFacts) {
        // Names the failing code, since otherwise the loop would report only its line.
        SCOPED_TRACE(f.code);
        // Both tables are indexed by code, so every listed code must lie within their size.
        EXPECT_EQ(N::resultTypeOf[f.code], f.resultType);
        EXPECT_EQ(N::operandCountOf[f.code], f.operands);
    }
}

TEST(ExprNodeTables, MirroredOperators)
{
    // Each of these four groups holds six relations in the order of the comment below, so the
    // offsets from first are fixed. With dbvmEqInt at 91, 93 maps to 95 and 94 to 96; this is why
    // "%i<count" compiles to 93 in the compiler tests.
    for (int first : {int(dbvmEqInt), int(dbvmEqBinary), int(dbvmEqReal), int(dbvmEqString)}) {
        // =, <>, >, >=, <, <=  ->  =, <>, <, <=, >, >=
        int expected[6] = {first, first + 1, first + 4, first + 5, first + 2, first + 3};
        for (int i = 0; i < 6; i++) {
            EXPECT_EQ(N::mirroredOperator[first + i], expected[i]) << first + i;
            // Mirroring twice must give back the original code.
            EXPECT_EQ(N::mirroredOperator[N::mirroredOperator[first + i]], first + i);
        }
    }
    // Equality and inequality read the same either way round, so the bool and reference codes map
    // to themselves.
    for (int c : {int(dbvmEqBool), int(dbvmNeBool), int(dbvmEqReference), int(dbvmNeReference)}) {
        EXPECT_EQ(N::mirroredOperator[c], c);
    }
}

TEST(ExprNode, CopyOfStringConstantIsIndependent)
{
    // The length 4 counts "abc" with its terminator, matching the strlen + 1 bytes that copyOf
    // allocates.
    auto* original = new dbExprNode(copyOf("abc"), 4);
    auto* copy = new dbExprNode(*original);
    EXPECT_NE(copy->strConst.chars, original->strConst.chars);
    // Deleting the original before reading the copy shows that the copy holds its own buffer.
    delete original;
    EXPECT_STREQ(copy->strConst.chars, "abc");
    EXPECT_EQ(copy->strConst.len, 4);
    delete copy;
}

TEST(ExprNode, DeepCopyDuplicatesOperands)
{
    auto* field = reinterpret_cast<dbFieldDescriptor*>(0x1234);
    auto* load = new dbExprNode(dbvmLoadSelfString, field);
    auto* tree = new dbExprNode(dbvmEqString, load, new dbExprNode(copyOf("x"), 2));
    auto* copy = new dbExprNode(*tree);
    ASSERT_NE(copy->operand[0], tree->operand[0]);
    ASSERT_NE(copy->operand[1], tree->operand[1]);
    EXPECT_EQ(copy->operand[0]->code, dbvmLoadSelfString);
    // the descriptor is shared, never copied or destroyed by nodes
    EXPECT_EQ(copy->operand[0]->ref.field, field);
    // The tree is deleted first, so the copy still reading "x" afterwards shows its operands were
    // duplicated, not shared.
    delete tree;
    EXPECT_STREQ(copy->operand[1]->strConst.chars, "x");
    delete copy;
}

TEST(ExprNode, ConstantsSetTheirOwnType)
{
    // The int64_t cast selects the integer-constant constructor, while 2.5 selects the real one.
    dbExprNode* i = new dbExprNode(int64_t(-7));
    dbExprNode* r = new dbExprNode(2.5);
    EXPECT_EQ(i->code, dbvmLoadIntConstant);
    EXPECT_EQ(i->type, N::tpInteger);
    EXPECT_EQ(i->intConst, -7);
    EXPECT_EQ(r->code, dbvmLoadRealConstant);
    EXPECT_EQ(r->type, N::tpReal);
    delete i;
    delete r;
}

TEST(ExprNodePool, BlocksOf1024)
{
    // The pool is one shared instance whose free count at entry is unknown, hence the loop that
    // drains it first.
    dbExprNodeAllocator& pool = dbExprNodeAllocator::instance();
    std::vector<dbExprNode*> taken;
    // drain what is free until a fresh block is made
    size_t blocks = pool.blockCount();
    while (pool.blockCount() == blocks) {
        taken.push_back(new dbExprNode(dbvmVoid));
    }
    // the fresh block left 1023 free nodes
    blocks = pool.blockCount();
    // The allocation that made the block took one of its 1024 nodes, so 1023 more fit without
    // growth, and the next one needs another block.
    for (int i = 0; i < 1023; i++) {
        taken.push_back(new dbExprNode(dbvmVoid));
    }
    EXPECT_EQ(pool.blockCount(), blocks);
    taken.push_back(new dbExprNode(dbvmVoid));
    EXPECT_EQ(pool.blockCount(), blocks + 1);
    for (dbExprNode* n : taken) {
        delete n;
    }
    // released nodes are reused before any new block
    dbExprNode* again = new dbExprNode(dbvmVoid);
    EXPECT_EQ(pool.blockCount(), blocks + 1);
    delete again;
}

} // namespace
