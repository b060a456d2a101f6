#pragma once
// In-memory form of a stored variable-length array.
//
// An array owns its elements only when `allocated` is not 0; otherwise it is empty or points
// at elements mapped from the database by a fetch. Writing access (operator[], data(),
// append) first copies mapped elements into owned storage, so the file is never written
// behind the transaction's back. Copies are deep; moves take the storage.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <utility>

class dbAnyArray {
public:
    size_t length() const { return len; }
    void const* base() const { return elements; }
    bool ownsElements() const { return allocated != 0; }

protected:
    friend class dbFieldDescriptor; // relocates fetched element pointers
    dbAnyArray() : len(0), elements(nullptr), allocated(0) {}
    uint32_t len;
    void* elements;
    uint32_t allocated;
};

[[noreturn]] inline void dbArrayAssertion(char const* text)
{
    std::fprintf(stderr, "Assertion failed: %s\n", text);
    std::abort();
}

template<class E>
class dbArray : public dbAnyArray {
public:
    dbArray() = default;
    dbArray(E const* items, size_t count) { assign(items, count, true); }
    dbArray(dbArray const& other) { copyFrom(other.items(), other.len); }
    dbArray(dbArray&& other) noexcept { take(other); }
    dbArray& operator=(dbArray const& other)
    {
        if (this != &other) {
            dbArray copy(other);
            clear();
            take(copy);
        }
        return *this;
    }
    dbArray& operator=(dbArray&& other) noexcept
    {
        if (this != &other) {
            clear();
            take(other);
        }
        return *this;
    }
    ~dbArray() { clear(); }

    E const& operator[](size_t index) const
    {
        if (index >= len) {
            dbArrayAssertion("index < len");
        }
        return items()[index];
    }
    E& operator[](size_t index)
    {
        if (index >= len) {
            dbArrayAssertion("index < len");
        }
        own();
        return items()[index];
    }
    E const* get() const { return items(); }
    E const* data() const { return items(); }
    E* data()
    {
        own();
        return items();
    }

    void append(E const& value) { insert(value, len); }
    void insert(E const& item, size_t index)
    {
        if (index > len) {
            dbArrayAssertion("index <= len");
        }
        E value = item; // the item may be one of this array's elements
        if (len < allocated) {
            E* a = items();
            for (size_t i = len; i > index; i--) {
                a[i] = a[i - 1];
            }
            a[index] = value;
        } else {
            size_t capacity = len == 0 ? 8 : size_t(len) * 2;
            E* grown = new E[capacity];
            E* a = items();
            for (size_t i = 0; i < index; i++) {
                grown[i] = a[i];
            }
            grown[index] = value;
            for (size_t i = index; i < len; i++) {
                grown[i + 1] = a[i];
            }
            release();
            elements = grown;
            allocated = static_cast<uint32_t>(capacity);
        }
        len += 1;
    }
    void clear()
    {
        release();
        elements = nullptr;
        len = allocated = 0;
    }
    // With copy, owns a copy of the items; otherwise points at them without owning.
    void assign(E const* items, size_t count, bool copy = true)
    {
        clear();
        if (copy && count > 0) {
            copyFrom(items, count);
        } else {
            len = static_cast<uint32_t>(count);
            elements = const_cast<E*>(items);
        }
    }

    // Sets up the array for a fetched value: points at the given elements without owning
    // them (or at nothing for a count of 0), or owns `count` default elements to fill.
    static void arraySetter(dbAnyArray* any, void* items, size_t count)
    {
        dbArray* a = static_cast<dbArray*>(any);
        a->release();
        a->len = static_cast<uint32_t>(count);
        if (items != nullptr || count == 0) {
            a->elements = items;
            a->allocated = 0;
        } else {
            a->elements = new E[count];
            a->allocated = static_cast<uint32_t>(count);
        }
    }

private:
    E* items() const { return static_cast<E*>(elements); }
    void release()
    {
        if (allocated != 0) {
            delete[] items();
        }
        allocated = 0;
    }
    void copyFrom(E const* from, size_t count)
    {
        len = static_cast<uint32_t>(count);
        if (count == 0) {
            elements = nullptr;
            allocated = 0;
            return;
        }
        E* copy = new E[count];
        for (size_t i = 0; i < count; i++) {
            copy[i] = from[i];
        }
        elements = copy;
        allocated = static_cast<uint32_t>(count);
    }
    // Mapped elements become owned before they are written.
    void own()
    {
        if (allocated == 0 && len != 0) {
            copyFrom(items(), len);
        }
    }
    void take(dbArray& other)
    {
        len = other.len;
        elements = other.elements;
        allocated = other.allocated;
        other.len = other.allocated = 0;
        other.elements = nullptr;
    }
};
