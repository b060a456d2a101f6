/*
 * Checks the committed state of a database image held in memory. Checker reads the header's
 * committed root and walks every live index entry, marking in a shadow map the allocation quanta
 * each object covers. It then compares that map with the bitmap pages, follows the free-id list,
 * and walks the row chains of the metatable and of each table the metatable lists. Problems are
 * collected as lines, capped at 20 plus an ellipsis. The public functions supply base and size
 * from a buffer, from a file read whole, or from an open database's mapping.
 */
#include "db_checker.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "database.h"
#include "file_image.h"

#include <gtest/gtest.h>

namespace stockora::test {

namespace {

class Checker {
public:
    Checker(const char *b, uint64_t s) : base(b), size(s) {}

    std::string run()
    {
        // Returns before the header is cast, so a short image is never read past its end.
        if (size < sizeof(dbFileHeader))
            return fail("file shorter than its header"), result();
        hdr = (const dbFileHeader *)base;
        // Only roots 0 and 1 exist; any other value would index past the root array.
        if (hdr->committedRoot > 1)
            return fail("committedRoot is " + std::to_string(hdr->committedRoot)), result();
        const dbRootRecord &r = hdr->root[hdr->committedRoot];
        // Index sizes count 4-byte entries and are widened to 64 bits before multiplying; the used
        // part must fit the index and reach at least dbFirstUserId.
        if (!inFile(r.index, uint64_t(r.indexSize) * 4) || !inFile(r.shadowIndex, uint64_t(r.shadowIndexSize) * 4) ||
            r.indexUsed > r.indexSize || r.indexUsed < dbFirstUserId)
            return fail("committed root out of bounds"), result();
        idx = (const offs_t *)(base + r.index);
        used = r.indexUsed;
        // One byte per allocation quantum, rounded up, so a trailing partial quantum still gets a
        // slot.
        expected.assign((size + dbAllocationQuantum - 1) / dbAllocationQuantum, 0);
        mark(0, dbPageSize, "header");
        mark(r.index, uint64_t(r.indexSize) * 4, "committed index");
        // When both roots share one index area it is marked once; marking it twice would report an
        // overlap with itself.
        if (r.shadowIndex != r.index)
            mark(r.shadowIndex, uint64_t(r.shadowIndexSize) * 4, "shadow index");
        if (idx[0] != dbFreeHandleMarker)
            fail("entry 0 is not free");
        for (oid_t id = 1; id < used; id++) {
            offs_t e = idx[id];
            if (e & dbFreeHandleMarker)
                continue;
            // The low bits of an entry give the object's kind: 0 is a plain record whose size is
            // in its header, and any other kind takes a fixed size from dbInternalObjectSize.
            int kind = e & dbInternalObjectMarker;
            offs_t pos = e - kind;
            uint64_t objSize;
            if (kind == 0) {
                if (!inFile(pos, sizeof(dbRecord))) {
                    fail("record " + std::to_string(id) + " outside the file");
                    continue;
                }
                objSize = ((const dbRecord *)(base + pos))->size;
            } else {
                objSize = dbInternalObjectSize[kind];
            }
            // Index slots from dbFirstBitmapId up to dbFirstUserId hold bitmap pages, so they must
            // be page objects.
            if (id >= dbFirstBitmapId && id < dbFirstUserId && kind != dbPageObject)
                fail("bitmap slot " + std::to_string(id) + " holds kind " + std::to_string(kind));
            if ((kind == dbPageObject || kind == dbHArrayPageMarker) && (pos & (dbPageSize - 1)) != 0)
                fail("page object " + std::to_string(id) + " not page aligned");
            mark(pos, objSize, "object " + std::to_string(id));
        }
        compareBitmap();
        checkFreeList(r);
        checkChains();
        return result();
    }

private:
    bool inFile(uint64_t pos, uint64_t len) const { return pos + len <= size; }

    void fail(const std::string &msg)
    {
        // Keeps 20 messages, then one "..." marker, then drops the rest.
        if (problems.size() < 20)
            problems.push_back(msg);
        else if (problems.size() == 20)
            problems.push_back("...");
    }

