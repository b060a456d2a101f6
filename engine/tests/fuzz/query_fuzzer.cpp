// Feeds arbitrary query text to the compiler and, when it compiles, runs the
// select twice on a small table with a field of every type: once with its hash
// and T-tree indices, once with the indices hidden so that every condition is
// scanned. Whatever the text, nothing may crash, abort, hang or leak; both
// runs must select the same records, each in the asked order, and those the
// interpreter accepts when it evaluates the condition on each record alone.
//
// Bytes 0x01 to 0x0c of the input stand for bound parameters (one element of
// the chain each, see `parameters`); a NUL ends the text.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine.h"

// Declared ahead because Rec holds a reference to Owner, whose own definition comes after Rec.
struct Owner;

// Eight raw bytes stored through DB_RAWBINARY with no comparator given; fill clears all eight
// before writing text into them.
struct Key {
    char bytes[8];
};

// One field of each stored kind: integers of 1, 2, 4 and 8 bytes, both reals, a string,
// references, arrays of integers, strings, references, reals and booleans, a date and raw bytes;
// most carry a hash or tree key so that the indexed run has searches to choose from.
struct Rec {
    bool flag;
    int8_t tiny;
    int16_t small;
    int32_t count;
    int64_t big;
    float ratio;
    double amount;
    char const* label;
    dbReference<Rec> next;
    // Inverse of Owner::recs and hash indexed, so a condition on owner can go through either the
    // relation or the index.
    dbReference<Owner> owner;
    dbArray<int32_t> codes;
    dbArray<char const*> tags;
    dbArray<dbReference<Rec>> links;
    dbArray<double> reals;
    dbArray<bool> bits;
    dbDateTime when;
    Key key;
};

struct Owner {
    char const* name;
    int32_t level;
    dbArray<dbReference<Rec>> recs;
};

DB_TABLE_DECLARE(Rec);
DB_TABLE_DECLARE(Owner);
// count, ratio, amount and label carry both a hash and a tree index, so an equality may be served
// by either; codes, tags, links, reals and bits have no index and are always scanned.
DB_TABLE(Rec, DB_KEY(flag, IndexHash), DB_KEY(tiny, IndexTree), DB_KEY(small, IndexHash),
         DB_KEY(count, IndexHash | IndexTree), DB_KEY(big, IndexTree), DB_KEY(ratio, IndexHash | IndexTree),
         DB_KEY(amount, IndexHash | IndexTree), DB_KEY(label, IndexHash | IndexTree), DB_KEY(next, IndexHash),
         DB_RELATION(owner, "recs", IndexHash), DB_FIELD(codes), DB_FIELD(tags), DB_FIELD(links), DB_FIELD(reals),
         DB_FIELD(bits), DB_KEY(when, IndexTree), DB_RAWBINARY(key, nullptr))
DB_TABLE(Owner, DB_KEY(name, IndexHash | IndexTree), DB_KEY(level, IndexTree), DB_RELATION(recs, "owner", 0))

namespace {

// Aborting, rather than returning, makes the fuzzer keep the input as a crash together with the
// message.
[[noreturn]] void broken(char const* what, std::string const& detail = std::string())
{
    std::fprintf(stderr, "query fuzzer: %s %s\n", what, detail.c_str());
    std::abort();
}

// Query errors and the run-time errors of conditions make the select fail
// quietly; any other class goes to the engine's own handler, which ends the
// process as it should.
class FuzzDatabase : public dbDatabase {
public:
    // Counts every error the handler saw, quiet or not; run resets it and lastError before each
    // select and checks them afterwards.
    int reported = 0;
    dbErrorClass lastError = NoError;

