// Reading a stored definition as its records' layout: every definition a
// descriptor writes reads back, and every record it stores is held, for each
// kind of field and nesting; a definition whose offsets, sizes or names its
// own entries contradict is not; a record whose parts leave it, or lie over
// one another, is not held.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "class.h"
#include "file_image.h"
#include "schema/stored_layout.h"
#include "schema/table_row.h"

namespace {

struct Inner {
    int8_t flag;
    int64_t big;
    const char *label;
};
struct Outer {
    int16_t tag;
    Inner inner;
};
struct Cell {
    const char *text;
    dbArray<int32_t> values;
};
struct Wide {
    bool b;
    int8_t i1;
    int16_t i2;
    int32_t i4;
    int64_t i8;
    float r4;
    double r8;
    const char *s;
    dbAnyReference ref;
    dbArray<int32_t> ints;
    Outer outer;
    char raw[6];
    dbArray<Cell> cells;
    dbArray<dbArray<const char *>> nested;
};

DB_STRUCT(Inner, DB_FIELD(flag), DB_FIELD(big), DB_FIELD(label))
DB_STRUCT(Outer, DB_FIELD(tag), DB_FIELD(inner))
DB_STRUCT(Cell, DB_FIELD(text), DB_FIELD(values))

dbFieldDescriptor *describeWide()
{
    typedef Wide dbRecordType;
    return &(DB_FIELD(b), DB_FIELD(i1), DB_FIELD(i2), DB_FIELD(i4), DB_FIELD(i8), DB_FIELD(r4), DB_FIELD(r8),
             DB_FIELD(s), DB_FIELD(ref), DB_FIELD(ints), DB_FIELD(outer), DB_RAWBINARY(raw, nullptr),
             DB_FIELD(cells), DB_FIELD(nested));
}

using namespace stockora::test;
using dbTableRow::validRow;

// Words, field entries and strings of a definition row, read by the tests'
// own statement of its layout.
uint32_t get(const uint8_t *p, size_t at)
{
    uint32_t v;
    memcpy(&v, p + at, sizeof v);
    return v;
}
void put(uint8_t *p, size_t at, uint32_t v) { memcpy(p + at, &v, sizeof v); }
uint32_t fieldCount(const uint8_t *row) { return get(row, tableFieldsSlot); }
uint8_t *entry(uint8_t *row, uint32_t i) { return row + get(row, tableFieldsSlot + 4) + entryBytes * i; }
std::string_view text(const uint8_t *base, size_t slot)
{
    const uint32_t size = get(base, slot);
    return size == 0 ? std::string_view() : std::string_view((const char *)base + get(base, slot + 4), size - 1);
}

class StoredLayout : public ::testing::Test {
protected:
    StoredLayout() : table("Wide", sizeof(Wide), &describeWide, dbTableDescriptor::Unregistered{})
    {
        row.assign(dbTableDescriptor::definitionFixedSize +
                       size_t(dbTableDescriptor::fieldDefinitionSize) * table.fieldCount + table.definitionNamesSize(),
                   0);
        table.storeDefinition(row.data());
        put(row.data(), 0, uint32_t(row.size()));
    }

    // The definition as read after `change`, or false when validRow already refuses it.
    bool reads(const std::function<void(uint8_t *)> &change = nullptr)
    {
        std::vector<uint8_t> r = row;
        r.resize(row.size() + 8, 0); // room for a damage that lengthens the row
        if (change)
            change(r.data());
        const uint32_t size = std::min<uint32_t>(get(r.data(), 0), uint32_t(r.size()));
        dbStoredLayout layout;
        return validRow(r.data(), size) && layout.read(r.data(), size);
    }