    std::string result() const
    {
        std::string out;
        for (const std::string &p : problems)
            out += p + "\n";
        return out;
    }

    void mark(uint64_t pos, uint64_t len, const std::string &what)
    {
        if (pos % dbAllocationQuantum != 0)
            return fail(what + " not aligned");
        if (!inFile(pos, len))
            return fail(what + " outside the file");
        uint64_t q0 = pos / dbAllocationQuantum;
        // Rounds the end up. A zero-length object still claims one quantum, so two such objects at
        // one position count as overlapping.
        uint64_t q1 = (pos + len + dbAllocationQuantum - 1) / dbAllocationQuantum;
        if (q1 == q0)
            q1 = q0 + 1;
        for (uint64_t q = q0; q < q1; q++) {
            if (expected[q]) {
                // Stops at the first overlap, so one misplaced object gives one message and not
                // one per quantum.
                fail(what + " overlaps another object at " + std::to_string(q * dbAllocationQuantum));
                return;
            }
            expected[q] = 1;
        }
    }

    bool bitmapBit(uint64_t quantum, bool &covered) const
    {
        // Each bitmap page covers dbPageSize*8 quanta at one bit each. Quantum q is in page
        // dbFirstBitmapId + q/(dbPageSize*8), at bit q mod (dbPageSize*8), with the low bit first
        // in each byte.
        oid_t page = (oid_t)(quantum / (dbPageSize * 8)) + dbFirstBitmapId;
        // A quantum is uncovered when its page slot is past the bitmap slots or the used index, or
        // when that slot is free.
        covered = page < dbFirstUserId && page < used && !(idx[page] & dbFreeHandleMarker);
        if (!covered)
            return false;
        const uint8_t *p = (const uint8_t *)base + (idx[page] & ~dbInternalObjectMarker);
        uint64_t bit = quantum % (dbPageSize * 8);
        return (p[bit >> 3] >> (bit & 7)) & 1;
    }

    void compareBitmap()
    {
        uint64_t leaks = 0, missing = 0, firstLeak = 0, firstMissing = 0;
        for (uint64_t q = 0; q < expected.size(); q++) {
            bool covered;
            bool set = bitmapBit(q, covered);
            if (!covered) {
                // A used quantum with no bitmap page to record it counts as missing; an unused one
                // is ignored.
                if (expected[q] && missing++ == 0)
                    firstMissing = q;
                continue;
            }
            // The post-increment test stores only the first quantum of each kind for the message.
            if (set && !expected[q] && leaks++ == 0)
                firstLeak = q;
            if (!set && expected[q] && missing++ == 0)
                firstMissing = q;
        }
        // Quanta beyond the end of the file must be free too.
        for (oid_t page = dbFirstBitmapId; page < dbFirstUserId && page < used; page++) {
            if (idx[page] & dbFreeHandleMarker)
                continue;
            uint64_t firstQ = uint64_t(page - dbFirstBitmapId) * dbPageSize * 8;
            for (uint64_t bit = 0; bit < dbPageSize * 8; bit++) {
                uint64_t q = firstQ + bit;
                // Quanta inside the file were already compared in the loop above.
                if (q < expected.size())
                    continue;
                bool covered;
                if (bitmapBit(q, covered) && leaks++ == 0)
                    firstLeak = q;
            }
        }
        if (leaks)
            fail(std::to_string(leaks) + " quanta marked but unused, first at " +
                 std::to_string(firstLeak * dbAllocationQuantum));
        if (missing)
            fail(std::to_string(missing) + " quanta used but not marked, first at " +
                 std::to_string(firstMissing * dbAllocationQuantum));
    }

