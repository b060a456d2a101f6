#pragma once
// The order of stored values of each type. A T-tree keeps its keys in it and
// a sort orders records by it, so that an index and an ORDER BY agree.

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "class.h"
#include "storage/unaligned.h"
#include "sync.h"

// Reals in a total order: NaN above every number, all NaNs equal to each
// other, and -0 equal to 0. A float compares exactly as a double.
inline int dbCompareReals(double a, double b)
{
    if (a < b)
        return -1;
    if (a > b)
        return 1;
    if (a == b)
        return 0;
    const bool aNan = std::isnan(a), bNan = std::isnan(b);
    return aNan == bNan ? 0 : aNan ? 1 : -1;
}

// Orders two stored values of a field type other than string and array, at
// any alignment: below, equal or above 0. Raw binary values of `size` bytes
// go by the field's comparator.
inline int dbCompareStoredValues(const void *a, const void *b, int type, size_t size, dbUDTComparator compare)
{
    using dbUnaligned::load;
    auto sign = [](auto x, auto y) { return x < y ? -1 : x == y ? 0 : 1; };
    switch (type) {
    case dbField::tpBool:
        return int(load<uint8_t>(a)) - int(load<uint8_t>(b));
    case dbField::tpInt1:
        return int(load<int8_t>(a)) - int(load<int8_t>(b));
    case dbField::tpInt2:
        return int(load<int16_t>(a)) - int(load<int16_t>(b));
    case dbField::tpInt4:
        return sign(load<int32_t>(a), load<int32_t>(b));
    case dbField::tpInt8:
        return sign(load<int64_t>(a), load<int64_t>(b));
    case dbField::tpReal4:
        return dbCompareReals(load<float>(a), load<float>(b));
    case dbField::tpReal8:
        return dbCompareReals(load<double>(a), load<double>(b));
    case dbField::tpReference:
        return sign(load<oid_t>(a), load<oid_t>(b));
    case dbField::tpRawBinary:
        return compare(a, b, size);
    default:
        dbAssertText(false, "false");
        return 0;
    }
}
