// The workloads on this project's own engine, through its typed cursors and queries.
#include <unistd.h>

#include <memory>
#include <vector>

#include "common.h"
#include "cursor.h"
#include "database.h"
#include "query.h"

// Record types live in the global namespace, where the table lookup finds them.
struct Product {
    char const *name;
};
// An item record: a reference to one of the products inserted by insertProducts, plus the name,
// price and quantity that itemName, itemPrice and itemQuantity give for the item's number.
struct Item {
    dbReference<Product> product;
    // Set from the c_str() of a local std::string, which is still alive when insert is called with
    // the record.
    char const *name;
    float price;
    int32_t quantity;
};
// transDate is the only key declared for Order below, so every order search in this file is a date
// range on it, and id and remark are only read from records found that way.
struct Order {
    dbDateTime transDate;
    int32_t id;
    dbReference<Product> supplier;
    char const *remark;
};

// Each DB_TABLE lists the fields of one record type; the query strings below name them as "name"
// and "transDate".
DB_TABLE(Product, DB_FIELD(name))
DB_TABLE(Item, DB_FIELD(product), DB_FIELD(name), DB_FIELD(price), DB_FIELD(quantity))
DB_TABLE(Order, DB_KEY(transDate, IndexTree), DB_FIELD(id), DB_FIELD(supplier), DB_FIELD(remark))

