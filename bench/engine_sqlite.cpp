// The workloads on SQLite with synchronous FULL, in WAL or rollback-journal mode,
// through prepared statements.
#include <sqlite3.h>
#include <unistd.h>

#include "common.h"

namespace bench {
namespace {

// SQLITE_DONE and SQLITE_ROW count as success beside SQLITE_OK, so one check fits both setup calls
// and step results. Any other code fails the child with the connection's latest message.
void check(sqlite3 *db, int rc, char const *what)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        fail(what, sqlite3_errmsg(db));
}

void exec(sqlite3 *db, char const *sql) { check(db, sqlite3_exec(db, sql, nullptr, nullptr, nullptr), sql); }

// A length of -1 makes SQLite read the statement up to its zero. A failure ends the child, so any
// returned statement is usable.
sqlite3_stmt *prepare(sqlite3 *db, char const *sql)
{
    sqlite3_stmt *s = nullptr;
    check(db, sqlite3_prepare_v2(db, sql, -1, &s, nullptr), sql);
    return s;
}

// Runs a statement once and resets it for the next binding. A returned row is accepted but not
// read, so this suits inserts, updates and deletes. The reset keeps the bound values, and the next
// call overwrites them.
void step(sqlite3 *db, sqlite3_stmt *s)
{
    int rc = sqlite3_step(s);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW)
        fail("step", sqlite3_errmsg(db));
    sqlite3_reset(s);
}

// Every connection sets its journal mode and synchronous FULL before use. "wal" chooses WAL, and
// any other variant chooses rollback-journal mode DELETE. synchronous is a per-connection setting,
// so each open repeats it; with FULL, each commit waits for a durable flush.
sqlite3 *openDatabase(Params const &p, std::string const &file)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK)
        fail("cannot open", file.c_str());
    exec(db, p.variant == "wal" ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=DELETE");
    exec(db, "PRAGMA synchronous=FULL");
    return db;
}

// Removes the database and every side file either mode can leave, so a run starts empty whichever
// mode ran before.
void removeFiles(std::string const &file)
{
    unlink(file.c_str());
    unlink((file + "-wal").c_str());
    unlink((file + "-shm").c_str());
    unlink((file + "-journal").c_str());
}

