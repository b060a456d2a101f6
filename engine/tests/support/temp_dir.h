#pragma once

#include <filesystem>
#include <string>

namespace stockora::test {

// A fresh folder for one test, removed with everything in it when the test ends.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::filesystem::path &path() const { return path_; }
    std::string file(const std::string &name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Makes a TempDir the process's current folder for its lifetime.
class ScopedCurrentDir {
public:
    explicit ScopedCurrentDir(const std::filesystem::path &dir);
    ~ScopedCurrentDir();

private:
    std::filesystem::path previous_;
};

} // namespace stockora::test