    // A record of every field with its strings and arrays filled.
    std::vector<uint8_t> record()
    {
        static int32_t values[] = {1, 2, 3};
        static Cell cells[] = {{"first", dbArray<int32_t>(values, 3)}, {"", dbArray<int32_t>()}, {"third", dbArray<int32_t>(values, 1)}};
        static const char *texts[] = {"a", "bc", "def"};
        static dbArray<const char *> nested[] = {dbArray<const char *>(texts, 3), dbArray<const char *>(texts, 1)};
        Wide w{};
        w.s = "string";
        w.ints = dbArray<int32_t>(values, 2);
        w.outer.inner.label = "label";
        memcpy(w.raw, "rawraw", 6);
        w.cells = dbArray<Cell>(cells, 3);
        w.nested = dbArray<dbArray<const char *>>(nested, 2);
        std::vector<uint8_t> rec(dbFieldDescriptor::storedRecordSize(table.columns, (const uint8_t *)&w, table.fixedSize));
        dbFieldDescriptor::storeRecordFields(table.columns, rec.data(), (const uint8_t *)&w, table.fixedSize);
        put(rec.data(), 0, uint32_t(rec.size()));
        return rec;
    }

    // By the record's own size word, which a damage may lower.
    bool holds(const std::vector<uint8_t> &rec)
    {
        dbStoredLayout layout;
        return layout.read(row.data(), uint32_t(row.size())) &&
               layout.holds(rec.data(), std::min<uint32_t>(get(rec.data(), 0), uint32_t(rec.size())));
    }

    uint8_t *entryOf(uint8_t *r, const char *name)
    {
        for (uint32_t i = 0; i < fieldCount(r); i++) {
            if (text(entry(r, i), entryName) == name)
                return entry(r, i);
        }
        ADD_FAILURE() << name;
        return entry(r, 0);
    }
    uint32_t slot(const char *name) { return get(entryOf(row.data(), name), entryOffset); }

