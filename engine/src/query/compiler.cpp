/*
 * Compiles the condition text of a query into a tree of dbExprNode by recursive descent, one
 * method per precedence level: disjunction, conjunction, comparison, addition, multiplication,
 * power, user operators, then term, primary and the path selectors. Each level peeks at lex, the
 * token left after the last operand, and the callee's primary scans past the operator. Operand
 * types are checked as nodes are built, and conversions such as toReal and toReference are
 * inserted. Any error is reported and thrown as CompileAbort, which compile catches to free every
 * partly built node and the START, FOLLOW and ORDER parts before returning false. On success,
 * compile hands the tree and those parts over to the dbQuery and clears its own lists, so one
 * compiler per thread can be reused.
 */
#include "compiler.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "class.h"
#include "database.h"
#include "query/node_tracking.h"
#include "symtab.h"

namespace {

// Thrown by dbCompiler::error to abandon a compilation.
struct CompileAbort {
};

using N = dbExprNode;

// Relies on the parameter load opcodes forming one contiguous range from dbvmLoadVarBool to
// dbvmLoadVarRawBinary; relation uses this to move a parameter to the right side.
bool isParameterLoad(dbExprNode const* e)
{
    return e->code >= dbvmLoadVarBool && e->code <= dbvmLoadVarRawBinary;
}

// Raw binary fields have their own pair of load codes, outside the type-indexed scheme;
// rawComparison needs such a load to find the field's size and compare function.
bool isRawFieldLoad(dbExprNode const* e)
{
    return e->code == dbvmLoadRawBinary || e->code == dbvmLoadSelfRawBinary;
}

// Load of a field or component: codes 0..19 over a base, 20..39 without.
int loadCode(dbFieldDescriptor const* fd, bool hasBase)
{
    // Field type numbers double as opcode offsets: a field of type t loads with code t over a
    // base, or dbvmLoadSelfBool + t from the current record.
    int t = fd->type;
    if (t == dbField::tpRawBinary) {
        return hasBase ? dbvmLoadRawBinary : dbvmLoadSelfRawBinary;
    }
    return hasBase ? t : dbvmLoadSelfBool + t;
}

} // namespace

// --- user functions ------------------------------------------------------------

dbUserFunction* dbUserFunction::list = nullptr;

// The newest function is pushed at the head of the static list, so find meets it before any older
// entry with the same name; the name is also registered with the symbol table as an identifier.
dbUserFunction::dbUserFunction(char const* fname, void* fptr, int fkind)
    : next(list), name(fname), function(fptr), kind(fkind)
{
    dbSymbolTable::instance().add(name, tknIdent, true);
    list = this;
}

dbUserFunction::~dbUserFunction()
{
    // Walking the addresses of the links lets the head be unlinked like any other entry; a
    // function not in the list leaves it unchanged.
    for (dbUserFunction** fpp = &list; *fpp != nullptr; fpp = &(*fpp)->next) {
        if (*fpp == this) {
            *fpp = next;
            break;
        }
    }
}

dbUserFunction* dbUserFunction::find(char const* interned)
{
    for (dbUserFunction* f = list; f != nullptr; f = f->next) {
        // Pointers are compared, not text, so a lookup only succeeds when the argument is the very
        // interned pointer stored in name.
        if (f->name == interned) {
            return f;
        }
    }
    return nullptr;
}

// --- errors ----------------------------------------------------------------------

dbCompiler::dbCompiler(ErrorHandler errorHandler, void* context)
    : handler(errorHandler), handlerContext(context)
{
}

// With a null handler, report prints the message and position to stderr instead.
void dbCompiler::setErrorHandler(ErrorHandler errorHandler, void* context)
{
    handler = errorHandler;
    handlerContext = context;
}

// reportToDatabase passes the error class through a cast, so the compiler's query error code must
// equal the database's.
static_assert(int(dbDatabase::QueryError) == int(dbCompiler::queryError));

// Adapts the handler signature: the context is the dbDatabase given to forThread.
static void reportToDatabase(void* db, int errorClass, char const* message, int position)
{
    static_cast<dbDatabase*>(db)->handleError(static_cast<dbDatabase::dbErrorClass>(errorClass), message, position);
}

static void destroyThreadCompiler(dbCompiler* compiler)
{
    delete compiler;
}

// Each thread context gets one compiler, made on first use with errors routed to that database's
// handleError; destroyCompiler is set so the context can delete it later. A missing thread context
// fails the schema assertion.
dbCompiler* dbCompiler::forThread(dbDatabase* db)
{
    dbDatabaseThreadContext* ctx = db->getThreadContext();
    dbSchemaAssert(ctx != nullptr, "ctx != NULL");
    if (ctx->compiler == nullptr) {
        dbDatabaseThreadContext::destroyCompiler = &destroyThreadCompiler;
        ctx->compiler = new dbCompiler(&reportToDatabase, db);
    }
    return ctx->compiler;
}

// Unlike error, report does not throw; compile uses it directly for the final type check.
void dbCompiler::report(char const* message, int pos)
{
    if (handler != nullptr) {
        handler(handlerContext, queryError, message, pos);
    } else {
        std::fprintf(stderr, "%s in position %d\n", message, pos);
    }
}

// Never returns: callers such as between and arithmetic end on a call to error without a return
// statement and rely on the throw.
void dbCompiler::error(char const* message, int pos)
{
    report(message, errorPosition(pos));
    throw CompileAbort();
}

// --- nesting ---------------------------------------------------------------------

dbCompiler::Nesting::Nesting(dbCompiler& c) : compiler(c)
{
    // When a constructor throws, its destructor does not run, so the level taken here is given
    // back before the error is raised.
    if (++compiler.nesting > maxExpressionDepth) {
        compiler.nesting -= 1;
        compiler.error("Expression is too complex");
    }
}

dbExprNode* dbCompiler::bounded(dbExprNode* expr)
{
    // Checks the depth carried by the node itself; the node is returned unchanged so construction
    // calls can be wrapped directly. On error the node is left to be freed with the others.
    if (expr->depth > maxExpressionDepth) {
        dbCompiler::error("Expression is too complex");
    }
    return expr;
}

// --- compile -----------------------------------------------------------------------

