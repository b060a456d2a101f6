// The expression interpreter: evaluates a compiled condition on one stored record.

#include "interpreter.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "class.h"
#include "compiler.h"
#include "cursor.h"
#include "database.h"
#include "expr.h"
#include "query/relation.h"
#include "schema/table_row.h"

// --- scratch storage ---------------------------------------------------------

char* dbInheritedAttribute::allocate(size_t n)
{
    // Bump-allocates from the fixed buffer while it has room, and used grows by n.
    if (used + n <= bufferSize) {
        char* p = buffer + used;
        used += uint32_t(n);
        return p;
    }
    // a heap block begins with the link to the next one
    char* block = new char[sizeof(void*) + n];
    // The new block's first pointer-sized bytes store the previous head, which pushes the block
    // onto the overflow chain; the caller gets the bytes after that link.
    std::memcpy(block, &overflow, sizeof(void*));
    overflow = block;
    return block + sizeof(void*);
}

char* dbInheritedAttribute::copyString(char const* s)
{
    // n counts the terminator, so "ab" takes 3 bytes.
    size_t n = std::strlen(s) + 1;
    char* p = allocate(n);
    std::memcpy(p, s, n);
    return p;
}

void dbInheritedAttribute::releaseOverflow()
{
    // Walks the chain through the link stored in each block, freeing blocks from the newest, until
    // overflow is null.
    while (overflow != nullptr) {
        char* block = static_cast<char*>(overflow);
        std::memcpy(&overflow, block, sizeof(void*));
        delete[] block;
    }
}

