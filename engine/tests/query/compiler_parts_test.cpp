/*
 * Checks how query text compiles into expression trees and into the parts that surround a
 * condition: ORDER BY keys, START FROM and FOLLOW BY, clauses built from pieces, recompilation on
 * another table, error reporting and user functions. Most cases compile through the fixture, which
 * fills `query` from text with `build` and the shared `params`, then compares `qtest::shape` of
 * the tree or individual node fields with expected values. Errors from the fixture's compiler
 * reach `reported` through `qtest::catchError`, so each case reads the message, count and position
 * from there. The pool tests compare `dbExprNodeAllocator::blockCount` before and after many
 * compiles to show that nodes are returned.
 */
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "compiler_support.h"
#include "database.h"

namespace {

using qtest::build;
using qtest::shape;

// Every test shares one compiler and one `query`, so each compile replaces the previous tree;
// `reported` accumulates until a test clears it.
class Compiler : public ::testing::Test {
protected:
    qtest::Reported reported;
    qtest::Params params;
    dbCompiler compiler{&qtest::catchError, &reported};
    dbQuery query;

    bool compile(dbTableDescriptor* table, char const* text)
    {
        // `build` fills the query from the text and `params`; the START FROM cases show that %R,
        // %a and %A bind to members of `params`.
        build(query, text, params);
        return compiler.compile(table, query);
    }

    // A key on a plain field is shown by the field's name and any other key by the shape of its
    // expression, each with its direction, e.g. "order by count + 1" gives the expression's shape
    // followed by " asc".
    std::vector<std::string> orderKeys()
    {
        std::vector<std::string> keys;
        for (dbOrderComponent* o = query.orderList; o != nullptr; o = o->next) {
            std::string key = o->field != nullptr ? o->field->name : shape(o->expression);
            keys.push_back(key + (o->ascending ? " asc" : " desc"));
        }
        return keys;
    }

