// The stored record format and the copies between it and the application's structures.

#include "class.h"
#include "storage/unaligned.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

typedef dbFieldDescriptor FD;

using dbUnaligned::load;
using dbUnaligned::save;

// Rounds n up to the next multiple of align, and an align of 0 or 1 leaves n unchanged. For
// example, n 13 with align 8 gives (13 + 7) / 8 * 8 = 16.
size_t roundUp(size_t n, size_t align)
{
    return align <= 1 ? n : (n + align - 1) / align * align;
}

// Accepts every type code numerically from tpBool to tpReal8 inclusive. convertScalar treats any
// old type outside this range as absent.
bool isScalar(int type)
{
    return type >= dbField::tpBool && type <= dbField::tpReal8;
}

bool isInteger(int type)
{
    return type >= dbField::tpInt1 && type <= dbField::tpInt8;
}

bool isReal(int type)
{
    return type == dbField::tpReal4 || type == dbField::tpReal8;
}

// A tpBool byte is read unsigned and a tpInt1 byte sign-extended, so byte 0xFF reads as 255 for
// tpBool and -1 for tpInt1. Every type not listed, tpInt8 among them, reads 8 bytes.
int64_t loadInteger(int type, uint8_t const* p)
{
    switch (type) {
    case dbField::tpBool: return *p; // unsigned
    case dbField::tpInt1: return static_cast<int8_t>(*p);
    case dbField::tpInt2: return load<int16_t>(p);
    case dbField::tpInt4: return load<int32_t>(p);
    default: return load<int64_t>(p);
    }
}

// A tpReal4 value is widened to double, which is exact. Any other type is read as an 8-byte
// double.
double loadReal(int type, uint8_t const* p)
{
    return type == dbField::tpReal4 ? double(load<float>(p)) : load<double>(p);
}

// Truncates toward zero; NaN gives 0 and values outside 64 bits saturate.
int64_t realToInteger(double v)
{
    if (std::isnan(v)) {
        return 0;
    }
    // 9223372036854775808.0 is 2^63, the first double above the int64 maximum, so the cast below
    // only sees values it can represent. -2^63 itself is exact and passes through to the cast.
    if (v >= 9223372036854775808.0) {
        return std::numeric_limits<int64_t>::max();
    }
    if (v < -9223372036854775808.0) {
        return std::numeric_limits<int64_t>::min();
    }
    return static_cast<int64_t>(v);
}

// Keeps only the low bytes of v. The cast through the unsigned type makes the narrowing a modular
// wrap, so 300 stored as tpInt1 gives 44, and 70000 as tpInt2 gives 4464. tpBool never reaches
// here, and every other type writes 8 bytes.
void storeInteger(int type, uint8_t* p, int64_t v)
{
    switch (type) {
    case dbField::tpInt1: *p = static_cast<uint8_t>(v); break;
    case dbField::tpInt2: save(p, static_cast<int16_t>(static_cast<uint16_t>(v))); break;
    case dbField::tpInt4: save(p, static_cast<int32_t>(static_cast<uint32_t>(v))); break;
    default: save(p, v); break;
    }
}

// One scalar of the old layout turned into the new type.
void convertScalar(int type, uint8_t* dst, int oldType, uint8_t const* src)
{
    // An old field of any non-scalar type, absent or a string alike, zero-fills the width of the
    // new type: 8 bytes for tpInt8 and tpReal8, 4 for tpInt4 and tpReal4, 2 for tpInt2, and 1 for
    // tpBool and tpInt1.
    if (!isScalar(oldType)) { // absent
        std::memset(dst, 0, type == dbField::tpInt8 || type == dbField::tpReal8 ? 8
                            : type == dbField::tpInt4 || type == dbField::tpReal4 ? 4
                            : type == dbField::tpInt2 ? 2 : 1);
        return;
    }
    if (type == dbField::tpBool) {
        if (oldType == dbField::tpBool) {
            *dst = *src;
        } else if (isReal(oldType)) {
            // Testing v < 0 || v > 0 instead of v != 0 makes NaN convert to 0 as well as ±0, since
            // NaN fails both comparisons.
            double v = loadReal(oldType, src);
            *dst = (v < 0 || v > 0) ? 1 : 0;
        } else {
            *dst = loadInteger(oldType, src) != 0 ? 1 : 0;
        }
    } else if (isInteger(type)) {
        // A real is truncated and saturated first, then narrowed by storeInteger. So an old
        // tpReal8 3.9 becomes 3, and an old tpInt8 70000 stored as tpInt2 wraps to 4464.
        int64_t v = isReal(oldType) ? realToInteger(loadReal(oldType, src)) : loadInteger(oldType, src);
        storeInteger(type, dst, v);
    } else {
        // A 64-bit integer turned into double rounds once its magnitude passes 2^53.
        double v = isReal(oldType) ? loadReal(oldType, src) : double(loadInteger(oldType, src));
        if (type == dbField::tpReal4) {
            // A float going to a float is copied from the old bytes as it stands, with no round
            // trip through v.
            save(dst, oldType == dbField::tpReal4 ? load<float>(src) : static_cast<float>(v));
        } else {
            save(dst, v);
        }
    }
}

