#pragma once
// Stored fields sit at 32-bit layout offsets that need not suit the host's
// alignment: they are read and written through memcpy.

#include <cstring>

namespace dbUnaligned {

template<class T>
T load(const void *p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template<class T>
void save(void *p, T v)
{
    std::memcpy(p, &v, sizeof v);
}

} // namespace dbUnaligned
