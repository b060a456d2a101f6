#include "fuzz_session.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "file_image.h"
#include "fuzz_tables.h"
#include "query.h"

namespace fuzz {

// Open errors and the other errors that make an operation fail are quiet;
// every class that stops the process still stops it, and the fuzzer reports it.
class FuzzDatabase : public dbDatabase {
public:
    FuzzDatabase() : dbDatabase(dbReadWrite, fuzz::initSize, fuzz::extensionQuantum, fuzz::indexSize, 1) {}
    void handleError(dbErrorClass error, const char *msg, int arg) override
    {
        switch (error) {
        case DatabaseOpenError:
        case QueryError:
        case InconsistentInverseReference:
        case FileLimitExeeded:
            return;
        default:
            dbDatabase::handleError(error, msg, arg);
        }
    }
};

namespace {

// Reads every byte a record shows, so that a bad one is found by the sanitizer.
volatile uint32_t sink;

void touch(const char *s)
{
    if (s != nullptr)
        sink = sink + (uint32_t)strlen(s);
}

// The cursor's promise, on which the program relies: a selection that
// counts rows has a current record.
void holdsARecord(bool has)
{
    if (!has) {
        fprintf(stderr, "A selection that counts rows has no current record\n");
        abort();
    }
}

// Every way of reading a table agrees: a walk through a selection reads as
// many rows as the select counted, never fewer.
void readsAsCounted(int counted, int read)
{
    if (read != counted) {
        fprintf(stderr, "A selection of %d rows reads %d\n", counted, read);
        abort();
    }
}

// And a walk of the whole table reads as many as the table holds.
void readsWhole(dbTableDescriptor *table, int read)
{
    uint32_t rows;
    memcpy(&rows, table->db->getObject(table->tableId) + stockora::test::tableRows, sizeof rows);
    if (uint32_t(read) != rows) {
        fprintf(stderr, "A table of %u rows reads %d\n", rows, read);
        abort();
    }
}

// Each returns the rows it read.
int readProducts()
{
    dbCursor<FuzzProduct> c;
    const int counted = int(c.select());
    readsWhole(dbTableOf<FuzzProduct>(), counted);
    if (counted == 0)
        return 0;
    holdsARecord(c.currentRecord() != nullptr);
    int read = 0;
    for (FuzzProduct *p = c.currentRecord(); p != nullptr; p = c.next(), read++) {
        touch(p->name);
        sink = sink + p->price;
        for (size_t i = 0; i < p->font.length(); i++)
            sink = sink + p->font[i];
    }
    readsAsCounted(counted, read);
    return read;
}

void readOrder(const FuzzOrder &o)
{
    touch(o.remark);
    sink = sink + o.number + o.transDate.stamp;
    for (size_t i = 0; i < o.lines.length(); i++)
        sink = sink + o.lines[i].objectId();
}

int readOrders()
{
    dbCursor<FuzzOrder> c;
    const int counted = int(c.select());
    readsWhole(dbTableOf<FuzzOrder>(), counted);
    if (counted == 0)
        return 0;
    holdsARecord(c.currentRecord() != nullptr);
    dbCursor<FuzzProduct> product;
    int read = 0;
    for (FuzzOrder *o = c.currentRecord(); o != nullptr; o = c.next(), read++) {
        readOrder(*o);
        // Following a null reference is the caller's mistake, not the file's.
        if (o->product.objectId() == 0)
            continue;
        if (FuzzProduct *p = product.goTo(o->product))
            touch(p->name);
    }
    readsAsCounted(counted, read);
    return read;
}

// Every owner and part, and from each part to its owner.
void readOwnersAndParts()
{
    dbCursor<FuzzOwner> o;
    if (o.select() > 0) {
        holdsARecord(o.currentRecord() != nullptr);
        for (FuzzOwner *r = o.currentRecord(); r != nullptr; r = o.next()) {
            touch(r->name);
            touch(r->note);
            for (size_t i = 0; i < r->parts.length(); i++)
                sink = sink + r->parts[i].objectId();
        }
    }
    dbCursor<FuzzPart> p;
    if (p.select() > 0) {
        holdsARecord(p.currentRecord() != nullptr);
        dbCursor<FuzzOwner> owner;
        for (FuzzPart *r = p.currentRecord(); r != nullptr; r = p.next()) {
            touch(r->name);
            if (r->owner.objectId() == 0)
                continue;
            if (FuzzOwner *w = owner.goTo(r->owner))
                touch(w->name);
        }
    }
}

void readSelection(dbCursor<FuzzOrder> &c, dbQuery &q)
{
    const int counted = c.select(q);
    if (counted > 0) {
        holdsARecord(c.currentRecord() != nullptr);
        int read = 0;
        for (FuzzOrder *o = c.currentRecord(); o != nullptr; o = c.next(), read++)
            readOrder(*o);
        readsAsCounted(counted, read);
    }
}

// The records a selection names, counted.
uint32_t countSelected(dbCursor<FuzzOrder> &c, dbQuery &q)
{
    return c.select(q) > 0 ? c.selectedCount() : 0;
}

// What open accepted, each index answers as its table: an ordered walk of
// each tree names as many rows as the table holds, and a key lookup finds
// the rows that hold the key. (The answer of a damaged index that open let
// through would be a shorter list in the program.) Asked only of a table
// whose every row the cursor reads: a selection whose first record it can
// not read is empty by the cursor's own rule.
void indicesAnswerAsTheTable()
{
    dbCursor<FuzzOrder> c;
    const uint32_t rows = c.select();
    uint32_t readable = 0;
    for (FuzzOrder *o = c.currentRecord(); o != nullptr; o = c.next())
        readable += 1;
    if (readable != rows)
        return;
    dbQuery byDate, byRemark;
    byDate = "order by", dbDateTime::ascendingClause("transDate");
    byRemark = "order by remark";
    bool agree = countSelected(c, byDate) == rows && countSelected(c, byRemark) == rows;
    dbCursor<FuzzOrder> scan;
    int looked = 0;
    if (agree && scan.select() > 0) {
        for (FuzzOrder *o = scan.currentRecord(); o != nullptr && looked < 3; o = scan.next(), looked++) {
            const oid_t id = scan.getCurrentId();
            const std::string condition = "number = " + std::to_string(o->number);
            dbQuery q;
            q = condition.c_str();
            bool found = false;
            if (c.select(q) > 0) {
                do
                    found = found || c.getCurrentId() == id;
                while (c.next() != nullptr);
            }
            agree = agree && found;
        }
    }
    if (!agree) {
        fprintf(stderr, "An index answers with other rows than its table holds\n");
        abort();
    }
}

// A search on every index, and scans that read strings, arrays and
// references of the stored records.
void selectRecords()
{
    dbCursor<FuzzOrder> c;
    {
        dbDateTime from, till;
        from.stamp = firstDate + 60;
        till.stamp = firstDate + 6000;
        dbQuery q;
        q = dbDateTime::betweenClause("transDate", from, till), "order by",
        dbDateTime::descendingClause("transDate");
        readSelection(c, q);
    }
    {
        dbQuery q;
        q = "number = 2024005";
        readSelection(c, q);
    }
    {
        dbQuery q;
        q = "remark like 'order 1%' order by number";
        readSelection(c, q);
    }
    {
        dbQuery q;
        q = "remark like '%7%' and length(lines) > 1 and product.price > 0 order by remark desc";
        readSelection(c, q);
    }
    {
        const char *name = "product 3";
        dbQuery q;
        q = "name=", name;
        dbCursor<FuzzProduct> p;
        if (p.select(q) > 0) {
            for (FuzzProduct *r = p.currentRecord(); r != nullptr; r = p.next())
                sink = sink + r->price;
        }
    }
}

// Adds a product and an order, updates an order's keys and removes another,
// so that every index is inserted into and removed from.
void commitChanges(dbDatabase &db)
{
    FuzzProduct p{"added", 1, dbArray<signed char>()};
    dbReference<FuzzProduct> ref = insert(p);
    FuzzOrder o;
    o.transDate.stamp = firstDate + 120;
    o.number = 424242;
    o.product = ref;
    o.remark = "added by the fuzzer";
    o.lines = dbArray<dbReference<FuzzProduct>>(&ref, 1);
    insert(o);
    {
        dbCursor<FuzzOrder> c(dbCursorForUpdate);
        dbQuery q;
        q = "remark like 'order 2%'";
        if (c.select(q) > 0) {
            c->number += 1;
            c->remark = "changed by the fuzzer";
            c->transDate.stamp += 1;
            c.update();
            if (c.next() != nullptr)
                c.remove();
        }
    }
    db.commit();
}

// Every way of keeping inverse references: a part added to an owner (its
// array grows), one moved to another owner, one removed (a cascade when it
// was its owner's last), and an owner removed (its parts lose it).
void changeOwnersAndParts(dbDatabase &db)
{
    std::vector<dbReference<FuzzOwner>> owners;
    {
        dbCursor<FuzzOwner> c;
        if (c.select() > 0) {
            do
                owners.push_back(c.currentReference());
            while (c.next() != nullptr);
        }
    }
    if (owners.size() >= 2) {
        insert(FuzzPart{"added part", owners.back()});
        dbCursor<FuzzPart> c(dbCursorForUpdate);
        if (c.select() > 0) {
            c->owner = owners.front();
            c.update();
            if (c.next() != nullptr)
                c.remove();
        }
        dbCursor<FuzzOwner> o(dbCursorForUpdate);
        if (o.goTo(owners[1]) != nullptr)
            o.remove();
        // Through the array side: the first owner takes a part of the last
        // one, whose array then lets it go.
        dbCursor<FuzzPart> part;
        dbReference<FuzzPart> taken;
        if (part.select() > 0) {
            for (FuzzPart *r = part.currentRecord(); r != nullptr && taken == dbReference<FuzzPart>();
                 r = part.next()) {
                if (r->owner != owners.front())
                    taken = part.currentReference();
            }
        }
        if (taken != dbReference<FuzzPart>() && o.goTo(owners.front()) != nullptr) {
            o->parts.append(taken);
            o.update();
        }
    }
    db.commit();
}

} // namespace

bool useDatabaseFile(const std::string &path)
{
    FuzzDatabase db;
    if (!db.open("fuzz", path.c_str()))
        return false;
    indicesAnswerAsTheTable();
    readProducts();
    readOrders();
    readOwnersAndParts();
    selectRecords();
    db.commit();
    commitChanges(db);
    changeOwnersAndParts(db);
    // What the commit left, read back in a transaction of its own.
    const int products = readProducts();
    const int orders = readOrders();
    db.commit();
    db.close();
    // A file that opened and took a commit opens again: damage that open lets
    // through must never turn ordinary work into the loss of the whole file.
    FuzzDatabase again;
    if (!again.open("fuzz", path.c_str())) {
        fprintf(stderr, "A file that opened and took a commit is refused by the next open\n");
        abort();
    }
    // And it holds every row the commit left: no write landed on a row that
    // open let through.
    if (readProducts() != products || readOrders() != orders) {
        fprintf(stderr, "A commit lost rows\n");
        abort();
    }
    again.close();
    return true;
}

} // namespace fuzz