// The member holds a char pointer, read unaligned. A null pointer is treated as the empty string,
// so strlen, strcmp and memcpy always get a terminated string, and a null member stores 1 byte.
char const* memberString(uint8_t const* app, FD const* fd)
{
    char const* s = load<char const*>(app + fd->memoryOffset);
    return s == nullptr ? "" : s;
}

// The array object lies inline in the application structure at memoryOffset. Its elements are
// reached through it.
dbAnyArray* memberArray(uint8_t* app, FD const* fd)
{
    return reinterpret_cast<dbAnyArray*>(app + fd->memoryOffset);
}

dbAnyArray const* memberArray(uint8_t const* app, FD const* fd)
{
    return reinterpret_cast<dbAnyArray const*>(app + fd->memoryOffset);
}

// Offsets of the variable part when storing: mirrors storeRecordFields without writing,
// so that the computed size and the bytes written always agree.
size_t storedEnd(FD* ring, uint8_t const* app, size_t offs)
{
    // The ring is a circular list walked once from ring, so ring must not be null. Here, as in
    // every walker below, the walk stops at the first descriptor with a method, and descriptors
    // after it are not visited.
    FD* fd = ring;
    do {
        if (fd->method != nullptr) {
            break;
        }
        switch (fd->type) {
        case dbField::tpString:
            // The +1 counts the terminator that storeRecordFields copies with the text.
            offs += std::strlen(memberString(app, fd)) + 1;
            break;
        case dbField::tpArray: {
            dbAnyArray const* arr = memberArray(app, fd);
            FD* elem = fd->components;
            size_t n = arr->length();
            // The array starts at offs rounded up to its element alignment, for example 13 to 16
            // for alignment 4. storeRecordFields saves that rounded offset even for an empty
            // array.
            offs = roundUp(offs, elem->alignment);
            // With no elements, or elements without strings or arrays of their own, the array is
            // just its fixed element slots.
            if (n == 0 || !(fd->attr & FD::HasVarParts)) {
                offs += n * elem->storedSize;
            } else {
                auto const* items = static_cast<uint8_t const*>(arr->base());
                // rel is measured from the start of the current element. It begins just past all n
                // fixed slots, where the first variable part goes.
                size_t rel = n * elem->storedSize;
                size_t end = 0;
                for (size_t i = 0; i < n; i++) {
                    end = storedEnd(elem, items + i * elem->memorySize, rel);
                    // end is relative to element i. Subtracting one slot re-bases it onto element
                    // i + 1, which starts storedSize bytes later.
                    rel = end - elem->storedSize;
                }
                // The last element starts (n - 1) slots in, so its end gives the array's total
                // length. For example, with 2 elements of 8 bytes holding strings "ab" and "x":
                // rel 16 gives end 19 and rel 11, which gives end 13, and offs grows by 8 + 13 =
                // 21, that is 16 + 3 + 2.
                offs += (n - 1) * elem->storedSize + end;
            }
            break;
        }
        case dbField::tpStructure:
            // A structure's components sit inline in the same stored frame, so only its variable
            // parts add bytes. The application side moves to the member.
            if (fd->attr & FD::HasVarParts) {
                offs = storedEnd(fd->components, app + fd->memoryOffset, offs);
            }
            break;
        default:
            break;
        }
        fd = fd->next;
    } while (fd != ring);
    return offs;
}

