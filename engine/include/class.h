#pragma once
// Table and field descriptors: how a record type describes itself to the engine.
//
// A record type is a plain struct; one DB_TABLE line in a source file describes its members
// in the order they are stored and registers the table at static initialisation:
//
//     struct Product { dbReference<Package> package; char const* name; float price; };
//     DB_TABLE(Product, DB_FIELD(package), DB_FIELD(name), DB_FIELD(price))
//
// Index flags go with DB_KEY(member, IndexTree); an inverse reference with
// DB_RELATION(member, "inverse", flags); a struct used as a member describes its components
// with DB_STRUCT(Type, ...) (DB_METHOD(name) for calculated fields, after the data fields).
// Headers that other units include declare a table with DB_TABLE_DECLARE(Type) so that
// references to it can be described there.
//
// The stored layout is that of a 32-bit build whatever the host: strings and arrays take 8
// bytes in the fixed part and references 4; stored sizes and alignment come from the type
// code, never from sizeof.

#include "array.h"
#include "datetime.h"
#include "reference.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

class dbDatabase;
class dbTableDescriptor;
class dbFieldDescriptor;
class dbAnyMethodTrampoline;

static_assert(std::endian::native == std::endian::little, "stored records are little-endian");

// Stops the program on a broken declaration or internal invariant, also in release builds.
[[noreturn]] void dbSchemaAssertionFailed(char const* text, char const* file, int line);
#define dbSchemaAssert(cond, text) \
    ((cond) ? (void)0 : dbSchemaAssertionFailed(text, __FILE__, __LINE__))

// A table bound to no single database: every database gets its own copy.
#define DETACHED_TABLE (reinterpret_cast<dbDatabase*>(~static_cast<uintptr_t>(0)))

enum dbIndexType : uint32_t {
    IndexHash = 1,
    IndexTree = 2,
    CascadeDelete = 8,
    IndexToBuild = 0x80000000u,
};

// One stored field definition of the metatable; also the home of the field type codes.
struct dbField {
    enum FieldTypes {
        tpBool,
        tpInt1,
        tpInt2,
        tpInt4,
        tpInt8,
        tpReal4,
        tpReal8,
        tpString,
        tpReference,
        tpArray,
        tpMethodBool,
        tpMethodInt1,
        tpMethodInt2,
        tpMethodInt4,
        tpMethodInt8,
        tpMethodReal4,
        tpMethodReal8,
        tpMethodString,
        tpMethodReference,
        tpStructure = 19,
        tpRawBinary = 20,
        tpAbsent = 22,
    };

    // The stored size, and with it the alignment, of a fixed-width type (a
    // number or a reference); 0 for the others.
    static constexpr uint32_t scalarSize(int type)
    {
        switch (type) {
        case tpBool:
        case tpInt1:
            return 1;
        case tpInt2:
            return 2;
        case tpInt4:
        case tpReal4:
        case tpReference:
            return 4;
        case tpInt8:
        case tpReal8:
            return 8;
        default:
            return 0;
        }
    }

    char const* name;      // full name, "fields[].name" style
    char const* tableName; // referenced table, or empty
    char const* inverse;   // inverse reference field, or empty
    int32_t type;
    int32_t offset;
    int32_t size;
    dbAnyReference hashTable;
    dbAnyReference tTree;
};

// One row of the metatable: a table definition.
struct dbTableDef {
    char const* name;
    dbArray<dbField> fields;
    int32_t fixedSize;
    int32_t nRows;
    int32_t nColumns;
    dbAnyReference firstRow;
    dbAnyReference lastRow;
};

// The two words of a string or array in the fixed part of a stored record.
struct dbVarPart {
    uint32_t size;
    uint32_t offs;
};

enum { dbRecordHeaderSize = 12 };

typedef int (*dbUDTComparator)(void const* a, void const* b, size_t size);
typedef void (*dbArraySetter)(dbAnyArray* array, void* elements, size_t count);
typedef dbFieldDescriptor* (*dbDescribeFunction)();

class dbFieldDescriptor {
public:
    enum FieldAttributes {
        ComponentOfArray = 1,
        HasVarParts = 2,
        SameLayout = 4,
        ValueChanged = 8,
    };