void dbCompiler::releaseParts()
{
    // the expressions of order components are nodes, released with the others
    for (dbOrderComponent* o = orderList; o != nullptr;) {
        dbOrderComponent* next = o->next;
        delete o;
        o = next;
    }
    for (dbFollowComponent* f = followList; f != nullptr;) {
        dbFollowComponent* next = f->next;
        delete f;
        f = next;
    }
    // orderTail points back at the head so the next orderBy appends to an empty list.
    orderList = nullptr;
    orderTail = &orderList;
    followList = nullptr;
}

bool dbCompiler::compile(dbTableDescriptor* forTable, dbQuery& query)
{
    query.destroy();

    // The compiler is reused from one compile to the next, so every piece of per-query state is
    // reset before parsing.
    table = forTable;
    bindings = nullptr;
    existsDepth = 0;
    nesting = 0;
    whereSkipped = false;
    orderList = nullptr;
    orderTail = &orderList;
    followList = nullptr;
    startKind = dbCompiledQuery::noStart;
    startVariable = nullptr;
    start(query.first);

    // Nodes made while parsing are gathered here so that an abort can free the whole partial tree
    // at once with releaseAll.
    dbNodeTracking nodes;
    dbExprNode* tree = nullptr;
    try {
        // An empty condition is allowed: primary yields a void node when START, ORDER or the end
        // of the query comes where an operand is due.
        tree = disjunction();
        if (tree->type != N::tpBoolean && tree->type != N::tpVoid) {
            // Reported without throwing, so the tree is deleted here instead of through the
            // tracker.
            report("Conditional expression should have boolean type\n", 0);
            delete tree;
            return false;
        }
        // The optional parts are accepted only in this order; ORDER BY followed by START ends in
        // the end-of-query error.
        if (lex == tknStart) {
            startFollow();
        }
        if (lex == tknOrder) {
            orderBy();
        }
        // Whatever follows the last part recognised is an error, not ignored.
        if (lex != tknEof) {
            dbCompiler::error("End of query expected");
        }
    } catch (CompileAbort&) {
        // The Binding objects that bindings points to lived on existsClause frames that the throw
        // has unwound, so the list head must not be kept.
        nodes.releaseAll();
        releaseParts();
        bindings = nullptr;
        existsDepth = 0;
        return false;
    }
    // Ownership of the tree and the order and follow components passes to the query; the lists are
    // cleared so a later releaseParts cannot free them.
    query.tree = tree;
    query.table = table;
    query.orderList = orderList;
    query.followList = followList;
    query.startKind = startKind;
    query.startVariable = startVariable;
    orderList = nullptr;
    orderTail = &orderList;
    followList = nullptr;
    return true;
}

// --- boolean operators --------------------------------------------------------------

dbExprNode* dbCompiler::disjunction()
{
    // Right recursive: a OR b OR c becomes a OR (b OR c), with each step counted by Nesting.
    // Integer operands give an integer OR node; mixed or other types are an error at the OR's
    // position.
    dbExprNode* left = conjunction();
    if (lex == tknOr) {
        int pos = position;
        dbExprNode* right;
        {
            Nesting level(*this);
            right = disjunction();
        }
        if (left->type == N::tpBoolean && right->type == N::tpBoolean) {
            return bounded(new dbExprNode(dbvmOrBool, left, right));
        }
        if (left->type == N::tpInteger && right->type == N::tpInteger) {
            return bounded(new dbExprNode(dbvmOrInt, left, right));
        }
        dbCompiler::error("Bad operands for OR operator", pos);
    }
    return left;
}

// Same shape as disjunction, one level tighter: a AND b AND c becomes a AND (b AND c).
dbExprNode* dbCompiler::conjunction()
{
    dbExprNode* left = comparison();
    if (lex == tknAnd) {
        int pos = position;
        dbExprNode* right;
        {
            Nesting level(*this);
            right = conjunction();
        }
        if (left->type == N::tpBoolean && right->type == N::tpBoolean) {
            return bounded(new dbExprNode(dbvmAndBool, left, right));
        }
        if (left->type == N::tpInteger && right->type == N::tpInteger) {
            return bounded(new dbExprNode(dbvmAndInt, left, right));
        }
        dbCompiler::error("Bad operands for AND operator", pos);
    }
    return left;
}

// --- conversions -------------------------------------------------------------------

dbExprNode* dbCompiler::toReal(dbExprNode* expr)
{
    // An integer constant is converted in place rather than wrapped, so 3 becomes the real
    // constant 3.0 with no extra node.
    if (expr->code == dbvmLoadIntConstant) {
        expr->code = dbvmLoadRealConstant;
        expr->type = N::tpReal;
        expr->realConst = double(expr->intConst);
        return expr;
    }
    return new dbExprNode(dbvmIntToReal, expr);
}

dbExprNode* dbCompiler::toReference(dbExprNode* expr)
{
    // No folding here: even an integer constant gets a conversion node.
    return new dbExprNode(dbvmIntToReference, expr);
}

// --- comparisons ---------------------------------------------------------------------

dbExprNode* dbCompiler::rawComparison(int cop, dbExprNode* left, dbExprNode* right, dbExprNode* third, int pos)
{
    // At least one side must be a raw field load, because the node takes its byte size and compare
    // function from that field. With a third operand, as for BETWEEN, only the left value may
    // supply the field.
    dbFieldDescriptor* fd = nullptr;
    if (isRawFieldLoad(left)) {
        fd = left->ref.field;
    } else if (third == nullptr && isRawFieldLoad(right)) {
        fd = right->ref.field;
    }
    if (fd == nullptr) {
        dbCompiler::error("Operations with raw binary types should include at least one record field", pos);
    }
    auto* node = new dbExprNode(cop, left, right, third);
    // The field's stored size is kept in the node's 16-bit offset.
    node->offset = uint16_t(fd->storedSize);
    node->function.compare = fd->compare;
    return node;
}

