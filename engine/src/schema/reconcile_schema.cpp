// What a table descriptor does with its stored definition row when a database
// is opened: comparison, matching for conversion, stored indices and inverse
// references.

#include "class.h"
#include "database.h"
#include "schema/table_row.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace {

// Index flags taken over from the file for one open only; the declared flags
// come back at the next open, so another file sees the declared schema.
constexpr uint32_t adoptedHash = 0x40000000u;
// Marks IndexTree as taken over from the file rather than declared, so restoreDeclaredIndices
// knows to clear it again.
constexpr uint32_t adoptedTree = 0x20000000u;

// Relies on the scalar types lying contiguously in the type enumeration from tpBool to tpReal8.
bool isScalar(int type) { return type >= dbField::tpBool && type <= dbField::tpReal8; }

// A null name compares equal to an empty stored string, which is how storeDefinition writes absent
// names.
std::string_view nameOf(char const* s) { return s == nullptr ? std::string_view() : s; }

std::string_view refTableName(dbFieldDescriptor const* fd)
{
    return fd->refTable == nullptr ? std::string_view() : nameOf(fd->refTable->name);
}

} // namespace

// Checks every offset and string slot the descriptor methods later read, so that equalToStored and
// matchStored can use the row without further bounds checks.
bool dbTableRow::validRow(uint8_t const* row, uint32_t size)
{
    if (size < uint32_t(dbTableDescriptor::definitionFixedSize)) {
        return false;
    }
    // Sums are done in 64 bits so that a large stored offset plus length can not wrap around and
    // pass the check.
    auto inside = [size](uint64_t from, uint64_t length) { return from + length <= size; };
    uint32_t n = fieldCount(row);
    uint32_t at = fieldsOffset(row);
    // Entries overlapping the fixed part would be read as field definitions, so a non-empty field
    // list must start at or after it.
    if (n != 0 && at < uint32_t(dbTableDescriptor::definitionFixedSize)) {
        return false;
    }
    // Strings follow the field entries, as a definition is stored: one that
    // starts in the fixed part or among the entries reads the row's own
    // numbers as text.
    uint64_t const stringsFrom = n == 0 ? uint64_t(dbTableDescriptor::definitionFixedSize)
                                        : at + uint64_t(n) * dbTableDescriptor::fieldDefinitionSize;
    auto validString = [&](uint8_t const* base, size_t slot) {
        dbVarPart vp;
        std::memcpy(&vp, base + slot, sizeof vp);
        uint64_t from = uint64_t(base - row) + vp.offs;
        // A zero-size slot is accepted without its offset being looked at.
        if (vp.size == 0) {
            return true;
        }
        // The string must lie in the strings area, fit in the row and end in a zero byte; e.g. in
        // a 100-byte row a string at 90 of size 10 must have byte 99 zero, while size 11 fails.
        return from >= stringsFrom && inside(from, vp.size) && base[vp.offs + vp.size - 1] == 0;
    };
    if (!validString(row, name)) {
        return false;
    }
    // The whole entries area must fit in the row before any entry is read.
    if (!inside(at, uint64_t(n) * dbTableDescriptor::fieldDefinitionSize)) {
        return false;
    }
    for (uint32_t i = 0; i < n; i++) {
        uint8_t const* e = entry(row, i);
        if (!validString(e, fieldName) || !validString(e, fieldTable) ||
            !validString(e, fieldInverse) || get(e, fieldType) > uint32_t(dbField::tpRawBinary)) {
            return false;
        }
    }
    return true;
}

// Accepts the stored definition only if counts, fixed size and each field's name, target table,
// inverse name, offset and type match in declaration order; field sizes are not compared. On a
// match the index roots are taken from the file.
bool dbTableDescriptor::equalToStored(uint8_t const* row)
{
    using namespace dbTableRow;
    if (get(row, dbTableRow::nColumns) != nColumns || dbTableRow::fieldCount(row) != fieldCount ||
        get(row, dbTableRow::fixedSize) != fixedSize) {
        return false;
    }
    uint32_t i = 0;
    for (dbFieldDescriptor* fd = firstStored; fd != nullptr; fd = fd->nextStored, i++) {
        uint8_t const* e = entry(row, i);
        if (text(e, fieldName) != nameOf(fd->fullName) || text(e, fieldTable) != refTableName(fd) ||
            text(e, fieldInverse) != nameOf(fd->inverseName) ||
            int32_t(get(e, fieldOffset)) != fd->storedOffset ||
            int32_t(get(e, fieldType)) != fd->type) {
            return false;
        }
        fd->hashTable = get(e, fieldHash);
        fd->tTree = get(e, fieldTree);
    }
    return true;
}

