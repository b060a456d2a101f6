// The order store of the program's database: one implementation for both kinds,
// through the typed cursors of the order and item tables of the kind.

#include "orders/order_store.h"

#include "kit/stored_text.h"
#include "masterdata/site_order_totals.h"
#include "model/app_database.h"
#include "model/records.h"
#include "orders/order_rules.h"

#include <QByteArray>
#include <QHash>

#include <cstring>

namespace orders {

namespace {

// Groups what the store's template needs for preparation notes: the order and item record types,
// whether the purchase-only fields (siteContact, remark2) exist, and the table siteOrderTotals
// counts in checkBudget.
struct PrepareTables {
    using Order = Prepare;
    using Item = PrepareI;
    static constexpr bool purchase = false;
    static constexpr masterdata::OrderTable table = masterdata::OrderTable::Prepare;
};

struct PurchaseTables {
    using Order = PO;
    using Item = PI;
    static constexpr bool purchase = true;
    static constexpr masterdata::OrderTable table = masterdata::OrderTable::Purchase;
};

// Every string field read from a record is decoded through here before it reaches a window.
QString text(const char *stored)
{
    return kit::decodeStored(stored);
}

// Raw stored bytes with no decoding. Colours are compared in this form, so budget lines, order
// items and site totals all match on the same stored bytes. A null pointer gives an empty array.
QByteArray bytes(const char *stored)
{
    return stored ? QByteArray(stored) : QByteArray();
}

// Stored bytes of a window text, kept in the buffer while the record is written.
const char *keep(orvaneBuffer &buffer, const QString &value)
{
    // The returned pointer points into the buffer, so the buffer must outlive the record's write.
    // insert and update therefore declare the buffer in the same scope as the write and the
    // database call.
    return buffer.put(kit::encodeStored(value).bytes.constData());
}

// The item of an order as the budget rules see it; nothing when the record is gone.
template<class Item>
std::optional<ItemKey> itemKey(const dbReference<Item> &ref)
{
    // A null reference or an unreadable item record gives nothing, and checkBudget counts that as
    // a failed check at that item.
    dbCursor<Item> item;
    if (ref == dbReference<Item>() || !item.goTo(ref))
        return std::nullopt;
    return ItemKey{item->product.objectId(), bytes(item->color), item->quantity};
}

// A total the picker shows: none is known when the orders could not all be read.
std::int64_t pickerTotal(const masterdata::SiteOrderTotals &totals, std::uint32_t product, const QByteArray &color)
{
    // When the pass failed or met damaged orders, 0 is shown rather than a partial count.
    return totals.failed() || totals.damaged() ? 0 : totals.total(product, color);
}

// Collects the site's budget lines as product, colour bytes and quantity. An unreadable line is
// skipped and sets damaged, which the caller must have set to false. The flag is never reset here.
std::vector<BudgetLine> budgetLines(Site &site, bool &damaged)
{
    std::vector<dbReference<SiteProduct>> refs(site.siteProducts.get(),
                                               site.siteProducts.get() + site.siteProducts.length());
    std::vector<BudgetLine> lines;
    dbCursor<SiteProduct> line;
    for (const dbReference<SiteProduct> &ref : refs) {
        if (!line.goTo(ref)) {
            damaged = true;
            continue;
        }
        lines.push_back({line->product.objectId(), bytes(line->color), line->quantity});
    }
    return lines;
}

// One implementation for both kinds. T supplies the record types, and if constexpr keeps the
// purchase-only fields out of preparation notes. The store holds references to the kind and the
// database, so both must outlive it.
template<class T>
class DatabaseOrderStore : public OrderStore {
public:
    using Order = typename T::Order;
    using Item = typename T::Item;

    DatabaseOrderStore(const OrderKind &kind, dbDatabase &db) : kind_(kind), db_(db) {}

    const OrderKind &kind() const override { return kind_; }