dbExprNode* dbCompiler::relation(int tkn, dbExprNode* left, dbExprNode* right, int leftPos, int rightPos)
{
    // The six relation tokens run from tknEq in the same order as each type's opcode family, so
    // rel is 0 for =, 1 for <>, and above 1 for the ordering tests.
    int rel = tkn - tknEq; // =, <>, >, >=, <, <=
    dbExprNode* node;
    // A real on either side promotes an integer on the other: intField < 2.5 becomes dbvmEqReal +
    // 4 over toReal(intField) and 2.5.
    if (left->type == N::tpReal || right->type == N::tpReal) {
        if (left->type == N::tpInteger) {
            left = toReal(left);
        } else if (left->type != N::tpReal) {
            dbCompiler::error("operands of relation operator should be of intger, real or string type", leftPos);
        }
        if (right->type == N::tpInteger) {
            right = toReal(right);
        } else if (right->type != N::tpReal) {
            dbCompiler::error("operands of relation operator should be of intger, real or string type", rightPos);
        }
        node = new dbExprNode(dbvmEqReal + rel, left, right);
    } else if (left->type == N::tpInteger && right->type == N::tpInteger) {
        node = new dbExprNode(dbvmEqInt + rel, left, right);
    } else if (left->type == N::tpString && right->type == N::tpString) {
        node = new dbExprNode(dbvmEqString + rel, left, right);
    } else if ((left->type == N::tpReference || left->type == N::tpInteger)
               && (right->type == N::tpReference || right->type == N::tpInteger)) {
        if (rel > 1) {
            dbCompiler::error("References can be checked only for equality", rightPos);
        }
        if (left->type == N::tpInteger) {
            left = toReference(left);
        }
        if (right->type == N::tpInteger) {
            right = toReference(right);
        }
        node = new dbExprNode(dbvmEqReference + rel, left, right);
    } else if (left->type == N::tpBoolean && right->type == N::tpBoolean) {
        if (rel > 1) {
            dbCompiler::error("Boolean variables can be checked only for equality", rightPos);
        }
        node = new dbExprNode(dbvmEqBool + rel, left, right);
    } else if (left->type == N::tpRawBinary && right->type == N::tpRawBinary) {
        node = rawComparison(dbvmEqBinary + rel, left, right, nullptr, rightPos);
    } else {
        dbCompiler::error("operands of relation operator should be of integer, real or string type", rightPos);
    }
    // A parameter goes to the right so that the selection finds the field on the left.
    if (isParameterLoad(node->operand[0])) {
        // mirroredOperator keeps the meaning when the operands swap: param < field turns into
        // field > param.
        dbExprNode* tmp = node->operand[0];
        node->operand[0] = node->operand[1];
        node->operand[1] = tmp;
        node->code = N::mirroredOperator[node->code];
    }
    return node;
}

dbExprNode* dbCompiler::between(dbExprNode* value, int valuePos)
{
    // Bounds are parsed with addition, not conjunction, so the AND between them is read as the
    // keyword of BETWEEN rather than as a logical AND.
    int lowPos = position;
    dbExprNode* low = addition();
    if (lex != tknAnd) {
        dbCompiler::error("AND expected");
    }
    int highPos = position;
    dbExprNode* high = addition();
    // If any of the three is real, all are brought to real; a non-numeric operand is reported at
    // its own position.
    if (value->type == N::tpReal || low->type == N::tpReal || high->type == N::tpReal) {
        dbExprNode** operands[3] = {&value, &low, &high};
        int positions[3] = {valuePos, lowPos, highPos};
        for (int i = 0; i < 3; i++) {
            dbExprNode*& e = *operands[i];
            if (e->type == N::tpInteger) {
                e = toReal(e);
            } else if (e->type != N::tpReal) {
                dbCompiler::error("operand of BETWEEN operator should be of integer, real or string type", positions[i]);
            }
        }
        return new dbExprNode(dbvmBetweenReal, value, low, high);
    }
    if (value->type == N::tpInteger && low->type == N::tpInteger && high->type == N::tpInteger) {
        return new dbExprNode(dbvmBetweenInt, value, low, high);
    }
    if (value->type == N::tpString && low->type == N::tpString && high->type == N::tpString) {
        return new dbExprNode(dbvmBetweenString, value, low, high);
    }
    if (value->type == N::tpRawBinary && low->type == N::tpRawBinary && high->type == N::tpRawBinary) {
        // With three operands rawComparison looks only at value for the record field.
        return rawComparison(dbvmBetweenBinary, value, low, high, valuePos);
    }
    dbCompiler::error("operands of BETWEEN operator should be of integer, real or string type", valuePos);
}

dbExprNode* dbCompiler::like(dbExprNode* value)
{
    int patternPos = position;
    dbExprNode* pattern = addition();
    // Both the value and the pattern must be strings; a type mismatch is reported at the pattern.
    if (value->type != N::tpString || pattern->type != N::tpString) {
        dbCompiler::error("operands of LIKE operator should be of string type", patternPos);
    }
    if (lex == tknEscape) {
        lex = scan();
        if (lex != tknSconst) {
            dbCompiler::error("String literal espected after ESCAPE");
        }
        // The literal's bytes are copied into a fresh array given to the new escape node.
        char* chars = new char[stringValue.length];
        std::memcpy(chars, stringValue.chars, stringValue.length);
        auto* escape = new dbExprNode(chars, stringValue.length);
        lex = scan();
        return new dbExprNode(dbvmLikeEsc, value, pattern, escape);
    }
    return new dbExprNode(dbvmLike, value, pattern);
}

dbExprNode* dbCompiler::in(dbExprNode* value, int valuePos)
{
    int setPos = position;
    dbExprNode* set = addition();
    // Three forms of right side: a string gives a containment test, an array gives an element
    // test, and a parenthesised list expands into equality tests.
    if (set->type == N::tpString) {
        if (value->type != N::tpString) {
            dbCompiler::error("Left operand of IN expression hasn't string type", valuePos);
        }
        return new dbExprNode(dbvmInString, value, set);
    }
    if (set->type == N::tpArray) {
        int elementType = dbField::tpReference; // array parameters hold references
        // Only a field array has a descriptor telling its element type.
        if (set->code == dbvmLoadArray || set->code == dbvmLoadSelfArray) {
            elementType = set->ref.field->components->type;
        }
        bool fits;
        switch (value->type) {
        case N::tpBoolean:
            fits = elementType == dbField::tpBool;
            break;
        case N::tpInteger:
            fits = (elementType >= dbField::tpInt1 && elementType <= dbField::tpInt8)
                || elementType == dbField::tpReference;
            // An integer tested against a reference array is converted to a reference first.
            if (elementType == dbField::tpReference) {
                value = toReference(value);
            }
            break;
        case N::tpReal:
            fits = elementType == dbField::tpReal4 || elementType == dbField::tpReal8;
            break;
        case N::tpString:
            fits = elementType == dbField::tpString;
            break;
        case N::tpReference:
            fits = elementType == dbField::tpReference;
            break;
        default:
            fits = false;
        }
        if (!fits) {
            dbCompiler::error("Type of selective expression of IN operator doesn't match type of the array", setPos);
        }
        // Element type numbers double as offsets from dbvmInArrayBool: a tpBool array gives
        // dbvmInArrayBool itself.
        return new dbExprNode(dbvmInArrayBool + elementType, value, set);
    }
    if (set->type == N::tpList) {
        return inList(value, set);
    }
    dbCompiler::error("List of expressions or array expected", setPos);
}

