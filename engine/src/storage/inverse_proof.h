#pragma once
// The proof at open that the inverse references of a file mirror each other.
// Two fields whose stored definitions name each other as inverse (a
// reference or an array of references of each table, pointing into the
// other) are kept up together by every insert, update and removal: each
// non-null id of either names a row of the other's table, and each link
// a -> t of one is answered by t -> a of the other (a row's links to itself
// excepted, which the upkeep leaves alone). The walk of every table's row
// list feeds the proof the rows and their links; it reads nothing itself.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "class.h"
#include "schema/stored_layout.h"
#include "storage/id_set.h"

class dbInverseProof {
public:
    // `names` and `layouts`: the tables of the file, as the metatable's rows
    // give them (names unique); `used`: the ids in use.
    dbInverseProof(const std::vector<std::string_view> &names, const std::vector<dbStoredLayout> &layouts, oid_t used);
    // Whether the rows of table k are to be shown to row().
    bool wants(size_t k) const { return !tables[k].fields.empty() || tables[k].target; }
    // A row of table k, proven to lie as its layout says.
    void row(size_t k, oid_t id, const uint8_t *record);
    // Empty when every pair of inverse references answers itself, else the
    // open error, naming the link.
    std::string prove() const;

private:
    // A field of a pair: where it lies in its table's records, and its links
    // (referencing id in the high word, referenced id in the low).
    struct Field {
        std::string_view table, name;
        uint32_t slot;
        bool array;
        std::vector<uint64_t> links;
    };
    struct Table {
        std::vector<uint32_t> fields; // into `fields`
        bool target = false;          // a pair names it: its rows are gathered
        dbIdSet rows{0};
    };
    struct Pair {
        uint32_t table[2];
        uint32_t field[2]; // into `fields`; the same twice for a field that is its own inverse
    };
    std::string linksNameRows(const Field &f, const Table &target, std::string_view targetName) const;

    oid_t used;
    std::vector<Table> tables;
    std::vector<Field> fields;
    std::vector<Pair> pairs;
};
