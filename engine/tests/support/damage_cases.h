#pragma once
// A table of damages done to a sound file's bytes, each tried on the file
// closed cleanly and on it left dirty, and each refused at open with its own
// message and the file left as it was.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>

#include "file_bytes.h"

namespace stockora::test {

template <class Image> struct ImageDamage {
    const char *name;
    std::function<void(Image &)> apply;
    const char *message;
};

// The case's name: the damage's, then which state of the file it was done to.
template <class Damage> std::string cleanOrDirtyName(const ::testing::TestParamInfo<std::tuple<Damage, bool>> &info)
{
    return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_clean" : "_dirty");
}

// The cases over a fixture that makes the sound file (`make(clean)`, its
// bytes in `original`, at `path`) and opens and uses it (`openAndUse()`, the
// error or "").
template <class Fixture, class Image>
class DamageCases : public Fixture, public ::testing::WithParamInterface<std::tuple<ImageDamage<Image>, bool>> {
protected:
    void expectRefusedAsItWas()
    {
        const auto &[damage, clean] = this->GetParam();
        this->make(clean);
        std::string bytes = this->original;
        Image im{{bytes}};
        damage.apply(im);
        ASSERT_FALSE(bytes == this->original);
        writeFile(this->path, bytes);
        EXPECT_EQ(this->openAndUse(), damage.message);
        EXPECT_TRUE(readFile(this->path) == bytes); // not a byte changed
    }
};

} // namespace stockora::test
