#pragma once
// Scratch space with room of its own, on the heap only when asked for more.

#include <cstddef>

template<size_t Inline>
class dbScratchBuffer {
public:
    explicit dbScratchBuffer(size_t size) : buf(size > Inline ? new char[size] : local) {}
    ~dbScratchBuffer()
    {
        if (buf != local)
            delete[] buf;
    }
    dbScratchBuffer(const dbScratchBuffer &) = delete;
    dbScratchBuffer &operator=(const dbScratchBuffer &) = delete;
    char *base() { return buf; }

private:
    alignas(8) char local[Inline];
    char *buf;
};

// The image of a record rewritten in place.
typedef dbScratchBuffer<512> dbSmallBuffer;
