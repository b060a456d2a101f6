// Opens a mutated database file, reads every table through a cursor, selects
// on its indices and commits one change. Whatever the bytes, the engine must
// refuse the file or use it: no crash, no abort, no hang, no access outside
// the mapping (the address sanitizer and the unmapped space around the view
// catch those).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "fuzz_session.h"

namespace {

std::string folderPath;
std::string filePath;

void removeFolder()
{
    std::error_code ec;
    std::filesystem::remove_all(folderPath, ec);
}

void writeAll(const uint8_t *data, size_t size)
{
    int fd = open(filePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        perror(filePath.c_str());
        abort();
    }
    for (size_t done = 0; done < size;) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) {
            perror(filePath.c_str());
            abort();
        }
        done += (size_t)n;
    }
    close(fd);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Shared memory is a RAM file system: the commits' syncs cost nothing there.
    char folder[] = "/dev/shm/stockora-fuzz-XXXXXX";
    char fallback[] = "/tmp/stockora-fuzz-XXXXXX";
    const char *dir = mkdtemp(folder);
    if (dir == nullptr)
        dir = mkdtemp(fallback);
    if (dir == nullptr) {
        perror("mkdtemp");
        abort();
    }
    folderPath = dir;
    filePath = folderPath + "/fuzz.ovd";
    atexit(removeFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    writeAll(data, size);
    fuzz::useDatabaseFile(filePath);
    return 0;
}
