#include "fuzz_session.h"

#include <cstring>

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

void readProducts()
{
    dbCursor<FuzzProduct> c;
    if (c.select() == 0)
        return;
    for (FuzzProduct *p = c.currentRecord(); p != nullptr; p = c.next()) {
        touch(p->name);
        sink = sink + p->price;
    }
}

void readOrders()
{
    dbCursor<FuzzOrder> c;
    if (c.select() == 0)
        return;
    dbCursor<FuzzProduct> product;
    for (FuzzOrder *o = c.currentRecord(); o != nullptr; o = c.next()) {
        touch(o->remark);
        sink = sink + o->number + o->transDate.stamp;
        for (size_t i = 0; i < o->lines.length(); i++)
            sink = sink + o->lines[i].objectId();
        if (FuzzProduct *p = product.goTo(o->product))
            touch(p->name);
    }
}

// A range on the date index and a search by name, which scans.
void selectRecords()
{
    {
        dbDateTime from, till;
        from.stamp = firstDate + 60;
        till.stamp = firstDate + 600;
        dbQuery q;
        q = dbDateTime::betweenClause("transDate", from, till), "order by",
        dbDateTime::descendingClause("transDate");
        dbCursor<FuzzOrder> c;
        if (c.select(q) > 0) {
            for (FuzzOrder *o = c.currentRecord(); o != nullptr; o = c.next())
                sink = sink + o->number;
        }
    }
    {
        const char *name = "product 3";
        dbQuery q;
        q = "name=", name;
        dbCursor<FuzzProduct> c;
        if (c.select(q) > 0) {
            for (FuzzProduct *p = c.currentRecord(); p != nullptr; p = c.next())
                sink = sink + p->price;
        }
    }
}

void commitOneChange(dbDatabase &db)
{
    FuzzProduct p{"added", 1};
    dbReference<FuzzProduct> ref = insert(p);
    FuzzOrder o;
    o.transDate.stamp = firstDate + 120;
    o.number = 424242;
    o.product = ref;
    o.remark = "added by the fuzzer";
    o.lines = dbArray<dbReference<FuzzProduct>>(&ref, 1);
    insert(o);
    db.commit();
}

} // namespace

bool useDatabaseFile(const std::string &path)
{
    FuzzDatabase db;
    if (!db.open("fuzz", path.c_str()))
        return false;
    readProducts();
    readOrders();
    selectRecords();
    db.commit();
    commitOneChange(db);
    db.close();
    return true;
}

} // namespace fuzz