dbExprNode* dbCompiler::inList(dbExprNode* value, dbExprNode* list)
{
    // The list nodes hold the elements last first; take them apart in text order.
    std::vector<dbExprNode*> elements;
    // primary builds (a, b, c) as List(List(List(null, a), b), c), each node holding the previous
    // one in operand[0] and an element in operand[1]; inserting at the front while walking back
    // restores a, b, c.
    for (dbExprNode* l = list; l != nullptr; l = l->operand[0]) {
        elements.insert(elements.begin(), l->operand[1]);
    }
    while (list != nullptr) {
        dbExprNode* prev = list->operand[0];
        // The operands are cleared first so deleting a list node leaves the element it holds
        // alone.
        list->operand[0] = list->operand[1] = nullptr;
        delete list;
        list = prev;
    }
    // copies of the left side are taken before any conversion changes it
    std::vector<dbExprNode*> lefts(elements.size());
    // A list made by primary has at least two elements, so lefts[0] and tests.back() always exist.
    lefts[0] = value;
    for (size_t i = 1; i < elements.size(); i++) {
        lefts[i] = new dbExprNode(*value);
    }
    std::vector<dbExprNode*> tests(elements.size());
    for (size_t i = 0; i < elements.size(); i++) {
        dbExprNode* left = lefts[i];
        dbExprNode* right = elements[i];
        dbExprNode* test = nullptr;
        // Each test pairs one copy of the value with one element; integers are promoted to real or
        // reference to match the other side, and any other mix leaves test null.
        switch (left->type) {
        case N::tpInteger:
            if (right->type == N::tpInteger) {
                test = new dbExprNode(dbvmEqInt, left, right);
            } else if (right->type == N::tpReal) {
                test = new dbExprNode(dbvmEqReal, toReal(left), right);
            } else if (right->type == N::tpReference) {
                test = new dbExprNode(dbvmEqReference, toReference(left), right);
            }
            break;
        case N::tpReal:
            if (right->type == N::tpReal) {
                test = new dbExprNode(dbvmEqReal, left, right);
            } else if (right->type == N::tpInteger) {
                test = new dbExprNode(dbvmEqReal, left, toReal(right));
            }
            break;
        case N::tpString:
            if (right->type == N::tpString) {
                test = new dbExprNode(dbvmEqString, left, right);
            }
            break;
        case N::tpReference:
            if (right->type == N::tpReference) {
                test = new dbExprNode(dbvmEqReference, left, right);
            } else if (right->type == N::tpInteger) {
                test = new dbExprNode(dbvmEqReference, left, toReference(right));
            }
            break;
        case N::tpBoolean:
            if (right->type == N::tpBoolean) {
                test = new dbExprNode(dbvmEqBool, left, right);
            }
            break;
        case N::tpRawBinary:
            if (right->type == N::tpRawBinary) {
                test = rawComparison(dbvmEqBinary, left, right, nullptr, 0);
            }
            break;
        default:
            break;
        }
        if (test == nullptr) {
            char message[96];
            // Elements are numbered from 1 in text order.
            std::snprintf(message, sizeof message, "Expression %d in right part of IN operator have incompatible type",
                          int(i + 1));
            dbCompiler::error(message);
        }
        tests[i] = test;
    }
    // Built from the right: for three tests the loop gives Or(t0, Or(t1, t2)), with i running 2
    // then 1 before stopping at 0.
    dbExprNode* chain = tests.back();
    for (size_t i = tests.size() - 1; i-- > 0;) {
        chain = new dbExprNode(dbvmOrBool, tests[i], chain);
    }
    return chain;
}

dbExprNode* dbCompiler::isNull(dbExprNode* value, int valuePos)
{
    // lex still holds IS here; the scans below read NOT and NULL, and the last one leaves the
    // token after NULL in lex as the other parse methods do.
    if (value->type != N::tpReference) {
        dbCompiler::error("IS [NOT] NULL predicate can be applied only to references", valuePos);
    }
    lex = scan();
    dbExprNode* node;
    if (lex == tknNot) {
        lex = scan();
        if (lex != tknNull) {
            dbCompiler::error("NULL expected");
        }
        // IS NOT NULL is the negation of the IS NULL test.
        node = new dbExprNode(dbvmNotBool, new dbExprNode(dbvmIsNull, value));
    } else if (lex == tknNull) {
        node = new dbExprNode(dbvmIsNull, value);
    } else {
        dbCompiler::error("[NOT] NULL expected");
    }
    lex = scan();
    return node;
}

dbExprNode* dbCompiler::comparison()
{
    int leftPos = position;
    dbExprNode* left = addition();
    int cop = lex;
    // Only one relation is taken: in a = b = c the second = is left in lex for the callers, where
    // it ends in an error.
    if (cop >= tknEq && cop <= tknLe) {
        int rightPos = position;
        dbExprNode* right = addition();
        return bounded(relation(cop, left, right, leftPos, rightPos));
    }
    bool negate = false;
    if (cop == tknNot) {
        // The token after NOT is read here; like, between and in then scan past it when they parse
        // their right side, and the result is negated below.
        cop = scan();
        if (cop != tknLike && cop != tknBetween && cop != tknIn) {
            dbCompiler::error("LIKE, BETWEEN or IN expected");
        }
        negate = true;
    }
    dbExprNode* node;
    switch (cop) {
    case tknLike:
        node = like(left);
        break;
    case tknBetween:
        node = between(left, leftPos);
        break;
    case tknIn:
        node = in(left, leftPos);
        break;
    case tknIs:
        return bounded(isNull(left, leftPos));
    default:
        // With no operator the operand is returned as it is; term has already checked its depth.
        return left;
    }
    return bounded(negate ? new dbExprNode(dbvmNotBool, node) : node);
}