namespace {

using N = dbExprNode;
using IA = dbInheritedAttribute;
using SA = dbSynthesizedAttribute;

// Ends the EXISTS loop of the given nesting level (false).
struct ExistsEnd {
    // The offset of the EXISTS node that should catch this end; the catch compares it with its own
    // offset.
    int level;
};

template<class T>
T load(void const* p)
{
    // memcpy reads a value at any alignment, which the stored fields and parameters need.
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Frees the scratch blocks before throwing. It then reports through the database's handler, with
// queryErrorsReturn set to true for that call and restored afterwards. Without a database, msg is
// printed as is to stderr and arg is not used. Either way the evaluation unwinds with
// dbQueryRuntimeError.
[[noreturn]] void runtimeError(IA& iattr, dbDatabase::dbErrorClass error, char const* msg, int arg = 0)
{
    iattr.releaseOverflow();
    if (iattr.db != nullptr) {
        bool saved = dbDatabase::queryErrorsReturn;
        dbDatabase::queryErrorsReturn = true;
        iattr.db->handleError(error, msg, arg);
        dbDatabase::queryErrorsReturn = saved;
    } else {
        std::fprintf(stderr, "%s\n", msg);
    }
    throw dbQueryRuntimeError{error};
}

template<class V>
inline bool relation(int which, V a, V b)
{
    // The relation numbers 0 to 5 stand for =, <>, >, >=, <, <=.
    return dbRelation(which, a, b);
}

// Wrapping 64-bit arithmetic.
inline int64_t wrapAdd(int64_t a, int64_t b) { return int64_t(uint64_t(a) + uint64_t(b)); }
// Going through uint64_t makes overflow wrap instead of being undefined, so INT64_MAX + 1 gives
// INT64_MIN.
inline int64_t wrapSub(int64_t a, int64_t b) { return int64_t(uint64_t(a) - uint64_t(b)); }
inline int64_t wrapMul(int64_t a, int64_t b) { return int64_t(uint64_t(a) * uint64_t(b)); }
inline int64_t wrapNeg(int64_t a) { return int64_t(0 - uint64_t(a)); }

int64_t integerPower(int64_t b, int64_t e)
{
    uint64_t exp;
    // A negative exponent uses the integer reciprocal. Bases 1 and -1 keep their value and any
    // larger magnitude truncates to 0, so 2 to the -1 is 0 and -1 to the -3 is -1.
    if (e < 0) {
        b = b == 0 ? 0 : 1 / b;
        exp = 0 - uint64_t(e);
    } else {
        exp = uint64_t(e);
    }
    uint64_t result = 1;
    uint64_t base = uint64_t(b);
    // Squares and multiplies over the exponent's bits with wrapping. For 3 to the 5th (101 in
    // binary), result goes 3 then 243 while base goes 9 then 81.
    while (exp != 0) {
        if (exp & 1) {
            result *= base;
        }
        base *= base;
        exp >>= 1;
    }
    return int64_t(result);
}

double realPower(double b, int64_t e)
{
    uint64_t exp;
    // The one caller reports zero raised to a negative power first, so the reciprocal here is
    // never of zero.
    if (e < 0) {
        b = 1.0 / b;
        exp = 0 - uint64_t(e);
    } else {
        exp = uint64_t(e);
    }
    double result = 1.0;
    while (exp != 0) {
        if (exp & 1) {
            result *= b;
        }
        b *= b;
        exp >>= 1;
    }
    return result;
}

// Truncation toward zero; NaN gives 0 and values beyond 64 bits saturate.
int64_t realToInteger(double v)
{
    if (std::isnan(v)) {
        return 0;
    }
    // 9223372036854775808.0 is 2 to the 63rd, so anything at or above it saturates. -2 to the 63rd
    // itself converts exactly, and only smaller values saturate.
    if (v >= 9223372036854775808.0) {
        return std::numeric_limits<int64_t>::max();
    }
    if (v < -9223372036854775808.0) {
        return std::numeric_limits<int64_t>::min();
    }
    return int64_t(v);
}

inline int compareStrings(SA const& a, SA const& b)
{
    // Compares up to the terminators and does not use the sizes.
    return std::strcmp(a.array.base, b.array.base);
}

// The C locale's case mapping: ASCII letters only, so double-byte text stays intact.
inline char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }
inline char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// '%' records where to retry, and '_' matches any one character. On a mismatch after a '%', the
// '%' swallows one more character of s and matching restarts just past it; with no '%' seen, the
// match fails. For s "axc" and p "a%c", 'a' matches, '%' saves the position of 'x', 'x' fails
// against 'c', and the retry from 'c' succeeds.
bool matchLike(char const* s, char const* p)
{
    char const* wildcard = nullptr;
    char const* wildcardString = nullptr;
    while (true) {
        if (*p == '%') {
            wildcard = ++p;
            wildcardString = s;
            continue;
        }
        // Trailing '%' characters are consumed by the check above before this test, so "ab"
        // matches "ab%".
        if (*s == '\0') {
            return *p == '\0';
        }
        if (*p == *s || *p == '_') {
            p += 1;
            s += 1;
        } else if (wildcard != nullptr) {
            s = ++wildcardString;
            p = wildcard;
        } else {
            return false;
        }
    }
}

bool matchLikeEscape(char const* s, char const* p, char escape)
{
    char const* wildcard = nullptr;
    char const* wildcardString = nullptr;
    while (true) {
        if (*p == '%') {
            wildcard = ++p;
            wildcardString = s;
            continue;
        }
        if (*s == '\0') {
            return *p == '\0';
        }
        bool matched;
        // An escape makes the next pattern byte literal, even '%' or '_', and an escape byte of 0
        // turns escaping off.
        if (*p == escape && escape != '\0') {
            matched = p[1] == *s;
            if (matched) {
                p += 2;
                s += 1;
            }
        } else {
            matched = *p == *s || *p == '_';
            if (matched) {
                p += 1;
                s += 1;
            }
        }
        if (!matched) {
            if (wildcard == nullptr) {
                return false;
            }
            s = ++wildcardString;
            p = wildcard;
        }
    }
}

// Whether the pattern (length counting the terminator) occurs in the text.
bool containsString(char const* pattern, int patternSize, char const* text, int textSize)
{
    // The sizes include terminators, so a pattern longer than the text cannot occur. Texts of up
    // to 512 bytes use strstr, and longer ones use a Horspool scan.
    if (textSize < patternSize) {
        return false;
    }
    if (textSize <= 512) {
        return std::strstr(text, pattern) != nullptr;
    }
    // m and n are the lengths without terminators, and an empty pattern occurs in any text.
    int m = patternSize - 1;
    int n = textSize - 1;
    if (m <= 0) {
        return true;
    }
    // Each byte's shift is m when the byte does not appear in the pattern's first m-1 positions.
    // Otherwise it is the distance from its last such occurrence to the pattern's end. For "abc",
    // 'a' shifts 2, 'b' shifts 1 and every other byte shifts 3.
    int shift[256];
    for (int& s : shift) {
        s = m;
    }
    for (int i = 0; i < m - 1; i++) {
        shift[uint8_t(pattern[i])] = m - 1 - i;
    }
    // i is the text position under the pattern's last byte, and the inner loop compares from right
    // to left.
    for (int i = m - 1; i < n; i += shift[uint8_t(text[i])]) {
        int j = m - 1;
        int k = i;
        while (j >= 0 && text[k] == pattern[j]) {
            j -= 1;
            k -= 1;
        }
        if (j < 0) {
            return true;
        }
    }
    return false;
}

// A stored string or array: the dbVarPart at p, its data relative to base.
// The data of a record in the file must lie inside the file, a string end
// with its terminator there; damaged ones read as empty.
inline void loadString(SA& sattr, char const* base, char const* p, IA const& iattr)
{
    // The data lies at base plus offs, and its size counts the terminator.
    dbVarPart v = load<dbVarPart>(p);
    char* s = const_cast<char*>(base) + v.offs;
    sattr.array.base = s;
    sattr.array.size = int32_t(v.size);
    if (iattr.db != nullptr) {
        uint64_t at = uint64_t(base - iattr.db->baseAddr), fileSize = iattr.db->header->size;
        // Only records inside the mapped file are checked. Data past the file's end, a size of 0
        // or a last byte that is not the terminator all read as "" with size 1.
        if (at < fileSize && (at + v.offs + v.size > fileSize || v.size == 0 || s[v.size - 1] != '\0')) {
            sattr.array.base = const_cast<char*>("");
            sattr.array.size = 1;
        }
    }
}

inline void loadArray(SA& sattr, char const* base, char const* p, N* expr, IA const& iattr)
{
    dbVarPart v = load<dbVarPart>(p);
    sattr.array.base = const_cast<char*>(base) + v.offs;
    sattr.array.size = int32_t(v.size);
    if (iattr.db != nullptr) {
        uint64_t at = uint64_t(base - iattr.db->baseAddr), fileSize = iattr.db->header->size;
        // An array is checked only against the file's end, using its element's stored size; one
        // that overruns reads as having no elements, with a null base.
        if (at < fileSize && at + v.offs + uint64_t(v.size) * expr->ref.field->components->storedSize > fileSize) {
            sattr.array.base = nullptr;
            sattr.array.size = 0;
        }
    }
}

// type is the dbField type, numbered in the same order as the load opcodes, and raw binary never
// reaches here. bvalue becomes 0 or 1, and every integer width widens to ivalue.
void loadField(int type, SA& sattr, char const* base, size_t offset, N* expr, IA& iattr)
{
    char const* p = base + offset;
    switch (type) {
    case dbField::tpBool:
        sattr.bvalue = *p != 0;
        break;
    case dbField::tpInt1:
        sattr.ivalue = int8_t(*p);
        break;
    case dbField::tpInt2:
        sattr.ivalue = load<int16_t>(p);
        break;
    case dbField::tpInt4:
        sattr.ivalue = load<int32_t>(p);
        break;
    case dbField::tpInt8:
        sattr.ivalue = load<int64_t>(p);
        break;
    case dbField::tpReal4:
        sattr.fvalue = load<float>(p);
        break;
    case dbField::tpReal8:
        sattr.fvalue = load<double>(p);
        break;
    case dbField::tpString:
        loadString(sattr, base, p, iattr);
        break;
    case dbField::tpArray:
        loadArray(sattr, base, p, expr, iattr);
        break;
    case dbField::tpReference:
        sattr.oid = load<oid_t>(p);
        break;
    }
}

void invokeMethod(int methodType, dbFieldDescriptor* fd, char const* record, SA& sattr, IA& iattr)
{
    union {
        bool b;
        int8_t i1;
        int16_t i2;
        int32_t i4;
        int64_t i8;
        float f4;
        double f8;
        char* s;
        oid_t oid;
        char bytes[16];
    } result;
    // The union is zeroed so that any bytes the method does not write read as 0.
    std::memset(&result, 0, sizeof result);
    fd->method->invoke(reinterpret_cast<uint8_t const*>(record), &result);
    // methodType follows the order bool, int1, int2, int4, int8, real4, real8, string, reference.
    switch (methodType) {
    case 0: sattr.bvalue = result.b ? 1 : 0; break;
    case 1: sattr.ivalue = result.i1; break;
    case 2: sattr.ivalue = result.i2; break;
    case 3: sattr.ivalue = result.i4; break;
    case 4: sattr.ivalue = result.i8; break;
    case 5: sattr.fvalue = result.f4; break;
    case 6: sattr.fvalue = result.f8; break;
    case 7: {
        // A string result is copied into scratch and the method's buffer is released with
        // delete[], so a method must return a new[] string or null. Null reads as empty.
        char const* s = result.s != nullptr ? result.s : "";
        sattr.array.base = iattr.copyString(s);
        sattr.array.size = int32_t(std::strlen(s) + 1);
        delete[] result.s;
        break;
    }
    case 8: sattr.oid = result.oid; break;
    }
}

void execute(N* expr, IA& iattr, SA& sattr);

inline char* paramAddress(N* expr, IA& iattr)
{
    // The parameter's address is var shifted by the select's parameter base.
    return static_cast<char*>(expr->var) + iattr.paramBase;
}

void loadParameter(N* expr, IA& iattr, SA& sattr)
{
    char* p = paramAddress(expr, iattr);
    switch (expr->code) {
    case dbvmLoadVarBool: sattr.bvalue = *p != 0; break;
    case dbvmLoadVarInt1: sattr.ivalue = int8_t(*p); break;
    case dbvmLoadVarInt2: sattr.ivalue = load<int16_t>(p); break;
    case dbvmLoadVarInt4: sattr.ivalue = load<int32_t>(p); break;
    case dbvmLoadVarInt8: sattr.ivalue = load<int64_t>(p); break;
    case dbvmLoadVarReal4: sattr.fvalue = load<float>(p); break;
    case dbvmLoadVarReal8: sattr.fvalue = load<double>(p); break;
    // An inline string parameter keeps its characters at the parameter itself.
    case dbvmLoadVarString:
        sattr.array.base = p;
        sattr.array.size = int32_t(std::strlen(p) + 1);
        break;
    case dbvmLoadVarStringPtr: {
        char* s = load<char*>(p);
        if (s == nullptr) {
            s = const_cast<char*>("");
        }
        sattr.array.base = s;
        sattr.array.size = int32_t(std::strlen(s) + 1);
        break;
    }
    case dbvmLoadVarReference: sattr.oid = load<oid_t>(p); break;
    case dbvmLoadVarArray:
    // Array parameters either sit inline or are reached through a pointer; a null pointer gives a
    // null base and size 0.
    case dbvmLoadVarArrayPtr: {
        dbAnyArray const* a = expr->code == dbvmLoadVarArray ? reinterpret_cast<dbAnyArray const*>(p)
                                                              : load<dbAnyArray const*>(p);
        sattr.array.base = a != nullptr ? static_cast<char*>(const_cast<void*>(a->base())) : nullptr;
        sattr.array.size = a != nullptr ? int32_t(a->length()) : 0;
        break;
    }
    // Raw binary passes only the address; the comparison gets the size from the node's offset.
    case dbvmLoadVarRawBinary: sattr.base = p; break;
    }
}

// The record a reference designates; reported when null or not a live record.
char* dereference(N* expr, oid_t oid, IA& iattr)
{
    if (oid == 0) {
        runtimeError(iattr, dbDatabase::NullReferenceError, "Null object reference is accessed");
    }
    dbDatabase* db = iattr.db;
    if (db == nullptr || !db->isLiveRecord(oid)) {
        runtimeError(iattr, dbDatabase::NullReferenceError, "Reference to a record that does not exist");
    }
    // currIndex maps the oid to the record's offset from baseAddr.
    char* record = db->baseAddr + db->currIndex[oid];
    // a record of another table may be too short for the fields read from it
    N* ref = expr->operand[0];
    // This applies when the reference comes from a field that names its table. A record whose
    // size, stored in its first four bytes, is below that table's fixed size is rejected.
    if ((ref->code == dbvmLoadReference || ref->code == dbvmLoadSelfReference) && ref->ref.field != nullptr && ref->ref.field->refTable != nullptr &&
        load<uint32_t>(record) < ref->ref.field->refTable->fixedSize) {
        runtimeError(iattr, dbDatabase::NullReferenceError, "Reference to a record of another table");
    }
    return record;
}

// Index of an array element or string byte; out of range ends the EXISTS of its
// variable or is reported.
int64_t checkedIndex(N* indexNode, SA const& index, int64_t count, IA& iattr)
{
    int64_t i = index.ivalue;
    bool byVariable = indexNode->code == dbvmVariable;
    if (byVariable) {
        // Marks the variable's EXISTS loop as having used it, which tells the loop that another
        // round could give a different answer.
        iattr.exists[indexNode->offset].indexed = true;
    }
    // For EXISTS i over a 3-element array, i runs 0, 1 and 2, and i = 3 throws ExistsEnd, which
    // ends the loop as false instead of reporting an error.
    if (i < 0 || i >= count) {
        if (byVariable) {
            throw ExistsEnd{indexNode->offset};
        }
        runtimeError(iattr, dbDatabase::IndexOutOfRangeError, "Index %d is out of range", int(i));
    }
    return i;
}

// Whether one of n stored elements of type E (stride sizeof E) equals key.
template<class E>
bool containsElement(char const* e, int32_t n, E key)
{
    // Elements are read unaligned at a stride of sizeof(E).
    for (int32_t i = 0; i < n; i++) {
        if (load<E>(e + sizeof(E) * i) == key) {
            return true;
        }
    }
    return false;
}

bool inArray(int code, SA const& value, SA const& arr)
{
    char const* e = arr.array.base;
    int32_t n = arr.array.size;
    // The probe value is converted to the element type before comparing, so the comparison happens
    // at the array's width.
    switch (code) {
    case dbvmInArrayBool:
        for (int32_t i = 0; i < n; i++) {
            // Booleans take one byte each, and any non-zero byte counts as true.
            if ((e[i] != 0) == (value.bvalue != 0)) {
                return true;
            }
        }
        return false;
    case dbvmInArrayInt1:
        return containsElement<int8_t>(e, n, int8_t(value.ivalue));
    case dbvmInArrayInt2:
        return containsElement<int16_t>(e, n, int16_t(value.ivalue));
    case dbvmInArrayInt4:
        return containsElement<int32_t>(e, n, int32_t(value.ivalue));
    case dbvmInArrayInt8:
        return containsElement<int64_t>(e, n, value.ivalue);
    case dbvmInArrayReal4:
        return containsElement<float>(e, n, float(value.fvalue));
    case dbvmInArrayReal8:
        return containsElement<double>(e, n, value.fvalue);
    case dbvmInArrayString:
        for (int32_t i = 0; i < n; i++) {
            // String elements are 8-byte dbVarParts whose offs is relative to the element itself.
            char const* element = e + 8 * i;
            dbVarPart v = load<dbVarPart>(element);
            if (std::strcmp(element + v.offs, value.array.base) == 0) {
                return true;
            }
        }
        return false;
    case dbvmInArrayReference:
        return containsElement<oid_t>(e, n, value.oid);
    }
    return false;
}

// User functions: the argument of any type as a typed record.
dbUserFunctionArgument userArgument(N* expr, SA const& v)
{
    dbUserFunctionArgument a;
    // Cleared so that the unused bytes of the union are zero.
    std::memset(&a, 0, sizeof a);
    // The type is chosen by the operand's static type. A free variable is passed as its integer
    // index, and any type not listed goes as raw binary.
    switch (expr->type) {
    case N::tpInteger:
    case N::tpFreeVar:
        a.type = dbUserFunctionArgument::atInteger;
        a.u.intValue = v.ivalue;
        break;
    case N::tpBoolean:
        a.type = dbUserFunctionArgument::atBoolean;
        a.u.boolValue = v.bvalue != 0;
        break;
    case N::tpString:
        a.type = dbUserFunctionArgument::atString;
        a.u.strValue = v.array.base;
        break;
    case N::tpReal:
        a.type = dbUserFunctionArgument::atReal;
        a.u.realValue = v.fvalue;
        break;
    case N::tpReference:
        a.type = dbUserFunctionArgument::atReference;
        a.u.oidValue = v.oid;
        break;
    default:
        a.type = dbUserFunctionArgument::atRawBinary;
        a.u.rawValue = v.base;
        break;
    }
    return a;
}

// Out of line, like the other rare operations with large locals, so that the
// frame of every level of execute stays small.
[[gnu::noinline]] void callUserFunction(N* expr, IA& iattr, SA& sattr)
{
    // kind numbers the function signatures counted from dbvmFuncInt2Bool.
    int kind = expr->code - dbvmFuncInt2Bool;
    void* f = expr->function.user->function;
    int result; // 0 bool, 1 int, 2 real, 3 string
    union {
        bool b;
        int64_t i;
        double r;
        char* s;
    } value;
    value.i = 0;
    // Kinds below fArg2Bool take one typed argument. kind / 3 is the result (bool, int, real,
    // string) and kind % 3 is the argument (int, real, string), so kind 5 is an int64_t function
    // of a string.
    if (kind < dbUserFunction::fArg2Bool) {
        SA arg;
        execute(expr->operand[0], iattr, arg);
        result = kind / 3;
        int argType = kind % 3;
        switch (result * 3 + argType) {
        case 0: value.b = reinterpret_cast<bool (*)(int64_t)>(f)(arg.ivalue); break;
        case 1: value.b = reinterpret_cast<bool (*)(double)>(f)(arg.fvalue); break;
        case 2: value.b = reinterpret_cast<bool (*)(char const*)>(f)(arg.array.base); break;
        case 3: value.i = reinterpret_cast<int64_t (*)(int64_t)>(f)(arg.ivalue); break;
        case 4: value.i = reinterpret_cast<int64_t (*)(double)>(f)(arg.fvalue); break;
        case 5: value.i = reinterpret_cast<int64_t (*)(char const*)>(f)(arg.array.base); break;
        case 6: value.r = reinterpret_cast<double (*)(int64_t)>(f)(arg.ivalue); break;
        case 7: value.r = reinterpret_cast<double (*)(double)>(f)(arg.fvalue); break;
        case 8: value.r = reinterpret_cast<double (*)(char const*)>(f)(arg.array.base); break;
        case 9: value.s = reinterpret_cast<char* (*)(int64_t)>(f)(arg.ivalue); break;
        case 10: value.s = reinterpret_cast<char* (*)(double)>(f)(arg.fvalue); break;
        default: value.s = reinterpret_cast<char* (*)(char const*)>(f)(arg.array.base); break;
        }
    } else {
        // The other kinds take one to three dbUserFunctionArgument records. The switch key is argc
        // * 4 + result, so two arguments returning an integer select case 9.
        int argc = kind < dbUserFunction::fArgArg2Bool ? 1 : kind < dbUserFunction::fArgArgArg2Bool ? 2 : 3;
        result = (kind - dbUserFunction::fArg2Bool) % 4;
        dbUserFunctionArgument args[3];
        // The arguments are evaluated left to right before the call.
        for (int i = 0; i < argc; i++) {
            SA v;
            execute(expr->operand[i], iattr, v);
            args[i] = userArgument(expr->operand[i], v);
        }
        typedef dbUserFunctionArgument const& A;
        switch (argc * 4 + result) {
        case 4: value.b = reinterpret_cast<bool (*)(A)>(f)(args[0]); break;
        case 5: value.i = reinterpret_cast<int64_t (*)(A)>(f)(args[0]); break;
        case 6: value.r = reinterpret_cast<double (*)(A)>(f)(args[0]); break;
        case 7: value.s = reinterpret_cast<char* (*)(A)>(f)(args[0]); break;
        case 8: value.b = reinterpret_cast<bool (*)(A, A)>(f)(args[0], args[1]); break;
        case 9: value.i = reinterpret_cast<int64_t (*)(A, A)>(f)(args[0], args[1]); break;
        case 10: value.r = reinterpret_cast<double (*)(A, A)>(f)(args[0], args[1]); break;
        case 11: value.s = reinterpret_cast<char* (*)(A, A)>(f)(args[0], args[1]); break;
        case 12: value.b = reinterpret_cast<bool (*)(A, A, A)>(f)(args[0], args[1], args[2]); break;
        case 13: value.i = reinterpret_cast<int64_t (*)(A, A, A)>(f)(args[0], args[1], args[2]); break;
        case 14: value.r = reinterpret_cast<double (*)(A, A, A)>(f)(args[0], args[1], args[2]); break;
        default: value.s = reinterpret_cast<char* (*)(A, A, A)>(f)(args[0], args[1], args[2]); break;
        }
    }
    switch (result) {
    case 0: sattr.bvalue = value.b ? 1 : 0; break;
    case 1: sattr.ivalue = value.i; break;
    case 2: sattr.fvalue = value.r; break;
    // A string result is copied into scratch and the returned buffer is released with delete[];
    // null reads as empty.
    default: {
        char const* s = value.s != nullptr ? value.s : "";
        sattr.array.base = iattr.copyString(s);
        sattr.array.size = int32_t(std::strlen(s) + 1);
        delete[] value.s;
        break;
    }
    }
}

[[gnu::noinline]] void numberToString(bool integer, SA const& value, IA& iattr, SA& sattr)
{
    // %f prints six decimals, so 2.5 becomes "2.500000".
    char text[512];
    if (integer) {
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value.ivalue));
    } else {
        std::snprintf(text, sizeof text, "%f", value.fvalue);
    }
    sattr.array.base = iattr.copyString(text);
    sattr.array.size = int32_t(std::strlen(text) + 1);
}

