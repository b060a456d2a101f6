#pragma once

// Parameterised test names must be letters, digits and '_' and should stay
// the same from build to build, so they are made from the cases' texts.

#include <initializer_list>
#include <string>
#include <string_view>

namespace testnames {

// The letters and digits of a text, each run of anything else as one '_',
// at most 40 characters.
inline std::string identifier(std::string_view text)
{
    std::string out;
    bool gap = false;
    for (char c : text) {
        const bool word = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!word) {
            gap = true;
            continue;
        }
        if (gap && !out.empty())
            out += '_';
        gap = false;
        out += c;
        if (out.size() == 40)
            break;
    }
    return out;
}

// The readable parts joined by '_', then the row, which keeps names unique.
inline std::string join(std::initializer_list<std::string_view> parts, std::size_t row)
{
    std::string name;
    for (std::string_view part : parts) {
        const std::string word = identifier(part);
        if (!word.empty())
            name += word + "_";
    }
    return name + std::to_string(row);
}

} // namespace testnames
