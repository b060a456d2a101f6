#include "fuzz_input.h"

#include <algorithm>
#include <cstring>

#include "database.h"

namespace fuzz {

namespace {

// Reads the input from the front; bytes past its end read as zero.
class Reader {
public:
    Reader(const uint8_t *data, size_t size) : data(data), size(size) {}
    bool atEnd() const { return at >= size; }
    uint32_t byte() { return at < size ? data[at++] : (at++, 0); }
    uint32_t u16() { return byte() | byte() << 8; }
    uint32_t u32() { return u16() | u16() << 16; }

private:
    const uint8_t *data;
    size_t size;
    size_t at = 0;
};

uint32_t load32(const std::string &bytes, size_t pos)
{
    uint32_t v = 0;
    if (pos + 4 <= bytes.size())
        memcpy(&v, bytes.data() + pos, 4);
    return v;
}

void store32(std::string &bytes, size_t pos, uint32_t v)
{
    if (pos + 4 <= bytes.size())
        memcpy(&bytes[pos], &v, 4);
}

} // namespace

ImageMaker::ImageMaker(std::vector<BaseFile> files)
{
    for (BaseFile &f : files)
        bases.push_back(layOut(std::move(f)));
}

ImageMaker::Layout ImageMaker::layOut(BaseFile base)
{
    Layout l;
    l.bytes = std::move(base.bytes);
    const std::string &b = l.bytes;
    if (b.size() < dbPageSize)
        return l;
    const dbFileHeader *h = (const dbFileHeader *)b.data();
    l.header = {0, sizeof(dbFileHeader)};
    const dbRootRecord &c = h->root[h->committedRoot & 1];
    const dbRootRecord &w = h->root[1 - (h->committedRoot & 1)];
    l.committedIndex = {c.index, size_t(c.indexUsed) * sizeof(offs_t)};
    l.workingIndex = {w.index, size_t(c.indexUsed) * sizeof(offs_t)};
    const offs_t *idx = (const offs_t *)(b.data() + c.index);
    l.bitmap = {idx[dbFirstBitmapId] - dbPageObject, dbPageSize};
    for (oid_t id = dbMetaTableId; id < c.indexUsed; id++) {
        offs_t e = idx[id];
        if ((e & dbFreeHandleMarker) || (id >= dbFirstBitmapId && id < dbFirstUserId))
            continue;
        int kind = e & dbInternalObjectMarker;
        size_t size = kind != 0 ? dbInternalObjectSize[kind] : load32(b, e);
        l.objects.push_back({e - kind, size});
    }
    // The metatable and its rows, in chain order.
    offs_t meta = idx[dbMetaTableId];
    l.tables.push_back({meta, load32(b, meta)});
    oid_t last = load32(b, meta + 44);
    for (oid_t id = load32(b, meta + 40); id != 0 && id < c.indexUsed && l.tables.size() < 64;) {
        offs_t pos = idx[id];
        l.tables.push_back({pos, load32(b, pos)});
        if (id == last)
            break;
        id = load32(b, pos + 4);
    }
    return l;
}

void ImageMaker::image(const uint8_t *data, size_t size, std::string &file) const
{
    if (size > 0 && data[0] == 'R') {
        file.assign((const char *)data + 1, size - 1);
        return;
    }
    file.clear();
    if (bases.empty())
        return;
    Reader in(data, size);
    const Layout &base = bases[in.byte() % bases.size()];
    file.assign(base.bytes);
    const uint32_t cut = in.u16();
    if (file.empty())
        return;

    auto within = [](const Span &s, uint32_t at) { return s.size == 0 ? s.pos : s.pos + at % s.size; };
    auto object = [&](const std::vector<Span> &list, Reader &r) {
        uint32_t which = r.u16(), at = r.u16();
        return list.empty() ? size_t(0) : within(list[which % list.size()], at);
    };
    while (!in.atEnd()) {
        const uint32_t tag = in.byte();
        const size_t length = 1 + (tag >> 5);
        size_t pos = 0;
        switch (tag & 7) {
        case 0: pos = within(base.header, in.byte()); break;
        case 1: pos = within(base.committedIndex, in.u16() * 4); break;
        case 2: pos = within(base.workingIndex, in.u16() * 4); break;
        case 3: pos = within(base.bitmap, in.u16()); break;
        case 4:
        case 5: pos = object(base.objects, in); break;
        case 6: pos = object(base.tables, in); break;
        default: pos = in.u32() % file.size(); break;
        }
        switch ((tag >> 3) & 3) {
        case 0:
            for (size_t i = 0; i < length; i++) {
                uint8_t v = (uint8_t)in.byte();
                if (pos + i < file.size())
                    file[pos + i] = (char)v;
            }
            break;
        case 1: {
            size_t word = pos & ~size_t(3);
            store32(file, word, load32(file, word) + (uint32_t)(int8_t)in.byte());
            break;
        }
        case 2: {
            size_t from = object(base.objects, in);
            store32(file, pos, load32(file, from));
            break;
        }
        default:
            for (size_t i = 0; i < length && pos + i < file.size(); i++)
                file[pos + i] = 0;
            break;
        }
    }
    if (cut != 0)
        file.resize(std::min<size_t>(file.size(), size_t(cut) * 16 % (base.bytes.size() + 1)));
}

} // namespace fuzz
