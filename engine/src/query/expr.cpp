/*
 * Builds and owns the nodes of compiled query expressions. Three tables indexed by opcode are
 * filled at static initialisation. They give each code its result type, how many operand subtrees
 * it owns, and the comparison that keeps its answer when the two operands swap sides. Nodes
 * created with new and destroyed with delete take their storage from one mutex-guarded pool of
 * fixed-size blocks, not from the general heap. Copying or destroying a node recurses over the
 * operands it owns, and a string constant owns its character buffer. While a dbNodeTracking object
 * is current on a thread, every node allocated or freed there is recorded in its live set, so
 * releaseAll can return all nodes still live to the pool at once.
 */
#include "expr.h"

#include <array>
#include <cstring>
#include <new>

#include "query/node_tracking.h"

namespace {

using T = dbExprNode;

// Gives the result type of each opcode; any code not set below stays tpVoid. The assignments rely
// on each family of codes being contiguous in the enum, in the order of the field and parameter
// kinds listed.
constexpr std::array<uint8_t, dbvmCodeCount> makeResultTypes()
{
    std::array<uint8_t, dbvmCodeCount> r{};
    for (auto& t : r) {
        t = T::tpVoid;
    }
    // field types bool, int1, int2, int4, int8, real4, real8, string, reference, array
    constexpr uint8_t byFieldType[10] = {T::tpBoolean, T::tpInteger, T::tpInteger, T::tpInteger, T::tpInteger,
                                         T::tpReal, T::tpReal, T::tpString, T::tpReference, T::tpArray};
    // Ten field kinds map onto both the based and the self load families, so dbvmLoadBool + 7 is
    // the string load and yields tpString.
    for (int i = 0; i < 10; i++) {
        r[dbvmLoadBool + i] = byFieldType[i];
        r[dbvmLoadSelfBool + i] = byFieldType[i];
    }
    // Method invocations cover only the first nine kinds, bool through reference; no method code
    // yields an array.
    for (int i = 0; i < 9; i++) {
        r[dbvmInvokeMethodBool + i] = byFieldType[i];
        r[dbvmInvokeSelfMethodBool + i] = byFieldType[i];
    }
    r[dbvmLoadRawBinary] = r[dbvmLoadSelfRawBinary] = T::tpRawBinary;
    for (int c = dbvmInArrayBool; c <= dbvmInString; c++) {
        r[c] = T::tpBoolean;
    }
    r[dbvmLength] = r[dbvmStringLength] = r[dbvmGetAt] = r[dbvmCharAt] = T::tpInteger;
    // parameter kinds bool .. raw binary
    constexpr uint8_t byParamKind[13] = {T::tpBoolean, T::tpInteger, T::tpInteger, T::tpInteger, T::tpInteger,
                                         T::tpReal, T::tpReal, T::tpString, T::tpString, T::tpReference,
                                         T::tpArray, T::tpArray, T::tpRawBinary};
    // Thirteen parameter kinds. The string and string-pointer kinds both yield tpString, and the
    // array and array-pointer kinds both yield tpArray.
    for (int i = 0; i < 13; i++) {
        r[dbvmLoadVarBool + i] = byParamKind[i];
    }
    r[dbvmLoadTrue] = r[dbvmLoadFalse] = T::tpBoolean;
    r[dbvmCurrent] = r[dbvmFirst] = r[dbvmLast] = r[dbvmLoadNull] = T::tpReference;
    r[dbvmLoadIntConstant] = T::tpInteger;
    r[dbvmLoadRealConstant] = T::tpReal;
    r[dbvmLoadStringConstant] = T::tpString;
    for (int c = dbvmOrBool; c <= dbvmIsNull; c++) {
        r[c] = T::tpBoolean;
    }
    for (int c = dbvmNegInt; c <= dbvmPowerInt; c++) {
        r[c] = T::tpInteger;
    }
    for (int c = dbvmEqInt; c <= dbvmBetweenInt; c++) {
        r[c] = T::tpBoolean;
    }
    for (int c = dbvmNegReal; c <= dbvmPowerRealInt; c++) {
        r[c] = T::tpReal;
    }
    for (int c = dbvmEqBinary; c <= dbvmLikeEsc; c++) {
        r[c] = T::tpBoolean;
    }
    r[dbvmStringUpper] = r[dbvmStringLower] = T::tpString;
    r[dbvmIntToReference] = T::tpReference;
    r[dbvmIntToReal] = T::tpReal;
    r[dbvmRealToInt] = T::tpInteger;
    r[dbvmIntToString] = r[dbvmRealToString] = r[dbvmStringConcat] = T::tpString;
    r[dbvmDeref] = T::tpReference;
    r[dbvmExists] = T::tpBoolean;
    r[dbvmVariable] = T::tpFreeVar;
    r[dbvmList] = T::tpList;
    // User function codes start at dbvmFuncInt2Bool. The first twelve come in groups of three
    // argument types per result, so kind 7 gives byResult[2], real. Kinds 12 to 23 cycle through
    // the four results, so kind 17 gives byResult[1], integer.
    constexpr uint8_t byResult[4] = {T::tpBoolean, T::tpInteger, T::tpReal, T::tpString};
    for (int kind = 0; kind < 12; kind++) {
        r[dbvmFuncInt2Bool + kind] = byResult[kind / 3];
    }
    for (int kind = 12; kind < 24; kind++) {
        r[dbvmFuncInt2Bool + kind] = byResult[(kind - 12) % 4];
    }
    r[dbvmVoid] = T::tpVoid;
    return r;
}

// Gives the number of operand subtrees each code owns. The copy constructor and destructor walk
// exactly this many entries of operand, and a code left at zero owns none.
constexpr std::array<uint8_t, dbvmCodeCount> makeOperandCounts()
{
    std::array<uint8_t, dbvmCodeCount> n{};
    for (int c = dbvmLoadBool; c <= dbvmLoadRawBinary; c++) {
        n[c] = 1;
    }
    for (int c = dbvmInArrayBool; c <= dbvmInString; c++) {
        n[c] = 2;
    }
    n[dbvmLength] = n[dbvmStringLength] = 1;
    n[dbvmGetAt] = n[dbvmCharAt] = 2;
    n[dbvmOrBool] = n[dbvmAndBool] = 2;
    n[dbvmNotBool] = n[dbvmIsNull] = n[dbvmNegInt] = 1;
    for (int c = dbvmAddInt; c <= dbvmOrInt; c++) {
        n[c] = 2;
    }
    n[dbvmNotInt] = n[dbvmAbsInt] = 1;
    n[dbvmPowerInt] = 2;
    for (int c = dbvmEqInt; c <= dbvmLeInt; c++) {
        n[c] = 2;
    }
    // Each BETWEEN code owns the value and both of its bounds.
    n[dbvmBetweenInt] = 3;
    n[dbvmNegReal] = 1;
    for (int c = dbvmAddReal; c <= dbvmDivReal; c++) {
        n[c] = 2;
    }
    n[dbvmAbsReal] = 1;
    n[dbvmPowerReal] = n[dbvmPowerRealInt] = 2;
    for (int c = dbvmEqBinary; c <= dbvmLeBinary; c++) {
        n[c] = 2;
    }
    n[dbvmBetweenBinary] = 3;
    for (int c = dbvmEqReal; c <= dbvmLeReal; c++) {
        n[c] = 2;
    }
    n[dbvmBetweenReal] = 3;
    for (int c = dbvmEqBool; c <= dbvmLeString; c++) {
        n[c] = 2;
    }
    n[dbvmBetweenString] = 3;
    n[dbvmLike] = 2;
    // LIKE with ESCAPE owns the escape string as its third operand.
    n[dbvmLikeEsc] = 3;
    for (int c = dbvmStringUpper; c <= dbvmRealToString; c++) {
        n[c] = 1;
    }
    n[dbvmStringConcat] = 2;
    n[dbvmDeref] = n[dbvmExists] = 1;
    n[dbvmList] = 2;
    // User function codes own one, two or three argument subtrees by family.
    for (int c = dbvmFuncInt2Bool; c <= dbvmFuncArg2Str; c++) {
        n[c] = 1;
    }
    for (int c = dbvmFuncArgArg2Bool; c <= dbvmFuncArgArg2Str; c++) {
        n[c] = 2;
    }
    for (int c = dbvmFuncArgArgArg2Bool; c <= dbvmFuncArgArgArg2Str; c++) {
        n[c] = 3;
    }
    return n;
}

// Maps each comparison code to the one that gives the same answer with its operands swapped; every
// other code maps to itself. Each comparison family is laid out as =, <>, >, >=, <, <=. Counting
// from its first code, positions +2 and +4 swap, and so do +3 and +5, so dbvmGtInt becomes
// dbvmLtInt.
constexpr std::array<uint8_t, dbvmCodeCount> makeMirrors()
{
    std::array<uint8_t, dbvmCodeCount> m{};
    for (int c = 0; c < dbvmCodeCount; c++) {
        m[c] = uint8_t(c);
    }
    // = and <> keep their place; > <-> < and >= <-> <=
    for (int first : {int(dbvmEqInt), int(dbvmEqBinary), int(dbvmEqReal), int(dbvmEqString)}) {
        m[first + 2] = uint8_t(first + 4);
        m[first + 3] = uint8_t(first + 5);
        m[first + 4] = uint8_t(first + 2);
        m[first + 5] = uint8_t(first + 3);
    }
    return m;
}

// Holds the tracker of the current thread. It is set by dbNodeTracking's constructor and cleared
// by its destructor; null means allocations on this thread are not recorded.
thread_local dbNodeTracking* tracking = nullptr;

} // namespace