namespace bench {
namespace {

// Opens the file read-write or ends the process through fail. The caller holds the result for the
// whole workload and closes it explicitly, except in crash.
std::unique_ptr<dbDatabase> openDatabase(std::string const &file)
{
    auto db = std::make_unique<dbDatabase>(dbDatabase::dbReadWrite);
    if (!db->open("bench", file.c_str()))
        fail("cannot open", file.c_str());
    return db;
}

// Inserts productCount products named "Product 0", "Product 1" and so on, and returns their
// references in insertion order, so products[itemProduct(i)] and products[i % productCount] index
// them directly. Nothing is committed here; each caller commits.
std::vector<dbReference<Product>> insertProducts()
{
    std::vector<dbReference<Product>> products;
    for (uint32_t i = 0; i < productCount; i++) {
        std::string name = "Product " + std::to_string(i);
        products.push_back(insert(Product{name.c_str()}));
    }
    return products;
}

// Runs workloads 1, 2, 4, 5 and 7 in that order: a bulk insert in one commit, random reads by
// reference, substring scans, single-record commits, single-record updates, then a full count. The
// reads and updates use refs from the insert phase, so the order of the phases matters.
void items(Params const &p)
{
    std::string file = p.dir + "/items.ovd";
    unlink(file.c_str()); // every run starts from an empty file
    auto db = openDatabase(file);
    auto products = insertProducts();
    db->commit();

    std::vector<dbReference<Item>> refs;
    refs.reserve(p.items + p.commits);
    // Timing starts after the products are committed, so their setup is not part of "insert".
    double t = now();
    for (uint32_t i = 0; i < p.items; i++) {
        std::string name = itemName(i);
        // refs[i] is the reference of item i, which the reads and updates below rely on.
        refs.push_back(insert(Item{products[itemProduct(i)], name.c_str(), itemPrice(i), itemQuantity(i)}));
    }
    // The one commit for all p.items inserts is inside the timed span, so "insert" includes the
    // durable write.
    db->commit();
    report("insert", now() - t);

    // The checksum mixes each record's quantity with one character of its name, so reading a wrong
    // record changes it; the parent requires every engine to report the same checksum_reads.
    Rng rng(1);
    uint64_t sum = 0;
    t = now();
    {
        dbCursor<Item> c;
        for (uint32_t i = 0; i < p.reads; i++) {
            Item *it = c.goTo(refs[rng.next() % p.items]);
            if (it == nullptr)
                fail("read", "record not found");
            sum += uint64_t(it->quantity) + uint8_t(it->name[7]);
        }
    }
    // The commit after the reads is still inside the "reads" timing.
    db->commit();
    report("reads", now() - t);
    report("checksum_reads", double(sum));

    uint32_t found = 0;
    t = now();
    for (uint32_t s = 0; s < p.scans; s++) {
        // The % on both sides lets the pattern match scanPattern anywhere in a name.
        std::string pattern = std::string("%") + scanPattern + "%";
        char const *pat = pattern.c_str();
        dbQuery q;
        // q refers to pat, which points into pattern; both stay alive until the end of this
        // iteration, after the select.
        q = "name like", pat;
        dbCursor<Item> c;
        int n = c.select(q);
        if (n < 0)
            fail("scan", "select failed");
        // Only the last scan's count is reported; the data does not change between scans.
        found = uint32_t(n);
        db->commit();
    }
    // Reported per scan: the total time divided by p.scans.
    report("scan", (now() - t) / p.scans);
    report("scan_found", found);

    // commit_bytes is the growth of writtenBytes() over the loop divided by the number of commits.
    double written = writtenBytes();
    t = now();
    for (uint32_t i = 0; i < p.commits; i++) {
        // k continues after the bulk items, so these are new items p.items, p.items + 1, and so
        // on; their references are not kept.
        uint32_t k = p.items + i;
        std::string name = itemName(k);
        insert(Item{products[itemProduct(k)], name.c_str(), itemPrice(k), itemQuantity(k)});
        db->commit();
    }
    report("commits", now() - t);
    report("commit_bytes", (writtenBytes() - written) / p.commits);

    written = writtenBytes();
    t = now();
    for (uint32_t u = 0; u < p.commits; u++) {
        dbCursor<Item> c(dbCursorForUpdate);
        // updatedItem(p.items, u) picks one of the bulk items, whose reference is in refs.
        if (c.goTo(refs[updatedItem(p.items, u)]) == nullptr)
            fail("update", "record not found");
        // Each update adds one, so quantity_sum ends p.commits above the sum of the inserted
        // quantities.
        c->quantity += 1;
        c.update();
        db->commit();
    }
    report("updates", now() - t);
    report("update_bytes", (writtenBytes() - written) / p.commits);

    {
        dbCursor<Item> c;
        uint64_t quantities = 0;
        // select() without a query selects every item; the parent expects p.items + p.commits.
        uint32_t n = c.select();
        // The do/while reads the current record before next() so the first is not skipped, and the
        // n != 0 guard keeps it off an empty selection.
        if (n != 0) {
            do
                quantities += uint32_t(c->quantity);
            while (c.next() != nullptr);
        }
        report("items_after", n);
        report("quantity_sum", double(quantities));
    }
    db->commit();
    db->close();
}

// Builds the orders file from scratch: the products, then p.orders orders with dates, numbers and
// remarks from the order generators and suppliers taken from the products in turn, all in one
// commit inside the timing.
void build(Params const &p)
{
    std::string file = p.dir + "/orders.ovd";
    unlink(file.c_str());
    auto db = openDatabase(file);
    auto products = insertProducts();
    double t = now();
    for (uint32_t i = 0; i < p.orders; i++) {
        std::string remark = orderRemark(i);
        Order o;
        o.transDate.stamp = orderDate(i);
        o.id = orderNumber(i);
        o.supplier = products[i % productCount];
        o.remark = remark.c_str();
        insert(o);
    }
    db->commit();
    report("build", now() - t);
    db->close();
}

// Runs 2 * p.queries date-range selects but times only the second half; pass k uses window k %
// p.queries, so the timed passes repeat the warm-up windows in the same order.
void query(Params const &p)
{
    auto db = openDatabase(p.dir + "/orders.ovd");
    // The query is built once from these two; each pass only rewrites their stamps through
    // queryWindow before the select.
    dbDateTime from, till;
    dbQuery q;
    q = dbDateTime::betweenClause("transDate", from, till), "order by",
    dbDateTime::descendingClause("transDate");
    uint64_t sum = 0;
    double t = 0;
    for (uint32_t k = 0; k < 2 * p.queries; k++) {
        if (k == p.queries)
            t = now(); // the first pass warms the caches
        queryWindow(p.orders, p.result, k % p.queries, from.stamp, till.stamp);
        dbCursor<Order> c;
        int n = c.select(q);
        // Every window must give exactly p.result orders, or the run fails.
        if (n != int(p.result))
            fail("query", "wrong result size");
        // INT32_MAX lets any first stamp pass; every later stamp must be no larger, which checks
        // the newest-first order.
        int32_t last = INT32_MAX;
        do {
            if (c->transDate.stamp > last)
                fail("query", "not newest first");
            last = c->transDate.stamp;
            // Ids are summed over both passes; the parent compares checksum_query between engines.
            sum += uint32_t(c->id);
        } while (c.next() != nullptr);
        db->commit();
    }
    report("query", (now() - t) / p.queries);
    report("checksum_query", double(sum));
    db->close();
}

// The orders dated from `from` to `till`, newest first.
int selectDates(dbCursor<Order> &c, int32_t from, int32_t till)
{
    // Uses the same clauses as query(); after the select, c stands on the newest match.
    dbDateTime f, t;
    f.stamp = from;
    t.stamp = till;
    dbQuery q;
    q = dbDateTime::betweenClause("transDate", f, t), "order by", dbDateTime::descendingClause("transDate");
    return c.select(q);
}

// Commits one extra order dated after the built ones, removes it in a second commit, then ends
// with _exit, so no destructor runs and the database is never closed. The next open of this file
// therefore starts from a database that was not closed.
void crash(Params const &p)
{
    auto db = openDatabase(p.dir + "/orders.ovd");
    Order o;
    o.transDate.stamp = orderDate(p.orders);
    o.id = orderNumber(p.orders);
    o.supplier = 0;
    o.remark = "";
    dbReference<Order> ref = insert(o);
    db->commit();
    // Leave the last record out again so that every run sees the same data.
    dbCursor<Order> c(dbCursorForUpdate);
    c.goTo(ref);
    c.remove();
    db->commit();
    // Status 0, so spawn in the parent accepts the crash as a success.
    _exit(0);
}

// Times opening the file plus one exact-date read of the first order; the last-order lookup comes
// after report("open"), so it is not timed.
void open(Params const &p)
{
    double t = now();
    auto db = openDatabase(p.dir + "/orders.ovd");
    int32_t first = 0;
    {
        dbCursor<Order> c;
        if (selectDates(c, orderDate(0), orderDate(0)) != 1)
            fail("open", "first order not found");
        first = c->id;
    }
    db->commit();
    report("open", now() - t);
    report("open_first", first);
    {
        dbCursor<Order> c;
        // The range ends at the date after the last built order. Since the results come newest
        // first, c stands on the newest match, which the parent checks against orderNumber(n - 1).
        if (selectDates(c, orderDate(p.orders - 1), orderDate(p.orders)) < 1)
            fail("open", "last order not found");
        report("open_last", c->id);
    }
    db->commit();
    db->close();
}

// Workloads 5 and 7 on the existing orders: one new order per durable
// commit, then one changed order number per durable commit, the orders
// found through the date index.
void orderCommits(Params const &p)
{
    auto db = openDatabase(p.dir + "/orders.ovd");
    double written = writtenBytes();
    double t = now();
    for (uint32_t i = 0; i < p.commits; i++) {
        // k continues from p.orders, so the new orders are dated after the existing ones.
        uint32_t k = p.orders + i;
        std::string remark = orderRemark(k);
        Order o;
        o.transDate.stamp = orderDate(k);
        o.id = orderNumber(k);
        o.supplier = 0;
        o.remark = remark.c_str();
        insert(o);
        db->commit();
    }
    report("order_commits", now() - t);
    report("order_commit_bytes", (writtenBytes() - written) / p.commits);

    written = writtenBytes();
    t = now();
    for (uint32_t u = 0; u < p.commits; u++) {
        uint32_t k = updatedItem(p.orders, u);
        dbCursor<Order> c(dbCursorForUpdate);
        // An exact-date select must find exactly one order, or the run fails.
        if (selectDates(c, orderDate(k), orderDate(k)) != 1)
            fail("update", "order not found");
        c->id += 1;
        c.update();
        db->commit();
    }
    report("order_updates", now() - t);
    report("order_update_bytes", (writtenBytes() - written) / p.commits);

    // Reads the updated orders again, outside the timings, and sums their ids; the parent compares
    // orders_updated between engines.
    double updated = 0;
    for (uint32_t u = 0; u < p.commits; u++) {
        dbCursor<Order> c;
        uint32_t k = updatedItem(p.orders, u);
        if (selectDates(c, orderDate(k), orderDate(k)) != 1)
            fail("update", "order not found");
        updated += c->id;
    }
    report("orders_updated", updated);
    {
        dbCursor<Order> c;
        uint32_t newest = p.orders + p.commits - 1;
        // The range from the newest date to one past it must hold exactly one order, the last one
        // committed above.
        if (selectDates(c, orderDate(newest), orderDate(newest) + 1) != 1)
            fail("commits", "newest order not found");
        report("orders_newest", c->id);
    }
    db->commit();
    db->close();
}

// Only the orders file is listed; the parent copies these paths, drops them from the cache and
// measures their size.
std::vector<std::string> files(Params const &p) { return {p.dir + "/orders.ovd"}; }

} // namespace

// Aggregate initialization binds these functions to Engine's members in declaration order;
// runChild calls them by task name.
Engine const stockoraEngine{"stockora", items, build, query, crash, open, orderCommits, files};

} // namespace bench