    // A non-blank number field decides the search alone. If that text does not parse, nothing is
    // selected and the result is empty. Otherwise the orders in the date range are listed newest
    // first. Each row holds the object id, date, number, site text, supplier name and, for
    // purchase orders, remark2.
    std::vector<QStringList> list(const ListSearch &search) override
    {
        std::vector<QStringList> rows;
        dbCursor<Order> orders;
        dbQuery query;
        // Kept at function scope because the query is given its address, so it must live until
        // select runs.
        std::int32_t number = 0;
        dbDateTime from = search.from;
        dbDateTime to = search.to;
        int n = 0;
        if (!search.number.trimmed().isEmpty()) {
            // Typed text reaches the query only as a bound integer.
            if (std::optional<std::int32_t> parsed = parseOrderNumber(search.number)) {
                number = *parsed;
                query = "id=";
                query.append(dbQueryElement::int4Parameter, &number);
                n = orders.select(query);
            }
        } else {
            query = dbDateTime::betweenClause("transDate", from, to);
            query, "order by";
            query, dbDateTime::descendingClause("transDate");
            n = orders.select(query);
        }
        // A positive count leaves the cursor on the first record, so the do-while reads the
        // current record before each next.
        if (n > 0) {
            dbCursor<Site> site;
            dbCursor<Supplier> supplier;
            // Each site's and supplier's text decoded once: a long list repeats them.
            QHash<std::uint32_t, QString> siteTexts, supplierNames;
            do {
                QStringList cells;
                cells << QString::number(orders.currentReference().objectId());
                cells << orvaneDateTime(orders->transDate).asText();
                cells << QString::number(orders->id);
                // The cache key is the object id. A null or unreadable site is cached as an empty
                // text, so it is not looked up again either. For example, 500 orders on 3 sites
                // decode site texts 3 times.
                auto knownSite = siteTexts.constFind(orders->site.objectId());
                if (knownSite == siteTexts.constEnd())
                    knownSite = siteTexts.insert(orders->site.objectId(),
                                                 orders->site != dbReference<Site>() && site.goTo(orders->site)
                                                     ? siteText(text(site->name), text(site->company))
                                                     : QString());
                cells << *knownSite;
                auto knownSupplier = supplierNames.constFind(orders->supplier.objectId());
                if (knownSupplier == supplierNames.constEnd())
                    knownSupplier = supplierNames.insert(
                        orders->supplier.objectId(),
                        orders->supplier != dbReference<Supplier>() && supplier.goTo(orders->supplier)
                            ? text(supplier->name)
                            : QString());
                cells << *knownSupplier;
                // Purchase rows carry one more cell than preparation rows.
                if constexpr (T::purchase)
                    cells << text(orders->remark2);
                rows.push_back(cells);
            } while (orders.next());
        }
        // The commit runs even when nothing was selected, which ends the read the listing began.
        db_.commit();
        return rows;
    }

    // Ordering by number descending puts the highest number first. An empty table gives nothing.
    std::optional<std::int32_t> highestNumber() override
    {
        dbCursor<Order> orders;
        dbQuery query("order by id desc");
        if (orders.select(query) > 0)
            return orders->id;
        return std::nullopt;
    }

    // Object id 0 is treated as no record. Unreadable item records are dropped, so the loaded
    // order can have fewer items than it has stored references. An unreadable product keeps its id
    // with an empty name. Preparation notes keep siteContact -1 and an empty remark2.
    std::optional<OrderFields> load(RecordId id) override
    {
        dbCursor<Order> order;
        if (id == 0 || !order.goTo(dbReference<Order>(id)))
            return std::nullopt;
        OrderFields f;
        f.transDate = order->transDate;
        f.id = order->id;
        f.supplier = order->supplier.objectId();
        f.site = order->site.objectId();
        f.company = order->company.objectId();
        f.remark = text(order->remark);
        if constexpr (T::purchase) {
            f.siteContact = order->siteContact;
            f.remark2 = text(order->remark2);
        }
        std::vector<dbReference<Item>> refs(order->items.get(), order->items.get() + order->items.length());
        dbCursor<Item> item;
        dbCursor<Product> product;
        for (const dbReference<Item> &ref : refs) {
            if (!item.goTo(ref))
                continue;
            ItemEntry e;
            e.product = item->product.objectId();
            if (item->product != dbReference<Product>() && product.goTo(item->product))
                e.productName = text(product->name);
            e.color = text(item->color);
            e.price = item->price;
            e.quantity = item->quantity;
            f.items.push_back(e);
        }
        return f;
    }