// Declared ahead because componentsDiffer and fieldDiffers call each other.
bool fieldDiffers(FD* fd, uint8_t const* stored, uint8_t const* app);

bool componentsDiffer(FD* ring, uint8_t const* stored, uint8_t const* app)
{
    FD* fd = ring;
    do {
        if (fd->method != nullptr) {
            break;
        }
        // Arrays are never compared. The first differing component ends the walk.
        if (fd->type != dbField::tpArray && fieldDiffers(fd, stored, app)) {
            return true;
        }
        fd = fd->next;
    } while (fd != ring);
    return false;
}

bool fieldDiffers(FD* fd, uint8_t const* stored, uint8_t const* app)
{
    // Stored offsets count from the record base `stored`, and memory offsets from the structure
    // `app`.
    uint8_t const* s = stored + fd->storedOffset;
    uint8_t const* m = app + fd->memoryOffset;
    switch (fd->type) {
    case dbField::tpBool:
    // Integers and references compare as raw bytes, so any bit difference counts.
    case dbField::tpInt1: return *s != *m;
    case dbField::tpInt2: return std::memcmp(s, m, 2) != 0;
    case dbField::tpInt4:
    case dbField::tpReference: return std::memcmp(s, m, 4) != 0;
    case dbField::tpInt8: return std::memcmp(s, m, 8) != 0;
    // Floats compare by value, so a NaN always differs even from identical bytes, while +0 and -0
    // count as equal.
    case dbField::tpReal4: return load<float>(s) != load<float>(m);
    case dbField::tpReal8: return load<double>(s) != load<double>(m);
    case dbField::tpString: {
        dbVarPart vp = load<dbVarPart>(s);
        // vp.offs counts from `stored`, the start of the record, which a nested structure passes
        // down unchanged.
        return std::strcmp(reinterpret_cast<char const*>(stored + vp.offs), memberString(app, fd)) != 0;
    }
    // Raw bytes go through the descriptor's own compare over storedSize bytes.
    case dbField::tpRawBinary: return fd->compare(s, m, fd->storedSize) != 0;
    // Only the application side moves into the structure, because stored offsets of components are
    // record-relative.
    case dbField::tpStructure: return componentsDiffer(fd->components, stored, m);
    default: return false;
    }
}

// The old record a conversion reads: its bytes and size. `at` below is the
// offset of the record (0) or of the array element that a field belongs to.
struct OldRecord {
    // The old record's bytes, with size as its length in bytes.
    uint8_t const* rec;
    uint64_t size;

    // Checks that width bytes at at + offset lie inside the record, rejecting negative offsets.
    // The subtraction runs only once at + offset ≤ size holds, so it cannot wrap. For example,
    // size 20, at 8, offset 10 and width 4 fails, since only 2 bytes remain.
    bool holds(uint64_t at, int64_t offset, uint64_t width) const
    {
        return offset >= 0 && at + uint64_t(offset) <= size && width <= size - (at + uint64_t(offset));
    }
};

// Every type not listed, tpInt8 and tpReal8 among them, is 8 bytes wide.
size_t scalarWidth(int type)
{
    switch (type) {
    case dbField::tpBool:
    case dbField::tpInt1: return 1;
    case dbField::tpInt2: return 2;
    case dbField::tpInt4:
    case dbField::tpReal4:
    case dbField::tpReference: return 4;
    default: return 8;
    }
}

// The old field's value when it lies inside the old record, else absent.
int oldTypeInside(FD const* fd, OldRecord const& old, uint64_t at)
{
    // Reporting a field absent when its bytes would run past the old record makes convertScalar
    // zero-fill instead of reading out of range.
    if (fd->oldType == dbField::tpAbsent || !old.holds(at, fd->oldOffset, scalarWidth(fd->oldType))) {
        return dbField::tpAbsent;
    }
    return fd->oldType;
}

// The old string of a field, when it and its terminator lie inside the old record.
bool oldString(FD const* fd, OldRecord const& old, uint64_t at, dbVarPart& v)
{
    if (fd->oldType != dbField::tpString || !old.holds(at, fd->oldOffset, sizeof(dbVarPart))) {
        return false;
    }
    v = load<dbVarPart>(old.rec + at + fd->oldOffset);
    // The string must be non-empty, inside the record and end in a NUL. Otherwise the caller
    // writes an empty string.
    return v.size != 0 && old.holds(at, v.offs, v.size) && old.rec[at + v.offs + v.size - 1] == 0;
}