    void checkFreeList(const dbRootRecord &r)
    {
        // A free id reached twice means the list loops.
        std::vector<char> seen(used, 0);
        oid_t id = r.freeList;
        while (id != 0) {
            if (id >= used)
                return fail("free list leads outside the index: " + std::to_string(id));
            if (seen[id])
                return fail("free list has a cycle at " + std::to_string(id));
            seen[id] = 1;
            if (!(idx[id] & dbFreeHandleMarker))
                return fail("free list holds live id " + std::to_string(id));
            // A free entry holds the marker bit plus the next free id, so masking the marker gives
            // the link.
            id = idx[id] & ~dbFreeHandleMarker;
        }
    }

    bool liveRecord(oid_t id) const
    {
        // A live record is nonzero, within the used index, neither free nor an internal object,
        // and has its header inside the file.
        return id != 0 && id < used && (idx[id] & (dbFreeHandleMarker | dbInternalObjectMarker)) == 0 &&
               inFile(idx[id], sizeof(dbRecord));
    }

    // Walks a table's rows; the last row's next may point at a record of an
    // unfinished transaction (it is written in place), so it is not followed.
    void checkChain(oid_t tableId, std::vector<oid_t> *rows)
    {
        const char *t = base + idx[tableId];
        oid_t first = *(const oid_t *)(t + tableFirstRow);
        oid_t last = *(const oid_t *)(t + tableLastRow);
        int32_t nRows = *(const int32_t *)(t + tableRows);
        std::string name = "table " + std::to_string(tableId);
        // An empty table has both ends zero; only one of them zero is inconsistent.
        if ((first == 0) != (last == 0))
            return fail(name + ": firstRow and lastRow disagree");
        oid_t prev = 0;
        int64_t count = 0;
        for (oid_t id = first; id != 0;) {
            if (!liveRecord(id))
                return fail(name + ": chain reaches a dead id " + std::to_string(id));
            const dbRecord *rec = (const dbRecord *)(base + idx[id]);
            if (rec->prev != prev)
                fail(name + ": record " + std::to_string(id) + " has prev " + std::to_string(rec->prev));
            // A chain cannot hold more records than the used index has ids, so passing that count
            // proves a cycle.
            if (++count > (int64_t)used)
                return fail(name + ": chain has a cycle");
            if (rows)
                rows->push_back(id);
            if (id == last)
                break;
            prev = id;
            id = rec->next;
            if (id == 0)
                fail(name + ": chain ends before lastRow");
        }
        // The stored nRows must equal the number of records actually walked, even when the walk
        // stopped early.
        if (count != nRows)
            fail(name + ": nRows " + std::to_string(nRows) + " but " + std::to_string(count) + " records");
    }

    void checkChains()
    {
        if (!liveRecord(dbMetaTableId))
            return fail("metatable record missing");
        std::vector<oid_t> tables;
        // The metatable's rows are the tables themselves; their ids are gathered here and each
        // table is then walked in turn.
        checkChain(dbMetaTableId, &tables);
        for (oid_t t : tables)
            checkChain(t, nullptr);
    }

    const char *base;
    uint64_t size;
    const dbFileHeader *hdr = nullptr;
    const offs_t *idx = nullptr;
    oid_t used = 0;
    std::vector<char> expected;
    std::vector<std::string> problems;
};

} // namespace

std::string checkDatabaseImage(const char *base, uint64_t size)
{
    return Checker(base, size).run();
}

std::string checkDatabaseFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives a single problem line and is not checked.
    if (!in)
        return "cannot read " + path + "\n";
    std::ostringstream ss;
    ss << in.rdbuf();
    std::string bytes = ss.str();
    return checkDatabaseImage(bytes.data(), bytes.size());
}

std::string checkDatabase(const dbDatabase &db)
{
    if (db.baseAddress() == nullptr)
        return "database not mapped\n";
    // Checks the mapping up to the file's current size.
    return checkDatabaseImage(db.baseAddress(), db.file.getSize());
}

void closeChecked(dbDatabase &db)
{
    if (!db.isOpen())
        return;
    // Commits first, so the pending work becomes the committed state that the check reads.
    db.commit();
    EXPECT_EQ(checkDatabase(db), "");
    db.close();
}

} // namespace stockora::test