// --- arithmetic -------------------------------------------------------------------------

dbExprNode* dbCompiler::arithmetic(int tkn, dbExprNode* left, dbExprNode* right, int pos)
{
    // Reals promote the other operand, except that a real base keeps an integer exponent in
    // dbvmPowerRealInt; 2 ^ 0.5 becomes dbvmPowerReal over the folded constant 2.0 and 0.5.
    if (left->type == N::tpReal || right->type == N::tpReal) {
        if (tkn == tknPower) {
            if (left->type == N::tpInteger) {
                left = toReal(left);
            } else if (left->type != N::tpReal) {
                dbCompiler::error("operands of arithmetic operators should be of integer or real type", pos);
            }
            if (right->type == N::tpInteger) {
                return new dbExprNode(dbvmPowerRealInt, left, right);
            }
            if (right->type != N::tpReal) {
                dbCompiler::error("operands of arithmetic operator should be of integer or real type", pos);
            }
            return new dbExprNode(dbvmPowerReal, left, right);
        }
        if (left->type == N::tpInteger) {
            left = toReal(left);
        } else if (left->type != N::tpReal) {
            dbCompiler::error("operands of arithmetic operators should be of integer or real type", pos);
        }
        if (right->type == N::tpInteger) {
            right = toReal(right);
        } else if (right->type != N::tpReal) {
            dbCompiler::error("operands of arithmetic operator should be of integer or real type", pos);
        }
        // The order tknAdd, tknSub, tknMul, tknDiv matches the order of the real and integer
        // opcode families.
        return new dbExprNode(dbvmAddReal + (tkn - tknAdd), left, right);
    }
    if (left->type == N::tpInteger && right->type == N::tpInteger) {
        return new dbExprNode(tkn == tknPower ? dbvmPowerInt : dbvmAddInt + (tkn - tknAdd), left, right);
    }
    // Strings support only +, as concatenation; - gets its own message and * or / fall to the
    // general one.
    if (left->type == N::tpString && right->type == N::tpString) {
        if (tkn == tknAdd) {
            return new dbExprNode(dbvmStringConcat, left, right);
        }
        if (tkn == tknSub) {
            dbCompiler::error("Operation - is not defined for strings", pos);
        }
    }
    dbCompiler::error("operands of arithmentic operator should be of integer or real type", pos);
}

dbExprNode* dbCompiler::addition()
{
    dbExprNode* left = multiplication();
    // A loop, so left associative: a - b - c is (a - b) - c; depth is checked by bounded instead
    // of Nesting.
    while (lex == tknAdd || lex == tknSub) {
        int cop = lex;
        int pos = position;
        dbExprNode* right = multiplication();
        left = bounded(arithmetic(cop, left, right, pos));
    }
    return left;
}

dbExprNode* dbCompiler::multiplication()
{
    dbExprNode* left = power();
    while (lex == tknMul || lex == tknDiv) {
        int cop = lex;
        int pos = position;
        dbExprNode* right = power();
        left = bounded(arithmetic(cop, left, right, pos));
    }
    return left;
}

dbExprNode* dbCompiler::power()
{
    dbExprNode* left = userOperator();
    // Right recursive under Nesting: 2 ^ 3 ^ 2 is 2 ^ (3 ^ 2).
    if (lex == tknPower) {
        int pos = position;
        dbExprNode* right;
        {
            Nesting level(*this);
            right = power();
        }
        return bounded(arithmetic(tknPower, left, right, pos));
    }
    return left;
}

// --- user functions ----------------------------------------------------------------------

static bool anyArgumentType(int type)
{
    // The operand types user functions accept; arrays, lists and void are excluded.
    return type == N::tpBoolean || type == N::tpInteger || type == N::tpReal || type == N::tpString
        || type == N::tpReference || type == N::tpRawBinary;
}

dbExprNode* dbCompiler::userOperator()
{
    dbExprNode* left = term();
    // A registered two-argument function name between two terms acts as an infix operator, taken
    // left to right; an identifier that names no function ends the loop and stays in lex.
    while (lex == tknIdent) {
        dbUserFunction* f = dbUserFunction::find(identifier);
        if (f == nullptr) {
            break;
        }
        if (f->argumentCount() != 2) {
            dbCompiler::error("Only function with two arguments can be used as operator");
        }
        int pos = position;
        // lex holds the function name here, so the scan inside term reads the right operand after
        // it.
        dbExprNode* right = term();
        if (!anyArgumentType(left->type) || !anyArgumentType(right->type)) {
            dbCompiler::error("User function should receive parameters of boolean, integer, real, string, reference or user defined type",
                  pos);
        }
        left = bounded(new dbExprNode(dbvmFuncInt2Bool + f->kind, left, right));
        left->function.user = f;
    }
    return left;
}

// Called with lex on the function name; the argument is one term, so several arguments must come
// as a parenthesised list.
dbExprNode* dbCompiler::userFunction(dbUserFunction* f)
{
    int argPos = position;
    dbExprNode* arg = term();
    int n = f->argumentCount();
    dbExprNode* node;
    if (n == 1) {
        // Kinds below fArg2Bool take one typed argument; an integer given to a real-argument
        // function is converted rather than refused.
        if (f->kind < dbUserFunction::fArg2Bool) {
            int wanted = f->kind % 3; // integer, real, string
            if (wanted == 1 && arg->type == N::tpInteger) {
                arg = toReal(arg);
            } else if ((wanted == 0 && arg->type != N::tpInteger) || (wanted == 1 && arg->type != N::tpReal)
                       || (wanted == 2 && arg->type != N::tpString)) {
                dbCompiler::error("Incompatible function argument", argPos);
            }
        } else if (!anyArgumentType(arg->type)) {
            dbCompiler::error("User function should receive parameter of boolean, integer, real, string, reference or user defined type",
                  argPos);
        }
        node = new dbExprNode(dbvmFuncInt2Bool + f->kind, arg);
    } else {
        if (arg->type != N::tpList) {
            dbCompiler::error("Too few paramters for user defined function", argPos);
        }
        std::vector<dbExprNode*> args;
        // Same list layout as in inList: walking back and inserting at the front yields text
        // order.
        for (dbExprNode* l = arg; l != nullptr; l = l->operand[0]) {
            args.insert(args.begin(), l->operand[1]);
        }
        // The number of arguments must match argumentCount exactly.
        if (int(args.size()) > n) {
            dbCompiler::error("Too many parameters for user defined function", argPos);
        }
        if (int(args.size()) < n) {
            dbCompiler::error("Too few parameters for user defined function", argPos);
        }
        for (dbExprNode* a : args) {
            if (!anyArgumentType(a->type)) {
                dbCompiler::error("User function should receive parameters of boolean, integer, real, string, reference or user defined type",
                      argPos);
            }
        }
        // The list nodes are freed after their operands are cleared, which keeps the argument
        // nodes for the call node.
        while (arg != nullptr) {
            dbExprNode* prev = arg->operand[0];
            arg->operand[0] = arg->operand[1] = nullptr;
            delete arg;
            arg = prev;
        }
        node = new dbExprNode(dbvmFuncInt2Bool + f->kind, args[0], args[1], n > 2 ? args[2] : nullptr);
    }
    node->function.user = f;
    return node;
}