// The old elements of an array field, when they lie inside the old record.
bool oldArray(FD const* fd, OldRecord const& old, uint64_t at, dbVarPart& v)
{
    if (fd->oldType != dbField::tpArray || !old.holds(at, fd->oldOffset, sizeof(dbVarPart))) {
        return false;
    }
    v = load<dbVarPart>(old.rec + at + fd->oldOffset);
    // A stride of at least 1 means every counted element is backed by at least one byte of the old
    // record, even when the old element size is 0.
    uint64_t stride = std::max<uint32_t>(uint32_t(fd->components->oldSize), 1);
    return old.holds(at, v.offs, uint64_t(v.size) * stride);
}

// Mirrors convertFields without writing, as storedEnd mirrors storeRecordFields, so the size
// computed matches the bytes convertFields writes.
size_t convertedEnd(FD* ring, OldRecord const& old, uint64_t at, size_t offs)
{
    FD* fd = ring;
    do {
        if (fd->method != nullptr) {
            break;
        }
        dbVarPart vp;
        switch (fd->type) {
        case dbField::tpString:
            // An unusable old string still costs the 1-byte empty string that convertFields
            // writes.
            offs += oldString(fd, old, at, vp) ? vp.size : 1;
            break;
        case dbField::tpArray:
            // An unusable old array costs nothing and is not aligned, because convertFields stores
            // {0, 0} for it.
            if (oldArray(fd, old, at, vp)) {
                FD* elem = fd->components;
                offs = roundUp(offs, elem->alignment);
                if (vp.size == 0 || !(fd->attr & FD::HasVarParts)) {
                    offs += size_t(vp.size) * elem->storedSize;
                } else {
                    size_t rel = size_t(vp.size) * elem->storedSize;
                    size_t end = 0;
                    for (size_t i = 0; i < vp.size; i++) {
                        // Element i of the old array starts vp.offs + i * oldSize bytes past the
                        // old frame.
                        end = convertedEnd(elem, old, at + vp.offs + i * uint32_t(elem->oldSize), rel);
                        rel = end - elem->storedSize;
                    }
                    offs += (vp.size - 1) * size_t(elem->storedSize) + end;
                }
            }
            break;
        case dbField::tpStructure:
            if (fd->attr & FD::HasVarParts) {
                offs = convertedEnd(fd->components, old, at, offs);
            }
            break;
        default:
            break;
        }
        fd = fd->next;
    } while (fd != ring);
    return offs;
}

