#pragma once
// Query objects: a chain of query text and bound parameters, compiled on first use.

#include <cstddef>
#include <cstdint>
#include "class.h"
#include "sync.h"

class dbExprNode;
class dbFieldDescriptor;
class dbCompiler;

typedef int32_t int4;

// One element of a query chain: a piece of text or a bound parameter.
class dbQueryElement {
public:
    // The code is what the compiler adds to 53 to get the parameter's load operation.
    enum ElementKind : uint8_t {
        expressionText,
        boolParameter,
        int1Parameter,
        int2Parameter,
        int4Parameter,
        int8Parameter,
        real4Parameter,
        real8Parameter,
        stringParameter,
        stringPointerParameter,
        referenceParameter,
        referenceArrayParameter,
        referenceArrayPointerParameter,
        rawBinaryParameter
    };

    dbQueryElement* next;
    void const* pointer;
    uint8_t kind;
    dbTableDescriptor* table;

    dbQueryElement(int kind, void const* pointer, dbTableDescriptor* table = nullptr)
        : next(nullptr), pointer(pointer), kind(uint8_t(kind)), table(table)
    {
    }

    // Storage comes from the element pool; elements go back there only as
    // whole chains (dbQuery::reset), so delete is for the pool alone.
    static void* operator new(size_t size);
    static void operator delete(void* p);
};

// The global pool of query elements: a free chain, never trimmed.
class dbQueryElementAllocator {
public:
    static dbQueryElementAllocator& instance();

    void* allocate(size_t size);
    // Gives a whole chain back in one splice; tail is the address of the
    // chain's last `next` link.
    void deallocate(dbQueryElement* first, dbQueryElement** tail);
    size_t freeCount(); // for tests

    ~dbQueryElementAllocator();

private:
    dbQueryElementAllocator() = default;
    dbMutex mutex;
    dbQueryElement* freeChain = nullptr;
};

// One ORDER BY key.
struct dbOrderComponent {
    dbOrderComponent* next = nullptr;
    dbFieldDescriptor* field = nullptr; // a plain field of the record
    dbTableDescriptor* table = nullptr;
    dbExprNode* expression = nullptr; // otherwise the key expression; owned
    uint8_t ascending = 1;
};

// One FOLLOW BY field.
struct dbFollowComponent {
    dbFollowComponent* next = nullptr;
    dbFieldDescriptor* field = nullptr;
};

class dbCompiledQuery {
public:
    enum StartKind : uint8_t {
        noStart,
        startFirst,
        startLast,
        startReference,
        startArray,
        startArrayPointer
    };

    dbExprNode* tree = nullptr;
    dbOrderComponent* orderList = nullptr;
    dbFollowComponent* followList = nullptr;
    dbTableDescriptor* table = nullptr;
    uint8_t startKind = noStart;
    void const* startVariable = nullptr;

    dbCompiledQuery() = default;
    dbCompiledQuery(dbCompiledQuery const&) = delete;
    dbCompiledQuery& operator=(dbCompiledQuery const&) = delete;

    // Releases the tree and the ORDER BY and FOLLOW BY parts.
    void destroy();
    bool compiled() const { return tree != nullptr; }
};

// A detached piece of query (a date clause, for instance), appended to a
// query in parentheses. A plain value: it owns nothing once appended.
class dbQueryClause {
public:
    dbQueryElement* first;
    dbQueryElement** tail;
    bool operandExpected;

    // The field name, and "." and the component when one is given.
    explicit dbQueryClause(char const* name, char const* component = nullptr);
    dbQueryClause(dbQueryClause const& other) = default;
    dbQueryClause& operator=(dbQueryClause const& other) = default;

    dbQueryClause& append(int kind, void const* pointer, dbTableDescriptor* table = nullptr);
    dbQueryClause& operator,(char const* text);
    dbQueryClause& operator,(int4& value);
};

class dbQuery : public dbCompiledQuery {
public:
    dbMutex mutex; // held while the query compiles
    dbQueryElement* first = nullptr;
    dbQueryElement** tail = &first;
    bool operandExpected = false;

    dbQuery() = default;
    explicit dbQuery(char const* text);
    ~dbQuery();

    dbQuery& operator=(char const* text);
    // A string after text is a value (a string parameter), otherwise text.
    dbQuery& operator,(char const* text);
    // Binds a reference variable; its table is the descriptor of T.
    template<class T>
    dbQuery& operator,(dbReference<T> const& ref)
    {
        return append(dbQueryElement::referenceParameter, &ref, dbTableOf<T>());
    }
    dbQuery& operator=(dbQueryClause const& clause);
    dbQuery& operator,(dbQueryClause const& clause);

    // The primitive under all the operators.
    dbQuery& append(int kind, void const* pointer, dbTableDescriptor* table = nullptr);
    dbQuery& appendClause(dbQueryClause const& clause);
    dbQuery& reset();

    // Compiles for the table when not compiled yet or compiled for another
    // table; false when the compiler refused the query (reported already).
    bool prepare(dbTableDescriptor* table, dbCompiler& compiler);

    size_t elementCount() const;
};