    // write inserts the item records first. The order record is inserted last and its object id is
    // returned. Nothing is committed: the caller commits or rolls back the whole set.
    RecordId insert(const OrderFields &fields) override
    {
        orvaneBuffer buffer;
        Order record{};
        write(record, fields, buffer);
        return ::insert(record).objectId();
    }

    bool update(RecordId id, const OrderFields &fields) override
    {
        dbCursor<Order> order(dbCursorForUpdate);
        if (id == 0 || !order.goTo(dbReference<Order>(id)))
            return false;
        // The old item records go first. write clears the reference array and inserts new items,
        // so without this step the old records would stay in the table with nothing pointing to
        // them.
        removeItems(*order.currentRecord());
        orvaneBuffer buffer;
        write(*order.currentRecord(), fields, buffer);
        // The record was changed in place through the update cursor, and this call stores it.
        order.update();
        return true;
    }

    // The outcomes, in order: the order cannot be read gives failed at item -1; an order with no
    // items passes; a missing site gives failed at item 0. Otherwise the items are walked: the
    // first one that cannot be read, damaged budget lines or unknown totals fail at that item, and
    // the first one over budget gives {r, false}. For example, three items with the second over
    // budget gives {1, false}.
    BudgetCheck checkBudget(RecordId id) override
    {
        BudgetCheck failed{-1, true};
        dbCursor<Order> order;
        if (id == 0 || !order.goTo(dbReference<Order>(id)))
            return failed;
        dbReference<Supplier> supplier = order->supplier;
        dbReference<Site> siteRef = order->site;
        std::vector<dbReference<Item>> refs(order->items.get(), order->items.get() + order->items.length());
        if (refs.empty())
            return {};
        dbCursor<Site> site;
        if (siteRef == dbReference<Site>() || !site.goTo(siteRef))
            return {0, true};
        bool damaged = false;
        const std::vector<BudgetLine> lines = budgetLines(*site.currentRecord(), damaged);
        // Every product-and-colour total of the site and supplier in one pass. The
        // order itself is among those counted: a pass without it, or one that met an
        // item it could not read, leaves the totals unknown.
        const masterdata::SiteOrderTotals totals =
            masterdata::siteOrderTotals(T::table, siteRef.objectId(), supplier.objectId());
        // An unknown total stops the loop at its first item, so the check reports item 0 as
        // failed.
        const bool known = !totals.failed() && !totals.damaged() && totals.holds(id);
        for (size_t r = 0; r < refs.size(); ++r) {
            std::optional<ItemKey> key = itemKey(refs[r]);
            if (!key || damaged || !known)
                return {std::int32_t(r), true};
            // The total covers every order of this site and supplier, this one included, and is
            // compared with the site's budget for the same product and colour.
            if (!withinBudget(lines, key->product, key->color, totals.total(key->product, key->color)))
                return {std::int32_t(r), false};
        }
        return {};
    }

    std::optional<std::int32_t> number(RecordId id) override
    {
        dbCursor<Order> order;
        if (id == 0 || !order.goTo(dbReference<Order>(id)))
            return std::nullopt;
        return order->id;
    }

    // The item records are removed before the order. An unknown id does nothing, and nothing is
    // committed.
    void remove(RecordId id) override
    {
        dbCursor<Order> order(dbCursorForUpdate);
        if (id == 0 || !order.goTo(dbReference<Order>(id)))
            return;
        removeItems(*order.currentRecord());
        order.remove();
    }