// --- terms ----------------------------------------------------------------------------

dbExprNode* dbCompiler::function(int tkn)
{
    int argPos = position;
    // The argument is a single term, so LENGTH x and LENGTH(x) both parse, and the result may take
    // selectors through path.
    dbExprNode* arg = term();
    dbExprNode* node = nullptr;
    switch (tkn) {
    case tknLength:
        if (arg->type == N::tpArray) {
            node = new dbExprNode(dbvmLength, arg);
        } else if (arg->type == N::tpString) {
            node = new dbExprNode(dbvmStringLength, arg);
        } else {
            dbCompiler::error("LENGTH function is defined only for arrays and strings", argPos);
        }
        break;
    case tknLower:
        if (arg->type != N::tpString) {
            dbCompiler::error("LOWER function can be applied only to string argument", argPos);
        }
        node = new dbExprNode(dbvmStringLower, arg);
        break;
    case tknUpper:
        if (arg->type != N::tpString) {
            dbCompiler::error("UPPER function can be applied only to string argument", argPos);
        }
        node = new dbExprNode(dbvmStringUpper, arg);
        break;
    case tknAbs:
        if (arg->type == N::tpInteger) {
            node = new dbExprNode(dbvmAbsInt, arg);
        } else if (arg->type == N::tpReal) {
            node = new dbExprNode(dbvmAbsReal, arg);
        } else {
            dbCompiler::error("ABS function can be applied only to integer or real expression", argPos);
        }
        break;
    case tknInteger:
        if (arg->type != N::tpReal) {
            dbCompiler::error("INTEGER function can be applied only to expression of real type", argPos);
        }
        node = new dbExprNode(dbvmRealToInt, arg);
        break;
    case tknReal:
        if (arg->type != N::tpInteger) {
            dbCompiler::error("REAL function can be applied only to expression of integer type", argPos);
        }
        node = new dbExprNode(dbvmIntToReal, arg);
        break;
    case tknString:
        if (arg->type == N::tpInteger) {
            node = new dbExprNode(dbvmIntToString, arg);
        } else if (arg->type == N::tpReal) {
            node = new dbExprNode(dbvmRealToString, arg);
        } else {
            dbCompiler::error("STRING function can be applied only to integer or real expression", argPos);
        }
        break;
    }
    return path(node, nullptr, nullptr);
}

dbExprNode* dbCompiler::existsClause()
{
    // Syntax EXISTS name: term; the body is one term, so a compound condition needs parentheses.
    lex = scan();
    if (lex != tknIdent) {
        dbCompiler::error("Free variable name expected");
    }
    Binding binding;
    binding.name = identifier;
    binding.used = false;
    binding.level = existsDepth;
    binding.next = bindings;
    // The binding lives on this frame and is linked into bindings while the body is parsed, so
    // primary can resolve the name and mark it used.
    bindings = &binding;
    // The count is raised before the check; on the error path compile resets existsDepth and
    // bindings.
    if (++existsDepth > maxExistsDepth) {
        dbCompiler::error("Too many nested EXISTS clauses\n");
    }
    lex = scan();
    if (lex != tknColon) {
        dbCompiler::error("':' expected");
    }
    int pos = position;
    dbExprNode* body = term();
    if (body->type != N::tpBoolean) {
        dbCompiler::error("Expresion in EXISTS clause should be of boolean type", pos);
    }
    // A variable never used in the body needs no loop, so the body is returned without an Exists
    // node.
    if (binding.used) {
        body = new dbExprNode(dbvmExists, body);
        body->offset = uint16_t(binding.level);
    }
    bindings = binding.next;
    existsDepth -= 1;
    return body;
}

dbExprNode* dbCompiler::term()
{
    // One nesting level covers the whole term, as primary can recurse back into disjunction
    // through parentheses.
    Nesting level(*this);
    return bounded(primary());
}

