#pragma once
// Stored fields sit at 32-bit layout offsets that need not suit the host's
// alignment: they are read and written through memcpy.

#include <cstddef>
#include <cstring>

namespace dbUnaligned {

template<class T>
T load(const void *p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Element i of a stored array of T whose elements start at `elements`.
template<class T>
T loadElement(const void *elements, size_t i)
{
    return load<T>(static_cast<const char *>(elements) + i * sizeof(T));
}

template<class T>
void save(void *p, T v)
{
    std::memcpy(p, &v, sizeof v);
}

} // namespace dbUnaligned