// Fills the product table with ids 1..100 in one transaction; these rows are what the item and
// order references point to.
void createProducts(sqlite3 *db)
{
    exec(db, "CREATE TABLE product(id INTEGER PRIMARY KEY, name TEXT)");
    sqlite3_stmt *s = prepare(db, "INSERT INTO product(id, name) VALUES(?, ?)");
    exec(db, "BEGIN");
    for (uint32_t i = 0; i < productCount; i++) {
        std::string name = "Product " + std::to_string(i);
        sqlite3_bind_int(s, 1, int(i + 1));
        sqlite3_bind_text(s, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        step(db, s);
    }
    exec(db, "COMMIT");
    sqlite3_finalize(s);
}

// The same item workloads as the other engines, on the same data and with the same checksums: bulk
// insert, random reads, LIKE scans, autocommitted inserts, autocommitted updates, then a count.
// Statements are prepared once and rebound for each row.
void items(Params const &p)
{
    std::string file = p.dir + "/items.db";
    removeFiles(file);
    sqlite3 *db = openDatabase(p, file);
    createProducts(db);
    exec(db, "CREATE TABLE item(id INTEGER PRIMARY KEY, product INTEGER REFERENCES product(id), "
             "name TEXT, price REAL, quantity INTEGER)");
    sqlite3_stmt *ins = prepare(db, "INSERT INTO item(id, product, name, price, quantity) VALUES(?, ?, ?, ?, ?)");
    // Item i gets id i + 1 and product index + 1. SQLITE_TRANSIENT makes SQLite copy the name,
    // whose buffer ends with the lambda.
    auto insertItem = [&](uint32_t i) {
        std::string name = itemName(i);
        sqlite3_bind_int(ins, 1, int(i + 1));
        sqlite3_bind_int(ins, 2, int(itemProduct(i) + 1));
        sqlite3_bind_text(ins, 3, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(ins, 4, itemPrice(i));
        sqlite3_bind_int(ins, 5, itemQuantity(i));
        step(db, ins);
    };

    double t = now();
    // One explicit transaction wraps all the inserts, so there is a single durable commit.
    exec(db, "BEGIN");
    for (uint32_t i = 0; i < p.items; i++)
        insertItem(i);
    exec(db, "COMMIT");
    report("insert", now() - t);

    // Seed 1 matches the LMDB reads. The checksum adds the quantity (column 3) and the eighth
    // character of the name (column 1).
    Rng rng(1);
    uint64_t sum = 0;
    sqlite3_stmt *get = prepare(db, "SELECT product, name, price, quantity FROM item WHERE id=?");
    t = now();
    // The reads share one transaction rather than each statement starting its own.
    exec(db, "BEGIN");
    for (uint32_t i = 0; i < p.reads; i++) {
        sqlite3_bind_int(get, 1, int(rng.next() % p.items + 1));
        if (sqlite3_step(get) != SQLITE_ROW)
            fail("read", "row not found");
        // The text pointer stays valid only until the reset below, so it is used first.
        char const *name = reinterpret_cast<char const *>(sqlite3_column_text(get, 1));
        sum += uint64_t(sqlite3_column_int(get, 3)) + uint8_t(name[7]);
        sqlite3_reset(get);
    }
    exec(db, "COMMIT");
    report("reads", now() - t);
    report("checksum_reads", double(sum));
    sqlite3_finalize(get);

    // Surrounding the pattern with % makes LIKE match it anywhere in the name, as strstr does for
    // LMDB. found keeps the last pass's count.
    std::string pattern = std::string("%") + scanPattern + "%";
    sqlite3_stmt *scan = prepare(db, "SELECT count(*) FROM item WHERE name LIKE ?");
    uint32_t found = 0;
    t = now();
    for (uint32_t s = 0; s < p.scans; s++) {
        sqlite3_bind_text(scan, 1, pattern.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(scan) != SQLITE_ROW)
            fail("scan", sqlite3_errmsg(db));
        found = uint32_t(sqlite3_column_int(scan, 0));
        sqlite3_reset(scan);
    }
    report("scan", (now() - t) / p.scans);
    report("scan_found", found);
    sqlite3_finalize(scan);

    // commit_bytes is the average write_bytes per autocommitted insert. The ids continue after the
    // bulk-loaded ones.
    double written = writtenBytes();
    t = now();
    for (uint32_t i = 0; i < p.commits; i++)
        insertItem(p.items + i); // each statement its own durable transaction
    report("commits", now() - t);
    report("commit_bytes", (writtenBytes() - written) / p.commits);
    sqlite3_finalize(ins);

    sqlite3_stmt *upd = prepare(db, "UPDATE item SET quantity = quantity + 1 WHERE id=?");
    written = writtenBytes();
    t = now();
    for (uint32_t u = 0; u < p.commits; u++) {
        sqlite3_bind_int(upd, 1, int(updatedItem(p.items, u) + 1));
        step(db, upd); // its own durable transaction
        // Exactly one row must change. The same id may be picked more than once, and each pick
        // adds one.
        if (sqlite3_changes(db) != 1)
            fail("update", "row not found");
    }
    report("updates", now() - t);
    report("update_bytes", (writtenBytes() - written) / p.commits);
    sqlite3_finalize(upd);

    // One statement yields items_after and quantity_sum; the sum is read as a 64-bit value.
    sqlite3_stmt *total = prepare(db, "SELECT count(*), sum(quantity) FROM item");
    if (sqlite3_step(total) != SQLITE_ROW)
        fail("count", sqlite3_errmsg(db));
    report("items_after", sqlite3_column_int(total, 0));
    report("quantity_sum", double(sqlite3_column_int64(total, 1)));
    sqlite3_finalize(total);
    sqlite3_close(db);
}

// Rebuilds orders.db from nothing: the products, the orders table and its date index, then all
// orders in one transaction. The index exists before the rows, so the reported build time includes
// keeping it up to date. Suppliers cycle through 1..100.
void build(Params const &p)
{
    std::string file = p.dir + "/orders.db";
    removeFiles(file);
    sqlite3 *db = openDatabase(p, file);
    createProducts(db);
    exec(db, "CREATE TABLE orders(id INTEGER PRIMARY KEY, trans_date INTEGER, number INTEGER, "
             "supplier INTEGER REFERENCES product(id), remark TEXT)");
    exec(db, "CREATE INDEX orders_date ON orders(trans_date)");
    sqlite3_stmt *ins = prepare(db, "INSERT INTO orders(id, trans_date, number, supplier, remark) VALUES(?, ?, ?, ?, ?)");
    double t = now();
    exec(db, "BEGIN");
    for (uint32_t i = 0; i < p.orders; i++) {
        std::string remark = orderRemark(i);
        sqlite3_bind_int(ins, 1, int(i + 1));
        sqlite3_bind_int(ins, 2, orderDate(i));
        sqlite3_bind_int(ins, 3, orderNumber(i));
        sqlite3_bind_int(ins, 4, int(i % productCount + 1));
        sqlite3_bind_text(ins, 5, remark.c_str(), -1, SQLITE_TRANSIENT);
        step(db, ins);
    }
    exec(db, "COMMIT");
    report("build", now() - t);
    sqlite3_finalize(ins);
    sqlite3_close(db);
}

// Runs 2 × p.queries window queries over trans_date, timing only the second round and reporting
// the mean per query. BETWEEN includes both ends, matching the window from its first to its last
// order, so each query must return exactly p.result rows with dates that never rise. The checksum
// sums the order numbers over both rounds.
void query(Params const &p)
{
    sqlite3 *db = openDatabase(p, p.dir + "/orders.db");
    sqlite3_stmt *q = prepare(db, "SELECT trans_date, number, supplier, remark FROM orders "
                                  "WHERE trans_date BETWEEN ? AND ? ORDER BY trans_date DESC");
    uint64_t sum = 0;
    double t = 0;
    for (uint32_t k = 0; k < 2 * p.queries; k++) {
        if (k == p.queries)
            t = now(); // the first pass warms the caches
        int32_t from, till;
        queryWindow(p.orders, p.result, k % p.queries, from, till);
        sqlite3_bind_int(q, 1, from);
        sqlite3_bind_int(q, 2, till);
        uint32_t n = 0;
        int32_t last = INT32_MAX;
        while (sqlite3_step(q) == SQLITE_ROW) {
            int32_t d = sqlite3_column_int(q, 0);
            if (d > last)
                fail("query", "not newest first");
            last = d;
            sum += uint32_t(sqlite3_column_int(q, 1));
            n++;
        }
        // The reset rewinds the statement; the next round replaces the bindings.
        sqlite3_reset(q);
        if (n != p.result)
            fail("query", "wrong result size");
    }
    report("query", (now() - t) / p.queries);
    report("checksum_query", double(sum));
    sqlite3_finalize(q);
    sqlite3_close(db);
}

// Two autocommitted statements run: an insert of order p.orders + 1, then its delete. _exit
// follows with the connection and statements still open, so the next open meets the files as a
// process that died after two commits leaves them.
void crash(Params const &p)
{
    sqlite3 *db = openDatabase(p, p.dir + "/orders.db");
    // Each statement is its own durable transaction.
    sqlite3_stmt *ins = prepare(db, "INSERT INTO orders(id, trans_date, number, supplier, remark) VALUES(?, ?, ?, 1, '')");
    sqlite3_bind_int(ins, 1, int(p.orders + 1));
    sqlite3_bind_int(ins, 2, orderDate(p.orders));
    sqlite3_bind_int(ins, 3, orderNumber(p.orders));
    step(db, ins);
    sqlite3_stmt *del = prepare(db, "DELETE FROM orders WHERE id=?");
    sqlite3_bind_int(del, 1, int(p.orders + 1));
    step(db, del);
    _exit(0);
}

void open(Params const &p)
{
    double t = now();
    sqlite3 *db = openDatabase(p, p.dir + "/orders.db");
    sqlite3_stmt *q = prepare(db, "SELECT number FROM orders WHERE id=1");
    if (sqlite3_step(q) != SQLITE_ROW)
        fail("open", "first order not found");
    int first = sqlite3_column_int(q, 0);
    sqlite3_finalize(q);
    report("open", now() - t);
    report("open_first", first);
    // The latest-dated order; after crash, that is the last built order, since the extra order was
    // deleted.
    q = prepare(db, "SELECT number FROM orders ORDER BY trans_date DESC LIMIT 1");
    if (sqlite3_step(q) != SQLITE_ROW)
        fail("open", "last order not found");
    report("open_last", sqlite3_column_int(q, 0));
    sqlite3_finalize(q);
    sqlite3_close(db);
}

// Workloads 5 and 7 on the existing orders: one new order per durable
// commit, then one changed order number per durable commit, by primary key.
void orderCommits(Params const &p)
{
    sqlite3 *db = openDatabase(p, p.dir + "/orders.db");
    // New orders take indices p.orders onward: ids after the built ones and later dates. Their
    // supplier is NULL.
    sqlite3_stmt *ins = prepare(db, "INSERT INTO orders(id, trans_date, number, supplier, remark) VALUES(?, ?, ?, NULL, ?)");
    double written = writtenBytes();
    double t = now();
    for (uint32_t i = 0; i < p.commits; i++) {
        uint32_t k = p.orders + i;
        std::string remark = orderRemark(k);
        sqlite3_bind_int(ins, 1, int(k + 1));
        sqlite3_bind_int(ins, 2, orderDate(k));
        sqlite3_bind_int(ins, 3, orderNumber(k));
        sqlite3_bind_text(ins, 4, remark.c_str(), -1, SQLITE_TRANSIENT);
        step(db, ins); // its own durable transaction
    }
    report("order_commits", now() - t);
    report("order_commit_bytes", (writtenBytes() - written) / p.commits);
    sqlite3_finalize(ins);

    sqlite3_stmt *upd = prepare(db, "UPDATE orders SET number = number + 1 WHERE id=?");
    written = writtenBytes();
    t = now();
    for (uint32_t u = 0; u < p.commits; u++) {
        // Updates touch only built orders, ids 1..p.orders, and each must change exactly one row.
        sqlite3_bind_int(upd, 1, int(updatedItem(p.orders, u) + 1));
        step(db, upd); // its own durable transaction
        if (sqlite3_changes(db) != 1)
            fail("update", "order not found");
    }
    report("order_updates", now() - t);
    report("order_update_bytes", (writtenBytes() - written) / p.commits);
    sqlite3_finalize(upd);

    sqlite3_stmt *get = prepare(db, "SELECT number FROM orders WHERE id=?");
    double updated = 0;
    // Reads back one number per pick, so an order picked twice counts twice, at its final number.
    for (uint32_t u = 0; u < p.commits; u++) {
        sqlite3_bind_int(get, 1, int(updatedItem(p.orders, u) + 1));
        if (sqlite3_step(get) != SQLITE_ROW)
            fail("update", "order not found");
        updated += sqlite3_column_int(get, 0);
        sqlite3_reset(get);
    }
    sqlite3_finalize(get);
    report("orders_updated", updated);
    // Newest by date: the last new order committed above, since its date is the latest.
    sqlite3_stmt *q = prepare(db, "SELECT number FROM orders ORDER BY trans_date DESC LIMIT 1");
    if (sqlite3_step(q) != SQLITE_ROW)
        fail("commits", "newest order not found");
    report("orders_newest", sqlite3_column_int(q, 0));
    sqlite3_finalize(q);
    sqlite3_close(db);
}

// All four names whatever the mode. The file helpers in common.h skip a file that does not exist,
// and copyFiles removes it from the destination.
std::vector<std::string> files(Params const &p)
{
    std::string f = p.dir + "/orders.db";
    return {f, f + "-wal", f + "-shm", f + "-journal"};
}

} // namespace

// The functions are listed in the order of Engine's fields.
Engine const sqliteEngine{"sqlite", items, build, query, crash, open, orderCommits, files};

} // namespace bench
