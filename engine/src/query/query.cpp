/*
 * Builds the element lists of queries and clauses and keeps a process-wide pool that recycles
 * their elements. dbQueryElement's operator new takes an element from the pool's free chain under
 * the pool's mutex and falls back to the global operator new when the chain is empty. Clauses and
 * queries append elements through a tail pointer, and operandExpected makes strings alternate
 * between query text and string parameters. reset hands a whole list back to the chain in one
 * splice and frees the compiled part, so the next prepare compiles again. prepare reuses the
 * compiled tree while it was built for the same table.
 */
#include "query.h"

#include <new>

#include "compiler.h"
#include "expr.h"

// --- element pool ------------------------------------------------------------

dbQueryElementAllocator& dbQueryElementAllocator::instance()
{
    static dbQueryElementAllocator pool;
    return pool;
}

void* dbQueryElementAllocator::allocate(size_t size)
{
    {
        // The lock covers only the free chain; when the chain is empty, the global operator new
        // runs after the lock is released.
        dbCriticalSection guard(mutex);
        dbQueryElement* e = freeChain;
        if (e != nullptr) {
            freeChain = e->next;
            return e;
        }
    }
    return ::operator new(size);
}

// Splices a whole list in constant time: tail is the address of the last element's next field, so
// writing the old chain there links the list in front of it. When first is null the chain is left
// as it was.
void dbQueryElementAllocator::deallocate(dbQueryElement* first, dbQueryElement** tail)
{
    dbCriticalSection guard(mutex);
    if (first != nullptr) {
        *tail = freeChain;
        freeChain = first;
    }
}

size_t dbQueryElementAllocator::freeCount()
{
    // Counts by walking the chain under the lock, so the cost grows with the number of pooled
    // elements.
    dbCriticalSection guard(mutex);
    size_t n = 0;
    for (dbQueryElement* e = freeChain; e != nullptr; e = e->next) {
        n += 1;
    }
    return n;
}

dbQueryElementAllocator::~dbQueryElementAllocator()
{
    // Runs when the static pool is destroyed at exit and frees every pooled element with the
    // global delete, matching the global new that made it.
    dbQueryElement* e = freeChain;
    while (e != nullptr) {
        dbQueryElement* next = e->next;
        dbQueryElement::operator delete(e);
        e = next;
    }
    freeChain = nullptr;
}

void* dbQueryElement::operator new(size_t size)
{
    return dbQueryElementAllocator::instance().allocate(size);
}

// Deleting an element does not return it to the pool; elements reach the free chain only through
// deallocate.
void dbQueryElement::operator delete(void* p)
{
    ::operator delete(p);
}

// --- compiled part -----------------------------------------------------------

void dbCompiledQuery::destroy()
{
    // Only a query that holds a tree frees anything, but the fields below are cleared either way,
    // so a query that was never compiled ends in the same empty state.
    if (tree != nullptr) {
        // A query that outlives the node pool (a static one destroyed after
        // it at exit) leaves its tree alone.
        if (dbExprNodeAllocator::alive()) {
            dbExprNodeAllocator& pool = dbExprNodeAllocator::instance();
            // The node pool's mutex is held across the deletes of the tree, the order expressions
            // and the follow components.
            dbCriticalSection guard(pool.mutex());
            delete tree;
            for (dbOrderComponent* o = orderList; o != nullptr;) {
                dbOrderComponent* next = o->next;
                // An order component owns its expression, which is deleted separately before the
                // component itself.
                delete o->expression;
                delete o;
                o = next;
            }
            for (dbFollowComponent* f = followList; f != nullptr;) {
                dbFollowComponent* next = f->next;
                delete f;
                f = next;
            }
        }
        tree = nullptr;
    }
    // With startKind back at noStart and tree null, the next prepare compiles the query again.
    startKind = noStart;
    followList = nullptr;
    orderList = nullptr;
    table = nullptr;
}

// --- clauses -----------------------------------------------------------------

