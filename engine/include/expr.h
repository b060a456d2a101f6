#pragma once
// Nodes of a compiled query condition and their operation codes.

#include <array>
#include <cstddef>
#include <cstdint>

#include "sync.h"

class dbFieldDescriptor;
class dbTableDescriptor;
struct dbUserFunction;

// Operation codes. The numeric values keep the relations the compiler relies
// on: parameter kind + 53, field type + 20 for loads of the current record,
// comparison families in the order =, <>, >, >=, <, <=.
enum dbvmCode : uint8_t {
    // load a component from base + offset; code = field type
    dbvmLoadBool,
    dbvmLoadInt1,
    dbvmLoadInt2,
    dbvmLoadInt4,
    dbvmLoadInt8,
    dbvmLoadReal4,
    dbvmLoadReal8,
    dbvmLoadString,
    dbvmLoadReference,
    dbvmLoadArray,
    // call a method on the record at base; code = method type
    dbvmInvokeMethodBool,
    dbvmInvokeMethodInt1,
    dbvmInvokeMethodInt2,
    dbvmInvokeMethodInt4,
    dbvmInvokeMethodInt8,
    dbvmInvokeMethodReal4,
    dbvmInvokeMethodReal8,
    dbvmInvokeMethodString,
    dbvmInvokeMethodReference,
    dbvmLoadRawBinary, // 19
    // fields of the current record
    dbvmLoadSelfBool, // 20
    dbvmLoadSelfInt1,
    dbvmLoadSelfInt2,
    dbvmLoadSelfInt4,
    dbvmLoadSelfInt8,
    dbvmLoadSelfReal4,
    dbvmLoadSelfReal8,
    dbvmLoadSelfString,
    dbvmLoadSelfReference,
    dbvmLoadSelfArray, // 29
    dbvmInvokeSelfMethodBool, // 30
    dbvmInvokeSelfMethodInt1,
    dbvmInvokeSelfMethodInt2,
    dbvmInvokeSelfMethodInt4,
    dbvmInvokeSelfMethodInt8,
    dbvmInvokeSelfMethodReal4,
    dbvmInvokeSelfMethodReal8,
    dbvmInvokeSelfMethodString,
    dbvmInvokeSelfMethodReference, // 38
    dbvmLoadSelfRawBinary, // 39
    // value IN array, by element type
    dbvmInArrayBool, // 40
    dbvmInArrayInt1,
    dbvmInArrayInt2,
    dbvmInArrayInt4,
    dbvmInArrayInt8,
    dbvmInArrayReal4,
    dbvmInArrayReal8,
    dbvmInArrayString,
    dbvmInArrayReference, // 48
    dbvmInString, // 49
    dbvmLength, // 50
    dbvmStringLength, // 51
    dbvmGetAt, // 52
    dbvmCharAt, // 53
    // parameter loads, code = kind + 53
    dbvmLoadVarBool, // 54
    dbvmLoadVarInt1,
    dbvmLoadVarInt2,
    dbvmLoadVarInt4,
    dbvmLoadVarInt8,
    dbvmLoadVarReal4,
    dbvmLoadVarReal8,
    dbvmLoadVarString,
    dbvmLoadVarStringPtr,
    dbvmLoadVarReference,
    dbvmLoadVarArray,
    dbvmLoadVarArrayPtr,
    dbvmLoadVarRawBinary, // 66
    dbvmUnused, // 67
    dbvmLoadTrue, // 68
    dbvmLoadFalse,
    dbvmCurrent, // 70
    dbvmFirst,
    dbvmLast,
    dbvmLoadNull, // 73
    dbvmLoadIntConstant, // 74
    dbvmLoadRealConstant,
    dbvmLoadStringConstant, // 76
    dbvmOrBool, // 77
    dbvmAndBool,
    dbvmNotBool,
    dbvmIsNull, // 80
    dbvmNegInt, // 81
    dbvmAddInt,
    dbvmSubInt,
    dbvmMulInt,
    dbvmDivInt, // 85
    dbvmAndInt,
    dbvmOrInt,
    dbvmNotInt,
    dbvmAbsInt,
    dbvmPowerInt, // 90
    dbvmEqInt, // 91
    dbvmNeInt,
    dbvmGtInt,
    dbvmGeInt,
    dbvmLtInt,
    dbvmLeInt, // 96
    dbvmBetweenInt, // 97
    dbvmNegReal, // 98
    dbvmAddReal,
    dbvmSubReal,
    dbvmMulReal,
    dbvmDivReal, // 102
    dbvmAbsReal,
    dbvmPowerReal,
    dbvmPowerRealInt, // 105
    dbvmEqBinary, // 106
    dbvmNeBinary,
    dbvmGtBinary,
    dbvmGeBinary,
    dbvmLtBinary,
    dbvmLeBinary, // 111
    dbvmBetweenBinary, // 112
    dbvmEqReal, // 113
    dbvmNeReal,
    dbvmGtReal,
    dbvmGeReal,
    dbvmLtReal,
    dbvmLeReal, // 118
    dbvmBetweenReal, // 119
    dbvmEqBool, // 120
    dbvmNeBool,
    dbvmEqReference, // 122
    dbvmNeReference,
    dbvmEqString, // 124
    dbvmNeString,
    dbvmGtString,
    dbvmGeString,
    dbvmLtString,
    dbvmLeString, // 129
    dbvmBetweenString, // 130
    dbvmLike, // 131
    dbvmLikeEsc,
    dbvmStringUpper, // 133
    dbvmStringLower,
    dbvmIntToReference, // 135
    dbvmIntToReal,
    dbvmRealToInt,
    dbvmIntToString,
    dbvmRealToString, // 139
    dbvmStringConcat, // 140
    dbvmDeref, // 141
    dbvmExists, // 142
    dbvmVariable, // 143
    dbvmList, // 144
    // user functions, code = 145 + kind
    dbvmFuncInt2Bool, // 145
    dbvmFuncReal2Bool,
    dbvmFuncStr2Bool,
    dbvmFuncInt2Int,
    dbvmFuncReal2Int,
    dbvmFuncStr2Int,
    dbvmFuncInt2Real,
    dbvmFuncReal2Real,
    dbvmFuncStr2Real,
    dbvmFuncInt2Str,
    dbvmFuncReal2Str,
    dbvmFuncStr2Str, // 156
    dbvmFuncArg2Bool, // 157
    dbvmFuncArg2Int,
    dbvmFuncArg2Real,
    dbvmFuncArg2Str,
    dbvmFuncArgArg2Bool, // 161
    dbvmFuncArgArg2Int,
    dbvmFuncArgArg2Real,
    dbvmFuncArgArg2Str,
    dbvmFuncArgArgArg2Bool, // 165
    dbvmFuncArgArgArg2Int,
    dbvmFuncArgArgArg2Real,
    dbvmFuncArgArgArg2Str, // 168
    dbvmVoid, // 169

