#pragma once
// The key a record holds for an indexed field, read one way by every index
// search, insertion and removal and by the proof of the indices at open, so
// that what the proof accepts is exactly what the searches read.

#include <cstdint>
#include <cstring>

#include "class.h"
#include "database.h"
#include "storage/mapped_records.h"

// The key of record `id` for a field of type `type` at `offset`: a string's
// characters (`length` of them, without the NUL that follows them), else the
// `size` bytes at the offset. Null when the id names no live record that lies
// inside the file and holds the key inside its own size: a string's slot and
// bytes with its closing NUL. Valid until the mapping moves.
inline const char *dbRecordKey(const dbRecords &in, oid_t id, int type, uint32_t offset, size_t size, size_t &length)
{
    const dbRecord *live = in.record(id);
    if (live == nullptr)
        return nullptr;
    const char *rec = (const char *)live;
    const uint64_t recordSize = live->size;
    if (type != dbField::tpString) {
        if (uint64_t(offset) + size > recordSize)
            return nullptr;
        length = size;
        return rec + offset;
    }
    if (uint64_t(offset) + sizeof(dbVarPart) > recordSize)
        return nullptr;
    dbVarPart vp;
    std::memcpy(&vp, rec + offset, sizeof vp);
    if (vp.size == 0 || uint64_t(vp.offs) + vp.size > recordSize || rec[uint64_t(vp.offs) + vp.size - 1] != '\0')
        return nullptr;
    length = vp.size - 1;
    return rec + vp.offs;
}