// Returns the new running offset. dst must have room for what convertedEnd computes with the same
// arguments.
size_t convertFields(FD* ring, uint8_t* dst, OldRecord const& old, uint64_t at, size_t offs)
{
    FD* fd = ring;
    do {
        if (fd->method != nullptr) {
            break;
        }
        uint8_t* s = dst + fd->storedOffset;
        // src may point outside the old record; each case below reads it only after a bounds
        // check.
        uint8_t const* src = old.rec + at + fd->oldOffset; // read only where oldTypeInside says so
        dbVarPart vp;
        switch (fd->type) {
        case dbField::tpBool:
        case dbField::tpInt1:
        case dbField::tpInt2:
        case dbField::tpInt4:
        case dbField::tpInt8:
        case dbField::tpReal4:
        case dbField::tpReal8:
            convertScalar(fd->type, s, oldTypeInside(fd, old, at), src);
            break;
        case dbField::tpReference:
            // A reference survives only when the old field was a reference lying inside the
            // record; otherwise it becomes 0.
            save(s, oldTypeInside(fd, old, at) == dbField::tpReference ? load<oid_t>(src) : oid_t(0));
            break;
        case dbField::tpString:
            if (oldString(fd, old, at, vp)) {
                // Copies the text together with its NUL, which oldString proved is the last byte.
                std::memcpy(dst + offs, old.rec + at + vp.offs, vp.size);
                save(s, dbVarPart{vp.size, static_cast<uint32_t>(offs)});
                offs += vp.size;
            } else {
                dst[offs] = 0;
                save(s, dbVarPart{1, static_cast<uint32_t>(offs)});
                offs += 1;
            }
            break;
        case dbField::tpArray:
            if (oldArray(fd, old, at, vp)) {
                FD* elem = fd->components;
                // Aligns before saving the slot, so the stored offset is the aligned one even for
                // an empty array.
                offs = roundUp(offs, elem->alignment);
                save(s, dbVarPart{vp.size, static_cast<uint32_t>(offs)});
                if (vp.size != 0) {
                    size_t rel = size_t(vp.size) * elem->storedSize;
                    size_t end = 0;
                    for (size_t i = 0; i < vp.size; i++) {
                        // Each element's fixed bytes go to its slot, and its variable parts go
                        // through rel, re-based per element as in storedEnd.
                        end = convertFields(elem, dst + offs + i * elem->storedSize, old,
                                            at + vp.offs + i * uint32_t(elem->oldSize), rel);
                        rel = end - elem->storedSize;
                    }
                    offs += (vp.size - 1) * size_t(elem->storedSize) + end;
                }
            } else {
                // A missing or unusable old array becomes empty with offset 0 and uses no bytes.
                save(s, dbVarPart{0, 0});
            }
            break;
        case dbField::tpStructure:
            // Components share the frame of the record or element, so dst and `at` are passed
            // unchanged.
            offs = convertFields(fd->components, dst, old, at, offs);
            break;
        case dbField::tpRawBinary: {
            std::memset(s, 0, fd->storedSize);
            // Zero-fill, then copy the shorter of the two sizes. An old value of 6 bytes into 4
            // keeps the first 4, and 2 bytes into 4 leaves the last 2 zero.
            size_t n = std::min<size_t>(uint32_t(fd->oldSize), fd->storedSize);
            if (fd->oldType == dbField::tpRawBinary && old.holds(at, fd->oldOffset, n)) {
                std::memcpy(s, src, n);
            }
            break;
        }
        default:
            break;
        }
        fd = fd->next;
    } while (fd != ring);
    return offs;
}

} // namespace

void dbFieldDescriptor::fetchRecordFields(FD* ring, uint8_t* dst, uint8_t const* src)
{
    FD* fd = ring;
    do {
        if (fd->method != nullptr) {
            break;
        }
        uint8_t* m = dst + fd->memoryOffset;
        uint8_t const* s = src + fd->storedOffset;
        switch (fd->type) {
        case dbField::tpBool:
            // Any nonzero stored byte becomes true.
            save(m, bool(*s != 0));
            break;
        case dbField::tpInt1:
        case dbField::tpInt2:
        case dbField::tpInt4:
        case dbField::tpInt8:
        case dbField::tpReal4:
        case dbField::tpReal8:
        case dbField::tpReference:
        case dbField::tpRawBinary:
            // Copies storedSize bytes, so each such member must be at least that wide.
            std::memcpy(m, s, fd->storedSize);
            break;
        case dbField::tpString: {
            dbVarPart vp = load<dbVarPart>(s);
            // The member points into src itself rather than at a copy, so it stays valid only
            // while those bytes do. relocateFetched shifts such pointers.
            save(m, reinterpret_cast<char const*>(src + vp.offs));
            break;
        }
        case dbField::tpArray: {
            dbVarPart vp = load<dbVarPart>(s);
            dbAnyArray* arr = memberArray(dst, fd);
            FD* elem = fd->components;
            // Elements are read in place only where their type may be read:
            // an array of 8-byte numbers inside an element aligned to 4 may
            // lie 4 bytes off, and is copied then.
            if (vp.size == 0) {
                // An empty stored array gives the setter a null source and count 0.
                fd->arraySetter(arr, nullptr, 0);
            } else if ((fd->attr & SameLayout) &&
                       reinterpret_cast<uintptr_t>(src + vp.offs) % std::max<uint32_t>(elem->memoryAlignment, 1) == 0) {
                // The setter is handed the stored elements in place, cast to non-const. The
                // alignment test keeps this to addresses where the element's memory type may be
                // read.
                fd->arraySetter(arr, const_cast<uint8_t*>(src + vp.offs), vp.size);
            } else {
                // Otherwise the setter gets a count and no source, and each element is then filled
                // from its stored bytes at its stride.
                fd->arraySetter(arr, nullptr, vp.size);
                auto* items = static_cast<uint8_t*>(arr->elements);
                for (size_t i = 0; i < vp.size; i++) {
                    fetchRecordFields(elem, items + i * elem->memorySize,
                                      src + vp.offs + i * elem->storedSize);
                }
            }
            break;
        }
        case dbField::tpStructure:
            // The stored base stays src, because component offsets are record-relative.
            fetchRecordFields(fd->components, m, src);
            break;
        default:
            break;
        }
        fd = fd->next;
    } while (fd != ring);
}