dbExprNode* dbCompiler::primary()
{
    lex = scan();
    // Any number of leading WHERE words are skipped; only the position after the first one is kept
    // in minPosition.
    while (lex == tknWhere) {
        if (!whereSkipped) {
            whereSkipped = true;
            minPosition = position;
        }
        lex = scan();
    }
    dbExprNode* node;
    switch (lex) {
    case tknIdent: {
        // Names resolve in this order: EXISTS variables, newest first, then fields of the table,
        // then user functions.
        for (Binding* b = bindings; b != nullptr; b = b->next) {
            if (b->name == identifier) {
                b->used = true;
                node = new dbExprNode(dbvmVariable);
                node->offset = uint16_t(b->level);
                lex = scan();
                return node;
            }
        }
        dbFieldDescriptor* fd = table->find(identifier);
        if (fd != nullptr) {
            node = nullptr;
            // A structure field gets no load node; path must then be given a '.' component, or it
            // fails with "'.' expected".
            if (fd->type != dbField::tpStructure) {
                node = new dbExprNode(loadCode(fd, false), fd);
                node->offset = uint16_t(fd->storedOffset);
            }
            lex = scan();
            return path(node, nullptr, fd);
        }
        dbUserFunction* f = dbUserFunction::find(identifier);
        if (f != nullptr) {
            node = userFunction(f);
            return path(node, nullptr, nullptr);
        }
        dbCompiler::error("Field not found");
    }
    case tknLpar: {
        node = disjunction();
        if (lex == tknComma) {
            // The first list node has a null previous link, so a list always ends in List(null,
            // first element).
            node = new dbExprNode(dbvmList, static_cast<dbExprNode*>(nullptr), node);
            while (lex == tknComma) {
                node = bounded(new dbExprNode(dbvmList, node, disjunction()));
            }
        }
        if (lex != tknRpar) {
            dbCompiler::error("')' expected");
        }
        lex = scan();
        return node;
    }
    case tknIconst:
        node = new dbExprNode(int64_t(intValue));
        lex = scan();
        return node;
    case tknFconst:
        node = new dbExprNode(double(realValue));
        lex = scan();
        return node;
    case tknSconst: {
        char* chars = new char[stringValue.length];
        std::memcpy(chars, stringValue.chars, stringValue.length);
        node = new dbExprNode(chars, stringValue.length);
        lex = scan();
        return path(node, nullptr, nullptr);
    }
    case tknTrue:
        node = new dbExprNode(dbvmLoadTrue);
        lex = scan();
        return node;
    case tknFalse:
        node = new dbExprNode(dbvmLoadFalse);
        lex = scan();
        return node;
    case tknNull:
        node = new dbExprNode(dbvmLoadNull);
        lex = scan();
        return node;
    case tknFirst:
    case tknLast:
    case tknCurrent:
        // These yield references into the compiled table, so path is given that table to resolve a
        // following '.'.
        node = new dbExprNode(lex == tknFirst ? dbvmFirst : lex == tknLast ? dbvmLast : dbvmCurrent);
        lex = scan();
        return path(node, table, nullptr);
    case tknParam: {
        // paramKind counts from 1 in the order of the parameter load opcodes, so kind 1 gives
        // dbvmLoadVarBool; paramTable lets a reference parameter be dereferenced.
        node = new dbExprNode(dbvmLoadVarBool - 1 + paramKind, paramAddress);
        dbTableDescriptor* refTable = paramTable;
        lex = scan();
        return path(node, refTable, nullptr);
    }
    case tknLength:
    case tknLower:
    case tknUpper:
    case tknAbs:
    case tknInteger:
    case tknReal:
    case tknString:
        return function(lex);
    case tknExists:
        return existsClause();
    case tknSub: {
        int argPos = position;
        // The operand is a single term, so in -2 ^ 2 the constant folds to -2 first and power then
        // yields (-2) ^ 2.
        dbExprNode* arg = term();
        if (arg->code == dbvmLoadIntConstant) {
            arg->intConst = -arg->intConst;
            return arg;
        }
        if (arg->code == dbvmLoadRealConstant) {
            arg->realConst = -arg->realConst;
            return arg;
        }
        if (arg->type == N::tpInteger) {
            return new dbExprNode(dbvmNegInt, arg);
        }
        if (arg->type == N::tpReal) {
            return new dbExprNode(dbvmNegReal, arg);
        }
        dbCompiler::error("Unary minus can be applied only to integer or real expressions", argPos);
    }
    case tknAdd:
        // error throws, so this case never falls into the NOT case below.
        dbCompiler::error("Using of unary plus operator has no sence");
    case tknNot: {
        int argPos = position;
        // The operand is a whole comparison, so NOT a = b means NOT (a = b); an integer constant
        // is folded bitwise, turning NOT 0 into -1.
        dbExprNode* arg = comparison();
        if (arg->type == N::tpBoolean) {
            return new dbExprNode(dbvmNotBool, arg);
        }
        if (arg->code == dbvmLoadIntConstant) {
            arg->intConst = ~arg->intConst;
            return arg;
        }
        if (arg->type == N::tpInteger) {
            return new dbExprNode(dbvmNotInt, arg);
        }
        dbCompiler::error("NOT operator can be applied only to integer or boolean expressions", argPos);
    }
    case tknStart:
    case tknOrder:
    case tknEof:
        // The void node stands for an empty condition; after AND or OR it is not boolean, so a
        // query ending in "a AND" fails there.
        return new dbExprNode(dbvmVoid);
    default:
        dbCompiler::error("operand expected");
    }
}

// Selectors: "[index]" and ".name", repeated.
dbExprNode* dbCompiler::path(dbExprNode* expr, dbTableDescriptor* refTable, dbFieldDescriptor* fd)
{
    // base: what the next component is read from (null: the current record)
    dbExprNode* base = nullptr;
    // expr null means the current selection is a structure with no load, described by fd; base is
    // the array element or dereferenced record that the next load reads from.
    while (true) {
        if (lex == tknLbr) {
            if (expr == nullptr || (expr->type != N::tpArray && expr->type != N::tpString)) {
                dbCompiler::error("Index can be applied only to arrays");
            }
            int indexPos = position;
            dbExprNode* index = disjunction();
            if (lex != tknRbr) {
                dbCompiler::error("']' expected");
            }
            if (index->type != N::tpInteger && index->type != N::tpFreeVar) {
                dbCompiler::error("Index should have integer type", indexPos);
            }
            // Indexing a string ends the path at once, so no selector can follow a character.
            if (expr->type == N::tpString) {
                lex = scan();
                return bounded(new dbExprNode(dbvmCharAt, expr, index));
            }
            // Without a descriptor, as for an array parameter, elements are taken to be references
            // of 4 bytes.
            dbFieldDescriptor* element = fd != nullptr ? fd->components : nullptr;
            // The element size goes in the GetAt node's offset: an int4 array field gives 4.
            base = bounded(new dbExprNode(dbvmGetAt, expr, index));
            base->offset = uint16_t(element != nullptr ? element->storedSize : 4);
            if (element == nullptr) {
                expr = new dbExprNode(dbvmLoadReference, static_cast<dbFieldDescriptor*>(nullptr), base);
            } else if (element->type == dbField::tpStructure) {
                expr = nullptr;
            } else {
                expr = new dbExprNode(loadCode(element, true), element, base);
                expr->offset = uint16_t(element->storedOffset);
            }
            if (expr != nullptr) {
                bounded(expr);
            }
            fd = element;
            lex = scan();
        } else if (lex == tknDot) {
            lex = scan();
            if (lex != tknIdent) {
                dbCompiler::error("identifier expected");
            }
            dbFieldDescriptor* component;
            // A component of a structure keeps the current base, so nested structures in array
            // elements or referenced records still load from that element or record.
            if (expr == nullptr && fd != nullptr && fd->type == dbField::tpStructure) {
                component = fd->find(identifier);
                if (component == nullptr) {
                    dbCompiler::error("Field not found");
                }
            } else {
                if (expr == nullptr || expr->type != N::tpReference) {
                    dbCompiler::error("Left operand of '.' should be structure or reference");
                }
                // An explicit table from FIRST, LAST, CURRENT or a parameter is used only for the
                // first dereference and then cleared; later ones follow the field's own refTable.
                dbTableDescriptor* target = refTable != nullptr ? refTable : fd != nullptr ? fd->refTable : nullptr;
                refTable = nullptr;
                base = bounded(new dbExprNode(dbvmDeref, expr));
                component = target != nullptr ? target->find(identifier) : nullptr;
                if (component == nullptr) {
                    dbCompiler::error("Field not found");
                }
            }
            fd = component;
            if (fd->type == dbField::tpStructure) {
                expr = nullptr;
            } else {
                expr = bounded(new dbExprNode(loadCode(fd, base != nullptr), fd, base));
                expr->offset = uint16_t(fd->storedOffset);
            }
            lex = scan();
        } else {
            break;
        }
    }
    // A path may not end on a structure; it needs a component.
    if (expr == nullptr) {
        dbCompiler::error("'.' expected");
    }
    return expr;
}

