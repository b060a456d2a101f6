/*
 * Maps names to integer tags in a mutex-guarded hash table with chained buckets, reached through a
 * single process-wide instance. add() either finds an existing entry with the same text or inserts
 * a new one at the head of its bucket. Either way it rewrites the caller's pointer to the stored
 * name, so equal names end up as the same pointer. Entries whose text was copied own it, and the
 * destructor frees that text.
 */
#include "symtab.h"

#include <cstring>

dbSymbolTable& dbSymbolTable::instance()
{
    // Function-local static, so it is built on first use and its construction is thread-safe.
    static dbSymbolTable table;
    return table;
}

dbSymbolTable::dbSymbolTable()
{
    for (auto& b : buckets) {
        b = nullptr;
    }
}

dbSymbolTable::~dbSymbolTable()
{
    for (auto& b : buckets) {
        Entry* e = b;
        while (e != nullptr) {
            Entry* next = e->next;
            if (e->owned) {
                delete[] e->name;
            }
            delete e;
            e = next;
        }
        b = nullptr;
    }
}

uint32_t dbSymbolTable::hash(char const* name)
{
    uint32_t h = 0;
    for (auto const* p = reinterpret_cast<unsigned char const*>(name); *p != 0; ++p) {
        h = h * 31 + *p;
    }
    return h;
}

// On a duplicate, returns the existing tag and ignores the tag argument, and no copy is made.
int dbSymbolTable::add(char const*& name, int tag, bool copy)
{
    // Hashed before taking the lock; only bucket access needs the mutex.
    uint32_t h = hash(name);
    std::lock_guard<std::mutex> guard(mutex);
    Entry*& bucket = buckets[h % hashTableSize];
    for (Entry* e = bucket; e != nullptr; e = e->next) {
        if (e->hash == h && std::strcmp(e->name, name) == 0) {
            name = e->name;
            return e->tag;
        }
    }
    Entry* e = new Entry;
    if (copy) {
        size_t len = std::strlen(name) + 1;
        char* owned = new char[len];
        std::memcpy(owned, name, len);
        // With copy set, the caller's pointer now refers to the table's private copy.
        name = owned;
    }
    e->name = name;
    e->hash = h;
    e->tag = tag;
    e->owned = copy;
    e->next = bucket;
    bucket = e;
    return tag;
}
