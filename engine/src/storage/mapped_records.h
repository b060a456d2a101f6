#pragma once
// The records of a mapped file as one object index names them: the
// database's current index, or the committed one the open proves. Every
// byte of the file is untrusted, so a record is read only where the file
// holds it whole.

#include <cstdint>

#include "database.h"

struct dbRecords {
    const char *base;
    const offs_t *index;
    oid_t used;        // entries of the index in use
    uint64_t fileSize; // bytes of the file from base

    static dbRecords current(const dbDatabase *db)
    {
        return dbRecords{db->baseAddr, db->currIndex, db->currIndexSize, db->header->size};
    }

    // The record id names when it is a live record that lies inside the
    // file, its header and its size both; null otherwise.
    const dbRecord *record(oid_t id) const
    {
        if (id == 0 || !dbIndexEntry::isRecord(index, used, id))
            return nullptr;
        return dbRecordInside(base, index[id], fileSize);
    }

    // The bytes from the record id names to the end of the file.
    uint64_t room(oid_t id) const { return fileSize - index[id]; }
};