    void commit() override { db_.commit(); }
    void rollback() override { db_.rollback(); }

    // Every company, in the order the select yields them.
    std::vector<CompanyEntry> companies() override
    {
        std::vector<CompanyEntry> rows;
        dbCursor<Company> company;
        if (company.select() > 0) {
            do {
                rows.push_back({company.currentReference().objectId(), text(company->name)});
            } while (company.next());
        }
        return rows;
    }

    std::optional<SupplierInfo> supplier(RecordId id) override
    {
        dbCursor<Supplier> s;
        if (id == 0 || !s.goTo(dbReference<Supplier>(id)))
            return std::nullopt;
        return SupplierInfo{text(s->name), text(s->contact), text(s->tel), text(s->fax), text(s->id), text(s->pid)};
    }

    // An unreadable contact still adds an empty entry. This keeps each consignee at its stored
    // position, which is the index that siteContact holds.
    std::optional<SiteInfo> site(RecordId id) override
    {
        dbCursor<Site> s;
        if (id == 0 || !s.goTo(dbReference<Site>(id)))
            return std::nullopt;
        SiteInfo info{text(s->name), text(s->company), {}};
        std::vector<dbReference<SiteContact>> refs(s->siteContacts.get(),
                                                   s->siteContacts.get() + s->siteContacts.length());
        dbCursor<SiteContact> contact;
        for (const dbReference<SiteContact> &ref : refs) {
            if (contact.goTo(ref))
                info.consignees << consigneeText(text(contact->name), text(contact->tel));
            else
                info.consignees << QString();
        }
        return info;
    }

    // Only budget lines whose product belongs to the given supplier are listed. Lines or products
    // that cannot be read are skipped. Unlike checkBudget, the totals are counted over every
    // supplier's orders of the site. An unknown site gives an empty list.
    std::vector<PickerLine> pickerLines(RecordId siteId, RecordId supplierId) override
    {
        std::vector<PickerLine> lines;
        dbCursor<Site> site;
        if (siteId == 0 || !site.goTo(dbReference<Site>(siteId)))
            return lines;
        std::vector<dbReference<SiteProduct>> refs(site->siteProducts.get(),
                                                   site->siteProducts.get() + site->siteProducts.length());
        // The totals of every product and colour of the site, orders of every supplier.
        const masterdata::SiteOrderTotals purchases = masterdata::siteOrderTotals(masterdata::OrderTable::Purchase, siteId);
        const masterdata::SiteOrderTotals prepares = masterdata::siteOrderTotals(masterdata::OrderTable::Prepare, siteId);
        dbCursor<SiteProduct> line;
        dbCursor<Product> product;
        for (const dbReference<SiteProduct> &ref : refs) {
            if (!line.goTo(ref))
                continue;
            if (line->product == dbReference<Product>() || !product.goTo(line->product))
                continue;
            if (product->supplier.objectId() != supplierId)
                continue;
            PickerLine p;
            p.product = line->product.objectId();
            p.productName = text(product->name);
            p.color = text(line->color);
            p.askPrice = product->askPrice;
            p.price = product->price;
            p.budgetPrice = line->price;
            p.budget = line->quantity;
            // The raw colour bytes are the key the totals were counted under.
            const QByteArray color = bytes(line->color);
            p.ordered = pickerTotal(purchases, p.product, color);
            p.prepared = pickerTotal(prepares, p.product, color);
            lines.push_back(p);
        }
        return lines;
    }

    // The (column, width) pairs stored for the grid, in select order. The result is empty when the
    // grid has no saved widths.
    std::vector<std::pair<int, int>> columnWidths(int gridNumber) override
    {
        std::vector<std::pair<int, int>> rows;
        dbCursor<ColWidth> widths;
        std::int32_t type = gridNumber;
        dbQuery query;
        query = "type=";
        query.append(dbQueryElement::int4Parameter, &type);
        if (widths.select(query) > 0) {
            do {
                rows.emplace_back(widths->col, widths->width);
            } while (widths.next());
        }
        return rows;
    }

