#include "fuzz_input.h"

#include <algorithm>
#include <cstring>

#include "database.h"

namespace fuzz {

// Reads the input from the front; bytes past its end read as zero.
class ImageMaker::Reader {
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

namespace {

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
    l.used = c.indexUsed;
    for (oid_t id = dbMetaTableId; id < c.indexUsed; id++) {
        offs_t e = idx[id];
        if (e & dbFreeHandleMarker)
            continue;
        int kind = e & dbInternalObjectMarker;
        size_t size = kind != 0 ? dbInternalObjectSize[kind] : load32(b, e);
        Object o{id, kind, {e - kind, size}};
        if (id >= dbFirstBitmapId && id < dbFirstUserId) {
            if (kind == dbPageObject)
                l.bitmapPages.push_back(o);
            continue;
        }
        l.objects.push_back(o.span);
        l.live.push_back(o);
        l.byKind[kind].push_back(id);
    }
    auto isRecord = [&](oid_t id) {
        return id != 0 && id < c.indexUsed && (idx[id] & (dbFreeHandleMarker | dbInternalObjectMarker)) == 0 &&
               idx[id] + sizeof(dbRecord) <= b.size();
    };
    // Rows in chain order, from the first to the last (a base file is sound).
    auto chain = [&](offs_t def) {
        std::vector<Object> rows;
        oid_t last = load32(b, def + 44);
        for (oid_t id = load32(b, def + 40); isRecord(id) && rows.size() < 4096;) {
            rows.push_back({id, dbRecordObject, {idx[id], load32(b, idx[id])}});
            if (id == last)
                break;
            id = load32(b, idx[id] + 4);
        }
        return rows;
    };
    // The metatable and its rows, in chain order.
    offs_t meta = idx[dbMetaTableId];
    std::vector<Object> defs{{dbMetaTableId, dbRecordObject, {meta, load32(b, meta)}}};
    for (const Object &row : chain(meta)) {
        if (defs.size() == 64)
            break;
        defs.push_back(row);
    }
    for (const Object &def : defs) {
        l.tables.push_back(def.span);
        Table t{def, def.id == dbMetaTableId ? std::vector<Object>(defs.begin() + 1, defs.end()) : chain(def.span.pos),
                {}};
        const size_t fields = load32(b, def.span.pos + 20), first = load32(b, def.span.pos + 24);
        for (size_t i = 0; i < std::min<size_t>(fields, 64); i++) {
            const size_t entry = first + i * 44;
            if (entry + 44 > def.span.size)
                break;
            if (load32(b, def.span.pos + entry + 36) != 0)
                t.indexWords.push_back(def.span.pos + entry + 36);
            if (load32(b, def.span.pos + entry + 40) != 0)
                t.indexWords.push_back(def.span.pos + entry + 40);
        }
        l.tableRows.push_back(std::move(t));
    }
    return l;
}

// Places a copy of an object and repoints both its index entries there.
void ImageMaker::move(const Layout &base, const Object &o, uint32_t how, Reader &in, std::string &file)
{
    const size_t align = o.kind == dbPageObject || o.span.size % dbPageSize == 0 ? dbPageSize : dbAllocationQuantum;
    auto down = [&](size_t at) { return at / align * align; };
    auto up = [&](size_t at) { return (at + align - 1) / align * align; };
    size_t to = 0;
    switch (how & 3) {
    case 0: to = up(file.size()) + (in.byte() % 16) * dbPageSize; break;
    case 1: to = base.live.empty() ? 0 : down(base.live[in.u16() % base.live.size()].span.pos); break;
    case 2: to = down(in.u32() % file.size()); break;
    default: to = base.bitmapPages.size() * dbBitmapSegmentSize + (in.byte() % 16) * dbPageSize; break;
    }
    if (to < dbPageSize || o.span.pos + o.span.size > file.size() || o.span.size > (size_t(1) << 20) ||
        to + o.span.size > (size_t(64) << 20))
        return;
    const std::string content = file.substr(o.span.pos, o.span.size);
    if (how & 4)
        memset(&file[o.span.pos], 0, o.span.size);
    if (to + o.span.size > file.size()) {
        const size_t oldSize = file.size();
        file.resize((to + o.span.size + dbPageSize - 1) / dbPageSize * dbPageSize, '\0');
        if (load32(file, 0) == oldSize)
            store32(file, 0, (uint32_t)file.size());
    }
    memcpy(&file[to], content.data(), content.size());
    store32(file, base.committedIndex.pos + size_t(o.id) * 4, (uint32_t)to | (uint32_t)o.kind);
    store32(file, base.workingIndex.pos + size_t(o.id) * 4, (uint32_t)to | (uint32_t)o.kind);
}

void ImageMaker::restructure(const Layout &base, uint32_t tag, Reader &in, std::string &file)
{
    const uint32_t p = tag >> 5;
    auto pick = [&](const auto &list, uint32_t which) -> const auto * {
        return list.empty() ? nullptr : &list[which % list.size()];
    };
    switch ((tag >> 3) & 3) {
    case 0:
        if (const Object *o = pick(base.live, in.u16()))
            move(base, *o, p, in, file);
        return;
    case 1:
        if (const Object *o = pick(base.bitmapPages, in.byte()))
            move(base, *o, p, in, file);
        return;
    case 2: {
        const uint32_t link = in.byte() % 5;
        const Table *t = pick(base.tableRows, in.byte());
        const uint32_t which = in.u16();
        if (t == nullptr)
            return;
        size_t at = 0;
        if (link <= 1) {
            at = t->def.span.pos + (link == 0 ? 40 : 44);
        } else if (link <= 3) {
            const Object *row = pick(t->rows, which);
            if (row == nullptr)
                return;
            at = row->span.pos + (link == 2 ? 4 : 8);
        } else {
            const size_t *word = pick(t->indexWords, which);
            if (word == nullptr)
                return;
            at = *word;
        }
        const uint32_t choice = in.u16();
        auto idOf = [](const Object *o) { return o != nullptr ? o->id : 0u; };
        auto idIn = [&](const std::vector<uint32_t> &ids) { return ids.empty() ? 0u : ids[choice % ids.size()]; };
        uint32_t target = 0;
        switch (p) {
        case 0: target = idOf(pick(t->rows, choice)); break;
        case 1:
            if (const Table *other = pick(base.tableRows, choice))
                target = idOf(pick(other->rows, in.u16()));
            break;
        case 2:
            if (const Table *def = pick(base.tableRows, choice))
                target = def->def.id;
            break;
        case 3: target = idIn(base.byKind[dbTtreeMarker]); break;
        case 4: target = idIn(base.byKind[dbHashTableMarker]); break;
        case 5: target = idOf(pick(base.live, choice)); break;
        case 6: break;
        default: // a bitmap page's id, or one past those in use
            target = choice & 1 ? base.used + (choice >> 1) : dbFirstBitmapId + (choice >> 1) % dbBitmapPages;
            break;
        }
        store32(file, at, target);
        return;
    }
    default: {
        const Table *t = pick(base.tableRows, in.byte());
        if (t == nullptr)
            return;
        const size_t at = t->def.span.pos + 32;
        uint32_t count = load32(file, at);
        switch (p) {
        case 0: count = (uint32_t)t->rows.size() + (uint32_t)(int8_t)in.byte(); break;
        case 1:
            if (const Table *other = pick(base.tableRows, in.byte()))
                count = load32(file, other->def.span.pos + 32);
            break;
        case 2: count = 0x7fffffff; break;
        case 3: count = 0; break;
        case 4: count = 1; break;
        default: count += (uint32_t)(int8_t)in.byte(); break;
        }
        store32(file, at, count);
        return;
    }
    }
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
        case 4: pos = object(base.objects, in); break;
        case 5: restructure(base, tag, in, file); continue;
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
