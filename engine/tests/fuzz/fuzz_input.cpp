/*
 * Turns a fuzzer input into a database file image. At construction ImageMaker lays out each base
 * file once: its header, index spans, bitmap pages, live objects by kind, table definitions with
 * their row chains, index words and string or array slots, and the tree pages, hash slots and
 * inverse reference places found from the definitions. image() takes an input starting with 'R' as
 * a whole file. Otherwise it picks a base by the first byte and reads a cut length. It then
 * applies tagged patches read through Reader until the input ends, and finally may shorten the
 * file. Reads past the input give zero, and load32/store32 ignore words that do not fit in the
 * file.
 */
#include "fuzz_input.h"

#include <algorithm>
#include <cstring>

#include "class.h"
#include "database.h"
#include "file_image.h"

namespace fuzz {

// Offsets in a table definition row and its field entries.
namespace stored = stockora::test;

// Reads the input from the front; bytes past its end read as zero.
class ImageMaker::Reader {
public:
    Reader(const uint8_t *data, size_t size) : data(data), size(size) {}
    bool atEnd() const { return at >= size; }
    // A read past the end still advances `at`, so atEnd stays true and every later read gives
    // zero.
    uint32_t byte() { return at < size ? data[at++] : (at++, 0); }
    // Little-endian: the bytes 0x34, 0x12 give 0x1234.
    uint32_t u16() { return byte() | byte() << 8; }
    uint32_t u32() { return u16() | u16() << 16; }

private:
    const uint8_t *data;
    size_t size;
    size_t at = 0;
};

namespace {

// Returns 0 when the four bytes do not fit. store32 then writes nothing, so a patch aimed past the
// end is dropped.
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
    // A file shorter than a page keeps only its bytes. All its spans stay empty, so image()
    // patches it at position 0 or at raw positions.
    if (b.size() < dbPageSize)
        return l;
    const dbFileHeader *h = (const dbFileHeader *)b.data();
    l.header = {0, sizeof(dbFileHeader)};
    // The low bit of committedRoot picks the committed root record, and the other one is the
    // working root.
    const dbRootRecord &c = h->root[h->committedRoot & 1];
    const dbRootRecord &w = h->root[1 - (h->committedRoot & 1)];
    l.committedIndex = {c.index, size_t(c.indexUsed) * sizeof(offs_t)};
    // Both index spans cover as many entries as the committed index uses.
    l.workingIndex = {w.index, size_t(c.indexUsed) * sizeof(offs_t)};
    const offs_t *idx = (const offs_t *)(b.data() + c.index);
    // The bitmap span is the first bitmap page; its index entry carries dbPageObject in its low
    // bits, which are subtracted.
    l.bitmap = {idx[dbFirstBitmapId] - dbPageObject, dbPageSize};
    l.used = c.indexUsed;
    for (oid_t id = dbMetaTableId; id < c.indexUsed; id++) {
        offs_t e = idx[id];
        if (e & dbFreeHandleMarker)
            continue;
        int kind = e & dbInternalObjectMarker;
        // A record's size is the first word of the record.
        size_t size = kind != 0 ? dbInternalObjectSize[kind] : load32(b, e);
        Object o{id, kind, {e - kind, size}};
        // Bitmap pages are collected on their own list and kept out of objects, live and byKind,
        // so moving or freeing a live object never picks one.
        if (id >= dbFirstBitmapId && id < dbFirstUserId) {
            if (kind == dbPageObject)
                l.bitmapPages.push_back(o);
            continue;
        }
        l.objects.push_back(o.span);
        l.live.push_back(o);
        l.byKind[kind].push_back(id);
    }
    for (oid_t id = dbFirstUserId; id < c.indexUsed; id++) {
        if (dbIndexEntry::isFree(idx[id]))
            l.freeIds.push_back(id);
    }
    // A record here has a nonzero id in use, no free or kind marker bits, and a header that fits
    // in the file.
    auto isRecord = [&](oid_t id) {
        return id != 0 && id < c.indexUsed && (idx[id] & (dbFreeHandleMarker | dbInternalObjectMarker)) == 0 &&
               idx[id] + sizeof(dbRecord) <= b.size();
    };
    // Rows in chain order, from the first to the last (a base file is sound).
    auto chain = [&](offs_t def) {
        std::vector<Object> rows;
        oid_t last = load32(b, def + stored::tableLastRow);
        // Stops at an id that is not a record, at the last row, or after 4096 rows.
        for (oid_t id = load32(b, def + stored::tableFirstRow); isRecord(id) && rows.size() < 4096;) {
            rows.push_back({id, dbRecordObject, {idx[id], load32(b, idx[id])}});
            if (id == last)
                break;
            // The next link is the word at offset 4 of the record.
            id = load32(b, idx[id] + 4);
        }
        return rows;
    };
    // The metatable and its rows, in chain order.
    offs_t meta = idx[dbMetaTableId];
    // The metatable comes first, followed by the definition rows on its chain, 64 objects at most
    // in all.
    std::vector<Object> defs{{dbMetaTableId, dbRecordObject, {meta, load32(b, meta)}}};
    for (const Object &row : chain(meta)) {
        if (defs.size() == 64)
            break;
        defs.push_back(row);
    }
    for (const Object &def : defs) {
        l.tables.push_back(def.span);
        // The metatable's rows are the definitions already gathered, and every other table's rows
        // come from walking its own chain.
        Table t{def, def.id == dbMetaTableId ? std::vector<Object>(defs.begin() + 1, defs.end()) : chain(def.span.pos),
                {}};
        // The field entries' count and their offset from the definition's start. At most 64 are
        // read, stopping at the first entry that runs past the definition.
        const size_t fields = load32(b, def.span.pos + stored::tableFieldsSlot),
                     first = load32(b, def.span.pos + stored::tableFieldsSlot + 4);
        for (size_t i = 0; i < std::min<size_t>(fields, 64); i++) {
            const size_t entry = first + i * stored::entryBytes;
            if (entry + stored::entryBytes > def.span.size)
                break;
            // Nonzero hash and tree words are kept as file positions, so restructure can relink
            // them.
            if (load32(b, def.span.pos + entry + stored::entryHash) != 0)
                t.indexWords.push_back(def.span.pos + entry + stored::entryHash);
            if (load32(b, def.span.pos + entry + stored::entryTree) != 0)
                t.indexWords.push_back(def.span.pos + entry + stored::entryTree);
        }
        l.tableRows.push_back(std::move(t));
    }
    readRowContents(l);
    layOutContents(l);
    return l;
}

void ImageMaker::readRowContents(Layout &l)
{
    const std::string &b = l.bytes;
    for (const Table &t : l.tableRows) {
        RowContents c;
        const size_t def = t.def.span.pos;
        c.fixedSize = load32(b, def + stored::tableFixedSize);
        const size_t fields = load32(b, def + stored::tableFieldsSlot),
                     first = load32(b, def + stored::tableFieldsSlot + 4);
        for (size_t i = 0; i < std::min<size_t>(fields, 64); i++) {
            const size_t entry = def + first + i * stored::entryBytes;
            if (entry + stored::entryBytes > def + t.def.span.size)
                break;
            c.entries.push_back(entry);
            const uint32_t type = load32(b, entry + stored::entryType);
            // The name's offset word sits at entryName + 4 and is relative to the entry.
            const size_t name = entry + load32(b, entry + stored::entryName + 4);
            // The record's own strings and arrays: not those inside array elements.
            if ((type == 7 || type == 9) && name < b.size() &&
                std::string(b.c_str() + name).find("[]") == std::string::npos)
                c.varSlots.push_back(load32(b, entry + stored::entryOffset));
        }
        l.rowContents.push_back(std::move(c));
    }
}

void ImageMaker::damageRowContents(const Layout &base, Reader &in, std::string &file)
{
    // The low byte of the operand, taken as signed, is the delta; an operand of 0x1FE gives -2.
    const uint32_t what = in.byte() % 4, how = in.byte(), operand = in.u32();
    const int32_t delta = (int8_t)operand;
    auto pick = [&](const auto &list, uint32_t which) -> const auto * {
        return list.empty() ? nullptr : &list[which % list.size()];
    };
    // The bitmap change (what 3) reads no table byte.
    const size_t tableChoice = what == 3 ? 0 : in.byte();
    const Table *t = pick(base.tableRows, (uint32_t)tableChoice);
    // rowContents runs parallel to tableRows, so the table's index picks its contents.
    const RowContents *c = t != nullptr ? &base.rowContents[t - base.tableRows.data()] : nullptr;
    switch (what) {
    case 0: { // a row's size
        const Object *row = t != nullptr ? pick(t->rows, in.u16()) : nullptr;
        if (row == nullptr)
            return;
        const size_t at = row->span.pos;
        uint32_t size = load32(file, at);
        switch (how % 8) {
        case 0: size += delta; break;
        // Case 1 gives one to four bytes less than the fixed size. Case 3 gives operand % 4 times
        // 4; an operand of 6 gives 8.
        case 1: size = c->fixedSize - 1 - operand % 4; break;
        case 2: size = c->fixedSize; break;
        case 3: size = operand % 4 * 4; break; // 0 to 12
        case 4: size = (uint32_t)(file.size() - at + operand % 64); break;
        case 5: { // onto the next object in the file
            // Finds the nearest object that starts after the row, so the size reaches it plus 0,
            // 16 or 32 bytes.
            size_t next = 0;
            for (const Span &o : base.objects) {
                if (o.pos > at && (next == 0 || o.pos < next))
                    next = o.pos;
            }
            if (next != 0)
                size = (uint32_t)(next - at + 16 * (operand % 3));
            break;
        }
        case 6: size = 0xFFFFFFFFu - (operand & 0xFF); break;
        // Rounds up to 16 and adds 0 to 48.
        default: size = (size + 15) / 16 * 16 + 16 * (operand % 4); break;
        }
        store32(file, at, size);
        return;
    }
    case 1: { // a row's string or array
        const Object *row = t != nullptr ? pick(t->rows, in.u16()) : nullptr;
        const uint32_t *slot = c != nullptr ? pick(c->varSlots, in.byte()) : nullptr;
        if (row == nullptr || slot == nullptr)
            return;
        // The slot is the field's offset in the row: a size word, then an offset word relative to
        // the row's start.
        const size_t sizeAt = row->span.pos + *slot, offsAt = sizeAt + 4;
        const uint32_t size = load32(file, sizeAt), offs = load32(file, offsAt);
        switch (how % 11) {
        case 0: store32(file, sizeAt, size + delta); break;
        case 1: store32(file, offsAt, offs + delta); break;
        case 8:
            store32(file, offsAt, offs + 1 + operand % 3);
            break;
        case 9:
            store32(file, sizeAt, size - 1);
            store32(file, offsAt, offs + 4);
            break;
        // Aims the data at the row's own end, taken from its size word, plus 0 to 3 bytes.
        case 2: store32(file, offsAt, load32(file, row->span.pos) + operand % 4); break;
        // Aims the data past the end of the file by 0 to 255 bytes.
        case 3: store32(file, offsAt, (uint32_t)(file.size() - row->span.pos + operand % 256)); break;
        case 4: store32(file, sizeAt, 0); break;
        case 5: store32(file, sizeAt, operand & 1 ? 0xFFFFFFFFu : 1u << 28); break;
        // Aims the data into the row's fixed part.
        case 6: store32(file, offsAt, c->fixedSize == 0 ? 0 : operand % c->fixedSize); break;
        case 10: // a NUL before the last byte, where a string never has one
            // With size 5 and operand 7, 7 % 4 = 3 zeroes the fourth byte.
            if (size > 1 && row->span.pos + offs + operand % (size - 1) < file.size())
                file[row->span.pos + offs + operand % (size - 1)] = 0;
            break;
        default: // the last byte, a string's NUL
            if (size != 0 && row->span.pos + offs + size - 1 < file.size())
                file[row->span.pos + offs + size - 1] = 'x';
            break;
        }
        return;
    }
    case 2: { // a definition's name, or one of its field entries
        if (t == nullptr)
            return;
        const size_t def = t->def.span.pos;
        // Choice 0 is the definition itself; choice k is entry k - 1, so there are count + 1
        // choices.
        const uint32_t which = in.byte() % (uint32_t(c->entries.size()) + 1);
        const size_t entry = which == 0 ? def : c->entries[which - 1];
        // Cases 6 and 7 change numbers. For the definition, the second byte of the operand, taken
        // as signed, is added to the word at offset 28, 36 or 20. For an entry, case 6 writes a
        // type from the list to word 24, and case 7 adds to word 28 or 32.
        if (how % 8 >= 6) {
            static const uint32_t types[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 19, 20};
            static const size_t counts[] = {28, 36, 20}; // fixed size, columns, fields
            const int32_t change = (int8_t)(operand >> 8);
            const size_t at = which == 0 ? def + counts[operand % 3] : entry + (operand & 1 ? 28 : 32);
            if (which != 0 && how % 8 == 6)
                store32(file, entry + 24, types[operand % 12]);
            else
                store32(file, at, load32(file, at) + change);
            return;
        }
        // The table's name, or the entry's name, table name or inverse.
        const size_t slot = which == 0 ? def + 12 : entry + 8 * ((how >> 3) % 3);
        const uint32_t size = load32(file, slot);
        // The text offset is relative to the definition or to the entry.
        const size_t text = (which == 0 ? def : entry) + load32(file, slot + 4);
        switch (how % 8) {
        case 0: store32(file, slot, 0); break;
        case 1:
            // Sets the size to one and zeroes the first byte.
            store32(file, slot, 1);
            if (text < file.size())
                file[text] = 0;
            break;
        case 2:
            if (text < file.size())
                file[text] = 0;
            break;
        case 3:
            // Puts a NUL somewhere before the last byte.
            if (size > 1 && text + operand % (size - 1) < file.size())
                file[text + operand % (size - 1)] = 0;
            break;
        case 4: store32(file, slot, size + delta); break;
        // Only case 5 reaches here, since cases 6 and 7 returned above.
        default: store32(file, slot + 4, load32(file, slot + 4) + delta); break;
        }
        return;
    }
    default: { // a live object's quanta freed in the committed bitmap
        const Object *o = pick(base.live, in.u16());
        if (o == nullptr || o->span.size == 0)
            return;
        // Quanta are 16 bytes. An object at 48 of size 40 covers quanta 3, 4 and 5: first 3, end
        // (88 + 15) / 16 = 6.
        const uint64_t first = o->span.pos / 16, end = (o->span.pos + o->span.size + 15) / 16;
        auto freeQuantum = [&](uint64_t q) {
            // Each bitmap page holds 32768 quanta, one bit each: page q / 32768, byte (q % 32768)
            // / 8, bit q % 8.
            const Object *page = q / 32768 < base.bitmapPages.size() ? &base.bitmapPages[q / 32768] : nullptr;
            if (page != nullptr && page->span.pos + (q % 32768) / 8 < file.size())
                file[page->span.pos + (q % 32768) / 8] &= (char)~(1u << (q % 8));
        };
        switch (how % 4) {
        case 0: freeQuantum(first); break;
        case 1: freeQuantum(end - 1); break;
        // end - first is at least one, since the size is nonzero.
        case 2: freeQuantum(first + operand % (end - first)); break;
        default:
            for (uint64_t q = first; q < end; q++)
                freeQuantum(q);
            break;
        }
        return;
    }
    }
}

// Places a copy of an object and repoints both its index entries there.
void ImageMaker::move(const Layout &base, const Object &o, uint32_t how, Reader &in, std::string &file)
{
    // Page objects and objects sized in whole pages move to a page boundary; any other object
    // moves to an allocation quantum.
    const size_t align = o.kind == dbPageObject || o.span.size % dbPageSize == 0 ? dbPageSize : dbAllocationQuantum;
    auto down = [&](size_t at) { return at / align * align; };
    auto up = [&](size_t at) { return (at + align - 1) / align * align; };
    size_t to = 0;
    switch (how & 3) {
    // The choices: past the end of the file by 0 to 15 pages, onto a live object's start, any
    // position, or past the space the bitmap pages cover.
    case 0: to = up(file.size()) + (in.byte() % 16) * dbPageSize; break;
    case 1: to = base.live.empty() ? 0 : down(base.live[in.u16() % base.live.size()].span.pos); break;
    case 2: to = down(in.u32() % file.size()); break;
    default: to = base.bitmapPages.size() * dbBitmapSegmentSize + (in.byte() % 16) * dbPageSize; break;
    }
    // Drops a move to below the first page, from an object that runs past the file, of more than 1
    // MiB, or ending past 64 MiB.
    if (to < dbPageSize || o.span.pos + o.span.size > file.size() || o.span.size > (size_t(1) << 20) ||
        to + o.span.size > (size_t(64) << 20))
        return;
    // The content is copied first, so clearing the old place (how & 4) or overlapping the new one
    // still writes the original bytes.
    const std::string content = file.substr(o.span.pos, o.span.size);
    if (how & 4)
        memset(&file[o.span.pos], 0, o.span.size);
    if (to + o.span.size > file.size()) {
        const size_t oldSize = file.size();
        file.resize((to + o.span.size + dbPageSize - 1) / dbPageSize * dbPageSize, '\0');
        // The header's first word moves with the file to its new length only if it equalled the
        // old one.
        if (load32(file, 0) == oldSize)
            store32(file, 0, (uint32_t)file.size());
    }
    memcpy(&file[to], content.data(), content.size());
    // Both index entries get the new position with the kind bits kept, so neither root still names
    // the old place.
    store32(file, base.committedIndex.pos + size_t(o.id) * 4, (uint32_t)to | (uint32_t)o.kind);
    store32(file, base.workingIndex.pos + size_t(o.id) * 4, (uint32_t)to | (uint32_t)o.kind);
}

uint32_t ImageMaker::target(const Layout &base, const Table &t, uint32_t p, Reader &in)
{
    auto pick = [](const auto &list, uint32_t which) -> const auto * {
        return list.empty() ? nullptr : &list[which % list.size()];
    };
    // One u16 picks among every list; case 1 reads a second u16 for the row.
    const uint32_t choice = in.u16();
    auto idOf = [](const Object *o) { return o != nullptr ? o->id : 0u; };
    auto idIn = [&](const std::vector<uint32_t> &ids) { return ids.empty() ? 0u : ids[choice % ids.size()]; };
    switch (p) {
    case 0: return idOf(pick(t.rows, choice));
    case 1:
        if (const Table *other = pick(base.tableRows, choice))
            return idOf(pick(other->rows, in.u16()));
        return 0;
    case 2:
        if (const Table *def = pick(base.tableRows, choice))
            return def->def.id;
        return 0;
    case 3: return idIn(base.byKind[dbTtreeMarker]);
    case 4: return idIn(base.byKind[dbHashTableMarker]);
    case 5: return idOf(pick(base.live, choice));
    case 6: return 0;
    default: // a bitmap page's id, or one past those in use
        // An odd choice gives an id past those in use, so choice 5 gives used + 2; an even choice
        // gives a bitmap page's id.
        return choice & 1 ? base.used + (choice >> 1) : dbFirstBitmapId + (choice >> 1) % dbBitmapPages;
    }
}

void ImageMaker::restructure(const Layout &base, uint32_t tag, Reader &in, std::string &file)
{
    // Bits 5-7 are the parameter p, and bits 3-4 choose the change.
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
        const uint32_t byte = in.byte();
        // A byte of 0x80 or more hands its low seven bits to damageContents.
        if (byte >= 0x80) {
            damageContents(base, byte & 0x7f, p, in, file);
            return;
        }
        const uint32_t link = byte % 5;
        // The table and `which` are read even when there is no table, so the input is used up the
        // same way.
        const Table *t = pick(base.tableRows, in.byte());
        const uint32_t which = in.u16();
        if (t == nullptr)
            return;
        size_t at = 0;
        if (link <= 1) {
            // Links 0 and 1 are words 40 and 44 of the definition. Links 2 and 3 are a row's words
            // 4 (the next link that chain follows) and 8. Link 4 is a hash or tree word.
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
        store32(file, at, target(base, *t, p, in));
        return;
    }
    default: {
        if (p == 7) {
            damageRowContents(base, in, file);
            return;
        }
        const Table *t = pick(base.tableRows, in.byte());
        if (t == nullptr)
            return;
        const size_t at = t->def.span.pos + stored::tableRows;
        uint32_t count = load32(file, at);
        switch (p) {
        // With 10 rows in the chain and a byte of 0xFD, the count becomes 7.
        case 0: count = (uint32_t)t->rows.size() + (uint32_t)(int8_t)in.byte(); break;
        case 1:
            if (const Table *other = pick(base.tableRows, in.byte()))
                count = load32(file, other->def.span.pos + stored::tableRows);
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
    // The first byte modulo the base count picks the base.
    const Layout &base = bases[in.byte() % bases.size()];
    file.assign(base.bytes);
    // The cut length is read before the empty-file check, so every input uses bytes 1 and 2 for
    // it.
    const uint32_t cut = in.u16();
    if (file.empty())
        return;

    // An empty span gives its own start.
    auto within = [](const Span &s, uint32_t at) { return s.size == 0 ? s.pos : s.pos + at % s.size; };
    auto object = [&](const std::vector<Span> &list, Reader &r) {
        uint32_t which = r.u16(), at = r.u16();
        return list.empty() ? size_t(0) : within(list[which % list.size()], at);
    };
    while (!in.atEnd()) {
        const uint32_t tag = in.byte();
        // The top three bits give the length, 1 to 8 bytes.
        const size_t length = 1 + (tag >> 5);
        size_t pos = 0;
        // The low three bits pick the region. Region 5 restructures and skips the write step that
        // follows.
        switch (tag & 7) {
        case 0: pos = within(base.header, in.byte()); break;
        case 1: pos = within(base.committedIndex, in.u16() * 4); break;
        case 2: pos = within(base.workingIndex, in.u16() * 4); break;
        case 3: pos = within(base.bitmap, in.u16()); break;
        case 4: pos = object(base.objects, in); break;
        case 5: restructure(base, tag, in, file); continue;
        case 6: pos = object(base.tables, in); break;
        // A raw position modulo the file size; the file is not empty here.
        default: pos = in.u32() % file.size(); break;
        }
        // Bits 3-4 pick the action: write bytes, add a signed byte to the aligned word, copy a
        // word from a position in another object, or zero bytes.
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
    // Keeps cut * 16 modulo the base size + 1, and only ever shortens. A base of 8192 bytes with
    // cut 600 gives 9600 % 8193 = 1407.
    if (cut != 0)
        file.resize(std::min<size_t>(file.size(), size_t(cut) * 16 % (base.bytes.size() + 1)));
}

} // namespace fuzz

// ---- the contents of indices and inverse references

namespace fuzz {

void ImageMaker::layOutContents(Layout &l)
{
    const std::string &b = l.bytes;
    if (b.size() < dbPageSize)
        return;
    const dbFileHeader *h = (const dbFileHeader *)b.data();
    const dbRootRecord &c = h->root[h->committedRoot & 1];
    const offs_t *idx = (const offs_t *)(b.data() + c.index);
    // The position of a live object of the kind, 0 when the id names none.
    auto at = [&](uint32_t id, int kind) -> size_t {
        // The marker bits must equal the kind exactly, so kind 0 takes only records in use.
        if (id == 0 || id >= c.indexUsed || (idx[id] & (dbFreeHandleMarker | dbInternalObjectMarker)) != offs_t(kind))
            return 0;
        const size_t pos = idx[id] - kind;
        return pos + (kind != 0 ? dbInternalObjectSize[kind] : sizeof(dbRecord)) <= b.size() ? pos : 0;
    };
    Contents &out = l.contents;
    for (size_t ti = 0; ti < l.tableRows.size(); ti++) {
        const Table &t = l.tableRows[ti];
        const size_t def = t.def.span.pos;
        const size_t fields = load32(b, def + stored::tableFieldsSlot),
                     first = load32(b, def + stored::tableFieldsSlot + 4);
        for (size_t i = 0; i < std::min<size_t>(fields, 64); i++) {
            const size_t entry = first + i * stored::entryBytes;
            if (entry + stored::entryBytes > t.def.span.size)
                break;
            const uint32_t type = load32(b, def + entry + stored::entryType),
                           offset = load32(b, def + entry + stored::entryOffset);
            // The root's first word is the root page's id. Pages are walked breadth first through
            // their words 0 and 4, skipping ids that name no tree page, to at most 4096 pages.
            if (const size_t root = at(load32(b, def + entry + stored::entryTree), dbTtreeMarker)) {
                out.treeRoots.push_back({root, ti});
                std::vector<size_t> pages;
                std::vector<uint32_t> ids{load32(b, root)};
                for (size_t k = 0; k < ids.size() && pages.size() < 4096; k++) {
                    const size_t page = at(ids[k], dbTtreeNodeMarker);
                    if (page == 0)
                        continue;
                    pages.push_back(page);
                    ids.push_back(load32(b, page));
                    ids.push_back(load32(b, page + 4));
                }
                out.treePages.push_back(std::move(pages));
            }
            if (const size_t header = at(load32(b, def + entry + stored::entryHash), dbHashTableMarker)) {
                out.hashHeaders.push_back({header, ti});
                std::vector<size_t> slots, items;
                // Word 0 is the bucket count and word 8 the first page id. Buckets fill
                // dbHandlesPerPage slots per page, in order from that page.
                const uint32_t hashSize = load32(b, header), firstPage = load32(b, header + 8);
                for (uint32_t bucket = 0; bucket < hashSize && bucket < (1u << 20); bucket++) {
                    const size_t page = at(firstPage + bucket / dbHandlesPerPage, dbPageObject);
                    // The walk stops at the first bucket whose page is missing. Empty slots are
                    // skipped, and items follow their chain through word 0, to at most 65536.
                    if (page == 0)
                        break;
                    const size_t slot = page + 4 * (bucket % dbHandlesPerPage);
                    if (load32(b, slot) == 0)
                        continue;
                    slots.push_back(slot);
                    for (uint32_t item = load32(b, slot); at(item, dbHashTableItemMarker) != 0 && items.size() < 65536;
                         item = load32(b, at(item, dbHashTableItemMarker)))
                        items.push_back(at(item, dbHashTableItemMarker));
                }
                out.hashSlots.push_back(std::move(slots));
                out.hashItems.push_back(std::move(items));
            }
            dbVarPart inverse;
            // The inverse name sits at entry offset 16; a size of 0 or 1 counts as having none.
            memcpy(&inverse, b.data() + def + entry + 16, sizeof inverse);
            if (inverse.size <= 1)
                continue;
            // The table it points into: named by the reference, or by the
            // array's element, the entry after it.
            const size_t named = type == dbField::tpArray ? entry + 44 : entry;
            size_t target = SIZE_MAX;
            // The name of the target table is compared with each definition's name at offset 16.
            // The last match wins, and SIZE_MAX means none matched.
            if (named + 44 <= t.def.span.size) {
                const size_t text = def + named + load32(b, def + named + 12);
                for (size_t k = 0; k < l.tableRows.size() && text < b.size(); k++) {
                    const size_t other = l.tableRows[k].def.span.pos;
                    const size_t name = other + load32(b, other + 16);
                    if (name < b.size() && strcmp(b.c_str() + name, b.c_str() + text) == 0)
                        target = k;
                }
            }
            for (const Object &row : t.rows) {
                // Rows too short to hold the slot are skipped.
                if (offset + 8 > row.span.size)
                    continue;
                const size_t slot = row.span.pos + offset;
                if (type == dbField::tpReference) {
                    out.inverseReferences.push_back({slot, ti, target});
                } else if (type == dbField::tpArray) {
                    out.inverseArrays.push_back({slot, ti, target});
                    const uint32_t n = load32(b, slot), offs = load32(b, slot + 4);
                    // Elements are four bytes each, and only those that lie inside the row are
                    // listed.
                    for (uint32_t e = 0; e < n && offs + 4 * (e + 1) <= row.span.size; e++)
                        out.inverseElements.push_back({row.span.pos + offs + 4 * e, ti, target});
                }
            }
        }
    }
}

// What `what` (modulo 16) damages, in the structure `which` (2 bytes) picks:
//   0 a tree's root link, 1 a page's left, 2 its right link, 3 one of its
//     ids (1 more byte, which): aimed at a target of the kind p;
//   4 a page's id count (p: 0 none, 1 one over the most, 2 one less, 3 one
//     more, else a byte), 5 its balance (p - 3), 6 two of its ids swapped
//     (2 more bytes); pages are picked by 1 more byte;
//   7 a hash table's bucket count (p: 0 all ones, 1 zero, 2 16384, 3 32767,
//     4 2^31 - 1, 5 doubled plus one, else plus a signed byte), 8 its used
//     bucket count (p < 4) or first page id, plus a signed byte;
//   9 a used bucket slot, 10 an item's next link or record id (1 more
//     byte picks the item, 1 which of the two), both aimed at a target;
//     11 an item's hash code plus a signed byte;
//   12 an inverse array's count (p: 0 all ones, 1 2^28, 2 one more, 3 one
//     less, 4 zero) or offset (5 past its record, 6 zero, 7 plus a signed
//     byte); 13 an inverse array's element or a single inverse reference
//     (1 more byte: which of the two), aimed at a target;
//   14 an inverse array's offset off its alignment (p & 3 + 1 bytes on), or
//     with p & 4 its count one less and its offset one element on;
//   15 an inverse array's element or a single inverse reference (1 more
//     byte: which of the two), aimed by 1 more byte modulo 10 at: a row of
//     the table it points into, of its own table, of another table, a
//     definition, the metatable, a tree, a hash table, a free id, an id
//     past those in use, null (2 bytes: which one).
void ImageMaker::damageContents(const Layout &base, uint32_t what, uint32_t p, Reader &in, std::string &file)
{
    const Contents &c = base.contents;
    // One u16 `which` drives every pick in this call.
    const uint32_t which = in.u16();
    auto pick = [&](const auto &list) -> const auto * { return list.empty() ? nullptr : &list[which % list.size()]; };
    // aim reads more input through target, with p choosing the kind of target.
    auto aim = [&](size_t pos, size_t table) { store32(file, pos, target(base, base.tableRows[table], p, in)); };
    auto plusByte = [&](size_t pos) { store32(file, pos, load32(file, pos) + (uint32_t)(int8_t)in.byte()); };
    switch (what % 16) {
    case 0:
        if (const Place *root = pick(c.treeRoots))
            aim(root->pos, root->table);
        return;
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6: {
        // treePages and treeRoots are pushed together, so one index picks a tree's root and its
        // pages.
        const size_t tree = c.treePages.empty() ? 0 : which % c.treePages.size();
        const std::vector<size_t> *pages = c.treePages.empty() ? nullptr : &c.treePages[tree];
        if (pages == nullptr || pages->empty())
            return;
        const size_t page = (*pages)[in.byte() % pages->size()];
        const size_t table = c.treeRoots[tree].table;
        // The id count is bytes 10-11 (the upper half of word 8), and byte 8 is the balance.
        const uint32_t n = load32(file, page + 8) >> 16;
        switch (what % 16) {
        case 1: aim(page, table); return;
        case 2: aim(page + 4, table); return;
        // Ids sit at 12 + 4k for k from 0 to 124.
        case 3: aim(page + 12 + 4 * (in.byte() % 125), table); return;
        case 4: {
            const uint32_t count = p == 0 ? 0 : p == 1 ? 126 : p == 2 ? n - 1 : p == 3 ? n + 1 : in.byte();
            file[page + 10] = (char)count;
            file[page + 11] = (char)(count >> 8);
            return;
        }
        // p from 0 to 7 gives a balance from -3 to 4.
        case 5: file[page + 8] = (char)(int8_t)(int(p) - 3); return;
        default: {
            const size_t i = page + 12 + 4 * (in.byte() % 125), j = page + 12 + 4 * (in.byte() % 125);
            const uint32_t a = load32(file, i);
            store32(file, i, load32(file, j));
            store32(file, j, a);
            return;
        }
        }
    }
    case 7:
        if (const Place *h = pick(c.hashHeaders)) {
            const uint32_t size = load32(file, h->pos);
            // For p of 6 or 7, a signed byte is added instead.
            const uint32_t sizes[] = {0xffffffffu, 0, 16384, 32767, 0x7fffffffu, size * 2 + 1};
            if (p < 6)
                store32(file, h->pos, sizes[p]);
            else
                plusByte(h->pos);
        }
        return;
    case 8:
        if (const Place *h = pick(c.hashHeaders))
            plusByte(h->pos + (p < 4 ? 4 : 8));
        return;
    case 9:
    case 10:
    case 11: {
        if (c.hashHeaders.empty())
            return;
        // hashSlots and hashItems run parallel to hashHeaders.
        const size_t hash = which % c.hashHeaders.size();
        const size_t table = c.hashHeaders[hash].table;
        if (what % 16 == 9) {
            if (!c.hashSlots[hash].empty())
                aim(c.hashSlots[hash][in.byte() % c.hashSlots[hash].size()], table);
            return;
        }
        const std::vector<size_t> &items = c.hashItems[hash];
        if (items.empty())
            return;
        const size_t item = items[in.byte() % items.size()];
        if (what % 16 == 11)
            plusByte(item + 8);
        else
            aim(item + (in.byte() & 1 ? 4 : 0), table);
        return;
    }
    case 12:
        if (const Place *a = pick(c.inverseArrays)) {
            switch (p) {
            case 0: store32(file, a->pos, 0xffffffffu); return;
            case 1: store32(file, a->pos, 1u << 28); return;
            case 2: store32(file, a->pos, load32(file, a->pos) + 1); return;
            case 3: store32(file, a->pos, load32(file, a->pos) - 1); return;
            case 4: store32(file, a->pos, 0); return;
            // An offset of 0x10000, past the record.
            case 5: store32(file, a->pos + 4, 0x10000); return;
            case 6: store32(file, a->pos + 4, 0); return;
            default: plusByte(a->pos + 4); return;
            }
        }
        return;
    case 13: {
        const std::vector<Place> &links = in.byte() & 1 ? c.inverseReferences : c.inverseElements;
        if (const Place *link = pick(links))
            aim(link->pos, link->table);
        return;
    }
    case 14:
        if (const Place *a = pick(c.inverseArrays)) {
            if (p & 4) {
                store32(file, a->pos, load32(file, a->pos) - 1);
                // One element on means four bytes, with the count lowered to match.
                store32(file, a->pos + 4, load32(file, a->pos + 4) + 4);
            } else {
                store32(file, a->pos + 4, load32(file, a->pos + 4) + (p & 3) + 1);
            }
        }
        return;
    default: {
        const std::vector<Place> &links = in.byte() & 1 ? c.inverseReferences : c.inverseElements;
        if (const Place *link = pick(links)) {
            const uint32_t kind = in.byte() % 10;
            store32(file, link->pos, inverseTarget(base, *link, kind, in));
        }
        return;
    }
    }
}

uint32_t ImageMaker::inverseTarget(const Layout &base, const Place &link, uint32_t k, Reader &in)
{
    const uint32_t choice = in.u16();
    auto rowOf = [&](size_t table) -> uint32_t {
        if (table >= base.tableRows.size() || base.tableRows[table].rows.empty())
            return 0;
        const std::vector<Object> &rows = base.tableRows[table].rows;
        return rows[choice % rows.size()].id;
    };
    auto idIn = [&](const std::vector<uint32_t> &ids) { return ids.empty() ? 0u : ids[choice % ids.size()]; };
    switch (k) {
    case 0:
        return rowOf(link.target);
    case 1:
        return rowOf(link.table);
    case 2: {
        // A table other than both, the metatable's rows (definitions) among them.
        const size_t n = base.tableRows.size();
        for (size_t step = 0; step < n; step++) {
            // Starts at the chosen table and steps through every table, so it fails only when none
            // but the two tables has rows.
            const size_t t = (choice + step) % n;
            if (t != link.table && t != link.target && !base.tableRows[t].rows.empty())
                return rowOf(t);
        }
        return 0;
    }
    case 3:
        // Index 0 is the metatable, so this picks only the ids of other definitions.
        return base.tableRows.size() > 1 ? base.tableRows[1 + choice % (base.tableRows.size() - 1)].def.id : 0;
    case 4:
        return dbMetaTableId;
    case 5:
        return idIn(base.byKind[dbTtreeMarker]);
    case 6:
        return idIn(base.byKind[dbHashTableMarker]);
    case 7:
        return idIn(base.freeIds);
    case 8:
        // Up to 63 ids past those in use.
        return base.used + choice % 64;
    default:
        return 0;
    }
}

} // namespace fuzz
