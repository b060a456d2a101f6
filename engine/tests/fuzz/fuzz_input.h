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
// entry, modulo the ids in use), 3 the bitmap pages (2 bytes), 4 and 5 a
// live object (2 bytes choose the object, 2 the byte within it), 6 the
// metatable and table definitions (as 4), 7 the whole file (4 bytes).
// Operations: 0 writes the next `length` bytes, 1 adds a signed byte to the
// 32-bit word there, 2 copies the word at another object position (2 + 2
// bytes, as region 4) there, 3 clears `length` bytes. Missing bytes read as
// zero; writes past the end of the file are dropped.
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
    struct Layout {
        std::string bytes;
        Span header{0, 0};
        Span committedIndex{0, 0};
        Span workingIndex{0, 0};
        Span bitmap{0, 0};
        std::vector<Span> objects; // every live committed object
        std::vector<Span> tables;  // the metatable and the table definitions
    };
    static Layout layOut(BaseFile base);

    std::vector<Layout> bases;
};

} // namespace fuzz