// Each table has one entry per opcode and is filled from the constexpr builders above.
const std::array<uint8_t, dbvmCodeCount> dbExprNode::resultTypeOf = makeResultTypes();
const std::array<uint8_t, dbvmCodeCount> dbExprNode::operandCountOf = makeOperandCounts();
const std::array<uint8_t, dbvmCodeCount> dbExprNode::mirroredOperator = makeMirrors();

// --- nodes -------------------------------------------------------------------

uint16_t dbExprNode::above(dbExprNode const* a, dbExprNode const* b, dbExprNode const* c)
{
    // Depth is one more than the deepest non-null child and saturates at UINT16_MAX. With children
    // of depth 2 and 5 the new node gets 6; with no children it gets 1.
    unsigned d = 0;
    for (dbExprNode const* e : {a, b, c}) {
        if (e != nullptr && e->depth > d) {
            d = e->depth;
        }
    }
    return uint16_t(d < UINT16_MAX ? d + 1 : UINT16_MAX);
}

// Builds an operator node whose result type comes from the opcode table. All three operand slots
// are stored, but only the first operandCountOf[cop] of them are ever copied or deleted.
dbExprNode::dbExprNode(int cop, dbExprNode* left, dbExprNode* right, dbExprNode* third)
{
    code = uint8_t(cop);
    type = resultTypeOf[cop];
    offset = 0;
    depth = above(left, right, third);
    operand[0] = left;
    operand[1] = right;
    operand[2] = third;
    function.compare = nullptr;
}

