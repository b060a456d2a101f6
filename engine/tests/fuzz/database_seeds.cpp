// Writes the seed inputs of the database fuzzer into a folder: for each base
// file one input that names it unchanged, and a few that change its
// structure (fuzz_input.h): a bitmap page or a record moved away, row links
// and index ids aimed at objects of the wrong kind, a row count its chain
// contradicts; a row's size, string or array, a definition's name, layout or
// field type, a live object's bits in the bitmap; damaged contents of trees,
// hash tables and inverse references (links aimed at each kind of wrong
// object, arrays off their alignment or moved). Given a second folder, it writes
// the base files there too, as inputs of the fuzzer's plain mode (to replay
// or to damage by hand).
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

#include "file_bytes.h"
#include "database.h"
#include "fuzz_bases.h"

using stockora::test::writeFile;

int main(int argc, char **argv)
{
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s FOLDER [PLAIN-FOLDER]\n", argv[0]);
        return 2;
    }
    std::string folder = argv[1];
    std::string plain = argc == 3 ? argv[2] : "";
    std::filesystem::create_directories(folder);
    if (!plain.empty())
        std::filesystem::create_directories(plain);
    char workTemplate[] = "/tmp/stockora-seeds-XXXXXX";
    if (mkdtemp(workTemplate) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    std::vector<fuzz::BaseFile> bases = fuzz::makeBaseFiles(workTemplate);
    std::filesystem::remove_all(workTemplate);
    // Region 5 tags: bits 3-4 the change, bits 5-7 its parameter.
    auto tag = [](int change, int p) { return char(5 | change << 3 | p << 5); };
    const std::pair<const char *, std::string> changes[] = {
        {"bitmap-past-cover", std::string{tag(1, 3), 0, 8}},
        {"record-past-end", std::string{tag(0, 0), 7, 0, 2}},
        {"record-onto-another", std::string{tag(0, 1), 9, 0, 3, 0}},
        {"last-row-other-definition", std::string{tag(2, 2), 1, 1, 0, 0, 2, 0}},
        {"first-row-own-definition", std::string{tag(2, 2), 0, 1, 0, 0, 1, 0}},
        {"next-other-table", std::string{tag(2, 1), 2, 1, 3, 0, 2, 0, 1, 0}},
        {"tree-of-another-field", std::string{tag(2, 3), 4, 4, 0, 0, 1, 0}},
        {"hash-as-tree", std::string{tag(2, 4), 4, 4, 1, 0, 0, 0}},
        {"rows-without-chain", std::string{tag(2, 6), 0, 1, 0, 0, 0, 0, tag(2, 6), 1, 1, 0, 0, 0, 0, tag(3, 4), 1}},
        {"rows-largest", std::string{tag(3, 2), 2}},
        // The contents of trees, hash tables and inverse references.
        {"tree-root-a-row", std::string{tag(2, 0), char(0x80), 0, 0, 5, 0}},
        {"tree-left-any-object", std::string{tag(2, 5), char(0x81), 0, 0, 1, 7, 0}},
        {"tree-id-a-definition", std::string{tag(2, 2), char(0x83), 0, 0, 0, 0, 3, 0}},
        {"tree-ids-overfull", std::string{tag(2, 1), char(0x84), 0, 0, 0}},
        {"tree-balance-off", std::string{tag(2, 5), char(0x85), 0, 0, 0}},
        {"tree-ids-swapped", std::string{tag(2, 0), char(0x86), 1, 0, 0, 0, 100}},
        {"hash-size-all-ones", std::string{tag(2, 0), char(0x87), 0, 0}},
        {"hash-used-off", std::string{tag(2, 0), char(0x88), 1, 0, 1}},
        {"hash-slot-a-row", std::string{tag(2, 0), char(0x89), 0, 0, 0, 2, 0}},
        {"hash-item-a-definition", std::string{tag(2, 2), char(0x8a), 0, 0, 0, 1, 3, 0}},
        {"inverse-count-all-ones", std::string{tag(2, 0), char(0x8c), 1, 0}},
        {"inverse-count-2-to-28", std::string{tag(2, 1), char(0x8c), 2, 0}},
        {"inverse-element-a-definition", std::string{tag(2, 2), char(0x8d), 0, 0, 0, 3, 0}},
        {"inverse-reference-a-definition", std::string{tag(2, 2), char(0x8d), 0, 0, 1, 3, 0}},
        {"inverse-element-wrong-row", std::string{tag(2, 0), char(0x8f), 1, 0, 0, 0, 1, 0}},
        {"inverse-element-metatable", std::string{tag(2, 0), char(0x8f), 0, 0, 0, 4, 0, 0}},
        {"inverse-reference-free-id", std::string{tag(2, 0), char(0x8f), 0, 0, 1, 7, 0, 0}},
        {"inverse-reference-own-table", std::string{tag(2, 0), char(0x8f), 2, 0, 1, 1, 1, 0}},
        {"inverse-array-misaligned", std::string{tag(2, 1), char(0x8e), 0, 0}},
        {"inverse-array-moved", std::string{tag(2, 4), char(0x8e), 1, 0}},
    };
    // Contents (change 3 with p = 7): what, how, a 4-byte operand, then the
    // table and row or object.
    auto contents = [&](char what, char how, char operand, std::string rest) {
        return std::string{tag(3, 7), what, how, operand, 0, 0, 0} + rest;
    };
    const std::pair<const char *, std::string> contentChanges[] = {
        {"row-size-cut", contents(0, 0, -1, std::string{2, 3, 0})},
        {"row-size-onto-next", contents(0, 5, 0, std::string{2, 7, 0})},
        {"string-past-file", contents(1, 3, 64, std::string{1, 4, 0, 0})},
        {"array-huge", contents(1, 5, 1, std::string{2, 2, 0, 1})},
        {"string-without-nul", contents(1, 7, 0, std::string{1, 1, 0, 0})},
        {"string-nul-first", contents(1, 10, 0, std::string{1, 1, 0, 0})},
        {"string-nul-inside", contents(1, 10, 2, std::string{1, 2, 0, 0})},
        {"array-misaligned", contents(1, 8, 1, std::string{2, 2, 0, 1})},
        {"array-moved", contents(1, 9, 0, std::string{2, 3, 0, 1})},
        {"definition-name-empty", contents(2, 0, 0, std::string{2, 0})},
        {"definition-name-nul", contents(2, 1, 0, std::string{1, 0})},
        {"field-offset-moved", contents(2, 7, 1, std::string{2, 2})},
        {"field-type-changed", contents(2, 6, 4, std::string{2, 3})},
        {"row-bits-free", contents(3, 0, 0, std::string{9, 0})},
        {"tree-bits-free", contents(3, 2, 5, std::string{40, 1})},
    };
    for (size_t i = 0; i < bases.size(); i++) {
        writeFile(folder + "/" + bases[i].name, std::string(1, char(i)) + std::string(2, '\0'));
        if (bases[i].bytes.size() > dbPageSize) {
            for (const auto &[name, patches] : changes)
                writeFile(folder + "/" + bases[i].name + "-" + name, std::string(1, char(i)) + std::string(2, '\0') + patches);
            for (const auto &[name, patches] : contentChanges)
                writeFile(folder + "/" + bases[i].name + "-" + name, std::string(1, char(i)) + std::string(2, '\0') + patches);
        }
        if (!plain.empty())
            writeFile(plain + "/" + bases[i].name + ".ovd", "R" + bases[i].bytes);
        std::printf("%s: %zu bytes\n", bases[i].name.c_str(), bases[i].bytes.size());
    }
    return 0;
}
