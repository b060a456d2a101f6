#pragma once
// A whole file in and out of a string, for tests and fuzzers that damage or
// compare database files byte by byte.

#include <fstream>
#include <sstream>
#include <string>

namespace stockora::test {

inline std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces what the file held.
inline void writeFile(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

} // namespace stockora::test
