// The order of stored values that T-trees keep and sorts follow: every type
// compares as stored, at any alignment, reals with NaN above every number.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "class.h"
#include "schema/value_order.h"

namespace {

// One comparison and its expected outcome: a and b hold a value's bytes as the host lays them out,
// and sign is -1, 0 or 1 for the comparison of a with b.
struct CompareCase {
    const char *what;
    int type;
    std::string a, b; // stored bytes
    int sign;
};

template<class T>
std::string bytesOf(T v)
{
    // Copies the object representation of v byte for byte, so the result is the stored form in
    // host byte order; for example int16_t -2 gives two bytes.
    return std::string((const char *)&v, sizeof v);
}

int sign(int v)
{
    // Reduces any comparison result to -1, 0 or 1, because a comparer may return any magnitude;
    // sign(-37) is 0 - 1 = -1.
    return (v > 0) - (v < 0);
}

TEST(StoredValueOrder, EveryTypeComparesAsStored)
{
    // -nan flips only the sign bit, so the NaN cases check that NaNs compare equal whatever their
    // sign.
    const double nan = std::nan(""), inf = INFINITY;
    // The raw cases compare bytes as unsigned: 0x80 against 0x7f gives 1, where a signed char
    // comparison would give -1. The reference case does the same with 0xFFFFFFFF against 1, and
    // "int8 high word" differs only above bit 31.
    const CompareCase cases[] = {
        {"bool", dbField::tpBool, bytesOf<uint8_t>(0), bytesOf<uint8_t>(1), -1},
        {"bool equal", dbField::tpBool, bytesOf<uint8_t>(1), bytesOf<uint8_t>(1), 0},
        {"int1 signed", dbField::tpInt1, bytesOf<int8_t>(-128), bytesOf<int8_t>(127), -1},
        {"int2 signed", dbField::tpInt2, bytesOf<int16_t>(-2), bytesOf<int16_t>(-3), 1},
        {"int4 extremes", dbField::tpInt4, bytesOf<int32_t>(INT32_MIN), bytesOf<int32_t>(INT32_MAX), -1},
        {"int4 equal", dbField::tpInt4, bytesOf<int32_t>(-5), bytesOf<int32_t>(-5), 0},
        {"int8 extremes", dbField::tpInt8, bytesOf<int64_t>(INT64_MAX), bytesOf<int64_t>(INT64_MIN), 1},
        {"int8 high word", dbField::tpInt8, bytesOf<int64_t>(1LL << 40), bytesOf<int64_t>(1), 1},
        {"real8", dbField::tpReal8, bytesOf(-1.5), bytesOf(2.25), -1},
        {"real8 zeros", dbField::tpReal8, bytesOf(-0.0), bytesOf(0.0), 0},
        {"real8 NaN above infinity", dbField::tpReal8, bytesOf(nan), bytesOf(inf), 1},
        {"real8 number below NaN", dbField::tpReal8, bytesOf(-inf), bytesOf(nan), -1},
        {"real8 NaNs equal", dbField::tpReal8, bytesOf(nan), bytesOf(-nan), 0},
        {"real4", dbField::tpReal4, bytesOf(1.0f), bytesOf(0.5f), 1},
        {"real4 NaN", dbField::tpReal4, bytesOf(std::nanf("")), bytesOf(3.0f), 1},
        {"real4 NaNs equal", dbField::tpReal4, bytesOf(std::nanf("")), bytesOf(-std::nanf("")), 0},
        {"reference unsigned", dbField::tpReference, bytesOf<uint32_t>(0xFFFFFFFFu), bytesOf<uint32_t>(1), 1},
        {"raw bytes unsigned", dbField::tpRawBinary, std::string("\x80\0", 2), std::string("\x7f\xff", 2), 1},
        {"raw equal", dbField::tpRawBinary, std::string("ab"), std::string("ab"), 0},
    };
    for (const CompareCase &c : cases) {
        // Stored fields need not suit the host's alignment.
        for (size_t offset : {0, 1}) {
            // Each value is prefixed with offset zero bytes, so at offset 1 the pointer sits one
            // byte past the start of the buffer and multi-byte values are read from that shifted
            // address.
            const std::string a = std::string(offset, '\0') + c.a, b = std::string(offset, '\0') + c.b;
            const char *x = a.data() + offset, *y = b.data() + offset;
            // c.a.size() is passed as the length; a and b are the same size in every case.
            EXPECT_EQ(sign(dbCompareStoredValues(x, y, c.type, c.a.size(), &dbRawBinaryCompare)), c.sign)
                << c.what << " at offset " << offset;
            // With the operands swapped the sign must flip, and equal cases must still give 0,
            // since -0 is 0.
            EXPECT_EQ(sign(dbCompareStoredValues(y, x, c.type, c.a.size(), &dbRawBinaryCompare)), -c.sign)
                << c.what << " (reversed) at offset " << offset;
        }
    }
}

} // namespace
