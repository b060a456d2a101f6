#pragma once
// What a database's opens leave in /dev/shm.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace stockora::test {

// The names (without the folder) of the objects in /dev/shm whose names
// begin with prefix, as dbDatabase::sharedObjectPrefix gives it; sorted.
inline std::vector<std::string> sharedObjectsOf(const std::string &prefix)
{
    std::vector<std::string> names;
    const std::string start = prefix.substr(prefix.rfind('/') + 1);
    for (const auto &e : std::filesystem::directory_iterator("/dev/shm")) {
        const std::string name = e.path().filename().string();
        if (name.rfind(start, 0) == 0)
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace stockora::test