// Pairs each declared field with the first stored entry of the same name and records its old type,
// offset and size for conversion. Returns true only when the layout is unchanged; false either
// with failure cleared (layout changed but convertible) or with failure set (conversion
// impossible).
bool dbTableDescriptor::matchStored(uint8_t* row, bool fieldRemovalAllowed, std::string* failure)
{
    using namespace dbTableRow;
    uint32_t const n = dbTableRow::fieldCount(row);
    // Unchanged can only hold when the stored and declared field counts agree.
    bool unchanged = n == fieldCount;
    uint32_t matched = 0;
    for (dbFieldDescriptor* fd = firstStored; fd != nullptr; fd = fd->nextStored) {
        // tpAbsent stays on a declared field with no stored counterpart, marking it as new.
        fd->oldType = dbField::tpAbsent;
        uint8_t* found = nullptr;
        for (uint32_t i = 0; i < n && found == nullptr; i++) {
            uint8_t* e = entry(row, i);
            if (text(e, fieldName) == nameOf(fd->fullName)) {
                found = e;
            }
        }
        if (found == nullptr) {
            unchanged = false;
            continue;
        }
        int32_t storedType = int32_t(get(found, fieldType));
        // References convert only into the same table, any scalar into any scalar, strings into
        // strings, and arrays and later types only into exactly the same type.
        bool convertible =
            (fd->type == dbField::tpReference && storedType == dbField::tpReference &&
             text(found, fieldTable) == refTableName(fd)) ||
            (isScalar(fd->type) && isScalar(storedType)) ||
            (fd->type == dbField::tpString && storedType == dbField::tpString) ||
            (fd->type >= dbField::tpArray && fd->type == storedType);
        if (!convertible) {
            if (failure != nullptr) {
                *failure = std::string("Field ") + name + "." + fd->fullName +
                           " can not be converted to new format";
            }
            return false;
        }
        fd->oldType = storedType;
        fd->oldOffset = int32_t(get(found, fieldOffset));
        fd->oldSize = int32_t(get(found, fieldSize));
        if (fd->oldType != fd->type || fd->oldOffset != fd->storedOffset) {
            unchanged = false;
        }
        // Index roots are kept only when the type is unchanged and the index is still declared;
        // otherwise they start at zero.
        fd->hashTable = fd->tTree = 0;
        matched += 1;
        if (fd->oldType == fd->type) {
            if ((fd->indexFlags & IndexHash) && get(found, fieldHash) != 0) {
                fd->hashTable = get(found, fieldHash);
                // The root moves from the row into the descriptor, so the row keeps only the roots
                // not taken over.
                put(found, fieldHash, 0);
            }
            if ((fd->indexFlags & IndexTree) && get(found, fieldTree) != 0) {
                fd->tTree = get(found, fieldTree);
                put(found, fieldTree, 0);
            }
        }
    }
    // Fewer matched declared fields than stored entries means some stored field has no
    // declaration, which is refused unless removal is allowed.
    if (!fieldRemovalAllowed && matched != n) {
        if (failure != nullptr) {
            // name the first stored field without a counterpart
            std::string_view missing;
            for (uint32_t i = 0; i < n && missing.empty(); i++) {
                std::string_view stored = text(entry(row, i), fieldName);
                bool declared = false;
                for (dbFieldDescriptor* fd = firstStored; fd != nullptr && !declared;
                     fd = fd->nextStored) {
                    declared = stored == nameOf(fd->fullName);
                }
                if (!declared) {
                    missing = stored;
                }
            }
            *failure = std::string("Field ") + name + "." + std::string(missing) +
                       " can be removed only from empty table";
        }
        return false;
    }
    // A cleared failure lets the caller tell a convertible change from a refusal when false is
    // returned.
    if (failure != nullptr) {
        failure->clear();
    }
    return unchanged;
}