void execute(N* expr, IA& iattr, SA& sattr)
{
    // Each level keeps its own operand attributes on the stack, so the stack grows with the tree's
    // depth.
    SA left, right, third;
    int code = expr->code;
    switch (code) {
    // component loads over an evaluated base
    case dbvmLoadBool:
    case dbvmLoadInt1:
    case dbvmLoadInt2:
    case dbvmLoadInt4:
    case dbvmLoadInt8:
    case dbvmLoadReal4:
    case dbvmLoadReal8:
    case dbvmLoadString:
    case dbvmLoadReference:
    case dbvmLoadArray:
        // The base evaluates to a record or component address in sattr.base. The field is read at
        // offset from that address, and sattr is reused for the result.
        execute(expr->ref.base, iattr, sattr);
        loadField(code - dbvmLoadBool, sattr, sattr.base, expr->offset, expr, iattr);
        return;
    case dbvmLoadRawBinary:
        execute(expr->ref.base, iattr, sattr);
        // A raw binary value is just its address; the binary comparison codes read its bytes
        // later.
        sattr.base += expr->offset;
        return;
    case dbvmLoadSelfBool:
    case dbvmLoadSelfInt1:
    case dbvmLoadSelfInt2:
    case dbvmLoadSelfInt4:
    case dbvmLoadSelfInt8:
    case dbvmLoadSelfReal4:
    case dbvmLoadSelfReal8:
    case dbvmLoadSelfString:
    case dbvmLoadSelfReference:
    case dbvmLoadSelfArray:
        // Self loads read from the current record without evaluating any base.
        loadField(code - dbvmLoadSelfBool, sattr, iattr.record, expr->offset, expr, iattr);
        return;
    case dbvmLoadSelfRawBinary:
        sattr.base = const_cast<char*>(iattr.record) + expr->offset;
        return;
    case dbvmInvokeMethodBool:
    case dbvmInvokeMethodInt1:
    case dbvmInvokeMethodInt2:
    case dbvmInvokeMethodInt4:
    case dbvmInvokeMethodInt8:
    case dbvmInvokeMethodReal4:
    case dbvmInvokeMethodReal8:
    case dbvmInvokeMethodString:
    case dbvmInvokeMethodReference:
        execute(expr->ref.base, iattr, sattr);
        // The method runs on the object that the base designates.
        invokeMethod(code - dbvmInvokeMethodBool, expr->ref.field, sattr.base, sattr, iattr);
        return;
    case dbvmInvokeSelfMethodBool:
    case dbvmInvokeSelfMethodInt1:
    case dbvmInvokeSelfMethodInt2:
    case dbvmInvokeSelfMethodInt4:
    case dbvmInvokeSelfMethodInt8:
    case dbvmInvokeSelfMethodReal4:
    case dbvmInvokeSelfMethodReal8:
    case dbvmInvokeSelfMethodString:
    case dbvmInvokeSelfMethodReference:
        invokeMethod(code - dbvmInvokeSelfMethodBool, expr->ref.field, iattr.record, sattr, iattr);
        return;

    case dbvmInArrayBool:
    case dbvmInArrayInt1:
    case dbvmInArrayInt2:
    case dbvmInArrayInt4:
    case dbvmInArrayInt8:
    case dbvmInArrayReal4:
    case dbvmInArrayReal8:
    case dbvmInArrayString:
    case dbvmInArrayReference:
        // operand[0] is the value sought, and operand[1] is the array.
        execute(expr->operand[0], iattr, left);
        execute(expr->operand[1], iattr, right);
        sattr.bvalue = inArray(code, left, right) ? 1 : 0;
        return;
    case dbvmInString:
        execute(expr->operand[0], iattr, left);
        execute(expr->operand[1], iattr, right);
        // operand[0] is the pattern, and operand[1] is the text searched.
        sattr.bvalue = containsString(left.array.base, left.array.size, right.array.base, right.array.size);
        return;
    case dbvmLength:
        execute(expr->operand[0], iattr, sattr);
        // For strings the size counts the terminator, which StringLength below subtracts, so "abc"
        // has length 3.
        sattr.ivalue = sattr.array.size;
        return;
    case dbvmStringLength:
        execute(expr->operand[0], iattr, sattr);
        sattr.ivalue = sattr.array.size - 1;
        return;
    case dbvmGetAt: {
        execute(expr->operand[0], iattr, left);
        execute(expr->operand[1], iattr, right);
        int64_t i = checkedIndex(expr->operand[1], right, left.array.size, iattr);
        // offset holds the element stride here, so element i lies i * offset bytes into the array.
        // The result is an address, not a value.
        sattr.base = left.array.base + i * expr->offset;
        return;
    }
    case dbvmCharAt: {
        execute(expr->operand[0], iattr, left);
        execute(expr->operand[1], iattr, right);
        // The terminator is not a valid index, and the byte is returned as a value from 0 to 255.
        int64_t i = checkedIndex(expr->operand[1], right, left.array.size - 1, iattr);
        sattr.ivalue = uint8_t(left.array.base[i]);
        return;
    }

    case dbvmLoadVarBool:
    case dbvmLoadVarInt1:
    case dbvmLoadVarInt2:
    case dbvmLoadVarInt4:
    case dbvmLoadVarInt8:
    case dbvmLoadVarReal4:
    case dbvmLoadVarReal8:
    case dbvmLoadVarString:
    case dbvmLoadVarStringPtr:
    case dbvmLoadVarReference:
    case dbvmLoadVarArray:
    case dbvmLoadVarArrayPtr:
    case dbvmLoadVarRawBinary:
        loadParameter(expr, iattr, sattr);
        return;

    case dbvmLoadTrue:
        sattr.bvalue = 1;
        return;
    case dbvmLoadFalse:
        sattr.bvalue = 0;
        return;
    case dbvmLoadNull:
        sattr.oid = 0;
        return;
    case dbvmCurrent:
        sattr.oid = iattr.oid;
        return;
    case dbvmFirst:
        // FIRST and LAST come from the table row descriptor; with no table set they are null.
        sattr.oid = iattr.table != nullptr ? dbTableRow::get(iattr.table, dbTableRow::firstRow) : 0;
        return;
    case dbvmLast:
        sattr.oid = iattr.table != nullptr ? dbTableRow::get(iattr.table, dbTableRow::lastRow) : 0;
        return;
    case dbvmLoadIntConstant:
        sattr.ivalue = expr->intConst;
        return;
    case dbvmLoadRealConstant:
        sattr.fvalue = expr->realConst;
        return;
    case dbvmLoadStringConstant:
        // len counts the terminator, as every string's size does here.
        sattr.array.base = expr->strConst.chars;
        sattr.array.size = expr->strConst.len;
        return;

    case dbvmOrBool:
        // Short-circuits: the right operand runs only when the left one is false, and its value
        // becomes the result.
        execute(expr->operand[0], iattr, sattr);
        if (sattr.bvalue == 0) {
            execute(expr->operand[1], iattr, sattr);
        }
        return;
    case dbvmAndBool:
        // The right operand runs only when the left one is true, and its value becomes the result.
        execute(expr->operand[0], iattr, sattr);
        if (sattr.bvalue != 0) {
            execute(expr->operand[1], iattr, sattr);
        }
        return;
    case dbvmNotBool:
        execute(expr->operand[0], iattr, sattr);
        sattr.bvalue = sattr.bvalue == 0 ? 1 : 0;
        return;
    case dbvmIsNull:
        execute(expr->operand[0], iattr, sattr);
        // Null means oid 0.
        sattr.bvalue = sattr.oid == 0 ? 1 : 0;
        return;

    case dbvmNegInt:
        execute(expr->operand[0], iattr, sattr);
        sattr.ivalue = wrapNeg(sattr.ivalue);
        return;
    case dbvmAddInt:
    case dbvmSubInt:
    case dbvmMulInt:
    case dbvmDivInt:
    case dbvmAndInt:
    case dbvmOrInt:
    case dbvmPowerInt:
        execute(expr->operand[0], iattr, left);
        execute(expr->operand[1], iattr, right);
        switch (code) {
        case dbvmAddInt: sattr.ivalue = wrapAdd(left.ivalue, right.ivalue); break;
        case dbvmSubInt: sattr.ivalue = wrapSub(left.ivalue, right.ivalue); break;
        case dbvmMulInt: sattr.ivalue = wrapMul(left.ivalue, right.ivalue); break;
        case dbvmDivInt:
            if (right.ivalue == 0) {
                runtimeError(iattr, dbDatabase::ArithmeticError, "Division by zero");
            }
            // the one quotient that overflows wraps like the others
            sattr.ivalue = right.ivalue == -1 ? wrapNeg(left.ivalue) : left.ivalue / right.ivalue;
            break;
        case dbvmAndInt: sattr.ivalue = left.ivalue & right.ivalue; break;
        case dbvmOrInt: sattr.ivalue = left.ivalue | right.ivalue; break;
        default: {
            int64_t b = left.ivalue, e = right.ivalue;
            // For base 2, the result is a shift when e is 0 to 63 (2 to the 63rd wraps to
            // INT64_MIN) and 0 otherwise. This matches integerPower, where a negative e truncates
            // 1/2 to 0 and e of 64 or more wraps every bit out.
            if (b == 2) {
                sattr.ivalue = e >= 0 && e <= 63 ? int64_t(uint64_t(1) << e) : 0;
            } else if (b == 0 && e < 0) {
                // Zero raised to a negative power is the only integer exponent case reported.
                runtimeError(iattr, dbDatabase::ArithmeticError, "Raise zero to negative power");
            } else {
                sattr.ivalue = integerPower(b, e);
            }
            break;
        }
        }
        return;
    case dbvmNotInt:
        execute(expr->operand[0], iattr, sattr);
        sattr.ivalue = ~sattr.ivalue;
        return;
    case dbvmAbsInt:
        execute(expr->operand[0], iattr, sattr);
        if (sattr.ivalue < 0) {
            // INT64_MIN stays INT64_MIN, because its negation wraps.
            sattr.ivalue = wrapNeg(sattr.ivalue);
        }
        return;

    case dbvmEqInt:
    case dbvmNeInt:
    case dbvmGtInt:
    case dbvmGeInt:
    case dbvmLtInt:
    case dbvmLeInt: {
        execute(expr->operand[0], iattr, left);
        execute(expr->operand[1], iattr, right);
        int64_t a = left.ivalue, b = right.ivalue;
        // relation gets the opcode's offset from dbvmEqInt, 0 to 5.
        sattr.bvalue = relation(code - dbvmEqInt, a, b);
        return;
    }
    case dbvmBetweenInt:
        execute(expr->operand[0], iattr, left);
        execute(expr->operand[1], iattr, right);
        // operand[1] is the lower bound and operand[2] the upper one. The upper bound is evaluated
        // only when the value clears the lower bound.
        if (left.ivalue < right.ivalue) {
            sattr.bvalue = 0;
            return;
        }
        execute(expr->operand[2], iattr, third);
        sattr.bvalue = left.ivalue <= third.ivalue;
        return;

    case dbvmNegReal:
        execute(expr->operand[0], iattr, sattr);
        sattr.fvalue = -sattr.fvalue;
        return;
    case dbvmAddReal:
    case dbvmSubReal:
    case dbvmMulReal:
    case dbvmDivReal:
    case dbvmPowerReal:
        execute(expr->operand[0], iattr, left);
        execute(expr->operand[1], iattr, right);
        switch (code) {
        case dbvmAddReal: sattr.fvalue = left.fvalue + right.fvalue; break;
        case dbvmSubReal: sattr.fvalue = left.fvalue - right.fvalue; break;
        case dbvmMulReal: sattr.fvalue = left.fvalue * right.fvalue; break;
        case dbvmDivReal:
            if (right.fvalue == 0.0) {
                runtimeError(iattr, dbDatabase::ArithmeticError, "Division by zero");
            }
            sattr.fvalue = left.fvalue / right.fvalue;
            break;
        default:
            // Any negative base is reported, even when the exponent is integral.
            if (left.fvalue < 0) {
                runtimeError(iattr, dbDatabase::ArithmeticError, "Power operator returns complex result");
            }
            if (left.fvalue == 0.0 && right.fvalue < 0) {
                runtimeError(iattr, dbDatabase::ArithmeticError, "Raise zero to negative power");
            }
            sattr.fvalue = std::pow(left.fvalue, right.fvalue);
            break;
        }
        return;
    case dbvmAbsReal:
        execute(expr->operand[0], iattr, sattr);
        sattr.fvalue = std::fabs(sattr.fvalue);
        return;
    case dbvmPowerRealInt:
        execute(expr->operand[0], iattr, left);
        execute(expr->operand[1], iattr, right);
        if (left.fvalue == 0.0 && right.ivalue < 0) {
            runtimeError(iattr, dbDatabase::ArithmeticError, "Raise zero to negative power");
        }
        sattr.fvalue = realPower(left.fvalue, right.ivalue);
        return;

    case dbvmEqBinary:
    case dbvmNeBinary:
    case dbvmGtBinary:
    case dbvmGeBinary:
    case dbvmLtBinary:
    case dbvmLeBinary: {
        execute(expr->operand[0], iattr, left);
        execute(expr->operand[1], iattr, right);
        // The compare function gets both addresses and the byte count held in offset. Its sign is
        // tested the same way as a strcmp result.
        int c = expr->function.compare(left.base, right.base, expr->offset);
        sattr.bvalue = relation(code - dbvmEqBinary, c, 0);
        return;
    }
    case dbvmBetweenBinary:
        execute(expr->operand[0], iattr, left);
        execute(expr->operand[1], iattr, right);
        if (expr->function.compare(left.base, right.base, expr->offset) < 0) {
            sattr.bvalue = 0;
            return;
        }
        execute(expr->operand[2], iattr, third);
        sattr.bvalue = expr->function.compare(left.base, third.base, expr->offset) <= 0;
        return;

    case dbvmEqReal:
    case dbvmNeReal:
    case dbvmGtReal:
    case dbvmGeReal:
    case dbvmLtReal:
    case dbvmLeReal: {
        execute(expr->operand[0], iattr, left);
        execute(expr->operand[1], iattr, right);
        double a = left.fvalue, b = right.fvalue;
        sattr.bvalue = relation(code - dbvmEqReal, a, b);
        return;
    }
    case dbvmBetweenReal:
        execute(expr->operand[0], iattr, left);
        execute(expr->operand[1], iattr, right);
        // Written as !(>=) so that a NaN on either side gives false.
        if (!(left.fvalue >= right.fvalue)) {
            sattr.bvalue = 0;
            return;
        }
        execute(expr->operand[2], iattr, third);
        sattr.bvalue = left.fvalue <= third.fvalue;
        return;

    case dbvmEqBool:
    case dbvmNeBool:
        execute(expr->operand[0], iattr, left);
        execute(expr->operand[1], iattr, right);
        // Eq and Ne share this code, and the opcode decides whether the equality result is kept or
        // inverted.
        sattr.bvalue = (left.bvalue == right.bvalue) == (code == dbvmEqBool);
        return;
    case dbvmEqReference:
    case dbvmNeReference:
        execute(expr->operand[0], iattr, left);
        execute(expr->operand[1], iattr, right);
        sattr.bvalue = (left.oid == right.oid) == (code == dbvmEqReference);
        return;

    case dbvmEqString:
    case dbvmNeString:
    case dbvmGtString:
    case dbvmGeString:
    case dbvmLtString:
    case dbvmLeString: {
        execute(expr->operand[0], iattr, left);
        execute(expr->operand[1], iattr, right);
        int c = compareStrings(left, right);
        sattr.bvalue = relation(code - dbvmEqString, c, 0);
        return;
    }
    case dbvmBetweenString:
        execute(expr->operand[0], iattr, left);
        execute(expr->operand[1], iattr, right);
        if (compareStrings(left, right) < 0) {
            sattr.bvalue = 0;
            return;
        }
        execute(expr->operand[2], iattr, third);
        sattr.bvalue = compareStrings(left, third) <= 0;
        return;
    case dbvmLike:
        execute(expr->operand[0], iattr, left);
        execute(expr->operand[1], iattr, right);
        sattr.bvalue = matchLike(left.array.base, right.array.base);
        return;
    case dbvmLikeEsc:
        execute(expr->operand[0], iattr, left);
        execute(expr->operand[1], iattr, right);
        execute(expr->operand[2], iattr, third);
        // The escape is the first byte of the third operand's string.
        sattr.bvalue = matchLikeEscape(left.array.base, right.array.base, third.array.base[0]);
        return;

    case dbvmStringUpper:
    case dbvmStringLower: {
        execute(expr->operand[0], iattr, left);
        // The copy includes the terminator, which both mappings leave unchanged; only ASCII
        // letters change.
        char* copy = iattr.allocate(size_t(left.array.size));
        for (int32_t i = 0; i < left.array.size; i++) {
            char c = left.array.base[i];
            copy[i] = code == dbvmStringUpper ? asciiUpper(c) : asciiLower(c);
        }
        sattr.array.base = copy;
        sattr.array.size = left.array.size;
        return;
    }
    case dbvmIntToReference:
        execute(expr->operand[0], iattr, sattr);
        // The integer's bits become the oid.
        sattr.oid = oid_t(uint64_t(sattr.ivalue));
        return;
    case dbvmIntToReal:
        execute(expr->operand[0], iattr, sattr);
        sattr.fvalue = double(sattr.ivalue);
        return;
    case dbvmRealToInt:
        execute(expr->operand[0], iattr, sattr);
        sattr.ivalue = realToInteger(sattr.fvalue);
        return;
    case dbvmIntToString:
    case dbvmRealToString:
        execute(expr->operand[0], iattr, left);
        numberToString(code == dbvmIntToString, left, iattr, sattr);
        return;
    case dbvmStringConcat: {
        execute(expr->operand[0], iattr, left);
        execute(expr->operand[1], iattr, right);
        // Sizes include terminators, so "ab" (3) plus "cd" (3) takes 5 bytes. The left string is
        // copied without its terminator and the right one with it.
        int32_t size = left.array.size + right.array.size - 1;
        char* s = iattr.allocate(size_t(size));
        std::memcpy(s, left.array.base, size_t(left.array.size - 1));
        std::memcpy(s + left.array.size - 1, right.array.base, size_t(right.array.size));
        sattr.array.base = s;
        sattr.array.size = size;
        return;
    }
    case dbvmDeref:
        execute(expr->operand[0], iattr, left);
        // The result is the record's address in base, for the loads over it.
        sattr.base = dereference(expr, left.oid, iattr);
        return;
    case dbvmExists: {
        // offset holds the loop's nesting level, which indexes the exists slots and is matched
        // against ExistsEnd.
        int level = expr->offset;
        auto& slot = iattr.exists[level];
        // The variable's index starts at 0 and grows by one per round. The loop stops when the
        // body is true, when the index goes out of range, or when a round does not use the
        // variable.
        slot.index = 0;
        while (true) {
            slot.indexed = false;
            try {
                execute(expr->operand[0], iattr, sattr);
            } catch (ExistsEnd const& end) {
                if (end.level != level) {
                    // An end meant for an enclosing EXISTS passes through to it.
                    throw;
                }
                sattr.bvalue = 0;
                return;
            }
            if (sattr.bvalue != 0) {
                sattr.bvalue = 1;
                return;
            }
            // a round that indexed nothing by the variable would repeat forever
            if (!slot.indexed) {
                sattr.bvalue = 0;
                return;
            }
            slot.index += 1;
        }
    }
    case dbvmVariable:
        // A variable reads the current index of its EXISTS loop.
        sattr.ivalue = iattr.exists[expr->offset].index;
        return;
    case dbvmVoid:
        // dbvmVoid always evaluates as true.
        sattr.bvalue = 1;
        return;
    default:
        // User functions occupy the codes from dbvmFuncInt2Bool through dbvmFuncArgArgArg2Str.
        if (code >= dbvmFuncInt2Bool && code <= dbvmFuncArgArgArg2Str) {
            callUserFunction(expr, iattr, sattr);
            return;
        }
        dbSchemaAssert(false, "false");
    }
}

} // namespace

