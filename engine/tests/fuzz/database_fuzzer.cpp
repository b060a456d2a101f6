// Opens a damaged database file, reads every table through a cursor, selects
// on its indices and commits changes. Whatever the bytes, the engine must
// refuse the file or use it: no crash, no abort, no hang, no access outside
// the mapping (the address sanitizer and the unmapped space around the view
// catch those). The input is decoded by fuzz_input.h: small patches to one
// of the base files, or a whole file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "fuzz_input.h"
#include "fuzz_session.h"

namespace {

std::string folderPath;
std::string filePath;
std::unique_ptr<fuzz::ImageMaker> images;
std::string image; // kept, so that its storage is allocated once

void removeFolder()
{
    std::error_code ec;
    std::filesystem::remove_all(folderPath, ec);
}

// Written over the last file and then cut to length: the file system keeps
// its pages instead of freeing and clearing them for every input.
void writeAll(const std::string &bytes)
{
    int fd = open(filePath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        perror(filePath.c_str());
        abort();
    }
    for (size_t done = 0; done < bytes.size();) {
        ssize_t n = pwrite(fd, bytes.data() + done, bytes.size() - done, (off_t)done);
        if (n <= 0) {
            perror(filePath.c_str());
            abort();
        }
        done += (size_t)n;
    }
    if (ftruncate(fd, (off_t)bytes.size()) != 0) {
        perror(filePath.c_str());
        abort();
    }
    close(fd);
}

} // namespace

// Every cursor that goes to a record allocates a segment of its selection. A
// small quarantine lets the sanitizer reuse freed memory instead of mapping
// and clearing fresh pages for each, which made a run four times slower;
// recent frees are still caught.
extern "C" const char *__asan_default_options()
{
    return "quarantine_size_mb=8";
}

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
    images = std::make_unique<fuzz::ImageMaker>(fuzz::makeBaseFiles(folderPath));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    images->image(data, size, image);
    writeAll(image);
    fuzz::useDatabaseFile(filePath);
    return 0;
}