// --- START FROM, FOLLOW BY and ORDER BY ------------------------------------------------------

void dbCompiler::startFollow()
{
    // Syntax START FROM FIRST | LAST | parameter, then an optional FOLLOW BY list of fields.
    lex = scan();
    if (lex != tknFrom) {
        dbCompiler::error("FROM expected after START");
    }
    lex = scan();
    switch (lex) {
    case tknFirst:
        startKind = dbCompiledQuery::startFirst;
        break;
    case tknLast:
        startKind = dbCompiledQuery::startLast;
        break;
    case tknParam:
        switch (paramKind) {
        case dbQueryElement::referenceParameter:
            // A start parameter must refer to records of the table being compiled.
            if (paramTable != table) {
                dbCompiler::error("Incompatiable type of reference variable");
            }
            startKind = dbCompiledQuery::startReference;
            break;
        case dbQueryElement::referenceArrayParameter:
        case dbQueryElement::referenceArrayPointerParameter:
            if (paramTable != table) {
                dbCompiler::error("Incompatiable type of array of reference variable");
            }
            startKind = paramKind == dbQueryElement::referenceArrayParameter ? dbCompiledQuery::startArray
                                                                              : dbCompiledQuery::startArrayPointer;
            break;
        default:
            dbCompiler::error("Reference or array of reference variable expected");
        }
        startVariable = paramAddress;
        break;
    default:
        dbCompiler::error("FIRST, LAST or reference varaible expected");
    }
    lex = scan();
    // Without FOLLOW the token already scanned stays in lex, so compile can check it for ORDER.
    if (lex != tknFollow) {
        return;
    }
    lex = scan();
    if (lex != tknBy) {
        dbCompiler::error("BY expected after FOLLOW");
    }
    do {
        lex = scan();
        if (lex != tknIdent) {
            dbCompiler::error("Field name expected");
        }
        dbFieldDescriptor* fd = table->find(identifier);
        if (fd == nullptr) {
            dbCompiler::error("Field not found");
        }
        // Structure fields are descended through '.' until a non-structure field is reached.
        while (fd->type == dbField::tpStructure) {
            lex = scan();
            if (lex != tknDot) {
                dbCompiler::error("'.' expected");
            }
            lex = scan();
            if (lex != tknIdent) {
                dbCompiler::error("Field name expected");
            }
            fd = fd->find(identifier);
            if (fd == nullptr) {
                dbCompiler::error("Field not found");
            }
        }
        // Only references, or arrays of references, to the table being compiled can be followed.
        bool fits = (fd->type == dbField::tpReference && fd->refTable == table)
            || (fd->type == dbField::tpArray && fd->components->type == dbField::tpReference
                && fd->components->refTable == table);
        if (!fits) {
            dbCompiler::error("Follow field should be of compatibale reference or array of reference type");
        }
        auto* follow = new dbFollowComponent;
        follow->field = fd;
        // Prepending stores the follow fields in reverse of text order, unlike ORDER BY, which
        // appends.
        follow->next = followList;
        followList = follow;
        lex = scan();
    } while (lex == tknComma);
}

void dbCompiler::orderBy()
{
    lex = scan();
    if (lex != tknBy) {
        dbCompiler::error("BY expected after ORDER");
    }
    int parentheses = 0;
    do {
        int pos = position;
        // One token is looked at ahead: an opening parenthesis is counted and consumed, otherwise
        // it is handed back with unget for the key's own parse.
        int tkn = scan();
        if (tkn == tknLpar) {
            parentheses += 1;
            pos = position;
        } else {
            unget(tkn);
        }
        // Parentheses counted over the whole list let one pair enclose several keys with their ASC
        // or DESC, as in (a, b DESC).
        dbExprNode* key = disjunction();
        auto* component = new dbOrderComponent;
        // The component is linked in before its key is checked, so an abort still frees it through
        // releaseParts.
        component->table = table;
        *orderTail = component;
        orderTail = &component->next;
        if (lex == tknDesc) {
            component->ascending = 0;
            lex = scan();
        } else if (lex == tknAsc) {
            lex = scan();
        }
        if (lex == tknRpar) {
            if (--parentheses < 0) {
                dbCompiler::error("Unbalanced parentheses ");
            }
            lex = scan();
        }
        // A plain field of the record, or the LENGTH of a record array, is kept as the field
        // itself and its node deleted; any other scalar key is kept as an expression to evaluate.
        if ((key->code >= dbvmLoadSelfBool && key->code <= dbvmLoadSelfArray) || key->code == dbvmLoadSelfRawBinary) {
            component->field = key->ref.field;
            delete key;
        } else if (key->code == dbvmLength && key->operand[0]->code == dbvmLoadSelfArray) {
            component->field = key->operand[0]->ref.field;
            delete key;
        } else if (key->type == N::tpInteger || key->type == N::tpBoolean || key->type == N::tpReal
                   || key->type == N::tpString || key->type == N::tpReference) {
            component->expression = key;
        } else {
            dbCompiler::error("Expressions in ORDER BY part should have scalar type", pos);
        }
    } while (lex == tknComma);
}
