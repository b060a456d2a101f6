#pragma once
// Evaluation of compiled query conditions on stored records.

#include <cstddef>
#include <cstdint>

#include "database.h"

class dbExprNode;

// The context handed down the tree while one record is evaluated.
struct dbInheritedAttribute {
    enum { bufferSize = 8192, maxExistsLevels = 3 };

    char const* record = nullptr; // the current record's stored bytes
    oid_t oid = 0;                // the current record's id
    char const* table = nullptr;  // the table's stored definition row (first, last)
    dbDatabase* db = nullptr;
    void* overflow = nullptr;     // heap blocks for strings that did not fit in buffer
    size_t paramBase = 0;         // added to every parameter address
    uint32_t used = 0;            // bytes of buffer in use
    struct {
        int32_t index;
        bool indexed; // an index by the variable was evaluated in this round
    } exists[maxExistsLevels];
    char buffer[bufferSize];

    dbInheritedAttribute() = default;
    dbInheritedAttribute(dbInheritedAttribute const&) = delete;
    dbInheritedAttribute& operator=(dbInheritedAttribute const&) = delete;
    ~dbInheritedAttribute() { releaseOverflow(); }

    char* allocate(size_t n);
    // A copy of the NUL-terminated string, terminator included.
    char* copyString(char const* s);
    void releaseOverflow();
};

// The value handed up: eight bytes of one of these forms.
struct dbSynthesizedAttribute {
    union {
        int64_t ivalue;  // integers and free variables
        double fvalue;
        int32_t bvalue;  // booleans: 1 or 0
        oid_t oid;       // references (0 is null)
        char* base;      // raw binary, a dereferenced record, an array element
        struct {
            char* base;
            int32_t size; // strings: counting the terminator; arrays: elements
        } array;
    };
    dbSynthesizedAttribute() : ivalue(0) {}
};

// One argument of a user function that takes arguments of any type.
struct dbUserFunctionArgument {
    enum ArgumentType { atInteger, atBoolean, atString, atReal, atReference, atRawBinary };
    int32_t type;
    union {
        int64_t intValue;
        bool boolValue;
        char const* strValue;
        double realValue;
        oid_t oidValue;
        void const* rawValue;
    } u;
};

// Thrown after a run-time error of a condition has been reported; the select
// that evaluated it fails.
struct dbQueryRuntimeError {
    dbDatabase::dbErrorClass error;
};
