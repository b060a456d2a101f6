/*
 * Builds the schema descriptions that map record classes to a stored layout. Field descriptors are
 * joined into circular doubly linked rings with the comma operator, and the describe functions
 * stamp each one's type, sizes and alignment. A table descriptor calls its describe function to
 * get the column ring. calculateLayout then walks that ring recursively through structures and
 * array elements, assigning stored offsets, ordinals, full names, index and inverse lists, and the
 * in-memory size. The table owns its data fields through the stored chain and its calculated
 * fields at the ring tail, and frees both. Registered tables are kept on a static chain.
 */
#include "class.h"

#include "scanner.h"
#include "symtab.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

void dbSchemaAssertionFailed(char const* text, char const* file, int line)
{
    std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", text, file, line);
    // A failed schema assertion prints its message and terminates the process; it never returns.
    std::abort();
}

int dbRawBinaryCompare(void const* a, void const* b, size_t size)
{
    return std::memcmp(a, b, size);
}

namespace {

char const* internName(char const* name)
{
    return name == nullptr ? nullptr : dbSymbolTable::intern(name, tknIdent, false);
}

char* copyName(std::string const& s)
{
    char* p = new char[s.size() + 1];
    std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

size_t roundUp(size_t n, size_t align)
{
    // Rounds n up to a multiple of align, for example roundUp(10, 4) = 13/4*4 = 12; an align of 0
    // or 1 leaves n unchanged.
    return align <= 1 ? n : (n + align - 1) / align * align;
}

} // namespace

// ---- field descriptor -----------------------------------------------------------------

dbFieldDescriptor::dbFieldDescriptor(char const* fieldName, size_t offset, size_t size,
                                     uint32_t flags, char const* inverse,
                                     dbFieldDescriptor* comps)
{
    // A new descriptor is a one-element ring pointing at itself until joined with the comma
    // operator.
    next = prev = this;
    nextStored = nextHashed = nextTreeIndexed = nextInverse = nullptr;
    ordinal = 0;
    name = internName(fieldName);
    fullName = nullptr;
    refTable = ownerTable = nullptr;
    inverseField = nullptr;
    inverseName = internName(inverse);
    type = memoryType = dbField::tpStructure;
    indexFlags = flags;
    storedOffset = 0;
    memoryOffset = static_cast<int32_t>(offset);
    components = comps;
    hashTable = tTree = 0;
    // The given size seeds the stored size, memory size and stored alignment alike; describe
    // functions override these for variable-size types.
    storedSize = memorySize = alignment = static_cast<uint32_t>(size);
    compare = &dbRawBinaryCompare;
    attr = 0;
    oldType = dbField::tpAbsent;
    oldOffset = oldSize = 0;
    method = nullptr;
    arraySetter = nullptr;
    // Memory alignment is the size capped at 8, with 1 for a zero size, for example size 4 gives 4
    // and size 12 gives 8.
    memoryAlignment = size >= 8 ? 8 : static_cast<uint32_t>(size == 0 ? 1 : size);
}

dbFieldDescriptor::dbFieldDescriptor(char const* fieldName)
{
    next = prev = this;
    nextStored = nextHashed = nextTreeIndexed = nextInverse = nullptr;
    ordinal = 0;
    name = internName(fieldName);
    fullName = nullptr;
    refTable = ownerTable = nullptr;
    inverseField = nullptr;
    inverseName = nullptr;
    type = memoryType = dbField::tpStructure;
    indexFlags = 0;
    storedOffset = memoryOffset = 0;
    components = nullptr;
    hashTable = tTree = 0;
    storedSize = memorySize = alignment = 0;
    compare = &dbRawBinaryCompare;
    // Name-only descriptors start out marked as having the same stored and memory layout.
    attr = SameLayout;
    oldType = dbField::tpAbsent;
    oldOffset = oldSize = 0;
    method = nullptr;
    arraySetter = nullptr;
    memoryAlignment = 1;
}

dbFieldDescriptor::~dbFieldDescriptor()
{
    // A string owns its one-byte character descriptor; for structures only the trailing calculated
    // fields are freed here.
    if (type == dbField::tpString) {
        delete components;
    } else if (type == dbField::tpStructure && components != nullptr) {
        // the struct's calculated fields; its data fields belong to the stored chain
        dbFieldDescriptor* last = components->prev;
        // Walks backward from the ring tail and stops at the first data field or the head, so only
        // the run of method fields at the end is deleted.
        while (last != components && last->method != nullptr) {
            dbFieldDescriptor* before = last->prev;
            delete last->method;
            delete last;
            last = before;
        }
    }
    delete[] fullName;
}

// Splices the other ring after this ring's tail, for example single a and b give a.next = b,
// b.next = a. Returning *this keeps the first operand as the head of a comma chain.
dbFieldDescriptor& dbFieldDescriptor::operator,(dbFieldDescriptor& other)
{
    dbFieldDescriptor* tail = prev;
    dbFieldDescriptor* otherTail = other.prev;
    tail->next = &other;
    other.prev = tail;
    otherTail->next = this;
    prev = otherTail;
    return *this;
}

dbFieldDescriptor* dbFieldDescriptor::find(char const* fieldName)
{
    dbFieldDescriptor* fd = components;
    if (fd == nullptr) {
        return nullptr;
    }
    do {
        // Pointer comparison, so fieldName must be the interned pointer, not just equal text.
        if (fd->name == fieldName) {
            return fd;
        }
        fd = fd->next;
    } while (fd != components);
    return nullptr;
}

// Adds the displacement to the memory offset of every field in this ring, including this one.
dbFieldDescriptor& dbFieldDescriptor::shiftOffsets(size_t displacement)
{
    dbFieldDescriptor* fd = this;
    do {
        fd->memoryOffset += static_cast<int32_t>(displacement);
        fd = fd->next;
    } while (fd != this);
    return *this;
}

// ---- describers -----------------------------------------------------------------------

namespace {

dbFieldDescriptor& scalar(dbFieldDescriptor& fd, int type)
{
    fd.type = fd.memoryType = type;
    return fd;
}

} // namespace

dbFieldDescriptor& describeBoolField(dbFieldDescriptor& fd) { return scalar(fd, dbField::tpBool); }
dbFieldDescriptor& describeInt1Field(dbFieldDescriptor& fd) { return scalar(fd, dbField::tpInt1); }
dbFieldDescriptor& describeInt2Field(dbFieldDescriptor& fd) { return scalar(fd, dbField::tpInt2); }
dbFieldDescriptor& describeInt4Field(dbFieldDescriptor& fd) { return scalar(fd, dbField::tpInt4); }
dbFieldDescriptor& describeInt8Field(dbFieldDescriptor& fd) { return scalar(fd, dbField::tpInt8); }
dbFieldDescriptor& describeReal4Field(dbFieldDescriptor& fd) { return scalar(fd, dbField::tpReal4); }
dbFieldDescriptor& describeReal8Field(dbFieldDescriptor& fd) { return scalar(fd, dbField::tpReal8); }

dbFieldDescriptor& describeStringField(dbFieldDescriptor& fd)
{
    fd.type = fd.memoryType = dbField::tpString;
    // A stored string is a variable part reference; its text is described by the "[]" component of
    // one-byte int1 elements.
    fd.storedSize = sizeof(dbVarPart);
    fd.alignment = 4;
    fd.memoryAlignment = alignof(char*);
    dbFieldDescriptor* ch = new dbFieldDescriptor("[]");
    ch->type = ch->memoryType = dbField::tpInt1;
    ch->storedSize = ch->memorySize = ch->alignment = 1;
    fd.components = ch;
    return fd;
}

dbFieldDescriptor& describeReferenceField(dbFieldDescriptor& fd, dbTableDescriptor* refTable)
{
    fd.type = fd.memoryType = dbField::tpReference;
    fd.refTable = refTable;
    fd.storedSize = 4;
    fd.alignment = 4;
    fd.memoryAlignment = alignof(dbAnyReference);
    return fd;
}

dbFieldDescriptor& describeRawBinaryField(dbFieldDescriptor& fd, dbUDTComparator compare)
{
    fd.type = fd.memoryType = dbField::tpRawBinary;
    fd.compare = compare != nullptr ? compare : &dbRawBinaryCompare;
    fd.memoryAlignment = 1;
    return fd;
}

dbFieldDescriptor& describeStructField(dbFieldDescriptor& fd, dbFieldDescriptor* comps)
{
    fd.type = fd.memoryType = dbField::tpStructure;
    fd.components = comps;
    return fd;
}

dbFieldDescriptor& describeArrayField(dbFieldDescriptor& fd, dbArraySetter setter,
                                      dbFieldDescriptor& element)
{
    fd.type = fd.memoryType = dbField::tpArray;
    fd.storedSize = sizeof(dbVarPart);
    fd.alignment = 4;
    fd.memoryAlignment = alignof(dbAnyArray);
    fd.arraySetter = setter;
    fd.components = &element;
    return fd;
}

dbFieldDescriptor& describeMethodField(dbFieldDescriptor& fd, dbAnyMethodTrampoline* trampoline)
{
    // Only data types up to tpReference can become methods, because adding tpMethodBool maps each
    // one into the method type range.
    dbSchemaAssert(fd.type <= dbField::tpReference, "fd->type <= dbField::tpReference");
    fd.type += dbField::tpMethodBool;
    fd.memoryType += dbField::tpMethodBool;
    if (fd.type - dbField::tpMethodBool == dbField::tpString) {
        // The string's character descriptor is freed, since calculateLayout later reuses
        // components to point at the first field of the level.
        delete fd.components; // the character descriptor of a stored string
    }
    fd.components = nullptr;
    fd.method = trampoline;
    return fd;
}

// ---- table descriptor -----------------------------------------------------------------

dbTableDescriptor::dbTableDescriptor(char const* tableName, dbDatabase* database,
                                     size_t recordSize, dbDescribeFunction describeFunction,
                                     dbTableDescriptor* original)
{
    copiedFrom = original;
    nextStatic = nullptr;
    // Only non-copies join the static chain; clones are not registered.
    if (original == nullptr) {
        nextStatic = chain;
        chain = this;
    }
    build(tableName, database, recordSize, describeFunction);
}

dbTableDescriptor::dbTableDescriptor(char const* tableName, size_t recordSize,
                                     dbDescribeFunction describeFunction, Unregistered)
{
    copiedFrom = nullptr;
    // A descriptor whose nextStatic is itself tells the destructor it has nothing to unlink.
    nextStatic = this; // not in the chain: never unlinked
    build(tableName, nullptr, recordSize, describeFunction);
}

void dbTableDescriptor::build(char const* tableName, dbDatabase* database, size_t recordSize,
                              dbDescribeFunction describeFunction)
{
    nextInDatabase = nullptr;
    name = internName(tableName);
    describe = describeFunction;
    columns = describe();
    firstStored = nullptr;
    // storedTail points at the link to fill next, so fields are appended to the stored chain in
    // layout order.
    storedTail = &firstStored;
    hashedList = treeIndexedList = inverseList = nullptr;
    tableId = 0;
    fieldCount = nColumns = 0;
    db = database;
    boundAtRegistration = database != nullptr;
    fixedSize = dbRecordHeaderSize;
    memorySize = 0;
    layoutMemoryAlignment = 1;
    int32_t attr = dbFieldDescriptor::SameLayout;
    // Layout starts right after the record header, and at top level both hash and tree index flags
    // are allowed.
    calculateLayout(columns, "", dbRecordHeaderSize, IndexHash | IndexTree, attr);
    // The total is padded to the largest memory alignment seen, like a compiler pads a struct.
    memorySize = roundUp(memorySize, layoutMemoryAlignment);
    // A computed size below recordSize only produces a warning.
    if (memorySize < recordSize) {
        std::fprintf(stderr, "Warning: may be not all fields of the class '%s' were described\n",
                     name);
    }
    *storedTail = nullptr;
}

dbTableDescriptor::~dbTableDescriptor()
{
    // Unlinks from the static chain by walking link pointers, so removing the head needs no
    // special case.
    if (nextStatic != this) {
        for (dbTableDescriptor** tpp = &chain; *tpp != nullptr; tpp = &(*tpp)->nextStatic) {
            if (*tpp == this) {
                *tpp = nextStatic;
                break;
            }
        }
    }
    if (columns != nullptr) {
        dbFieldDescriptor* last = columns->prev;
        // Calculated fields sit at the ring tail and are not on the stored chain, so they are
        // freed separately.
        while (last != columns && last->method != nullptr) {
            dbFieldDescriptor* before = last->prev;
            delete last->method;
            delete last;
            last = before;
        }
    }
    // Every data field was appended to the stored chain during layout, and this walk frees each
    // one, nested ones included.
    dbFieldDescriptor* fd = firstStored;
    while (fd != nullptr) {
        dbFieldDescriptor* nextField = fd->nextStored;
        delete fd;
        fd = nextField;
    }
}

dbDatabase* dbTableDescriptor::getDatabase() const
{
    // Detached clones have no database, so asking for one is an assertion failure.
    dbSchemaAssert(db != DETACHED_TABLE, "db != DETACHED_TABLE");
    return db;
}

dbFieldDescriptor* dbTableDescriptor::find(char const* fieldName)
{
    dbFieldDescriptor* fd = columns;
    // Assumes columns is non-null, as the do loop dereferences it before testing.
    do {
        if (fd->name == fieldName) {
            return fd;
        }
        fd = fd->next;
    } while (fd != columns);
    return nullptr;
}

dbTableDescriptor* dbTableDescriptor::clone()
{
    // The clone reuses the describe function and is detached; passing this as the original keeps
    // it off the static chain.
    return new dbTableDescriptor(name, DETACHED_TABLE, memorySize, describe, this);
}

uint32_t dbTableDescriptor::calculateLayout(dbFieldDescriptor* first, char const* prefix,
                                            size_t baseOffset, uint32_t indexMask,
                                            int32_t& parentAttr)
{
    uint32_t align = 1;
    dbFieldDescriptor* field = first;
    do {
        // The first method field ends the data fields. Every field after it must also be a method,
        // and a level cannot start with one.
        if (field->method != nullptr) {
            dbSchemaAssert(field != first, "((void)\"Not empty record\", field != first)");
            do {
                dbSchemaAssert(field->method != nullptr,
                               "((void)\"Methods should be specified after variables\", "
                               "field->method != NULL)");
                // Methods take the stored offset of the first field of their level and point at
                // that field through components.
                field->storedOffset = first->storedOffset;
                field->components = first;
                field->ownerTable = this;
                if (field->fullName == nullptr) {
                    field->fullName = copyName(std::string(prefix) + field->name);
                }
                if (parentAttr & dbFieldDescriptor::SameLayout) {
                    // Method trampolines are optimized only while the enclosing level keeps the
                    // same stored and memory layout.
                    field->method = field->method->optimize();
                }
                field = field->next;
            } while (field != first);
            break;
        }
        // Only top-level fields have an empty prefix; they get plain names and are counted as
        // columns.
        if (*prefix != '\0') {
            field->fullName = copyName(std::string(prefix) + field->name);
        } else {
            field->fullName = copyName(field->name);
            nColumns += 1;
        }
        field->ownerTable = this;
        // Clears any index bit not in indexMask, for example a mask of IndexHash strips IndexTree;
        // array elements pass 0 and lose both.
        field->indexFlags &= ~(uint32_t(IndexHash | IndexTree) & ~indexMask);
        field->attr = (parentAttr & dbFieldDescriptor::ComponentOfArray) | dbFieldDescriptor::SameLayout;
        if (field->inverseName != nullptr) {
            // Inverse links are allowed only on references or reference arrays that are not inside
            // an array.
            dbSchemaAssert(!(field->attr & dbFieldDescriptor::ComponentOfArray) &&
                               (field->type == dbField::tpReference ||
                                (field->type == dbField::tpArray &&
                                 field->components->type == dbField::tpReference)),
                           "!(attr & dbFieldDescriptor::ComponentOfArray) && (field->type == "
                           "dbField::tpReference || (field->type == dbField::tpArray && "
                           "field->components->type==dbField::tpReference))");
            field->nextInverse = inverseList;
            inverseList = field;
        }
        *storedTail = field;
        storedTail = &field->nextStored;
        // Ordinals count every stored field in depth-first layout order, nested ones included.
        field->ordinal = static_cast<int32_t>(fieldCount++);

        uint32_t memAlign = field->memoryAlignment;
        switch (field->type) {
        case dbField::tpString:
            // A string breaks same-layout for its parent and marks that the parent holds variable
            // parts.
            parentAttr = (parentAttr & ~dbFieldDescriptor::SameLayout) | dbFieldDescriptor::HasVarParts;
            memorySize = roundUp(memorySize, memAlign) + field->memorySize;
            break;
        case dbField::tpArray: {
            parentAttr = (parentAttr & ~dbFieldDescriptor::SameLayout) | dbFieldDescriptor::HasVarParts;
            field->attr |= dbFieldDescriptor::ComponentOfArray;
            // The element is laid out in its own coordinates, starting from stored offset 0 with
            // no indexes. The table's running counters are saved and restored so the element does
            // not grow the record.
            uint32_t savedFixed = fixedSize;
            size_t savedMemory = memorySize;
            uint32_t savedMemAlign = layoutMemoryAlignment;
            fixedSize = 0;
            calculateLayout(field->components, field->fullName, 0, 0, field->attr);
            fixedSize = savedFixed;
            memorySize = savedMemory;
            layoutMemoryAlignment = savedMemAlign;
            // An element whose stored and memory sizes differ makes the array's layout differ as
            // well.
            if (field->components->storedSize != field->components->memorySize) {
                field->attr &= ~dbFieldDescriptor::SameLayout;
            }
            memorySize = roundUp(memorySize, memAlign) + field->memorySize;
            break;
        }
        case dbField::tpStructure: {
            size_t before = memorySize;
            uint32_t savedMemAlign = layoutMemoryAlignment;
            // Components are sized from a zero memory counter so the structure's own alignment can
            // be measured; the outer size is then restored by adding before.
            memorySize = 0;
            layoutMemoryAlignment = 1;
            std::string inner = std::string(field->fullName) + ".";
            // The returned value is the largest stored alignment among the components, which
            // becomes the structure's stored alignment.
            field->alignment = calculateLayout(field->components, inner.c_str(),
                                               baseOffset + field->memoryOffset,
                                               field->indexFlags, field->attr);
            memAlign = layoutMemoryAlignment;
            field->memoryAlignment = memAlign;
            layoutMemoryAlignment = savedMemAlign;
            // A structure starts where its first component was placed, and its stored size is the
            // stored bytes its components used, rounded to its alignment.
            field->storedOffset = field->components->storedOffset;
            parentAttr |= field->attr & dbFieldDescriptor::HasVarParts;
            if (!(field->attr & dbFieldDescriptor::SameLayout)) {
                parentAttr &= ~dbFieldDescriptor::SameLayout;
            }
            field->storedSize = static_cast<uint32_t>(
                roundUp(fixedSize - field->storedOffset, field->alignment));
            // A structure holding variable parts is aligned at least as strictly as a pointer in
            // memory.
            if ((field->attr & dbFieldDescriptor::HasVarParts) && memAlign < alignof(void*)) {
                memAlign = alignof(void*);
            }
            memorySize = roundUp(memorySize, memAlign) + roundUp(before, memAlign);
            break;
        }
        default:
            memorySize = roundUp(memorySize, memAlign) + field->memorySize;
            break;
        }
        if (memAlign > layoutMemoryAlignment) {
            layoutMemoryAlignment = memAlign;
        }
        if (field->alignment > align) {
            align = field->alignment;
        }
        // For example, with fixedSize 13 and alignment 4, the field lands at 16 and a 4-byte field
        // leaves fixedSize at 20. Structures are skipped here because their components already
        // advanced fixedSize.
        if (field->type != dbField::tpStructure) {
            fixedSize = static_cast<uint32_t>(roundUp(fixedSize, field->alignment));
            field->storedOffset = static_cast<int32_t>(fixedSize);
            fixedSize += field->storedSize;
            // Any field whose stored offset differs from its memory offset makes the parent lose
            // the same-layout flag.
            if (baseOffset + field->memoryOffset != size_t(field->storedOffset)) {
                parentAttr &= ~dbFieldDescriptor::SameLayout;
            }
            if (field->indexFlags & (IndexHash | IndexTree)) {
                // Indexed fields cannot be inside an array. Prepending makes the hashed and tree
                // lists run in reverse layout order.
                dbSchemaAssert(!(field->attr & dbFieldDescriptor::ComponentOfArray),
                               "!(field->attr & dbFieldDescriptor::ComponentOfArray)");
                if (field->indexFlags & IndexHash) {
                    field->nextHashed = hashedList;
                    hashedList = field;
                }
                if (field->indexFlags & IndexTree) {
                    field->nextTreeIndexed = treeIndexedList;
                    treeIndexedList = field;
                }
            }
        }
        field = field->next;
    } while (field != first);
    // Returns the strictest stored alignment among this level's data fields; method fields do not
    // take part.
    return align;
}