// Builds a field access node. Its depth counts only the base, and the field descriptor and base
// are kept in ref after the operand slots are cleared.
dbExprNode::dbExprNode(int cop, dbFieldDescriptor* field, dbExprNode* base)
{
    code = uint8_t(cop);
    type = resultTypeOf[cop];
    offset = 0;
    depth = above(base);
    operand[0] = operand[1] = operand[2] = nullptr;
    function.compare = nullptr;
    ref.base = base;
    ref.field = field;
}

// Builds a parameter node. At evaluation the parameter's address is var plus the select's
// paramBase.
dbExprNode::dbExprNode(int cop, void* variable)
{
    code = uint8_t(cop);
    type = resultTypeOf[cop];
    offset = 0;
    depth = 1;
    operand[0] = operand[1] = operand[2] = nullptr;
    function.compare = nullptr;
    var = variable;
}

dbExprNode::dbExprNode(int64_t value)
{
    code = dbvmLoadIntConstant;
    type = tpInteger;
    offset = 0;
    depth = 1;
    operand[0] = operand[1] = operand[2] = nullptr;
    function.compare = nullptr;
    intConst = value;
}

dbExprNode::dbExprNode(double value)
{
    code = dbvmLoadRealConstant;
    type = tpReal;
    offset = 0;
    depth = 1;
    operand[0] = operand[1] = operand[2] = nullptr;
    function.compare = nullptr;
    realConst = value;
}

// Stores the pointer without copying it, and the destructor delete[]s it, so chars must come from
// new[]. len counts the terminator, because the interpreter uses it as the string's size.
dbExprNode::dbExprNode(char* chars, int len)
{
    code = dbvmLoadStringConstant;
    type = tpString;
    offset = 0;
    depth = 1;
    operand[0] = operand[1] = operand[2] = nullptr;
    function.compare = nullptr;
    strConst.chars = chars;
    strConst.len = len;
}

// Makes a deep copy. The bitwise copy brings every field, then the owned storage is duplicated so
// that the two nodes never share what their destructors free.
dbExprNode::dbExprNode(dbExprNode const& other)
{
    std::memcpy(static_cast<void*>(this), &other, sizeof(dbExprNode));
    if (code == dbvmLoadStringConstant) {
        // len includes the terminator, so "abc" copies 4 bytes.
        char* copy = new char[strConst.len];
        std::memcpy(copy, other.strConst.chars, strConst.len);
        strConst.chars = copy;
        return;
    }
    // Each owned non-null operand is cloned recursively, so copying a node copies its whole
    // subtree.
    for (int i = operandCountOf[code]; --i >= 0;) {
        if (operand[i] != nullptr) {
            operand[i] = new dbExprNode(*operand[i]);
        }
    }
}