dbQueryClause::dbQueryClause(char const* name, char const* component)
    : first(nullptr), tail(&first), operandExpected(false)
{
    // The clause head becomes the text "name" or "name.component", built from up to three text
    // elements.
    append(dbQueryElement::expressionText, name);
    if (component != nullptr) {
        append(dbQueryElement::expressionText, ".");
        append(dbQueryElement::expressionText, component);
    }
    // Appending text sets operandExpected, so it is cleared here; otherwise the first string given
    // after the clause head would be taken as a parameter.
    operandExpected = false;
}

dbQueryClause& dbQueryClause::append(int kind, void const* pointer, dbTableDescriptor* table)
{
    // Links the new element at the end: tail always addresses the null next field of the last
    // element, or first when the list is empty.
    auto* e = new dbQueryElement(kind, pointer, table);
    *tail = e;
    tail = &e->next;
    // After text, the next string is a string parameter; after a parameter, the next string is
    // text again. In q = "a =", s, "and b =", t the strings s and t become parameters.
    operandExpected = (kind == dbQueryElement::expressionText);
    return *this;
}

dbQueryClause& dbQueryClause::operator,(char const* text)
{
    return append(operandExpected ? dbQueryElement::stringParameter : dbQueryElement::expressionText, text);
}

dbQueryClause& dbQueryClause::operator,(int4& value)
{
    // The element keeps the address of value, not a copy of it.
    return append(dbQueryElement::int4Parameter, &value);
}

// --- queries -----------------------------------------------------------------

dbQuery::dbQuery(char const* text)
{
    append(dbQueryElement::expressionText, text);
}

dbQuery::~dbQuery()
{
    reset();
}

dbQuery& dbQuery::operator=(char const* text)
{
    // Assigning new text starts a new list and drops the compiled part before the text is
    // appended.
    reset();
    return append(dbQueryElement::expressionText, text);
}

dbQuery& dbQuery::operator,(char const* text)
{
    return append(operandExpected ? dbQueryElement::stringParameter : dbQueryElement::expressionText, text);
}

dbQuery& dbQuery::operator=(dbQueryClause const& clause)
{
    reset();
    return appendClause(clause);
}

dbQuery& dbQuery::operator,(dbQueryClause const& clause)
{
    return appendClause(clause);
}

dbQuery& dbQuery::append(int kind, void const* pointer, dbTableDescriptor* table)
{
    auto* e = new dbQueryElement(kind, pointer, table);
    *tail = e;
    tail = &e->next;
    operandExpected = (kind == dbQueryElement::expressionText);
    return *this;
}

dbQuery& dbQuery::appendClause(dbQueryClause const& clause)
{
    // The clause's elements are linked between two text elements "(" and ")", and the query's tail
    // takes over the clause's tail.
    append(dbQueryElement::expressionText, "(");
    *tail = clause.first;
    tail = clause.tail;
    append(dbQueryElement::expressionText, ")");
    // The closing ")" has set operandExpected, so it is cleared; a string that follows a clause is
    // taken as text.
    operandExpected = false;
    return *this;
}

dbQuery& dbQuery::reset()
{
    // Gives the element list back to the pool before the head and tail are reset; an empty list
    // leaves the pool unchanged.
    dbQueryElementAllocator::instance().deallocate(first, tail);
    first = nullptr;
    tail = &first;
    operandExpected = false;
    destroy();
    return *this;
}

bool dbQuery::prepare(dbTableDescriptor* forTable, dbCompiler& compiler)
{
    // Compiling happens under the query's own mutex, so two threads preparing the same query do
    // not compile it at the same time; a tree compiled for another table is replaced.
    dbCriticalSection guard(mutex);
    if (tree == nullptr || table != forTable) {
        return compiler.compile(forTable, *this);
    }
    return true;
}

size_t dbQuery::elementCount() const
{
    size_t n = 0;
    for (dbQueryElement* e = first; e != nullptr; e = e->next) {
        n += 1;
    }
    return n;
}