    // Adds one row per column. The grid number and column are stored as 8-bit values and the width
    // as 16-bit.
    void insertColumnWidths(int gridNumber, const std::vector<int> &widths) override
    {
        for (size_t c = 0; c < widths.size(); ++c) {
            ColWidth row{std::int8_t(gridNumber), std::int8_t(c), std::int16_t(widths[c])};
            ::insert(row);
        }
    }

    // Changes only rows that already exist and whose column has a width in the vector. Missing
    // rows are not created, so a grid needs insertColumnWidths first. Extra widths are ignored.
    void saveColumnWidths(int gridNumber, const std::vector<int> &widths) override
    {
        dbCursor<ColWidth> rows(dbCursorForUpdate);
        std::int32_t type = gridNumber;
        dbQuery query;
        query = "type=";
        query.append(dbQueryElement::int4Parameter, &type);
        if (rows.select(query) > 0) {
            do {
                if (rows->col >= 0 && size_t(rows->col) < widths.size()) {
                    rows->width = std::int16_t(widths[size_t(rows->col)]);
                    rows.update();
                }
            } while (rows.next());
        }
    }

private:
    // Removes every readable, non-null item record and clears the reference array. The caller
    // still has to write or remove the order record itself.
    void removeItems(Order &order)
    {
        std::vector<dbReference<Item>> refs(order.items.get(), order.items.get() + order.items.length());
        dbCursor<Item> item(dbCursorForUpdate);
        for (const dbReference<Item> &ref : refs) {
            if (ref != dbReference<Item>() && item.goTo(ref))
                item.remove();
        }
        order.items.clear();
    }

    // The fields into the record, with a new item record per item.
    void write(Order &record, const OrderFields &f, orvaneBuffer &buffer)
    {
        record.transDate = f.transDate;
        record.id = f.id;
        record.supplier = dbReference<Supplier>(f.supplier);
        record.site = dbReference<Site>(f.site);
        record.company = dbReference<Company>(f.company);
        record.remark = keep(buffer, f.remark);
        if constexpr (T::purchase) {
            // An index outside 0 to maxConsignees-1 is stored as -1, which means no consignee. The
            // editor's -1 stays -1.
            record.siteContact = std::int8_t(f.siteContact >= 0 && f.siteContact < maxConsignees ? f.siteContact : -1);
            record.remark2 = keep(buffer, f.remark2);
        }
        // Cleared first so the record ends up holding only the references to the items inserted
        // below.
        record.items.clear();
        for (const ItemEntry &e : f.items) {
            Item item{};
            item.product = dbReference<Product>(e.product);
            item.color = keep(buffer, e.color);
            // The price is stored as a float, narrowed from the editor's double.
            item.price = float(e.price);
            item.quantity = e.quantity;
            record.items.append(::insert(item));
        }
    }

    const OrderKind &kind_;
    dbDatabase &db_;
};

} // namespace

// The template is chosen by kind.purchase alone, so the kind's other fields do not affect which
// tables are used.
std::unique_ptr<OrderStore> databaseOrderStore(const OrderKind &kind, dbDatabase &db)
{
    if (kind.purchase)
        return std::make_unique<DatabaseOrderStore<PurchaseTables>>(kind, db);
    return std::make_unique<DatabaseOrderStore<PrepareTables>>(kind, db);
}

std::unique_ptr<OrderStore> databaseOrderStore(const OrderKind &kind)
{
    // The database the order tables are open in; the program's own before any open.
    dbDatabase *db = kind.purchase ? dbTableOf<PO>()->getDatabase() : dbTableOf<Prepare>()->getDatabase();
    return databaseOrderStore(kind, db ? *db : appDatabase);
}

} // namespace orders