// A string constant frees its characters; any other node deletes the operands it owns, which frees
// the whole subtree recursively.
dbExprNode::~dbExprNode()
{
    if (code == dbvmLoadStringConstant) {
        delete[] strConst.chars;
        return;
    }
    for (int i = operandCountOf[code]; --i >= 0;) {
        delete operand[i];
    }
}

// Ignores the requested size, because every allocation is one pool slot sized for dbExprNode. The
// node is recorded in the thread's tracker, if one exists, so releaseAll can reclaim it.
void* dbExprNode::operator new(size_t)
{
    dbExprNode* node = dbExprNodeAllocator::instance().allocate();
    if (tracking != nullptr) {
        tracking->live.insert(node);
    }
    return node;
}

void dbExprNode::operator delete(void* p)
{
    if (p == nullptr) {
        return;
    }
    auto* node = static_cast<dbExprNode*>(p);
    // Erasing the node from the live set keeps releaseAll from freeing it a second time.
    if (tracking != nullptr) {
        tracking->live.erase(node);
    }
    dbExprNodeAllocator& pool = dbExprNodeAllocator::instance();
    // allocate locks the pool itself, but deallocate does not, so the lock is taken here.
    dbCriticalSection guard(pool.mutex());
    pool.deallocate(node);
}

// --- pool --------------------------------------------------------------------

struct dbExprNodeAllocator::Block {
    // Raw storage for the nodes; they are constructed by operator new's caller.
    alignas(dbExprNode) unsigned char nodes[blockSize * sizeof(dbExprNode)];
    // Blocks form a singly linked list starting at blocks, and they are freed only by the pool's
    // destructor.
    Block* next;

    // Returns the address of slot i; the blockSize slots lie back to back in nodes.
    dbExprNode* node(size_t i) { return reinterpret_cast<dbExprNode*>(nodes + i * sizeof(dbExprNode)); }
};

// Set while the static pool exists, and cleared as soon as its destructor starts.
bool dbExprNodeAllocator::isAlive = false;

// Returns the pool, a function-local static created on first use and shared by every thread.
dbExprNodeAllocator& dbExprNodeAllocator::instance()
{
    static dbExprNodeAllocator pool;
    return pool;
}

dbExprNodeAllocator::dbExprNodeAllocator()
{
    isAlive = true;
}

// Releases every block at once, together with whatever nodes they still hold, and leaves the free
// list empty.
dbExprNodeAllocator::~dbExprNodeAllocator()
{
    isAlive = false;
    while (blocks != nullptr) {
        Block* next = blocks->next;
        delete blocks;
        blocks = next;
    }
    freeList = nullptr;
}

// A free node is linked through the first word of its operand area.
static dbExprNode*& freeLink(dbExprNode* node)
{
    return node->operand[0];
}

// Pops the free list under the pool mutex. When the list is empty, a new block is linked in, every
// slot but its last is pushed on the free list, and the last slot is returned. Slot 0 ends up
// deepest in the list.
dbExprNode* dbExprNodeAllocator::allocate()
{
    dbCriticalSection guard(mtx);
    dbExprNode* node = freeList;
    if (node != nullptr) {
        freeList = freeLink(node);
        return node;
    }
    Block* block = new Block;
    block->next = blocks;
    blocks = block;
    nBlocks += 1;
    for (size_t i = 0; i < blockSize - 1; i++) {
        dbExprNode* n = block->node(i);
        freeLink(n) = freeList;
        freeList = n;
    }
    return block->node(blockSize - 1);
}

// Pushes the node on the free list, and the caller must hold the pool mutex, as operator delete
// and releaseAll do. Null is ignored.
void dbExprNodeAllocator::deallocate(dbExprNode* node)
{
    if (node != nullptr) {
        freeLink(node) = freeList;
        freeList = node;
    }
}

// --- tracking of a compile's nodes --------------------------------------------

dbNodeTracking::dbNodeTracking()
{
    // Only one tracker is current per thread. Constructing one replaces any other, and destroying
    // any tracker clears it.
    tracking = this;
}

dbNodeTracking::~dbNodeTracking()
{
    tracking = nullptr;
}

dbNodeTracking* dbNodeTracking::current()
{
    return tracking;
}

// Returns every node still recorded to the pool without running destructors. Each node is freed on
// its own, so operands are not followed, and only the characters of string constants are released.
// Nodes already freed through delete were erased earlier, so they are not touched twice.
void dbNodeTracking::releaseAll()
{
    dbExprNodeAllocator& pool = dbExprNodeAllocator::instance();
    dbCriticalSection guard(pool.mutex());
    for (dbExprNode* node : live) {
        if (node->code == dbvmLoadStringConstant) {
            delete[] node->strConst.chars;
        }
        pool.deallocate(node);
    }
    live.clear();
}
