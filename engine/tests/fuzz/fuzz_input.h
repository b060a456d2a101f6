#pragma once
// Turns a fuzz input into a database file. A compact input names one of the
// base files and lists small patches aimed at its parts, so that mutations
// of a few bytes damage the header, an index, the bitmap or one object
// instead of the zeros that fill most of a file:
//
//   byte 0        'R': the rest of the input is the whole file (plain mode);
//                 otherwise the base file, its value modulo their number
//   bytes 1-2     cut: 0 keeps the base's length, else the file is cut to
//                 (cut * 16) modulo (length + 1) bytes after the patches
//   then patches  a tag byte: bits 0-2 the region, bits 3-4 the operation,
//                 bits 5-7 the length minus one (1 to 8 bytes); then the
//                 region's position and the operation's operand
//
// Regions, positioned in the base as it was built: 0 the header (1 byte,
// modulo 72), 1 the committed index and 2 the working one (2 bytes: an
// entry, modulo the ids in use), 3 the bitmap pages (2 bytes), 4 a live
// object (2 bytes choose the object, 2 the byte within it), 6 the metatable
// and table definitions (as 4), 7 the whole file (4 bytes).
// Operations: 0 writes the next `length` bytes, 1 adds a signed byte to the
// 32-bit word there, 2 copies the word at another object position (2 + 2
// bytes, as region 4) there, 3 clears `length` bytes. Missing bytes read as
// zero; writes past the end of the file are dropped.
//
// Region 5 changes the structure instead; bits 3-4 choose how, bits 5-7 are
// its parameter p:
//   0 moves a live object (2 bytes choose it), 1 a bitmap page (1 byte):
//     its content and both index entries go to a place chosen by p & 3 and
//     the operand (0 past the end of the file, 1 byte further pages; 1 the
//     place of another object, 2 bytes; 2 anywhere, 4 bytes; 3 past the
//     space the bitmap pages cover, 1 byte); with p & 4 the old place is
//     cleared. A file that grows gets its header's size when that matched.
//   2 points a link at another object: 1 byte the link (0 a table's
//     firstRow, 1 its lastRow, 2 a row's next, 3 its prev, 4 a field's hash
//     or tree index id), 1 byte the table (the metatable first), 2 bytes the
//     row or index field; p the target's kind (0 a row of the same table,
//     1 of another table, 2 a table definition, 3 a tree, 4 a hash table,
//     5 any live object, 6 none, 7 an id that names no object), 2 bytes
//     which one (for 1, 1 byte the table first).
//     A link byte of 128 or more damages the contents of an index or an
//     inverse reference instead (fuzz_contents.cpp): its low 7 bits choose
//     what, 2 bytes which one, and p the target's kind as above or a value.
//   3 sets a table's row count (1 byte the table, then by p: 0 its chain's
//     length plus a signed byte, 1 another table's count (1 byte), 2 the
//     largest count, 3 zero, 4 one, 7 see below, else plus a signed byte).
//
// Change 3 with p = 7 damages contents instead: 1 byte what, 1 byte how, 4
// bytes an operand, then by what modulo 4:
//   0 a row's size (1 byte the table, 2 the row): by how, plus a signed
//     byte, below its fixed part, its fixed part, 0 to 12, past the end of
//     the file, onto the next object, near 2^32, into the next quanta;
//   1 a row's string or array (1 byte the table, 2 the row, 1 which), by
//     how modulo 11: its size or offset plus a signed byte, the offset past
//     the record or the file or into the fixed part, the size 0 or huge, its
//     last byte not NUL, the offset off its alignment (1 to 3 bytes on), the
//     size one less and the offset 4 bytes on (an array moved in place), a
//     byte before its last made NUL (the operand modulo the size less one);
//   2 a definition (1 byte the table, 1 byte which: 0 its name, else a
//     field entry): a name empty, only its NUL, starting with or holding a
//     NUL, its size or offset plus a signed byte; an entry's type another
//     valid one, its offset or size plus a signed byte; the definition's
//     fixed size, column or field count plus a signed byte;
//   3 a live object's bits in the committed bitmap (2 bytes the object):
//     its first, last, a middle or every quantum freed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_bases.h"

namespace fuzz {

class ImageMaker {
public:
    explicit ImageMaker(std::vector<BaseFile> bases);
    // The file an input stands for, in `file` (whose storage is reused).
    void image(const uint8_t *data, size_t size, std::string &file) const;
    size_t baseCount() const { return bases.size(); }

private:
    struct Span {
        size_t pos;
        size_t size;
    };
    struct Object {
        uint32_t id;
        int kind;
        Span span;
    };
    struct Table {
        Object def;
        std::vector<Object> rows;         // in chain order
        std::vector<size_t> indexWords;   // the hash and tree ids of its fields
    };
    // Where each table's rows keep their strings and arrays, and its
    // definition's field entries (as tableRows).
    struct RowContents {
        uint32_t fixedSize = 0;
        std::vector<uint32_t> varSlots; // offsets of the rows' own strings and arrays
        std::vector<size_t> entries;    // positions of the field entries in the file
    };
    // Where the contents of the indices and the inverse references lie in
    // a base file: file positions, each with the table it belongs to (an
    // index into Layout::tableRows).
    struct Place {
        size_t pos;
        size_t table;
        size_t target = SIZE_MAX; // an inverse link's: the table it points into
    };
    struct Contents {
        std::vector<Place> treeRoots;                  // the root link of each tree
        std::vector<std::vector<size_t>> treePages;    // each tree's pages, the root first
        std::vector<Place> hashHeaders;
        std::vector<std::vector<size_t>> hashSlots;    // each hash table's used bucket slots
        std::vector<std::vector<size_t>> hashItems;    // and its items
        std::vector<Place> inverseArrays;              // the size and offset of an inverse array
        std::vector<Place> inverseElements;
        std::vector<Place> inverseReferences;          // a single inverse reference
    };
    struct Layout {
        std::string bytes;
        Span header{0, 0};
        Span committedIndex{0, 0};
        Span workingIndex{0, 0};
        Span bitmap{0, 0};
        std::vector<Span> objects; // every live committed object
        std::vector<Span> tables;  // the metatable and the table definitions
        std::vector<Object> live;        // the objects with their ids, bitmap pages apart
        std::vector<Object> bitmapPages;
        std::vector<Table> tableRows;    // as `tables`
        std::vector<uint32_t> byKind[8]; // ids of the live objects of each kind
        std::vector<RowContents> rowContents; // as tableRows
        uint32_t used = 0;               // ids in use
        std::vector<uint32_t> freeIds;   // user ids the committed index marks free
        Contents contents;
    };
    static Layout layOut(BaseFile base);
    static void layOutContents(Layout &l);
    class Reader;
    static void readRowContents(Layout &l);
    static void damageRowContents(const Layout &base, Reader &in, std::string &file);
    // The id a link is aimed at, of the kind p (region 5, change 2); `t` is
    // the table of the link.
    static uint32_t target(const Layout &base, const Table &t, uint32_t p, Reader &in);
    // The id an inverse link is aimed at, of the kind k (change 2, contents
    // 15), by the table it belongs to and the one it points into.
    static uint32_t inverseTarget(const Layout &base, const Place &link, uint32_t k, Reader &in);
    static void restructure(const Layout &base, uint32_t tag, Reader &in, std::string &file);
    static void damageContents(const Layout &base, uint32_t what, uint32_t p, Reader &in, std::string &file);
    static void move(const Layout &base, const Object &o, uint32_t how, Reader &in, std::string &file);

    std::vector<Layout> bases;
};

} // namespace fuzz