// Writes the variable parts from offs onward and returns where they end. dst must hold the size
// storedRecordSize gives for the same offs.
size_t dbFieldDescriptor::storeRecordFields(FD* ring, uint8_t* dst, uint8_t const* src, size_t offs)
{
    FD* fd = ring;
    do {
        if (fd->method != nullptr) {
            break;
        }
        uint8_t const* m = src + fd->memoryOffset;
        uint8_t* s = dst + fd->storedOffset;
        switch (fd->type) {
        case dbField::tpBool:
        case dbField::tpInt1:
        case dbField::tpInt2:
        case dbField::tpInt4:
        case dbField::tpInt8:
        case dbField::tpReal4:
        case dbField::tpReal8:
        case dbField::tpReference:
        case dbField::tpRawBinary:
            std::memcpy(s, m, fd->storedSize);
            break;
        case dbField::tpString: {
            char const* str = memberString(src, fd);
            // The length includes the terminator, and vp.size records it.
            size_t size = std::strlen(str) + 1;
            std::memcpy(dst + offs, str, size);
            save(s, dbVarPart{static_cast<uint32_t>(size), static_cast<uint32_t>(offs)});
            offs += size;
            break;
        }
        case dbField::tpArray: {
            dbAnyArray const* arr = memberArray(src, fd);
            FD* elem = fd->components;
            size_t n = arr->length();
            offs = roundUp(offs, elem->alignment);
            save(s, dbVarPart{static_cast<uint32_t>(n), static_cast<uint32_t>(offs)});
            // An empty array still saves its aligned offset with count 0.
            if (n == 0) {
                break;
            }
            auto const* items = static_cast<uint8_t const*>(arr->elements);
            if (fd->attr & SameLayout) {
                // With SameLayout, the elements' memory image is also their stored image and is
                // copied as one block.
                std::memcpy(dst + offs, items, n * elem->storedSize);
                offs += n * elem->storedSize;
            } else {
                size_t rel = n * elem->storedSize;
                size_t end = 0;
                for (size_t i = 0; i < n; i++) {
                    end = storeRecordFields(elem, dst + offs + i * elem->storedSize,
                                            items + i * elem->memorySize, rel);
                    // Re-bases rel from element i onto element i + 1, as storedEnd does.
                    rel = end - elem->storedSize;
                }
                offs += (n - 1) * elem->storedSize + end;
            }
            break;
        }
        case dbField::tpStructure:
            // The stored base stays dst while the source moves to the structure member.
            offs = storeRecordFields(fd->components, dst, m, offs);
            break;
        default:
            break;
        }
        fd = fd->next;
    } while (fd != ring);
    return offs;
}

// size is where the variable part starts, usually the fixed size. For example, a fixed part of 24
// with one string "abc" gives 28.
size_t dbFieldDescriptor::storedRecordSize(FD* ring, uint8_t const* src, size_t size)
{
    return storedEnd(ring, src, size);
}

// Only sets ValueChanged on indexed fields whose stored and application values differ; it never
// clears the flag. Structures are visited first, then compared as a whole when indexed.
void dbFieldDescriptor::markChangedFields(FD* ring, uint8_t const* stored, uint8_t const* app)
{
    FD* fd = ring;
    do {
        if (fd->method != nullptr) {
            break;
        }
        if (fd->type == dbField::tpStructure) {
            markChangedFields(fd->components, stored, app + fd->memoryOffset);
        }
        if ((fd->indexFlags & (IndexHash | IndexTree)) && fd->type != dbField::tpArray &&
            fieldDiffers(fd, stored, app)) {
            fd->attr |= ValueChanged;
        }
        fd = fd->next;
    } while (fd != ring);
}