    dbTableDescriptor table;
    std::vector<uint8_t> row;
};

TEST_F(StoredLayout, WhatADescriptorStoresReadsBackAndHoldsItsRecords)
{

    EXPECT_TRUE(reads());
    EXPECT_TRUE(holds(record()));
}

// No offset or size of any entry can change without the others saying so.
TEST_F(StoredLayout, EveryOffsetOrSizeChangedIsRefused)
{
    for (uint32_t i = 0; i < table.fieldCount; i++) {
        // A raw member's size is its own: it aligns on it, so some sizes fit.
        const bool raw = get(entry(row.data(), i), entryType) == uint32_t(dbField::tpRawBinary);
        for (size_t word : raw ? std::vector<size_t>{entryOffset} : std::vector<size_t>{entryOffset, entrySize}) {
            for (int32_t delta : {-1, 1, 4, 8}) {
                EXPECT_FALSE(reads([&](uint8_t *r) { put(entry(r, i), word, get(entry(r, i), word) + delta); }))
                    << text(entry(row.data(), i), entryName) << " " << word << " " << delta;
            }
        }
    }
    EXPECT_FALSE(reads([](uint8_t *r) { put(r, tableFixedSize, get(r, tableFixedSize) + 1); }));
    EXPECT_FALSE(reads([](uint8_t *r) { put(r, tableColumns, get(r, tableColumns) - 1); }));
}

// A type damaged into one of another size or shape.
TEST_F(StoredLayout, TypesTheLayoutContradictsAreRefused)
{
    const struct {
        const char *field;
        uint32_t type;
    } changes[] = {
        {"i4", dbField::tpInt8},       {"i4", dbField::tpInt2},      {"i8", dbField::tpString},
        {"s", dbField::tpArray},       {"ints", dbField::tpString},  {"ref", dbField::tpStructure},
        {"outer", dbField::tpInt2},    {"outer.inner", dbField::tpReal8}, {"cells[]", dbField::tpString},
        {"i4", dbField::tpStructure},  {"b", 21},                    {"r4", dbField::tpMethodInt4},
    };
    for (const auto &c : changes)
        EXPECT_FALSE(reads([&](uint8_t *r) { put(entryOf(r, c.field), entryType, c.type); })) << c.field;
}

TEST_F(StoredLayout, NamesMustBeOnesTheLayoutGives)
{
    auto rename = [&](const char *field, const char *to) {
        return reads([&](uint8_t *r) {
            uint8_t *e = entryOf(r, field);
            memcpy(e + get(e, entryName + 4), to, strlen(to));
        });
    };
    EXPECT_FALSE(rename("outer.tag", "outerxtag")); // a component outside its structure
    EXPECT_FALSE(rename("cells[]", "cellsxx"));     // an array without its element
    EXPECT_FALSE(rename("i4", "i8"));               // two entries of one name
    EXPECT_TRUE(rename("i4", "x4"));                // another name is a renamed field
    EXPECT_FALSE(reads([](uint8_t *r) { put(r, tableNameSlot, 1); }));
    EXPECT_FALSE(reads([&](uint8_t *r) { put(entryOf(r, "s"), entryName, 0); }));
    // Only a reference names a table.
    EXPECT_FALSE(reads([&](uint8_t *r) {
        uint8_t *i4 = entryOf(r, "i4");
        memcpy(i4 + entryTable, entryOf(r, "i8") + entryName, sizeof(dbVarPart));
        put(i4, entryTable + 4, get(i4, entryTable + 4) + uint32_t(entryOf(r, "i8") - i4));
    }));
}

// A definition's names follow one another as storeDefinition writes them: a
// name moved onto the tail of another reads as a name of its own, and the
// field would be taken for one the program removed.
TEST_F(StoredLayout, NamesOutOfTheWritersOrderAreRefused)
{
    // Points an entry's string at the last `size` bytes of another entry's name.
    auto onto = [&](const char *field, size_t slot, const char *other, uint32_t size) {
        return reads([&](uint8_t *r) {
            uint8_t *e = entryOf(r, field), *o = entryOf(r, other);
            const uint32_t otherEnd = uint32_t(o - r) + get(o, entryName + 4) + get(o, entryName);
            put(e, slot, size);
            put(e, slot + 4, otherEnd - size - uint32_t(e - r));
        });
    };
    EXPECT_FALSE(onto("r8", entryName, "i8", 2));           // "8"
    EXPECT_FALSE(onto("outer.tag", entryName, "cells", 4)); // "lls"
    EXPECT_FALSE(onto("s", entryInverse, "i8", 1));         // the NUL of another name
    EXPECT_FALSE(reads([](uint8_t *r) {
        put(r, tableNameSlot, get(r, tableNameSlot) - 1); // the table's name "Wid"
        r[get(r, tableNameSlot + 4) + get(r, tableNameSlot) - 1] = 0;
    }));
    EXPECT_FALSE(reads([](uint8_t *r) { put(r, 0, get(r, 0) + 1); })); // a byte behind the last name
    EXPECT_FALSE(reads([](uint8_t *r) {                                // the entries moved on by one
        std::vector<uint8_t> copy(r, r + get(r, 0));
        const uint32_t entries = get(r, tableFieldsSlot + 4);
        memmove(r + entries + 4, copy.data() + entries, fieldCount(r) * entryBytes);
        put(r, tableFieldsSlot + 4, entries + 4);
    }));
}

TEST_F(StoredLayout, RecordsWhosePartsLeaveThemAreNotHeld)
{
    const std::vector<uint8_t> sound = record();
    auto damaged = [&](const std::function<void(uint8_t *)> &change) {
        std::vector<uint8_t> rec = sound;
        change(rec.data());
        return holds(rec);
    };
    const uint32_t s = slot("s"), ints = slot("ints"), cells = slot("cells");
    EXPECT_FALSE(damaged([&](uint8_t *r) { put(r, 0, get(r, 0) - 1); }));                   // the last string's NUL
    EXPECT_FALSE(damaged([&](uint8_t *r) { put(r, s, 0); }));                                // a string of no bytes
    EXPECT_FALSE(damaged([&](uint8_t *r) { put(r, s + 4, get(r, 0)); }));                    // past the record
    EXPECT_FALSE(damaged([&](uint8_t *r) { put(r, s + 4, 13); }));                           // in the fixed part
    EXPECT_FALSE(damaged([&](uint8_t *r) { put(r, ints, 0xFFFFFFFF); }));                    // every count
    EXPECT_FALSE(damaged([&](uint8_t *r) { put(r, cells + 4, get(r, cells + 4) + 0x1000); })); // elements past
    // A string inside an element: its offset counts from the element.
    EXPECT_FALSE(damaged([&](uint8_t *r) {
        uint8_t *first = r + get(r, cells + 4);
        put(first, 4, get(r, 0));
    }));
}

// Parts that lie inside the record but not where the writer puts them: an
// array shortened or moved changes what a selection reads, and an array off
// its alignment is read misaligned.
TEST_F(StoredLayout, PartsOutOfTheWritersOrderAreNotHeld)
{
    const std::vector<uint8_t> sound = record();
    ASSERT_TRUE(holds(sound));
    const uint32_t s = slot("s"), ints = slot("ints"), cells = slot("cells"), nested = slot("nested");
    auto elementOf = [&](uint8_t *r, uint32_t array, uint32_t i, uint32_t size) {
        return r + get(r, array + 4) + i * size;
    };
    const struct {
        const char *name;
        std::function<void(uint8_t *)> change;
    } damages[] = {
        {"arrayOneShorter", [&](uint8_t *r) { put(r, ints, get(r, ints) - 1); }},
        {"arrayEmptied", [&](uint8_t *r) { put(r, ints, 0); }},
        {"arrayEmptiedAtOffsetZero",
         [&](uint8_t *r) {
             put(r, ints, 0);
             put(r, ints + 4, 0);
         }},
        {"arrayMovedOneElementOn", [&](uint8_t *r) { put(r, ints + 4, get(r, ints + 4) + 4); }},
        {"arrayMovedOneElementBack", [&](uint8_t *r) { put(r, ints + 4, get(r, ints + 4) - 4); }},
        {"arrayOffItsAlignment", [&](uint8_t *r) { put(r, ints + 4, get(r, ints + 4) + 1); }},
        {"arrayOfElementsOffTheirAlignment", [&](uint8_t *r) { put(r, cells + 4, get(r, cells + 4) + 2); }},
        {"stringMovedOnto", [&](uint8_t *r) { put(r, s + 4, get(r, s + 4) + 1); }},
        {"lastArrayOneShorter", [&](uint8_t *r) { put(r, nested, get(r, nested) - 1); }},
        {"recordOneByteLonger", [&](uint8_t *r) { put(r, 0, get(r, 0) + 1); }},
        // Inside an element its offsets count from the element.
        {"elementsArrayMoved",
         [&](uint8_t *r) {
             uint8_t *first = elementOf(r, cells, 0, 16);
             put(first, 12, get(first, 12) + 4);
         }},
        {"elementsStringShortened", // "bc" of the strings "a", "bc", "def"
         [&](uint8_t *r) {
             uint8_t *bc = elementOf(elementOf(r, nested, 0, 8), 0, 1, 8);
             put(bc, 0, 2);
             bc[get(bc, 4) + 1] = 0;
         }},
        {"nestedArrayShortened",
         [&](uint8_t *r) {
             uint8_t *first = elementOf(r, nested, 0, 8);
             put(first, 0, get(first, 0) - 1);
         }},
    };
    for (const auto &d : damages) {
        std::vector<uint8_t> rec = sound;
        rec.resize(sound.size() + 8, 0); // room for a damage that lengthens the record
        d.change(rec.data());
        EXPECT_FALSE(holds(rec)) << d.name;
    }
}

// Arrays of arrays laid over one another: N elements of the outer array
// all name one inner array of M strings, where a walk of them would take
// N x M steps for a record of 8 (N + M) bytes. The parts of a sound record
// follow one another, so the walk meets the second element's inner array
// out of place and stops.
TEST_F(StoredLayout, ArraysLaidOverOneAnotherAreNotHeld)
{
    auto overlaid = [&](uint32_t n, uint32_t m) {
        std::vector<uint8_t> rec = record();
        const uint32_t outer = get(rec.data(), slot("nested") + 4), inner = outer + 8 * n, nul = inner + 8 * m;
        rec.resize(nul + 1, 0);
        put(rec.data(), slot("nested"), n);
        for (uint32_t i = 0; i < n; i++) { // each offset counts from its element
            put(rec.data(), outer + 8 * i, m);
            put(rec.data(), outer + 8 * i + 4, inner - (outer + 8 * i));
        }
        for (uint32_t j = 0; j < m; j++) {
            put(rec.data(), inner + 8 * j, 1);
            put(rec.data(), inner + 8 * j + 4, nul - (inner + 8 * j));
        }
        put(rec.data(), 0, uint32_t(rec.size()));
        return holds(rec);
    };
    EXPECT_FALSE(overlaid(2, 2000));
    EXPECT_FALSE(overlaid(2000, 2000));
}

} // namespace