    dbvmCodeCount
};

static_assert(dbvmCodeCount == 170);

// Comparison function for raw-binary keys.
typedef int (*dbRawCompare)(void const* a, void const* b, size_t size);

class dbExprNode {
public:
    // Expression types, the `type` of a node.
    enum ExprType : uint8_t {
        tpInteger, // 64-bit signed
        tpBoolean,
        tpReal,
        tpString,
        tpReference,
        tpArray,
        tpRawBinary,
        tpFreeVar, // index variable of an EXISTS clause
        tpList, // parenthesised list, only while compiling
        tpVoid // no condition
    };

    static const std::array<uint8_t, dbvmCodeCount> resultTypeOf;
    static const std::array<uint8_t, dbvmCodeCount> operandCountOf;
    static const std::array<uint8_t, dbvmCodeCount> mirroredOperator;

    uint8_t code;
    uint8_t type;
    uint16_t offset;
    // Levels of the subtree this node heads (a leaf is 1, saturating), so the
    // compiler can refuse trees that the recursive walks could not descend.
    uint16_t depth;

    union {
        struct {
            dbExprNode* operand[3];
            union {
                dbRawCompare compare;
                dbUserFunction* user;
            } function;
        };
        struct {
            dbExprNode* base;
            dbFieldDescriptor* field;
        } ref;
        void* var; // address of a bound parameter
        int64_t intConst;
        double realConst;
        struct {
            char* chars; // owned
            int len; // counting the terminator
        } strConst;
    };

    dbExprNode(int cop, dbExprNode* left = nullptr, dbExprNode* right = nullptr, dbExprNode* third = nullptr);
    dbExprNode(int cop, dbFieldDescriptor* field, dbExprNode* base = nullptr);
    dbExprNode(int cop, void* variable); // parameter load
    explicit dbExprNode(int64_t value);
    explicit dbExprNode(double value);
    dbExprNode(char* chars, int len); // takes ownership of chars (new[])
    dbExprNode(dbExprNode const& other); // deep copy
    dbExprNode& operator=(dbExprNode const&) = delete;
    ~dbExprNode();

    static void* operator new(size_t size);
    static void operator delete(void* p);

    int operandCount() const { return operandCountOf[code]; }

private:
    static uint16_t above(dbExprNode const* a, dbExprNode const* b = nullptr, dbExprNode const* c = nullptr);
};
static_assert(sizeof(dbExprNode) == 40, "the depth lives in the header's padding");

// Pool of nodes in blocks of 1024; nodes never go back to the heap before exit.
class dbExprNodeAllocator {
public:
    enum { blockSize = 1024 };

    static dbExprNodeAllocator& instance();
    // False once the pool has been destroyed at exit.
    static bool alive() { return isAlive; }

    dbExprNode* allocate();
    void deallocate(dbExprNode* node); // caller holds mutex()
    dbMutex& mutex() { return mtx; }
    size_t blockCount() const { return nBlocks; }

    ~dbExprNodeAllocator();

private:
    dbExprNodeAllocator();
    struct Block;
    dbExprNode* freeList = nullptr;
    Block* blocks = nullptr;
    size_t nBlocks = 0;
    dbMutex mtx;
    static bool isAlive;
};