// offs is where the new variable part starts. The old layout is read through each descriptor's
// oldType, oldOffset and oldSize, bounded by srcSize.
size_t dbFieldDescriptor::convertRecord(FD* ring, uint8_t* dst, uint8_t const* src, size_t offs,
                                        size_t srcSize)
{
    return convertFields(ring, dst, OldRecord{src, srcSize}, 0, offs);
}

// Must receive the same size and srcSize as convertRecord so that the two agree.
size_t dbFieldDescriptor::convertedRecordSize(FD* ring, uint8_t const* src, size_t size, size_t srcSize)
{
    return convertedEnd(ring, OldRecord{src, srcSize}, 0, size);
}

void dbFieldDescriptor::relocateFetched(FD* ring, uint8_t* app, uint8_t const* oldBase,
                                        size_t oldSize, ptrdiff_t displacement)
{
    // The unsigned difference makes pointers below oldBase wrap to a huge value and fail the test.
    // One past the end, at oldBase + oldSize, still counts as inside.
    auto inOldMapping = [&](void const* p) {
        return p != nullptr &&
               size_t(static_cast<uint8_t const*>(p) - oldBase) <= oldSize;
    };
    FD* fd = ring;
    do {
        if (fd->method != nullptr) {
            break;
        }
        switch (fd->type) {
        case dbField::tpString: {
            char const* s = load<char const*>(app + fd->memoryOffset);
            if (inOldMapping(s)) {
                save(app + fd->memoryOffset, s + displacement);
            }
            break;
        }
        case dbField::tpArray: {
            dbAnyArray* arr = memberArray(app, fd);
            // Elements fetched in place move with the mapping.
            if (inOldMapping(arr->elements)) {
                arr->elements = static_cast<uint8_t*>(arr->elements) + displacement;
            } else if ((fd->attr & HasVarParts) && arr->elements != nullptr) {
                FD* elem = fd->components;
                auto* items = static_cast<uint8_t*>(arr->elements);
                for (size_t i = 0; i < arr->len; i++) {
                    relocateFetched(elem, items + i * elem->memorySize, oldBase, oldSize,
                                    displacement);
                }
            }
            break;
        }
        case dbField::tpStructure:
            if (fd->attr & HasVarParts) {
                relocateFetched(fd->components, app + fd->memoryOffset, oldBase, oldSize,
                                displacement);
            }
            break;
        default:
            break;
        }
        fd = fd->next;
    } while (fd != ring);
}

namespace {

// varPartsSizeExcept for the ring of the record or of the array element at
// `base`: an array is aligned from the start of what holds it, as
// copyRecordExcept places it.
size_t varPartsEndExcept(FD* ring, FD* except, uint8_t const* record, size_t base, size_t& size)
{
    // Adds to size the bytes of every variable part except those of except, and returns the
    // furthest start offset seen, counted from the record start.
    size_t maxOffs = 0;
    FD* fd = ring;
    do {
        if (fd->method != nullptr) {
            break;
        }
        if (fd != except) {
            if (fd->type == dbField::tpString || fd->type == dbField::tpArray) {
                dbVarPart vp = load<dbVarPart>(record + base + fd->storedOffset);
                FD* comp = fd->components;
                // Alignment counts from base, the start of the enclosing record or element. For
                // example, base 0, size 13, alignment 4 and 3 elements of 8 give 16 + 24 = 40.
                size = base + roundUp(size - base, comp->alignment) + size_t(vp.size) * comp->storedSize;
                if (base + vp.offs > maxOffs) {
                    maxOffs = base + vp.offs;
                }
                if (fd->type == dbField::tpArray && (fd->attr & FD::HasVarParts)) {
                    for (size_t i = 0; i < vp.size; i++) {
                        size_t inner =
                            varPartsEndExcept(comp, except, record, base + vp.offs + i * comp->storedSize, size);
                        if (inner > maxOffs) {
                            maxOffs = inner;
                        }
                    }
                }
            } else if (fd->type == dbField::tpStructure && (fd->attr & FD::HasVarParts)) {
                size_t inner = varPartsEndExcept(fd->components, except, record, base, size);
                if (inner > maxOffs) {
                    maxOffs = inner;
                }
            }
        }
        fd = fd->next;
    } while (fd != ring);
    return maxOffs;
}

} // namespace

