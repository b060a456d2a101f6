#pragma once
// Typed object identifiers of stored records.

#include <cstdint>

typedef uint32_t oid_t;

// One 32-bit object id; 0 is the null reference.
class dbAnyReference {
public:
    dbAnyReference(oid_t id = 0) : oid(id) {}
    oid_t objectId() const { return oid; }
    bool isNull() const { return oid == 0; }
    bool operator==(dbAnyReference const& other) const { return oid == other.oid; }
    bool operator!=(dbAnyReference const& other) const { return oid != other.oid; }

protected:
    oid_t oid;
};

// A reference into the table of record type T.
template<class T>
class dbReference : public dbAnyReference {
public:
    dbReference(oid_t id = 0) : dbAnyReference(id) {}
    dbReference(dbReference const& other) = default;
    dbReference& operator=(dbReference const& other) = default;
    bool operator==(dbReference const& other) const { return oid == other.oid; }
    bool operator!=(dbReference const& other) const { return oid != other.oid; }
};

static_assert(sizeof(dbAnyReference) == 4, "a reference is one 32-bit object id");