    dbFieldDescriptor* next;
    dbFieldDescriptor* prev;
    dbFieldDescriptor* nextStored;
    dbFieldDescriptor* nextHashed;
    dbFieldDescriptor* nextTreeIndexed;
    dbFieldDescriptor* nextInverse;
    int32_t ordinal;
    char const* name;
    char* fullName;
    dbTableDescriptor* refTable;
    dbTableDescriptor* ownerTable;
    dbFieldDescriptor* inverseField;
    char const* inverseName;
    int32_t type;
    int32_t memoryType;
    uint32_t indexFlags;
    int32_t storedOffset;
    int32_t memoryOffset;
    dbFieldDescriptor* components;
    oid_t hashTable;
    oid_t tTree;
    uint32_t storedSize;
    uint32_t memorySize;
    uint32_t alignment;
    dbUDTComparator compare;
    int32_t attr;
    int32_t oldType;
    int32_t oldOffset;
    int32_t oldSize;
    dbAnyMethodTrampoline* method;
    dbArraySetter arraySetter;
    // Alignment of the member in the application's structure (the host's, from alignof).
    uint32_t memoryAlignment;

    dbFieldDescriptor(char const* name, size_t offset, size_t size, uint32_t indexFlags,
                      char const* inverse = nullptr, dbFieldDescriptor* components = nullptr);
    explicit dbFieldDescriptor(char const* name);
    ~dbFieldDescriptor();
    dbFieldDescriptor(dbFieldDescriptor const&) = delete;
    dbFieldDescriptor& operator=(dbFieldDescriptor const&) = delete;

    // Links the other ring after the last descriptor of this one; returns this ring's first.
    dbFieldDescriptor& operator,(dbFieldDescriptor& other);

    // The component whose interned name is `name`, or null.
    dbFieldDescriptor* find(char const* name);

    // Adds a displacement to every memoryOffset of the ring (members of a base class).
    dbFieldDescriptor& shiftOffsets(size_t displacement);

    // Record copying between the application's structure and the stored record; each walks
    // a ring and stops at its first method field. Offsets in a dbVarPart count from the
    // record start, or from the element start inside an array element.
    static void fetchRecordFields(dbFieldDescriptor* ring, uint8_t* dst, uint8_t const* src);
    static size_t storeRecordFields(dbFieldDescriptor* ring, uint8_t* dst, uint8_t const* src,
                                    size_t offs);
    static size_t storedRecordSize(dbFieldDescriptor* ring, uint8_t const* src, size_t size);
    static void markChangedFields(dbFieldDescriptor* ring, uint8_t const* stored,
                                  uint8_t const* app);
    // srcSize bounds every read of the old record: a field, string or array
    // that does not lie inside it (a damaged file) converts as an absent one.
    static size_t convertRecord(dbFieldDescriptor* ring, uint8_t* dst, uint8_t const* src,
                                size_t offs, size_t srcSize = SIZE_MAX);
    static size_t convertedRecordSize(dbFieldDescriptor* ring, uint8_t const* src, size_t size,
                                      size_t srcSize = SIZE_MAX);
    static void relocateFetched(dbFieldDescriptor* ring, uint8_t* app, uint8_t const* oldBase,
                                size_t oldSize, ptrdiff_t displacement);
    static size_t varPartsSizeExcept(dbFieldDescriptor* ring, dbFieldDescriptor* except,
                                     uint8_t const* src, size_t& size);
    static size_t copyRecordExcept(dbFieldDescriptor* ring, dbFieldDescriptor* except,
                                   uint8_t* dst, uint8_t const* src, size_t offs);
    // Whether every string and array of a stored record (or of the array
    // element at `start`) lies inside the record's `size` bytes, each string
    // terminated: what a record read from the file must show before any of
    // the operations above walks it.
    static bool varPartsInside(dbFieldDescriptor* ring, char const* record, size_t start, size_t size);
};

// Calls a calculated field's method on a stored record.
class dbAnyMethodTrampoline {
public:
    dbFieldDescriptor* cls;

    explicit dbAnyMethodTrampoline(dbFieldDescriptor* fd) : cls(fd) {}
    // Writes the method's value for the stored record at `record` to `result`, in the
    // representation of the method's C++ return type.
    virtual void invoke(uint8_t const* record, void* result) = 0;
    // The trampoline to use when the structure's stored layout equals its memory layout.
    virtual dbAnyMethodTrampoline* optimize() = 0;
    virtual ~dbAnyMethodTrampoline() = default;
};

template<class C, class R>
class dbMethodFastTrampoline : public dbAnyMethodTrampoline {
public:
    typedef R (C::*Method)() const;
    Method method;
    size_t bytes; // the stored span of the structure's data fields, at most sizeof(C)

