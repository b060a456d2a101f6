#pragma once
// Interned names shared by the query scanner, its keywords and the schema descriptors,
// so that names compare by pointer.

#include <cstdint>
#include <mutex>

class dbSymbolTable {
public:
    enum { hashTableSize = 1009 };

    // The one table; built on first use so descriptors of any unit can intern at static
    // initialisation.
    static dbSymbolTable& instance();

    // Looks the name up; when found, replaces `name` by the stored spelling and returns the
    // stored tag. Otherwise adds it with `tag` (copying the spelling first when `copy`) and
    // returns `tag`.
    int add(char const*& name, int tag, bool copy = false);

    // Convenience for descriptors: the interned spelling.
    static char const* intern(char const* name, int tag, bool copy = false)
    {
        instance().add(name, tag, copy);
        return name;
    }

    static uint32_t hash(char const* name);

    ~dbSymbolTable();
    dbSymbolTable(dbSymbolTable const&) = delete;
    dbSymbolTable& operator=(dbSymbolTable const&) = delete;

private:
    dbSymbolTable();

    struct Entry {
        Entry* next;
        char const* name;
        uint32_t hash;
        int tag;
        bool owned;
    };

    std::mutex mutex;
    Entry* buckets[hashTableSize];
};