// Where the file holds an index the declaration lacks, the flag is switched on with its adopted
// marker and the field is linked into the matching list. A tree root is checked first, so a field
// with both roots only adopts the tree; structure fields get the flag but are never listed.
void dbTableDescriptor::adoptStoredIndices()
{
    for (dbFieldDescriptor* fd = firstStored; fd != nullptr; fd = fd->nextStored) {
        bool listed = fd->type != dbField::tpStructure;
        if (fd->tTree != 0) {
            if (!(fd->indexFlags & IndexTree)) {
                fd->indexFlags |= IndexTree | adoptedTree;
                if (listed) {
                    fd->nextTreeIndexed = treeIndexedList;
                    treeIndexedList = fd;
                }
            }
        } else if (fd->hashTable != 0) {
            if (!(fd->indexFlags & IndexHash)) {
                fd->indexFlags |= IndexHash | adoptedHash;
                if (listed) {
                    fd->nextHashed = hashedList;
                    hashedList = fd;
                }
            }
        }
    }
}

// Clears every adopted flag, and IndexToBuild, on all fields; the index lists are rebuilt only if
// some flag had been adopted.
void dbTableDescriptor::restoreDeclaredIndices()
{
    bool adopted = false;
    for (dbFieldDescriptor* fd = firstStored; fd != nullptr; fd = fd->nextStored) {
        if (fd->indexFlags & adoptedHash) {
            fd->indexFlags &= ~uint32_t(IndexHash);
            adopted = true;
        }
        if (fd->indexFlags & adoptedTree) {
            fd->indexFlags &= ~uint32_t(IndexTree);
            adopted = true;
        }
        fd->indexFlags &= ~(adoptedHash | adoptedTree | uint32_t(IndexToBuild));
    }
    if (!adopted) {
        return;
    }
    // the lists as the layout built them: newest field first
    hashedList = treeIndexedList = nullptr;
    for (dbFieldDescriptor* fd = firstStored; fd != nullptr; fd = fd->nextStored) {
        if (fd->type == dbField::tpStructure) {
            continue;
        }
        if (fd->indexFlags & IndexHash) {
            fd->nextHashed = hashedList;
            hashedList = fd;
        }
        if (fd->indexFlags & IndexTree) {
            fd->nextTreeIndexed = treeIndexedList;
            treeIndexedList = fd;
        }
    }
}

namespace {

// The table an inverse reference field points into: its own for a
// reference, its element's for an array of references; null otherwise.
dbTableDescriptor* inverseTarget(dbFieldDescriptor const* fd)
{
    // A method field stores nothing, so it has no inverse target.
    if (fd->method != nullptr) {
        return nullptr;
    }
    if (fd->type == dbField::tpReference) {
        return fd->refTable;
    }
    if (fd->type == dbField::tpArray && fd->components != nullptr &&
        fd->components->type == dbField::tpReference) {
        return fd->components->refTable;
    }
    return nullptr;
}

} // namespace

// Links each inverse field to its counterpart only when the two declarations agree; every failed
// check is reported through handleError.
void dbTableDescriptor::checkInverseReferences()
{
    for (dbFieldDescriptor* fd = inverseList; fd != nullptr; fd = fd->nextInverse) {
        dbTableDescriptor* target = inverseTarget(fd);
        dbFieldDescriptor* inverse = target != nullptr ? target->find(fd->inverseName) : nullptr;
        // Kept up only when the two fields name each other: what the upkeep
        // of one side writes, the other side's upkeep takes away again, and
        // open proves each side against the other.
        fd->inverseField = nullptr;
        char const* targetName = target != nullptr ? target->name : "";
        if (inverse == nullptr) {
            std::string msg = std::string("Failed to locate inverse reference field ") + targetName +
                              "." + fd->inverseName + " for field " + name + "." + fd->fullName;
            db->handleError(dbDatabase::InconsistentInverseReference, msg.c_str());
        } else if (inverse->inverseName != fd->name) {
            std::string msg = std::string("Inverse references for field ") + name + "." +
                              fd->fullName + " is " + targetName + "." + fd->inverseName +
                              ", but its inverse reference is " +
                              (inverse->inverseName != nullptr ? inverse->inverseName : "");
            db->handleError(dbDatabase::InconsistentInverseReference, msg.c_str());
        } else if (inverseTarget(inverse) != this || find(fd->name) != fd) {
            std::string msg = std::string("Inverse reference field ") + targetName + "." + fd->inverseName +
                              " of field " + name + "." + fd->fullName + " does not refer back to it";
            db->handleError(dbDatabase::InconsistentInverseReference, msg.c_str());
        } else {
            fd->inverseField = inverse;
        }
    }
}