    void handleError(dbErrorClass error, char const* msg, int arg) override
    {
        // A QueryError is always quiet; arithmetic, index-out-of-range and null-reference errors
        // are quiet only while queryErrorsReturn is set, and every other class reaches the base
        // handler.
        bool quiet = error == QueryError ||
                     (queryErrorsReturn && (error == ArithmeticError || error == IndexOutOfRangeError ||
                                            error == NullReferenceError));
        if (!quiet)
            dbDatabase::handleError(error, msg, arg);
        reported += 1;
        lastError = error;
    }
};

// Created once in LLVMFuzzerInitialize and shared by every input; recIds keeps the 16 record ids
// in insertion order for evaluateEach and for building references.
FuzzDatabase* db = nullptr;
std::vector<oid_t> recIds;

// The bound variables; the parameters read them each time a query runs.
struct Parameters {
    bool flag = true;
    int8_t tiny = -3;
    int16_t small = 7;
    int32_t count = 3;
    int64_t big = 5000000000LL;
    float ratio = 0.5f;
    double amount = -0.0;
    // Passed by the array's own address as a string parameter, while labelPointer is passed by the
    // address of the pointer.
    char label[8] = "ab%";
    char const* labelPointer = "a_";
    dbReference<Rec> rec;
    dbArray<dbReference<Rec>> recs;
    // Points at recs, so marker 12 reads the same two references as marker 11.
    dbArray<dbReference<Rec>>* recsPointer = &recs;
    Key key{{'k', 'e', 'y', '1', 0, 0, 0, 0}};
} params;

// Markers 1 to 11 each choose one parameter kind; any other value, which buildQuery can only pass
// as 12, gives the reference-array-pointer parameter.
void appendParameter(dbQuery& q, int marker)
{
    using K = dbQueryElement;
    switch (marker) {
    case 1: q.append(K::boolParameter, &params.flag); break;
    case 2: q.append(K::int1Parameter, &params.tiny); break;
    case 3: q.append(K::int2Parameter, &params.small); break;
    case 4: q.append(K::int4Parameter, &params.count); break;
    case 5: q.append(K::int8Parameter, &params.big); break;
    case 6: q.append(K::real4Parameter, &params.ratio); break;
    case 7: q.append(K::real8Parameter, &params.amount); break;
    case 8: q.append(K::stringParameter, params.label); break;
    case 9: q.append(K::stringPointerParameter, &params.labelPointer); break;
    case 10: q.append(K::referenceParameter, &params.rec, dbTableOf<Rec>()); break;
    case 11: q.append(K::referenceArrayParameter, &params.recs, dbTableOf<Rec>()); break;
    default: q.append(K::referenceArrayPointerParameter, &params.recsPointer, dbTableOf<Rec>()); break;
    }
}

// Text pieces between parameter markers, each one element of the chain; the
// texts are kept alive while the query lives.
void buildQuery(dbQuery& q, std::vector<std::string>& texts, uint8_t const* data, size_t size)
{
    std::vector<int> markers; // 0: the next text, else a parameter
    std::string piece;
    // The text ends at the first NUL or at the end of the input, whichever comes first.
    for (size_t i = 0; i < size && data[i] != 0; i++) {
        // A byte from 1 to 12 closes the current piece; for example "count>\x04 or" gives the text
        // "count>", the int4 parameter, then the text " or". Two markers in a row give two
        // adjacent parameters with no text between them.
        if (data[i] <= 12) {
            if (!piece.empty()) {
                texts.push_back(piece);
                markers.push_back(0);
                piece.clear();
            }
            markers.push_back(data[i]);
        } else {
            piece += char(data[i]);
        }
    }
    if (!piece.empty()) {
        texts.push_back(piece);
        markers.push_back(0);
    }
    // Elements are appended only after texts is complete, because a later push_back could
    // reallocate the vector and move the characters that an earlier c_str() pointed at.
    size_t next = 0;
    for (int m : markers) {
        if (m == 0)
            q.append(dbQueryElement::expressionText, texts[next++].c_str());
        else
            appendParameter(q, m);
    }
}

struct Outcome {
    int count = 0;
    bool failed = false;
    dbDatabase::dbErrorClass error = dbDatabase::NoError;
    std::vector<oid_t> ids; // in selection order
};

// One select, checked for its own consistency: a failure must be reported and leave nothing
// selected; a success must report nothing, walk exactly count ids, and every one of them must
// fetch.
Outcome run(dbQuery& q)
{
    Outcome o;
    db->reported = 0;
    db->lastError = dbDatabase::NoError;
    dbCursor<Rec> c;
    o.count = c.select(q);
    // select returns a negative count when it fails.
    o.failed = o.count < 0;
    o.error = db->lastError;
    if (o.failed) {
        if (db->reported == 0)
            broken("a select failed without a report");
        if (c.selectedCount() != 0)
            broken("a failed select left records selected");
        return o;
    }
    if (db->reported != 0)
        broken("a select reported an error and succeeded");
    if (c.gotoFirst()) {
        do {
            o.ids.push_back(c.getCurrentId());
        } while (c.gotoNext());
    }
    if (o.ids.size() != size_t(o.count))
        broken("the count is not the number of records selected");
    // each record is fetched as the application would read it
    if (c.gotoFirst()) {
        do {
            if (!c.fetch())
                broken("a selected record cannot be fetched");
        } while (c.gotoNext());
    }
    return o;
}

// Hides every index of the two tables, or gives them back.
struct SavedIndex {
    dbFieldDescriptor* fd;
    oid_t hashTable, tTree;
};

// Zeroing a descriptor's hashTable and tTree ids leaves select with no index to use, so every
// condition is scanned; the saved ids let restoreIndices put back exactly what was there.
std::vector<SavedIndex> hideIndices()
{
    std::vector<SavedIndex> saved;
    for (dbTableDescriptor* t : {dbTableOf<Rec>(), dbTableOf<Owner>()}) {
        for (dbFieldDescriptor* fd = t->firstStored; fd != nullptr; fd = fd->nextStored) {
            if (fd->hashTable != 0 || fd->tTree != 0) {
                saved.push_back(SavedIndex{fd, fd->hashTable, fd->tTree});
                fd->hashTable = fd->tTree = 0;
            }
        }
    }
    return saved;
}

void restoreIndices(std::vector<SavedIndex> const& saved)
{
    for (SavedIndex const& s : saved) {
        s.fd->hashTable = s.hashTable;
        s.fd->tTree = s.tTree;
    }
}

// Only a query with an order list is checked; each pair of neighbours must compare at most zero,
// and `which` names the run in the message.
void checkOrder(Outcome const& o, dbQuery const& q, char const* which)
{
    if (q.orderList == nullptr)
        return;
    for (size_t i = 1; i < o.ids.size(); i++) {
        char const* a = db->getObject(o.ids[i - 1]);
        char const* b = db->getObject(o.ids[i]);
        if (compareRecords(db, a, o.ids[i - 1], b, o.ids[i], q.orderList) > 0)
            broken("records out of the asked order:", which);
    }
}

// The records the interpreter accepts, one evaluation each; false when an
// evaluation met a run-time error.
bool evaluateEach(dbQuery& q, std::vector<oid_t>& accepted)
{
    db->beginTransaction(dbDatabase::dbSharedLock);
    char const* row = db->getObject(dbTableOf<Rec>()->tableId);
    bool ok = true;
    try {
        for (oid_t id : recIds) {
            if (db->evaluateCondition(q.tree, id, row, size_t(0)))
                accepted.push_back(id);
        }
    } catch (dbQueryRuntimeError const&) {
        ok = false;
    }
    db->commit();
    return ok;
}

// A count followed by the ids in selection order, e.g. "2: 5 9".
std::string describe(Outcome const& o)
{
    std::string s = std::to_string(o.count) + ":";
    for (oid_t id : o.ids)
        s += " " + std::to_string(id);
    return s;
}

// Builds 4 owners and 16 records in one exclusive transaction, using awkward values: empty and
// non-ASCII labels, -0.0, infinity, NaN, the int64 extremes, null owners and default dates.
void fill()
{
    static char const* const labels[] = {"", "a", "ab", "abc", "ab%", "a_b", "b", "ab\xff", "\xa4\xa4", "ba",
                                         "a%", "z", "abd", "x y", "AB", "ab_"};
    static double const amounts[] = {0.0, -0.0, 1.5, -2.25, 1e300, std::numeric_limits<double>::infinity(),
                                     std::nan(""), 0.1};
    static float const ratios[] = {0.0f, -0.0f, 0.5f, -1.0f, 3.0e38f, std::nanf(""), 0.1f, 2.0f};
    static int64_t const bigs[] = {0, -1, 5000000000LL, std::numeric_limits<int64_t>::min(),
                                   std::numeric_limits<int64_t>::max(), 7};
    enum { recCount = 16, ownerCount = 4 };
    db->beginTransaction(dbDatabase::dbExclusiveLock);
    std::vector<dbReference<Owner>> owners;
    for (int i = 0; i < ownerCount; i++) {
        static char const* const names[] = {"north", "south", "", "north"};
        Owner o;
        o.name = names[i];
        // Levels -10, 0, 10 and 20; the names "north" twice and "" put duplicates and an empty
        // string into the hash and tree indices.
        o.level = i * 10 - 10;
        owners.push_back(insert(o));
    }
    for (int i = 0; i < recCount; i++) {
        Rec r;
        r.flag = i % 3 == 0;
        // Wraps into int8: i = 0 gives -128, i = 4 gives 20, and i = 7 gives 131, which is stored
        // as -125.
        r.tiny = int8_t(i * 37 - 128);
        r.small = int16_t(i % 5 - 2);
        r.count = i % 7;
        r.big = bigs[i % 6];
        r.ratio = ratios[i % 8];
        // Stepping by 3 modulo 8 reaches all eight amounts over i = 0 to 7, in a different order
        // from the ratios.
        r.amount = amounts[(i * 3) % 8];
        // labels has 16 entries, so each record gets its own label.
        r.label = labels[i];
        // Records 4, 9 and 14 have no owner; the others belong to owner i % 4.
        r.owner = i % 5 == 4 ? dbReference<Owner>() : owners[size_t(i % ownerCount)];
        // Arrays of 0 to 3 elements, with tags of 0 to 2, so empty arrays occur in both kinds.
        for (int k = 0; k < i % 4; k++) {
            r.codes.append(int32_t(i + k * 2));
            r.reals.append(double(k) / 2);
            r.bits.append(k % 2 == 0);
        }
        static char const* const tags[] = {"red", "", "ab"};
        for (int k = 0; k < i % 3; k++)
            r.tags.append(tags[(i + k) % 3]);
        r.when = i % 4 == 3 ? dbDateTime() : dbDateTime(2005, 1 + i % 12, 1 + i, i % 24, 0, 0);
        // The bytes are stored raw, so clearing them first keeps whatever follows "key0", "key1"
        // or "key2" at zero.
        std::memset(r.key.bytes, 0, sizeof r.key.bytes);
        std::snprintf(r.key.bytes, sizeof r.key.bytes, "key%d", i % 3);
        recIds.push_back(insert(r).objectId());
    }
    // references among the records, cycles and self references included
    for (int i = 0; i < recCount; i++) {
        dbCursor<Rec> c(dbCursorForUpdate);
        c.goTo(dbReference<Rec>(recIds[size_t(i)]));
        if (i % 6 != 5)
            c->next = dbReference<Rec>(recIds[size_t((i * 5 + 1) % recCount)]);
        for (int k = 0; k < i % 3; k++)
            c->links.append(dbReference<Rec>(recIds[size_t((i + k + 1) % recCount)]));
        c.update();
    }
    db->commit();
    // Parameters 10 to 12 point at records 2, 1 and 9; they can only be set once fill has their
    // ids.
    params.rec = dbReference<Rec>(recIds[2]);
    params.recs.append(dbReference<Rec>(recIds[1]));
    params.recs.append(dbReference<Rec>(recIds[9]));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A fresh folder for each process, so parallel fuzzing jobs never share a database file.
    char dir[] = "/tmp/query-fuzzer-XXXXXX";
    if (mkdtemp(dir) == nullptr)
        broken("no temporary folder");
    std::string file = std::string(dir) + "/fuzz.ovd";
    db = new FuzzDatabase;
    if (!db->open("fuzz", file.c_str()))
        broken("cannot open", file);
    fill();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    // Declared before q, so the texts it points at outlive it.
    std::vector<std::string> texts;
    dbQuery q;
    buildQuery(q, texts, data, size);

    Outcome indexed = run(q);
    db->commit();
    // A QueryError from the first run means the compiler refused the text; there is nothing to
    // compare, but no tree may remain.
    if (indexed.failed && indexed.error == dbDatabase::QueryError) {
        if (q.tree != nullptr)
            broken("a refused query kept a tree");
        return 0;
    }
    if (q.tree == nullptr)
        broken("a compiled query lost its tree");
    if (q.tree->depth > dbCompiler::maxExpressionDepth)
        broken("a tree deeper than the bound compiled");

    std::vector<SavedIndex> saved = hideIndices();
    Outcome scanned = run(q);
    // Indices are restored before the commit and the next input, so only the scanned run sees them
    // hidden.
    restoreIndices(saved);
    db->commit();

    // a run-time error may depend on which records a search looked at
    if (indexed.failed || scanned.failed)
        return 0;
    checkOrder(indexed, q, "indexed");
    checkOrder(scanned, q, "scanned");
    // Compared as sorted copies, because without an order list, or when keys tie, the two runs may
    // list the same records in different orders.
    std::vector<oid_t> a = indexed.ids, b = scanned.ids;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    if (a != b)
        broken("the indices and a scan disagree:", describe(indexed) + " against " + describe(scanned));
    std::vector<oid_t> accepted;
    // Checked against the interpreter only when the compiled query has noStart and no evaluation
    // raised a run-time error; the comparison uses the sorted scanned ids.
    if (q.startKind == dbCompiledQuery::noStart && evaluateEach(q, accepted)) {
        std::sort(accepted.begin(), accepted.end());
        if (accepted != b) {
            // Wraps the accepted ids in an Outcome so describe can print them like the runs.
            Outcome e;
            e.count = int(accepted.size());
            e.ids = accepted;
            broken("a scan and the interpreter disagree:", describe(scanned) + " against " + describe(e));
        }
    }
    return 0;
}