// On return, size holds the compacted total that copyRecordExcept would produce from the same
// starting size. The result is the furthest part start.
size_t dbFieldDescriptor::varPartsSizeExcept(FD* ring, FD* except, uint8_t const* src, size_t& size)
{
    return varPartsEndExcept(ring, except, src, 0, size);
}

// Copies every field but except into dst, laying variable parts out again from offs. The slot of
// except in dst is left as it was.
size_t dbFieldDescriptor::copyRecordExcept(FD* ring, FD* except, uint8_t* dst, uint8_t const* src,
                                           size_t offs)
{
    FD* fd = ring;
    do {
        if (fd->method != nullptr) {
            break;
        }
        if (fd != except) {
            uint8_t* s = dst + fd->storedOffset;
            switch (fd->type) {
            case dbField::tpString: {
                dbVarPart vp = load<dbVarPart>(src + fd->storedOffset);
                std::memcpy(dst + offs, src + vp.offs, vp.size);
                save(s, dbVarPart{vp.size, static_cast<uint32_t>(offs)});
                offs += vp.size;
                break;
            }
            case dbField::tpArray: {
                dbVarPart vp = load<dbVarPart>(src + fd->storedOffset);
                FD* elem = fd->components;
                offs = roundUp(offs, elem->alignment);
                save(s, dbVarPart{vp.size, static_cast<uint32_t>(offs)});
                if (vp.size == 0) {
                    break;
                }
                // Each element's fixed bytes are copied first, then its own strings and arrays are
                // rewritten at offsets relative to that element.
                if (fd->attr & HasVarParts) {
                    size_t rel = size_t(vp.size) * elem->storedSize;
                    size_t end = 0;
                    for (size_t i = 0; i < vp.size; i++) {
                        uint8_t* to = dst + offs + i * elem->storedSize;
                        uint8_t const* from = src + vp.offs + i * elem->storedSize;
                        std::memcpy(to, from, elem->storedSize);
                        end = copyRecordExcept(elem, except, to, from, rel);
                        rel = end - elem->storedSize;
                    }
                    offs += (vp.size - 1) * size_t(elem->storedSize) + end;
                } else {
                    std::memcpy(dst + offs, src + vp.offs, size_t(vp.size) * elem->storedSize);
                    offs += size_t(vp.size) * elem->storedSize;
                }
                break;
            }
            case dbField::tpStructure:
                offs = copyRecordExcept(fd->components, except, dst, src, offs);
                break;
            default:
                // Fixed-size fields are copied byte for byte.
                std::memcpy(s, src + fd->storedOffset, fd->storedSize);
                break;
            }
        }
        fd = fd->next;
    } while (fd != ring);
    return offs;
}

bool dbFieldDescriptor::varPartsInside(FD* ring, char const* record, size_t start, size_t size)
{
    FD* fd = ring;
    do {
        if (fd->method != nullptr)
            break;
        if (fd->type == dbField::tpString || fd->type == dbField::tpArray) {
            size_t slot = start + fd->storedOffset;
            // The slot itself must fit before it is read.
            if (slot + sizeof(dbVarPart) > size)
                return false;
            dbVarPart vp = load<dbVarPart>(record + slot);
            FD* elem = fd->components;
            // 64-bit arithmetic keeps a large offset or count from wrapping before the comparison
            // with size.
            uint64_t first = uint64_t(start) + vp.offs;
            uint64_t bytes = uint64_t(vp.size) * elem->storedSize;
            if (first + bytes > size)
                return false;
            if (fd->type == dbField::tpString) {
                // A string must be non-empty and end in a NUL. Only the last byte is tested.
                if (vp.size == 0 || record[first + vp.size - 1] != '\0')
                    return false;
            } else if (fd->attr & HasVarParts) {
                for (uint32_t i = 0; i < vp.size; i++) {
                    // Each element is checked from its own start, because its offsets are
                    // element-relative.
                    if (!varPartsInside(elem, record, (size_t)(first + uint64_t(i) * elem->storedSize), size))
                        return false;
                }
            }
        } else if (fd->type == dbField::tpStructure && (fd->attr & HasVarParts)) {
            if (!varPartsInside(fd->components, record, start, size))
                return false;
        }
        fd = fd->next;
    } while (fd != ring);
    return true;
}
