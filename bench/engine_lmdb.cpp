// The workloads on LMDB with its default durability (a synchronous flush at
// every commit). Records are packed structs under 32-bit integer keys; the
// order dates have their own sorted table of (date, id) keys.
#include <lmdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "common.h"

namespace bench {
namespace {

// Turns any nonzero LMDB return code into a failure of the child, with LMDB's message for that
// code as the detail; the callers below therefore never handle an error code themselves.
void check(int rc, char const *what)
{
    if (rc != 0)
        fail(what, mdb_strerror(rc));
}

// The stored form of an item. Values are written only up to the name's terminating zero: 12 bytes
// for the three numbers, plus "Paint W" with six digits and its zero, make 26 bytes of the 32-byte
// struct.
struct PackedItem {
    uint32_t product;
    float price;
    int32_t quantity;
    char name[20];
};
// The stored form of an order, cut after the remark's zero the same way: the remark has 43
// characters for indices below ten million, so a value is 12 + 44 = 56 bytes of the 76-byte
// struct.
struct PackedOrder {
    int32_t transDate;
    int32_t id;
    uint32_t supplier;
    char remark[64];
};

// Opens the environment in the given folder, creating the folder if needed. Flags 0 keep LMDB's
// synchronous flush at each commit. The map may grow to 2 GiB (2 << 30 bytes), and up to four
// named tables may be opened. The destructor closes the environment, so the scope that holds an
// Env owns it.
struct Env {
    MDB_env *env = nullptr;
    explicit Env(std::string const &dir)
    {
        mkdir(dir.c_str(), 0700);
        check(mdb_env_create(&env), "env");
        check(mdb_env_set_maxdbs(env, 4), "maxdbs");
        check(mdb_env_set_mapsize(env, size_t(2) << 30), "mapsize");
        check(mdb_env_open(env, dir.c_str(), 0, 0600), "open");
    }
    ~Env() { mdb_env_close(env); }
};

// Deletes both files of an environment, so that the next Env starts from an empty database; a file
// that is already missing is ignored.
void removeEnv(std::string const &dir)
{
    unlink((dir + "/data.mdb").c_str());
    unlink((dir + "/lock.mdb").c_str());
}

// Opens a named table inside txn. The handle outlives txn only when txn commits; after an abort it
// must be opened again, as open does.
MDB_dbi openTable(MDB_txn *txn, char const *name, unsigned flags)
{
    MDB_dbi dbi;
    check(mdb_dbi_open(txn, name, flags, &dbi), name);
    return dbi;
}

// A date key sorts by bytes: big-endian date, then big-endian id.
void dateKey(unsigned char *k, int32_t date, uint32_t id)
{
    // Flipping the sign bit makes signed dates sort as unsigned numbers: -1 becomes 0x7FFFFFFF and
    // 0 becomes 0x80000000, so negative dates come first. Writing the most significant byte first
    // lets LMDB's default byte-by-byte comparison order the keys by date, then by id.
    uint32_t d = uint32_t(date) ^ 0x80000000u;
    for (int i = 0; i < 4; i++) {
        k[i] = uint8_t(d >> (24 - 8 * i));
        k[4 + i] = uint8_t(id >> (24 - 8 * i));
    }
}
// Inverse of the date half of dateKey: reassembles the first four bytes and flips the sign bit
// back.
int32_t keyDate(unsigned char const *k)
{
    uint32_t d = (uint32_t(k[0]) << 24) | (uint32_t(k[1]) << 16) | (uint32_t(k[2]) << 8) | k[3];
    return int32_t(d ^ 0x80000000u);
}
// Reads the id from the last four bytes, most significant first.
uint32_t keyId(unsigned char const *k)
{
    return (uint32_t(k[4]) << 24) | (uint32_t(k[5]) << 16) | (uint32_t(k[6]) << 8) | k[7];
}

// Runs the item workloads in one process on a fresh items environment, in this order: bulk insert,
// random reads, full scans, durable single inserts, durable single updates, then a final count.
// Each step reports its timing, and the last step reports the checksums the parent compares. Each
// step works on the data the one before left.
void items(Params const &p)
{
    std::string dir = p.dir + "/items";
    mkdir(dir.c_str(), 0700);
    removeEnv(dir);
    Env e(dir);
    MDB_txn *txn;
    check(mdb_txn_begin(e.env, nullptr, 0, &txn), "begin");
    // MDB_INTEGERKEY compares keys as native unsigned ints, so the 4-byte ids sort numerically.
    // Committing this transaction keeps dbi valid for the later transactions.
    MDB_dbi dbi = openTable(txn, "item", MDB_CREATE | MDB_INTEGERKEY);
    check(mdb_txn_commit(txn), "commit");

    // Builds item i (0-based) under id i + 1, with the product index + 1, so ids and products
    // count from 1 as in the SQLite tables. The value length stops at the name's zero.
    auto put = [&](MDB_txn *tx, uint32_t i, unsigned flags) {
        PackedItem it{};
        it.product = itemProduct(i) + 1;
        it.price = itemPrice(i);
        it.quantity = itemQuantity(i);
        std::string name = itemName(i);
        std::memcpy(it.name, name.c_str(), name.size() + 1);
        uint32_t id = i + 1;
        MDB_val k{sizeof id, &id};
        MDB_val v{offsetof(PackedItem, name) + name.size() + 1, &it};
        check(mdb_put(tx, dbi, &k, &v, flags), "put");
    };

    double t = now();
    // All items go into one write transaction with MDB_APPEND, which requires each id to be larger
    // than every stored one; the ids rise from 1, so this holds on the fresh table.
    check(mdb_txn_begin(e.env, nullptr, 0, &txn), "begin");
    for (uint32_t i = 0; i < p.items; i++)
        put(txn, i, MDB_APPEND);
    check(mdb_txn_commit(txn), "commit");
    report("insert", now() - t);

    // Seed 1 gives the same id sequence as the other engines, so checksum_reads must agree. Each
    // read picks an id in 1..items; the checksum adds the quantity and name[7], the first digit of
    // the number in the name.
    Rng rng(1);
    uint64_t sum = 0;
    t = now();
    check(mdb_txn_begin(e.env, nullptr, MDB_RDONLY, &txn), "begin");
    for (uint32_t i = 0; i < p.reads; i++) {
        uint32_t id = rng.next() % p.items + 1;
        MDB_val k{sizeof id, &id}, v;
        check(mdb_get(txn, dbi, &k, &v), "get");
        PackedItem it;
        // Copies just the stored bytes; the tail of the name stays unset, but quantity and name[7]
        // both lie within the stored part.
        std::memcpy(&it, v.mv_data, v.mv_size);
        sum += uint64_t(it.quantity) + uint8_t(it.name[7]);
    }
    mdb_txn_abort(txn);
    report("reads", now() - t);
    report("checksum_reads", double(sum));

    uint32_t found = 0;
    t = now();
    // Each pass opens its own snapshot and walks every record in key order. found is reset per
    // pass, so the report holds one pass's count, and the time is the mean per pass.
    for (uint32_t s = 0; s < p.scans; s++) {
        check(mdb_txn_begin(e.env, nullptr, MDB_RDONLY, &txn), "begin");
        MDB_cursor *c;
        check(mdb_cursor_open(txn, dbi, &c), "cursor");
        MDB_val k, v;
        found = 0;
        for (int rc = mdb_cursor_get(c, &k, &v, MDB_FIRST); rc == 0; rc = mdb_cursor_get(c, &k, &v, MDB_NEXT)) {
            auto const *it = static_cast<PackedItem const *>(v.mv_data);
            // The name is read in place in the map; strstr stops at the stored zero.
            if (std::strstr(it->name, scanPattern) != nullptr)
                found++;
        }
        mdb_cursor_close(c);
        mdb_txn_abort(txn);
    }
    report("scan", (now() - t) / p.scans);
    report("scan_found", found);

    // commit_bytes is the growth of this process's write_bytes over the loop, divided by the
    // number of commits: an average per durable commit.
    double written = writtenBytes();
    t = now();
    // One write transaction per item, each ended by LMDB's synchronous flush. The ids follow the
    // bulk-loaded ones, so MDB_APPEND still holds.
    for (uint32_t i = 0; i < p.commits; i++) {
        check(mdb_txn_begin(e.env, nullptr, 0, &txn), "begin");
        put(txn, p.items + i, MDB_APPEND);
        check(mdb_txn_commit(txn), "commit");
    }
    report("commits", now() - t);
    report("commit_bytes", (writtenBytes() - written) / p.commits);

    written = writtenBytes();
    t = now();
    // Each update is its own durable transaction: it reads the item, adds one to its quantity and
    // writes it back under the same key, with the stored length still in v.mv_size. The same id
    // may be picked more than once, and each pick adds one. With 100000 items, u = 0 gives id 14
    // and u = 1 gives id 7933.
    for (uint32_t u = 0; u < p.commits; u++) {
        check(mdb_txn_begin(e.env, nullptr, 0, &txn), "begin");
        uint32_t id = updatedItem(p.items, u) + 1;
        MDB_val k{sizeof id, &id}, v;
        check(mdb_get(txn, dbi, &k, &v), "get");
        PackedItem it;
        std::memcpy(&it, v.mv_data, v.mv_size);
        it.quantity += 1;
        v.mv_data = &it;
        check(mdb_put(txn, dbi, &k, &v, 0), "put");
        check(mdb_txn_commit(txn), "commit");
    }
    report("updates", now() - t);
    report("update_bytes", (writtenBytes() - written) / p.commits);

    // The final walk counts every record and sums the quantities. The count should be items +
    // commits, and the sum the built quantities plus one per update.
    check(mdb_txn_begin(e.env, nullptr, MDB_RDONLY, &txn), "begin");
    MDB_cursor *c;
    check(mdb_cursor_open(txn, dbi, &c), "cursor");
    MDB_val k, v;
    uint32_t n = 0;
    uint64_t quantities = 0;
    for (int rc = mdb_cursor_get(c, &k, &v, MDB_FIRST); rc == 0; rc = mdb_cursor_get(c, &k, &v, MDB_NEXT)) {
        PackedItem it;
        std::memcpy(&it, v.mv_data, v.mv_size);
        quantities += uint32_t(it.quantity);
        n++;
    }
    mdb_cursor_close(c);
    mdb_txn_abort(txn);
    report("items_after", n);
    report("quantity_sum", double(quantities));
}

// Builds the orders environment from nothing in one write transaction and reports its time. Each
// order goes into the orders table under id i + 1. It also gets a key of its date and id, with an
// empty value, in bydate, which query, open and orderCommits walk to find orders by date.
void build(Params const &p)
{
    std::string dir = p.dir + "/orders";
    mkdir(dir.c_str(), 0700);
    removeEnv(dir);
    Env e(dir);
    MDB_txn *txn;
    double t = now();
    check(mdb_txn_begin(e.env, nullptr, 0, &txn), "begin");
    MDB_dbi orders = openTable(txn, "orders", MDB_CREATE | MDB_INTEGERKEY);
    MDB_dbi byDate = openTable(txn, "bydate", MDB_CREATE);
    for (uint32_t i = 0; i < p.orders; i++) {
        PackedOrder o{};
        o.transDate = orderDate(i);
        o.id = orderNumber(i);
        // Suppliers cycle through 1..100, like the SQLite product ids.
        o.supplier = i % productCount + 1;
        std::string remark = orderRemark(i);
        std::memcpy(o.remark, remark.c_str(), remark.size() + 1);
        uint32_t id = i + 1;
        MDB_val k{sizeof id, &id};
        MDB_val v{offsetof(PackedOrder, remark) + remark.size() + 1, &o};
        check(mdb_put(txn, orders, &k, &v, MDB_APPEND), "put");
        unsigned char dk[8];
        dateKey(dk, o.transDate, id);
        MDB_val k2{8, dk}, v2{0, nullptr};
        check(mdb_put(txn, byDate, &k2, &v2, 0), "put date");
    }
    check(mdb_txn_commit(txn), "commit");
    report("build", now() - t);
}

// Runs the p.queries windows twice: the first round is untimed, the second is timed, and the
// reported time is the mean per query. Each query walks bydate backwards from the newest key in
// its window and looks up each order. It checks that the dates never rise and that the count
// equals p.result. The checksum sums the order numbers over both rounds.
void query(Params const &p)
{
    Env e(p.dir + "/orders");
    MDB_txn *txn;
    check(mdb_txn_begin(e.env, nullptr, MDB_RDONLY, &txn), "begin");
    MDB_dbi orders = openTable(txn, "orders", MDB_INTEGERKEY);
    MDB_dbi byDate = openTable(txn, "bydate", 0);
    check(mdb_txn_commit(txn), "commit"); // keeps the table handles
    uint64_t sum = 0;
    double t = 0;
    for (uint32_t q = 0; q < 2 * p.queries; q++) {
        if (q == p.queries)
            t = now(); // the first pass warms the caches
        int32_t from, till;
        queryWindow(p.orders, p.result, q % p.queries, from, till);
        check(mdb_txn_begin(e.env, nullptr, MDB_RDONLY, &txn), "begin");
        MDB_cursor *c;
        check(mdb_cursor_open(txn, byDate, &c), "cursor");
        unsigned char start[8];
        dateKey(start, till + 1, 0); // first key past the window, then backwards
        MDB_val k{8, start}, v;
        // MDB_SET_RANGE finds the first key at or after the start, which lies past the window
        // because id 0 sorts before every id of date till + 1; MDB_PREV then steps to the newest
        // key inside the window. When no key is that late, MDB_LAST gives the newest key overall.
        int rc = mdb_cursor_get(c, &k, &v, MDB_SET_RANGE);
        rc = rc == 0 ? mdb_cursor_get(c, &k, &v, MDB_PREV) : mdb_cursor_get(c, &k, &v, MDB_LAST);
        uint32_t n = 0;
        int32_t last = INT32_MAX;
        // Walks to older keys until a date falls below from or the table runs out; every key seen
        // has a date of at most till.
        for (; rc == 0; rc = mdb_cursor_get(c, &k, &v, MDB_PREV)) {
            auto const *key = static_cast<unsigned char const *>(k.mv_data);
            int32_t d = keyDate(key);
            if (d < from)
                break;
            uint32_t id = keyId(key);
            MDB_val rk{sizeof id, &id}, rv;
            check(mdb_get(txn, orders, &rk, &rv), "get");
            auto const *o = static_cast<PackedOrder const *>(rv.mv_data);
            // last starts at INT32_MAX, so the first order always passes.
            if (o->transDate > last)
                fail("query", "not newest first");
            last = o->transDate;
            sum += uint32_t(o->id);
            n++;
        }
        mdb_cursor_close(c);
        mdb_txn_abort(txn);
        // queryWindow spans exactly result consecutive orders, so any other count fails the child.
        if (n != p.result)
            fail("query", "wrong result size");
    }
    report("query", (now() - t) / p.queries);
    report("checksum_query", double(sum));
}

// Commits one extra order, id p.orders + 1, with its date key, then removes both in a second
// durable commit. It then ends with _exit while the environment is still open: the Env is
// allocated and never deleted, so no destructor closes it. The next process finds the files as
// this one left them. The extra order's remark is empty, and its value is the whole 76-byte
// struct.
void crash(Params const &p)
{
    Env *e = new Env(p.dir + "/orders"); // never closed
    MDB_txn *txn;
    check(mdb_txn_begin(e->env, nullptr, 0, &txn), "begin");
    MDB_dbi orders = openTable(txn, "orders", MDB_INTEGERKEY);
    MDB_dbi byDate = openTable(txn, "bydate", 0);
    uint32_t id = p.orders + 1;
    PackedOrder o{};
    o.transDate = orderDate(p.orders);
    o.id = orderNumber(p.orders);
    o.supplier = 1;
    MDB_val k{sizeof id, &id}, v{sizeof o, &o};
    unsigned char dk[8];
    dateKey(dk, o.transDate, id);
    MDB_val k2{8, dk}, v2{0, nullptr};
    check(mdb_put(txn, orders, &k, &v, 0), "put");
    check(mdb_put(txn, byDate, &k2, &v2, 0), "put date");
    check(mdb_txn_commit(txn), "commit");
    check(mdb_txn_begin(e->env, nullptr, 0, &txn), "begin");
    check(mdb_del(txn, orders, &k, nullptr), "del");
    check(mdb_del(txn, byDate, &k2, nullptr), "del date");
    check(mdb_txn_commit(txn), "commit");
    _exit(0);
}

// Times everything from opening the orders environment to reading order 1, then reports that time
// and the order's number. Untimed, it then finds the newest order through the last key in bydate
// and reports its number. The inner block closes the Env before the function returns.
void open(Params const &p)
{
    double t = now();
    {
        Env e(p.dir + "/orders");
        MDB_txn *txn;
        check(mdb_txn_begin(e.env, nullptr, MDB_RDONLY, &txn), "begin");
        MDB_dbi orders = openTable(txn, "orders", MDB_INTEGERKEY);
        uint32_t id = 1;
        MDB_val k{sizeof id, &id}, v;
        check(mdb_get(txn, orders, &k, &v), "get");
        int32_t first = static_cast<PackedOrder const *>(v.mv_data)->id;
        mdb_txn_abort(txn);
        report("open", now() - t);
        report("open_first", first);

        // The handles of an aborted transaction are gone: open them again.
        check(mdb_txn_begin(e.env, nullptr, MDB_RDONLY, &txn), "begin");
        orders = openTable(txn, "orders", MDB_INTEGERKEY);
        MDB_dbi byDate = openTable(txn, "bydate", 0);
        MDB_cursor *c;
        check(mdb_cursor_open(txn, byDate, &c), "cursor");
        MDB_val dk, dv;
        check(mdb_cursor_get(c, &dk, &dv, MDB_LAST), "last order");
        uint32_t lastId = keyId(static_cast<unsigned char const *>(dk.mv_data));
        mdb_cursor_close(c);
        MDB_val rk{sizeof lastId, &lastId}, rv;
        check(mdb_get(txn, orders, &rk, &rv), "get");
        report("open_last", static_cast<PackedOrder const *>(rv.mv_data)->id);
        mdb_txn_abort(txn);
    }
}

// Workloads 5 and 7 on the existing orders: one new order per durable
// commit, then one changed order number per durable commit, by key.
void orderCommits(Params const &p)
{
    Env e(p.dir + "/orders");
    MDB_txn *txn;
    // Opens both tables in a committed transaction, so the handles stay valid for each later
    // transaction.
    check(mdb_txn_begin(e.env, nullptr, 0, &txn), "begin");
    MDB_dbi orders = openTable(txn, "orders", MDB_INTEGERKEY);
    MDB_dbi byDate = openTable(txn, "bydate", 0);
    check(mdb_txn_commit(txn), "commit");

    double written = writtenBytes();
    double t = now();
    // Order i takes index p.orders + i, one past the built ones, so MDB_APPEND holds on the orders
    // table; supplier stays 0 from the zeroed struct. The record and its date key are built before
    // the transaction begins, so only the two puts and the durable commit sit inside it.
    for (uint32_t i = 0; i < p.commits; i++) {
        uint32_t k = p.orders + i;
        PackedOrder o{};
        o.transDate = orderDate(k);
        o.id = orderNumber(k);
        std::string remark = orderRemark(k);
        std::memcpy(o.remark, remark.c_str(), remark.size() + 1);
        uint32_t id = k + 1;
        MDB_val key{sizeof id, &id};
        MDB_val v{offsetof(PackedOrder, remark) + remark.size() + 1, &o};
        unsigned char dk[8];
        dateKey(dk, o.transDate, id);
        MDB_val k2{8, dk}, v2{0, nullptr};
        check(mdb_txn_begin(e.env, nullptr, 0, &txn), "begin");
        check(mdb_put(txn, orders, &key, &v, MDB_APPEND), "put");
        check(mdb_put(txn, byDate, &k2, &v2, 0), "put date");
        check(mdb_txn_commit(txn), "commit");
    }
    report("order_commits", now() - t);
    report("order_commit_bytes", (writtenBytes() - written) / p.commits);

    written = writtenBytes();
    t = now();
    // Each update picks an order among the built ones (ids 1..p.orders), adds one to its number
    // and writes it back durably. The copy is bounded by sizeof o, and v.mv_size keeps the stored
    // length, so the value is rewritten at its old size.
    for (uint32_t u = 0; u < p.commits; u++) {
        uint32_t id = updatedItem(p.orders, u) + 1;
        check(mdb_txn_begin(e.env, nullptr, 0, &txn), "begin");
        MDB_val key{sizeof id, &id}, v;
        check(mdb_get(txn, orders, &key, &v), "get");
        PackedOrder o{};
        std::memcpy(&o, v.mv_data, std::min(v.mv_size, sizeof o));
        o.id += 1;
        v.mv_data = &o;
        check(mdb_put(txn, orders, &key, &v, 0), "put");
        check(mdb_txn_commit(txn), "commit");
    }
    report("order_updates", now() - t);
    report("order_update_bytes", (writtenBytes() - written) / p.commits);

    // One read-only snapshot reads back every updated order for orders_updated, so an order picked
    // twice counts twice, at its final number. The last bydate key then gives the newest order,
    // which is the last one committed above, since the new orders carry the latest dates.
    check(mdb_txn_begin(e.env, nullptr, MDB_RDONLY, &txn), "begin");
    double updated = 0;
    for (uint32_t u = 0; u < p.commits; u++) {
        uint32_t id = updatedItem(p.orders, u) + 1;
        MDB_val key{sizeof id, &id}, v;
        check(mdb_get(txn, orders, &key, &v), "get");
        updated += static_cast<PackedOrder const *>(v.mv_data)->id;
    }
    MDB_cursor *c;
    check(mdb_cursor_open(txn, byDate, &c), "cursor");
    MDB_val dk, dv;
    check(mdb_cursor_get(c, &dk, &dv, MDB_LAST), "newest order");
    uint32_t newestId = keyId(static_cast<unsigned char const *>(dk.mv_data));
    mdb_cursor_close(c);
    MDB_val rk{sizeof newestId, &newestId}, rv;
    check(mdb_get(txn, orders, &rk, &rv), "get");
    report("orders_updated", updated);
    report("orders_newest", static_cast<PackedOrder const *>(rv.mv_data)->id);
    mdb_txn_abort(txn);
}

// The data and lock files of the orders environment, in the order the parent's file helpers pair
// them when copying between folders.
std::vector<std::string> files(Params const &p)
{
    return {p.dir + "/orders/data.mdb", p.dir + "/orders/lock.mdb"};
}

} // namespace

// The functions are listed in the order of Engine's fields; the parent reaches this engine through
// lmdbEngine.
Engine const lmdbEngine{"lmdb", items, build, query, crash, open, orderCommits, files};

} // namespace bench