    dbMethodFastTrampoline(dbFieldDescriptor* fd, Method m);
    void invoke(uint8_t const* record, void* result) override
    {
        if constexpr (std::is_trivially_copyable_v<C> && std::is_default_constructible_v<C>) {
            // the stored bytes are the object; copied only to respect alignment
            C obj;
            std::memcpy(static_cast<void*>(&obj), record + cls->storedOffset, bytes);
            *static_cast<R*>(result) = (obj.*method)();
        } else {
            C const* obj = reinterpret_cast<C const*>(record + cls->storedOffset);
            *static_cast<R*>(result) = (obj->*method)();
        }
    }
    dbAnyMethodTrampoline* optimize() override { return this; }
};

template<class C, class R>
dbMethodFastTrampoline<C, R>::dbMethodFastTrampoline(dbFieldDescriptor* fd, Method m)
    : dbAnyMethodTrampoline(fd), method(m), bytes(0)
{
    dbFieldDescriptor* first = fd->components;
    dbFieldDescriptor* f = first;
    size_t end = size_t(fd->storedOffset);
    do {
        if (f->method == nullptr && size_t(f->storedOffset) + f->storedSize > end) {
            end = size_t(f->storedOffset) + f->storedSize;
        }
        f = f->next;
    } while (f != first);
    bytes = end - size_t(fd->storedOffset);
    if (bytes > sizeof(C)) {
        bytes = sizeof(C);
    }
}

template<class C, class R>
class dbMethodTrampoline : public dbAnyMethodTrampoline {
public:
    typedef R (C::*Method)() const;
    Method method;
    dbMethodTrampoline(dbFieldDescriptor* fd, Method m) : dbAnyMethodTrampoline(fd), method(m) {}
    void invoke(uint8_t const* record, void* result) override
    {
        C obj;
        dbFieldDescriptor::fetchRecordFields(cls->components, reinterpret_cast<uint8_t*>(&obj),
                                             record);
        *static_cast<R*>(result) = (obj.*method)();
    }
    dbAnyMethodTrampoline* optimize() override
    {
        dbAnyMethodTrampoline* fast = new dbMethodFastTrampoline<C, R>(cls, method);
        delete this;
        return fast;
    }
};

class dbTableDescriptor {
public:
    // Registered tables, newest first; constant-initialised so any unit may register.
    static inline dbTableDescriptor* chain = nullptr;

    dbTableDescriptor* nextStatic;
    dbTableDescriptor* nextInDatabase;
    char const* name;
    oid_t tableId;
    dbFieldDescriptor* columns;
    dbFieldDescriptor* hashedList;
    dbFieldDescriptor* treeIndexedList;
    dbFieldDescriptor* inverseList;
    dbFieldDescriptor* firstStored;
    dbDatabase* db;
    bool boundAtRegistration;
    size_t memorySize;
    uint32_t fixedSize;
    uint32_t fieldCount;
    uint32_t nColumns;
    dbTableDescriptor* copiedFrom;
    dbDescribeFunction describe;

    dbTableDescriptor(char const* name, dbDatabase* db, size_t recordSize,
                      dbDescribeFunction describe, dbTableDescriptor* copiedFrom = nullptr);
    // A descriptor kept out of the registration chain (the metatable's own).
    struct Unregistered {};
    dbTableDescriptor(char const* name, size_t recordSize, dbDescribeFunction describe,
                      Unregistered);
    ~dbTableDescriptor();
    dbTableDescriptor(dbTableDescriptor const&) = delete;
    dbTableDescriptor& operator=(dbTableDescriptor const&) = delete;

    dbDatabase* getDatabase() const;
    dbFieldDescriptor* find(char const* name);
    dbTableDescriptor* clone();

    // Size of the names behind the field definitions of this table's metatable row.
    size_t definitionNamesSize() const;
    // Writes this table's definition into a metatable row of
    // 48 + 44 * fieldCount + definitionNamesSize() bytes; the header is left alone.
    void storeDefinition(uint8_t* row) const;

