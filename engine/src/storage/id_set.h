#pragma once
// A set of object ids, one bit each: what a walk over the file has met.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "class.h"

class dbIdSet {
public:
    explicit dbIdSet(oid_t used) : bits((size_t(used) + 63) / 64) {}
    // Adds the id; false when it was there already.
    bool claim(oid_t id)
    {
        uint64_t &word = bits[id >> 6];
        const uint64_t bit = uint64_t(1) << (id & 63);
        if (word & bit)
            return false;
        word |= bit;
        return true;
    }
    bool has(oid_t id) const { return (bits[id >> 6] >> (id & 63)) & 1; }
    void clear() { std::fill(bits.begin(), bits.end(), 0); }

private:
    std::vector<uint64_t> bits;
};