    // Walks the list in stored order; the "follow by owner, others" case shows this order is the
    // reverse of the text.
    std::vector<std::string> followFields()
    {
        std::vector<std::string> fields;
        for (dbFollowComponent* f = query.followList; f != nullptr; f = f->next) {
            fields.push_back(f->field->name);
        }
        return fields;
    }
};

TEST_F(Compiler, OrderByAloneIsTheVoidCondition)
{
    // With only an ORDER BY part, the condition is the void tree "169", and the order component
    // still records the table it belongs to.
    ASSERT_TRUE(compile(dbTableOf<Product>(), "order by name"));
    EXPECT_EQ(shape(query.tree), "169");
    EXPECT_EQ(orderKeys(), std::vector<std::string>{"name asc"});
    EXPECT_EQ(query.orderList->table, dbTableOf<Product>());
}

TEST_F(Compiler, EmptyTextHasNoParts)
{
    // Empty text yields the same void tree as a bare ORDER BY, with no order list, no follow list
    // and no start.
    ASSERT_TRUE(compile(dbTableOf<Product>(), ""));
    EXPECT_EQ(shape(query.tree), "169");
    EXPECT_EQ(query.orderList, nullptr);
    EXPECT_EQ(query.followList, nullptr);
    EXPECT_EQ(query.startKind, dbCompiledQuery::noStart);
}

TEST_F(Compiler, OrderByKeys)
{
    // Keys on plain fields reduce to the field's name, including length(codes), when.stamp and
    // doubly parenthesised count. Keys on computed values such as codes[0], owner.label or count +
    // 1 keep their expression. A boolean condition before the ORDER BY does not change how the
    // keys are read.
    struct {
        char const* text;
        std::vector<std::string> keys;
    } const cases[] = {
        {"order by (label desc), count", {"label desc", "count asc"}},
        {"order by count, label desc", {"count asc", "label desc"}},
        {"order by label asc", {"label asc"}},
        {"order by count + 1", {"82(23:count,74#1) asc"}},
        {"order by length(codes)", {"codes asc"}},
        {"order by others desc", {"others desc"}},
        {"order by key", {"key asc"}},
        {"order by codes[0]", {"3:[](52(29:codes,74#0)) asc"}},
        {"order by owner.label desc", {"7:label(141(28:owner)) desc"}},
        {"order by when.stamp desc", {"stamp desc"}},
        {"order by ((count))", {"count asc"}},
        {"flag order by count = 1", {"91(23:count,74#1) asc"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(compile(dbTableOf<Probe>(), c.text)) << reported.message;
        EXPECT_EQ(orderKeys(), c.keys);
    }
}

TEST_F(Compiler, DateClausesReadAsRangeAndOrdering)
{
    // how the order lists build their query from clauses
    int4 from = 100, till = 200;
    // The comma operator adds words and variables to a clause one by one; the variables go in as
    // references and are not converted to text.
    dbQueryClause range("transDate", "stamp");
    range, "between", from, "and", till;
    dbQueryClause newestFirst("transDate", "stamp");
    newestFirst, "desc";
    query = range;
    // The range clause becomes the condition, and the second clause is attached behind "order by"
    // as its key.
    query, "order by", newestFirst;
    ASSERT_TRUE(compiler.compile(dbTableOf<PO>(), query)) << reported.message;
    EXPECT_EQ(shape(query.tree), "97(23:stamp,57$,57$)");
    // The tree points at `from` and `till` themselves, so their values are read when the query is
    // executed, not when it is compiled.
    EXPECT_EQ(query.tree->operand[1]->var, &from);
    EXPECT_EQ(query.tree->operand[2]->var, &till);
    EXPECT_EQ(orderKeys(), std::vector<std::string>{"stamp desc"});
}

TEST_F(Compiler, ReferenceOperatorBindsTheTable)
{
    dbReference<Supplier> supplier(3);
    dbReference<Site> site(4);
    // Each reference variable is bound as a parameter of the query, and its parameter element
    // carries the referenced table; `first->next` is the element for `supplier`.
    query = "supplier=", supplier, "and site=", site;
    ASSERT_TRUE(compiler.compile(dbTableOf<PO>(), query)) << reported.message;
    EXPECT_EQ(shape(query.tree), "78(122(28:supplier,63$),122(28:site,63$))");
    EXPECT_EQ(query.tree->operand[0]->operand[1]->var, &supplier);
    EXPECT_EQ(query.first->next->table, dbTableOf<Supplier>());
}

TEST_F(Compiler, StartFromAndFollowBy)
{
    struct {
        char const* text;
        int startKind;
        void const* variable;
        std::vector<std::string> follow;
    } const cases[] = {
        {"start from first", dbCompiledQuery::startFirst, nullptr, {}},
        {"start from last follow by owner", dbCompiledQuery::startLast, nullptr, {"owner"}},
        {"start from %R follow by owner, others", dbCompiledQuery::startReference, &params.probe, {"others", "owner"}},
        {"start from %a", dbCompiledQuery::startArray, &params.probes, {}},
        {"start from %A order by count", dbCompiledQuery::startArrayPointer, &params.probesPointer, {}},
        {"flag start from first", dbCompiledQuery::startFirst, nullptr, {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(compile(dbTableOf<Probe>(), c.text)) << reported.message;
        EXPECT_EQ(query.startKind, c.startKind);
        EXPECT_EQ(query.startVariable, c.variable);
        EXPECT_EQ(followFields(), c.follow);
    }
}

TEST_F(Compiler, NodeOffsets)
{
    dbTableDescriptor* probe = dbTableOf<Probe>();
    // Each `exists` node's offset counts its nesting level, from 0 on the outermost, so the inner
    // one gets 1.
    ASSERT_TRUE(compile(probe, "exists i:(exists j:(codes[i] = 1 and others[j].count = 1))"));
    dbExprNode* outer = query.tree;
    ASSERT_EQ(outer->code, dbvmExists);
    EXPECT_EQ(outer->offset, 0);
    dbExprNode* inner = outer->operand[0];
    ASSERT_EQ(inner->code, dbvmExists);
    EXPECT_EQ(inner->offset, 1);
    // codes[i] = key is not a raw comparison: the relation refuses it
    EXPECT_FALSE(compile(probe, "codes[0] = key"));

    // For the raw comparison key = key2, the node's offset holds the field's stored size and its
    // compare function is the field's own. The loaded operand's offset is the field's stored
    // offset.
    ASSERT_TRUE(compile(probe, "key = key2 and codes[count] = 1 and others[1].amount = 1"));
    dbExprNode* raw = query.tree->operand[0];
    dbFieldDescriptor* key = probe->find(raw->operand[0]->ref.field->name);
    ASSERT_EQ(raw->code, dbvmEqBinary);
    EXPECT_EQ(raw->offset, key->storedSize);
    EXPECT_EQ(raw->function.compare, key->compare);
    EXPECT_EQ(raw->operand[0]->offset, key->storedOffset);

    // Following the tree for `codes[count] = 1`: the element load takes its base from a GetAt node
    // whose offset, 4 here, is the element size of `codes`.
    dbExprNode* element = query.tree->operand[1]->operand[0]->operand[0];
    ASSERT_EQ(element->code, dbvmLoadInt4);
    dbExprNode* getAt = element->ref.base;
    ASSERT_EQ(getAt->code, dbvmGetAt);
    EXPECT_EQ(getAt->offset, 4);
    EXPECT_EQ(getAt->operand[0]->offset, probe->find(getAt->operand[0]->ref.field->name)->storedOffset);

    dbExprNode* amount = query.tree->operand[1]->operand[1]->operand[0];
    ASSERT_EQ(amount->code, dbvmLoadReal8);
    EXPECT_EQ(amount->offset, amount->ref.field->storedOffset);
}

TEST_F(Compiler, ArrayOfStructuresIndexesByElementSize)
{
    ASSERT_TRUE(compile(dbTableOf<Probe>(), "lines[1].note = 'x'"));
    dbExprNode* note = query.tree->operand[0];
    ASSERT_EQ(note->code, dbvmLoadString);
    EXPECT_EQ(note->offset, note->ref.field->storedOffset);
    dbExprNode* getAt = note->ref.base;
    ASSERT_EQ(getAt->code, dbvmGetAt);
    // The GetAt stride is the size of one structure element: 12 bytes for an int4 followed by a
    // string.
    EXPECT_EQ(getAt->offset, 12u); // int4 and a string
}

TEST_F(Compiler, StringConstantsAndFolding)
{
    // A doubled quote in a literal stands for one quote character.
    ASSERT_TRUE(compile(dbTableOf<Probe>(), "label = 'O''Brien' and amount > 10 and count = -5"));
    dbExprNode* s = query.tree->operand[0]->operand[1];
    EXPECT_STREQ(s->strConst.chars, "O'Brien");
    // `len` is 8 for the 7 characters of O'Brien, so it counts the terminating null.
    EXPECT_EQ(s->strConst.len, 8);
    dbExprNode* ten = query.tree->operand[1]->operand[0]->operand[1];
    // The integer literal 10, compared with the real field `amount`, is compiled as the real
    // constant 10.0.
    ASSERT_EQ(ten->code, dbvmLoadRealConstant);
    EXPECT_EQ(ten->type, dbExprNode::tpReal);
    EXPECT_EQ(ten->realConst, 10.0);
    // The unary minus applied to 5 is folded into a single integer constant, -5.
    EXPECT_EQ(query.tree->operand[1]->operand[1]->operand[1]->intConst, -5);
}

TEST_F(Compiler, FailedCompileKeepsNoPartsAndLeaksNoNodes)
{
    dbExprNodeAllocator& pool = dbExprNodeAllocator::instance();
    char const* failing = "label = 'x' and codes[0] = 1 and owner.label in ('a', 'b', 'c') and count = 'y' order by count";
    // The first failing compile runs before the count is taken, so the pool can first grow to the
    // size these queries need. After that, any growth over 2000 repeats means a failed compile
    // kept some of its nodes.
    EXPECT_FALSE(compile(dbTableOf<Probe>(), failing));
    size_t blocks = pool.blockCount();
    for (int i = 0; i < 2000; i++) {
        ASSERT_FALSE(compile(dbTableOf<Probe>(), failing));
    }
    EXPECT_EQ(pool.blockCount(), blocks);
    // errors in the ORDER BY part give back its components too
    for (int i = 0; i < 2000; i++) {
        ASSERT_FALSE(compile(dbTableOf<Probe>(), "label = 'x' order by label, count + 1, codes[0], %a"));
    }
    EXPECT_EQ(pool.blockCount(), blocks);
    // A failed compile leaves the query with no tree, no order list and no bound table.
    EXPECT_EQ(query.tree, nullptr);
    EXPECT_EQ(query.orderList, nullptr);
    EXPECT_EQ(query.table, nullptr);
}

TEST_F(Compiler, CompiledTreesGoBackToThePool)
{
    dbExprNodeAllocator& pool = dbExprNodeAllocator::instance();
    char const* text = "label = 'x' and exists i:(codes[i] = 1) order by count + 1 desc";
    // After a warm-up compile, 2000 recompiles of the same query must not add blocks, so each
    // compile gives back the tree of the one before.
    ASSERT_TRUE(compile(dbTableOf<Probe>(), text));
    size_t blocks = pool.blockCount();
    for (int i = 0; i < 2000; i++) {
        ASSERT_TRUE(compile(dbTableOf<Probe>(), text));
    }
    EXPECT_EQ(pool.blockCount(), blocks);
}

TEST_F(Compiler, ErrorsGoToTheStandardErrorStreamWithoutHandler)
{
    // A compiler built without a handler writes the message and the error position to stderr,
    // ending with a newline.
    dbCompiler plain;
    build(query, "count = 'x'", params);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(plain.compile(dbTableOf<Probe>(), query));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "operands of relation operator should be of integer, real or string type in position 7\n");
}

TEST_F(Compiler, CompileOnFirstUseAndOnAnotherTable)
{
    query = "name like 'a%'";
    EXPECT_FALSE(query.compiled());
    // `prepare` compiles the query on first use and records the table.
    ASSERT_TRUE(query.prepare(dbTableOf<Product>(), compiler));
    dbExprNode* first = query.tree;
    EXPECT_EQ(query.table, dbTableOf<Product>());
    // same table: the tree is kept
    ASSERT_TRUE(query.prepare(dbTableOf<Product>(), compiler));
    EXPECT_EQ(query.tree, first);
    // another table: compiled again
    ASSERT_TRUE(query.prepare(dbTableOf<Supplier>(), compiler));
    EXPECT_EQ(query.table, dbTableOf<Supplier>());
    // a table without the field: refused, and tried again at the next use
    EXPECT_FALSE(query.prepare(dbTableOf<PO>(), compiler));
    EXPECT_EQ(reported.message, "Field not found");
    EXPECT_FALSE(query.compiled());
    EXPECT_FALSE(query.prepare(dbTableOf<PO>(), compiler));
    EXPECT_EQ(reported.count, 2);
    ASSERT_TRUE(query.prepare(dbTableOf<Product>(), compiler));
    // reassigning drops the tree
    query = "name = 'b'";
    EXPECT_FALSE(query.compiled());
    EXPECT_EQ(query.table, nullptr);
    ASSERT_TRUE(query.prepare(dbTableOf<Product>(), compiler));
    dbQueryClause clause("name");
    clause, "= 'c'";
    // Assigning a clause resets the query in the same way as assigning text: the old tree is
    // dropped, and the next `prepare` compiles the new condition.
    query = clause;
    EXPECT_FALSE(query.compiled());
    ASSERT_TRUE(query.prepare(dbTableOf<Product>(), compiler));
    EXPECT_EQ(shape(query.tree), "124(27:name,76'c')");
}

TEST_F(Compiler, QueryOutlivingTheNodePoolLeavesItsTree)
{
    // a static query destroyed after the pool at exit, played in a child
    EXPECT_EXIT(
        {
            auto* late = new dbQuery("count = 1 order by count + 1");
            if (!compiler.compile(dbTableOf<Probe>(), *late)) {
                // Exit codes 2 and 3 tell a failed setup apart from a failure of the behaviour
                // under test, code 0.
                _exit(2);
            }
            dbExprNodeAllocator::instance().~dbExprNodeAllocator();
            if (dbExprNodeAllocator::alive()) {
                _exit(3);
            }
            delete late;
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Keeps each error the database receives as "class message @position", so the test can compare the
// reports the database gets from the thread's compiler.
class RecordingDatabase : public dbDatabase {
public:
    std::vector<std::string> errors;
    void handleError(dbErrorClass error, char const* msg, int arg) override
    {
        errors.push_back(std::to_string(error) + " " + (msg != nullptr ? msg : "") + " @" + std::to_string(arg));
    }
};

TEST_F(Compiler, ThreadCompilerReportsThroughTheDatabase)
{
    RecordingDatabase db;
    // The thread is attached before `forThread` is asked for this database's compiler; asking
    // twice returns the same compiler.
    db.attachThread();
    dbCompiler* threadCompiler = dbCompiler::forThread(&db);
    EXPECT_EQ(dbCompiler::forThread(&db), threadCompiler);
    build(query, "label = 1", params);
    EXPECT_FALSE(query.prepare(dbTableOf<Probe>(), *threadCompiler));
    EXPECT_EQ(db.errors,
              std::vector<std::string>{"1 operands of relation operator should be of integer, real or string type @7"});
    build(query, "count", params);
    EXPECT_FALSE(threadCompiler->compile(dbTableOf<Probe>(), query));
    ASSERT_EQ(db.errors.size(), 2u);
    // This message keeps its trailing newline when it reaches the database handler, and the
    // position is 0.
    EXPECT_EQ(db.errors[1], "1 Conditional expression should have boolean type\n @0");
}

// User functions: none is registered by the application, but the grammar has them.
int64_t twice(int64_t x)
{
    // `twice` is the only registered function with a body. The others register null, because here
    // they are only compiled and never called.
    return 2 * x;
}

// Each registration names the function for the grammar and gives its kind, which sets the argument
// count and types the compiler accepts.
dbUserFunction twiceFunction("twice", reinterpret_cast<void*>(&twice), dbUserFunction::fInt2Int);
dbUserFunction halfFunction("half", nullptr, dbUserFunction::fReal2Real);
dbUserFunction lowerName("named", nullptr, dbUserFunction::fStr2Bool);
dbUserFunction anyFunction("anything", nullptr, dbUserFunction::fArg2Bool);
dbUserFunction bothFunction("both", nullptr, dbUserFunction::fArgArg2Bool);
dbUserFunction threeFunction("three", nullptr, dbUserFunction::fArgArgArg2Int);

TEST_F(Compiler, UserFunctions)
{
    struct {
        char const* text;
        char const* expected;
    } const cases[] = {
        {"twice(count) = 2", "91(148(23:count),74#2)"},
        {"half(count) > 1", "115(152(136(23:count)),75#1)"},
        {"named label", "147(27:label)"},
        {"anything(owner)", "157(28:owner)"},
        {"both(count, label)", "161(23:count,27:label)"},
        {"count both label", "161(23:count,27:label)"},
        {"three(1, 2, 3) = 6", "91(166(74#1,74#2,74#3),74#6)"},
        {"twice(label) = 2", "!Incompatible function argument"},
        {"anything(codes)", "!User function should receive parameter of boolean, integer, real, string, reference or user defined type"},
        {"both(count)", "!Too few paramters for user defined function"},
        {"both(count, 1, 2)", "!Too many parameters for user defined function"},
        {"three(1, 2) = 1", "!Too few parameters for user defined function"},
        {"both(count, codes)", "!User function should receive parameters of boolean, integer, real, string, reference or user defined type"},
        {"count twice 1 = 1", "!Only function with two arguments can be used as operator"},
        {"codes both 1", "!User function should receive parameters of boolean, integer, real, string, reference or user defined type"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        reported = {};
        bool ok = compile(dbTableOf<Probe>(), c.text);
        // An expected value that starts with '!' is the error message the compile must fail with;
        // any other value is the shape the tree must have.
        if (c.expected[0] == '!') {
            EXPECT_FALSE(ok);
            EXPECT_EQ(reported.message, c.expected + 1);
        } else {
            ASSERT_TRUE(ok) << reported.message;
            EXPECT_EQ(shape(query.tree), c.expected);
        }
    }
    ASSERT_TRUE(compile(dbTableOf<Probe>(), "twice(count) = 2"));
    // The call node refers to the registered `dbUserFunction` object itself, not to a copy.
    EXPECT_EQ(query.tree->operand[0]->function.user, &twiceFunction);
}

} // namespace
