/*
 * Makes a uniquely named temporary folder that is removed with its contents, and switches the
 * current folder for one scope.
 */
#include "temp_dir.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace stockora::test {

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "stockora-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern then names the new folder.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder");
    path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

ScopedCurrentDir::ScopedCurrentDir(const std::filesystem::path &dir)
    : previous_(std::filesystem::current_path())
{
    std::filesystem::current_path(dir);
}

ScopedCurrentDir::~ScopedCurrentDir()
{
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
}

} // namespace stockora::test
