// Writes the seed inputs of the database fuzzer into a folder: for each base
// file one input that names it unchanged. Given a second folder, it writes
// the base files there too, as inputs of the fuzzer's plain mode (to replay
// or to damage by hand).
#include <cstdio>
#include <filesystem>
#include <string>

#include "file_bytes.h"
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
    for (size_t i = 0; i < bases.size(); i++) {
        writeFile(folder + "/" + bases[i].name, std::string(1, char(i)) + std::string(2, '\0'));
        if (!plain.empty())
            writeFile(plain + "/" + bases[i].name + ".ovd", "R" + bases[i].bytes);
        std::printf("%s: %zu bytes\n", bases[i].name.c_str(), bases[i].bytes.size());
    }
    return 0;
}