    // Comparison with a stored definition row when a database is opened.
    // Whether the row describes this table as it is declared; the fields take
    // the row's index ids.
    bool equalToStored(uint8_t const* row);
    // Prepares the conversion of the records of a changed table: each field
    // learns its old type, offset and size; indices still declared on a field
    // of the same type move from the row to the field. Returns whether the
    // stored layout is unchanged. `failure` (when given) receives why the
    // records can not be converted; the result is then meaningless.
    bool matchStored(uint8_t* row, bool fieldRemovalAllowed, std::string* failure = nullptr);
    // Keeps indices found in the file that the program no longer declares.
    void adoptStoredIndices();
    // Gives back the declared index flags after adoptStoredIndices.
    void restoreDeclaredIndices();
    // Resolves the inverse reference fields; reports inconsistencies to the database.
    void checkInverseReferences();

    enum { definitionFixedSize = 48, fieldDefinitionSize = 44 };

private:
    void build(char const* name, dbDatabase* db, size_t recordSize, dbDescribeFunction describe);
    uint32_t calculateLayout(dbFieldDescriptor* ring, char const* prefix, size_t baseOffset,
                             uint32_t indexMask, int32_t& parentAttr);
    dbFieldDescriptor** storedTail;
    uint32_t layoutMemoryAlignment;
    bool inChain;
};

// ---- describers -----------------------------------------------------------------------

dbFieldDescriptor& describeBoolField(dbFieldDescriptor& fd);
dbFieldDescriptor& describeInt1Field(dbFieldDescriptor& fd);
dbFieldDescriptor& describeInt2Field(dbFieldDescriptor& fd);
dbFieldDescriptor& describeInt4Field(dbFieldDescriptor& fd);
dbFieldDescriptor& describeInt8Field(dbFieldDescriptor& fd);
dbFieldDescriptor& describeReal4Field(dbFieldDescriptor& fd);
dbFieldDescriptor& describeReal8Field(dbFieldDescriptor& fd);
dbFieldDescriptor& describeStringField(dbFieldDescriptor& fd);
dbFieldDescriptor& describeReferenceField(dbFieldDescriptor& fd, dbTableDescriptor* refTable);
dbFieldDescriptor& describeRawBinaryField(dbFieldDescriptor& fd, dbUDTComparator compare);
dbFieldDescriptor& describeStructField(dbFieldDescriptor& fd, dbFieldDescriptor* components);
dbFieldDescriptor& describeArrayField(dbFieldDescriptor& fd, dbArraySetter setter,
                                      dbFieldDescriptor& element);
// Gives a name-only descriptor the method's result type and trampoline.
dbFieldDescriptor& describeMethodField(dbFieldDescriptor& fd, dbAnyMethodTrampoline* method);

// The date type's components.
inline dbFieldDescriptor* dbDescribeComponentsOf(dbDateTime const*)
{
    return dbDateTime::describeComponents();
}

template<class T>
struct dbIsArray : std::false_type {};
template<class E>
struct dbIsArray<dbArray<E>> : std::true_type {
    typedef E Element;
};

template<class T>
struct dbIsReference : std::false_type {};
template<class T>
struct dbIsReference<dbReference<T>> : std::true_type {
    typedef T Target;
};

template<class M>
concept dbDescribedStruct = requires(M const* p) {
    { dbDescribeComponentsOf(p) } -> std::same_as<dbFieldDescriptor*>;
};

// The registered descriptor of record type T (declared by DB_TABLE / DB_TABLE_DECLARE).
template<class T>
dbTableDescriptor* dbTableOf()
{
    return dbGetTableDescriptor(static_cast<T const*>(nullptr));
}

// Applies the describer for member type M to a fresh descriptor.
template<class M>
dbFieldDescriptor& dbDescribeMember(dbFieldDescriptor& fd)
{
    fd.memoryAlignment = alignof(M);
    if constexpr (std::is_same_v<M, bool>) {
        return describeBoolField(fd);
    } else if constexpr (std::is_same_v<M, signed char> || std::is_same_v<M, char>) {
        return describeInt1Field(fd);
    } else if constexpr (std::is_same_v<M, int16_t>) {
        return describeInt2Field(fd);
    } else if constexpr (std::is_same_v<M, int32_t>) {
        return describeInt4Field(fd);
    } else if constexpr (std::is_same_v<M, long> || std::is_same_v<M, long long>) {
        static_assert(sizeof(M) == 8);
        return describeInt8Field(fd);
    } else if constexpr (std::is_same_v<M, float>) {
        return describeReal4Field(fd);
    } else if constexpr (std::is_same_v<M, double>) {
        return describeReal8Field(fd);
    } else if constexpr (std::is_same_v<M, char const*> || std::is_same_v<M, char*>) {
        return describeStringField(fd);
    } else if constexpr (dbIsReference<M>::value) {
        return describeReferenceField(fd, dbTableOf<typename dbIsReference<M>::Target>());
    } else if constexpr (std::is_same_v<M, dbAnyReference>) {
        return describeReferenceField(fd, nullptr);
    } else if constexpr (dbIsArray<M>::value) {
        typedef typename dbIsArray<M>::Element E;
        dbFieldDescriptor& element = dbDescribeMember<E>(*new dbFieldDescriptor("[]", 0, sizeof(E), 0));
        return describeArrayField(fd, &M::arraySetter, element);
    } else if constexpr (dbDescribedStruct<M>) {
        return describeStructField(fd, dbDescribeComponentsOf(static_cast<M const*>(nullptr)));
    } else {
        static_assert(sizeof(M) == 0, "no describer for this member type");
    }
}

