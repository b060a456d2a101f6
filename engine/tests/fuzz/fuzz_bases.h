#pragma once
// The base files of the database fuzzer: an empty file, a new one, and files
// with records, a free list, every kind of index and an unfinished
// transaction, clean and dirty. The fuzzer damages copies of them; the seed
// program writes them out.
#include <string>
#include <vector>

namespace fuzz {

struct BaseFile {
    std::string name;
    std::string bytes;
};

// Builds the files in `folder` (a scratch folder of its own, removed by the
// caller) and returns their bytes; the same on every call. Each file is cut
// after its last non-zero page when it still opens so.
std::vector<BaseFile> makeBaseFiles(const std::string &folder);

} // namespace fuzz
