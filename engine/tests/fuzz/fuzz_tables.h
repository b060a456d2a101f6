#pragma once
// The tables of the database fuzzer and its base files, shaped like the
// program's own and with every kind of index: a tree-indexed date and
// string, hashed string and integer keys, a reference, an array of
// references and an array of bytes; and two tables with inverse references
// and cascade delete.
#include <cstdint>

#include "array.h"
#include "cursor.h"
#include "database.h"
#include "datetime.h"
#include "reference.h"

struct FuzzProduct {
    char const *name;
    int32_t price;
    dbArray<signed char> font;
};

struct FuzzOrder {
    dbDateTime transDate;
    int32_t number;
    dbReference<FuzzProduct> product;
    char const *remark;
    dbArray<dbReference<FuzzProduct>> lines;
};

// Owners and their parts point at each other through inverse references;
// an owner goes with its last part.
struct FuzzPart;
struct FuzzOwner {
    char const *name;
    dbArray<dbReference<FuzzPart>> parts;
    char const *note; // after the array: a growing array repacks the record
};
struct FuzzPart {
    char const *name;
    dbReference<FuzzOwner> owner;
};

DB_TABLE_DECLARE(FuzzProduct);
DB_TABLE_DECLARE(FuzzOrder);
DB_TABLE_DECLARE(FuzzOwner);
DB_TABLE_DECLARE(FuzzPart);

namespace fuzz {

// A small construction, so that seed files stay small: the least index
// (9216 entries) and the least file (512 KiB).
constexpr size_t initSize = 0;
constexpr size_t extensionQuantum = 512 * 1024;
constexpr size_t indexSize = dbFirstUserId;

// First order date of the seeds; orders follow one every minute.
constexpr int32_t firstDate = 1700000000;

} // namespace fuzz