void dbDatabase::evaluate(dbExprNode* expr, dbInheritedAttribute& iattr, dbSynthesizedAttribute& sattr)
{
    // Evaluates with whatever context the caller has filled in.
    execute(expr, iattr, sattr);
}

bool dbDatabase::evaluateCondition(dbExprNode* condition, oid_t id, char const* tableRow, size_t paramBase)
{
    // Builds the context for one record: the record's address from getObject, the table row for
    // FIRST and LAST, and paramBase for the parameters. The condition's bvalue is the answer.
    dbInheritedAttribute iattr;
    iattr.db = this;
    iattr.oid = id;
    iattr.table = tableRow;
    iattr.record = getObject(id);
    iattr.paramBase = paramBase;
    dbSynthesizedAttribute sattr;
    execute(condition, iattr, sattr);
    return sattr.bvalue != 0;
}

namespace {

// ORDER BY keys that are expressions are evaluated here for the cursor's sort.
void evaluateSortKey(dbDatabase* db, dbExprNode* expr, oid_t id, dbSortKey& key, std::string& scratch)
{
    dbInheritedAttribute iattr;
    iattr.db = db;
    iattr.oid = id;
    iattr.record = db->getObject(id);
    dbSynthesizedAttribute sattr;
    execute(expr, iattr, sattr);
    // The key field written depends on the expression's type. Booleans go to intValue as 0 or 1,
    // and integers and any unlisted type go to intValue as well.
    switch (expr->type) {
    case N::tpBoolean:
        key.intValue = sattr.bvalue != 0;
        break;
    case N::tpReal:
        key.realValue = sattr.fvalue;
        break;
    case N::tpString:
        // The string is copied into scratch and the key points into it, so the key stays valid
        // until scratch is next changed.
        scratch.assign(sattr.array.base);
        key.stringValue = scratch.c_str();
        break;
    case N::tpReference:
        key.refValue = sattr.oid;
        break;
    default:
        key.intValue = sattr.ivalue;
        break;
    }
}

struct InstallSortKeyEvaluator {
    // Runs when this file's static objects are initialised, so the cursor's sort then reaches
    // evaluateSortKey through dbEvaluateSortKey.
    InstallSortKeyEvaluator() { dbEvaluateSortKey = &evaluateSortKey; }
} installSortKeyEvaluator;

} // namespace