template<class C, class R, class B>
dbFieldDescriptor& dbDescribeMethod(char const* name, R (B::*method)() const)
{
    dbFieldDescriptor& fd = *new dbFieldDescriptor(name);
    fd.storedSize = fd.memorySize = fd.alignment = sizeof(R);
    dbDescribeMember<R>(fd);
    return describeMethodField(fd, new dbMethodTrampoline<C, R>(&fd, method));
}

int dbRawBinaryCompare(void const* a, void const* b, size_t size);

template<class D, class B>
size_t dbBaseOffset()
{
    alignas(D) static unsigned char probe[sizeof(D)];
    D* d = reinterpret_cast<D*>(probe);
    return reinterpret_cast<unsigned char*>(static_cast<B*>(d)) - probe;
}

// ---- declaration macros ---------------------------------------------------------------

#define DB_MEMBER_DESCRIPTOR(x, flags, inverse)                                               \
    dbDescribeMember<std::remove_cv_t<decltype(dbRecordType::x)>>(*new dbFieldDescriptor(      \
        #x, offsetof(dbRecordType, x), sizeof(dbRecordType::x), (flags), (inverse)))

#define DB_FIELD(x) DB_MEMBER_DESCRIPTOR(x, 0, nullptr)
#define DB_KEY(x, flags) DB_MEMBER_DESCRIPTOR(x, flags, nullptr)
#define DB_RELATION(x, inverse, flags) DB_MEMBER_DESCRIPTOR(x, flags, inverse)
#define DB_RAWBINARY(x, compare)                                                              \
    describeRawBinaryField(*new dbFieldDescriptor(#x, offsetof(dbRecordType, x),              \
                                                  sizeof(dbRecordType::x), 0),                \
                           (compare))
#define DB_METHOD(m) dbDescribeMethod<dbRecordType>(#m, &dbRecordType::m)
#define DB_SUPERCLASS(B)                                                                      \
    dbDescribeComponentsOf(static_cast<B const*>(nullptr))                                    \
        ->shiftOffsets(dbBaseOffset<dbRecordType, B>())

// Describes the components of a struct used as a member of records.
#define DB_STRUCT(S, ...)                                                                     \
    inline dbFieldDescriptor* dbDescribeComponentsOf(S const*)                                \
    {                                                                                         \
        typedef S dbRecordType;                                                               \
        return &(__VA_ARGS__);                                                                \
    }

#define DB_TABLE_DECLARE(T) dbTableDescriptor* dbGetTableDescriptor(T const*)

// Describes record type T in stored order and registers its table (in a source file).
#define DB_TABLE(T, ...)                                                                      \
    static dbFieldDescriptor* dbDescribe_##T()                                                \
    {                                                                                         \
        typedef T dbRecordType;                                                               \
        return &(__VA_ARGS__);                                                                \
    }                                                                                         \
    static dbTableDescriptor dbTable_##T(#T, nullptr, sizeof(T), &dbDescribe_##T);            \
    dbTableDescriptor* dbGetTableDescriptor(T const*) { return &dbTable_##T; }

// The metatable's own record types. Its descriptor is not in the registration chain.
dbTableDescriptor& dbMetaTableDescriptor();
// Size of the metatable's own definition record (object 1 of a new file), header included.
size_t dbMetaTableDefinitionSize();
// Writes that record, header included (size, next 0, prev 0).
void dbStoreMetaTableDefinition(uint8_t* record);

DB_STRUCT(dbField, DB_FIELD(name), DB_FIELD(tableName), DB_FIELD(inverse), DB_FIELD(type),
          DB_FIELD(offset), DB_FIELD(size), DB_FIELD(hashTable), DB_FIELD(tTree))
