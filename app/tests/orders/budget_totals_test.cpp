// The budget check, the site-product picker and the site editor's budget lines add up
// every product-and-colour total of a site in one pass over its orders. Here the
// results are held against one query per item or per budget line over every order,
// with the same conditions and the same sums.

#include "order_fixture.h"

#include "masterdata/db_stores.h"
#include "masterdata/site_order_totals.h"
#include "masterdata/site_rules.h"
#include "orders/order_rules.h"

#include <random>
#include <set>

using namespace ordertest;

namespace {

// ---- the per-item and per-line queries the one pass must agree with

template<class Item>
std::optional<orders::ItemKey> readItemOf(const dbReference<Item> &ref)
{
    // A null reference or an item record that cannot be reached gives nothing; a null colour
    // becomes empty.
    dbCursor<Item> item;
    if (ref == dbReference<Item>() || !item.goTo(ref))
        return std::nullopt;
    return orders::ItemKey{item->product.objectId(), QByteArray(item->color ? item->color : ""), item->quantity};
}

// The sum over the selected orders of each one's first item of the product and colour;
// nothing when the selection failed, an order's items could not be read, or the order
// that must be among them is not.
template<class Order, class Item>
std::optional<std::int64_t> queriedTotal(dbQuery &query, std::uint32_t product, const QByteArray &color,
                                         std::uint32_t mustInclude)
{
    // A negative select count means the selection failed.
    dbCursor<Order> orders;
    const int n = orders.select(query);
    if (n < 0)
        return std::nullopt;
    std::int64_t total = 0;
    // With mustInclude 0 no order is required; otherwise the selection must contain that order,
    // which for the check is the order being checked.
    bool included = mustInclude == 0;
    // The cursor already stands on the first selected order after select, hence do-while; a count
    // of zero skips the loop.
    if (n > 0) {
        do {
            included = included || orders.currentReference().objectId() == mustInclude;
            std::vector<orders::ItemKey> keys;
            const std::vector<dbReference<Item>> refs(orders->items.get(), orders->items.get() + orders->items.length());
            for (const dbReference<Item> &ref : refs) {
                std::optional<orders::ItemKey> key = readItemOf(ref);
                // One unreadable item makes the whole total unknown, not only that order's share.
                if (!key)
                    return std::nullopt;
                keys.push_back(*key);
            }
            total += orders::orderQuantityOf(keys, product, color);
        } while (orders.next());
    }
    if (!included)
        return std::nullopt;
    return total;
}

// Rebuilds the store's budget check with one query per item. An order that cannot be read gives
// item -1 and failed true, and an order with no items gives the default check. A missing site
// fails at item 0. Otherwise the first item that cannot be totalled fails with failed true, and
// the first item over budget is refused with failed false.
template<class Order, class Item>
orders::BudgetCheck queriedCheck(RecordId id)
{
    dbCursor<Order> order;
    if (id == 0 || !order.goTo(dbReference<Order>(id)))
        return {-1, true};
    dbReference<Supplier> supplier = order->supplier;
    dbReference<Site> siteRef = order->site;
    const std::vector<dbReference<Item>> refs(order->items.get(), order->items.get() + order->items.length());
    if (refs.empty())
        return {};
    dbCursor<Site> site;
    if (siteRef == dbReference<Site>() || !site.goTo(siteRef))
        return {0, true};
    // An unreadable budget line marks the site damaged, and the check then fails at the first
    // item.
    bool damaged = false;
    std::vector<orders::BudgetLine> lines;
    dbCursor<SiteProduct> line;
    const std::vector<dbReference<SiteProduct>> lineRefs(site->siteProducts.get(),
                                                         site->siteProducts.get() + site->siteProducts.length());
    for (const dbReference<SiteProduct> &ref : lineRefs) {
        if (!line.goTo(ref)) {
            damaged = true;
            continue;
        }
        lines.push_back({line->product.objectId(), QByteArray(line->color ? line->color : ""), line->quantity});
    }
    for (size_t r = 0; r < refs.size(); ++r) {
        std::optional<orders::ItemKey> key = readItemOf(refs[r]);
        if (!key || damaged)
            return {std::int32_t(r), true};
        dbReference<Product> product(key->product);
        const QByteArray color = key->color;
        dbQuery query;
        // Selects the orders of the same supplier and site holding this product in this colour;
        // the order being checked must be among them.
        query = "supplier=", supplier, "and site=", siteRef, " and exists i:(items[i].product=", product,
            "and items[i].color=", color.constData(), ")";
        std::optional<std::int64_t> total = queriedTotal<Order, Item>(query, key->product, color, id);
        if (!total)
            return {std::int32_t(r), true};
        // The first item whose total passes the site's budget line ends the check as a refusal,
        // not a failure.
        if (!orders::withinBudget(lines, key->product, color, *total))
            return {std::int32_t(r), false};
    }
    return {};
}

// One budget line's totals as either side reports them; the defaulted == lets whole vectors be
// compared, order included.
struct LineTotals {
    RecordId product = 0;
    QByteArray color;
    std::int64_t prepared = 0;
    std::int64_t ordered = 0;
    bool operator==(const LineTotals &) const = default;
};

// Covers each budget line of the site whose product can be read and belongs to the supplier.
// Purchase and preparation totals come from all orders of the site, of any supplier.
std::vector<LineTotals> queriedPicker(RecordId siteId, RecordId supplierId)
{
    std::vector<LineTotals> out;
    dbCursor<Site> site;
    if (!site.goTo(dbReference<Site>(siteId)))
        return out;
    dbReference<Site> siteRef(siteId);
    const std::vector<dbReference<SiteProduct>> refs(site->siteProducts.get(),
                                                     site->siteProducts.get() + site->siteProducts.length());
    dbCursor<SiteProduct> line;
    dbCursor<Product> product;
    for (const dbReference<SiteProduct> &ref : refs) {
        if (!line.goTo(ref) || line->product == dbReference<Product>() || !product.goTo(line->product))
            continue;
        if (product->supplier.objectId() != supplierId)
            continue;
        dbReference<Product> productRef = line->product;
        const QByteArray color(line->color ? line->color : "");
        dbQuery query;
        query = "site=", siteRef, " and exists i:(items[i].product=", productRef, "and items[i].color=",
            color.constData(), ")";
        LineTotals t{productRef.objectId(), color};
        // value_or(0) makes a sum that could not be completed show as zero.
        t.ordered = queriedTotal<PO, PI>(query, t.product, color, 0).value_or(0);
        t.prepared = queriedTotal<Prepare, PrepareI>(query, t.product, color, 0).value_or(0);
        out.push_back(t);
    }
    return out;
}

// The site editor's sum: unreadable items are passed over, a failed selection adds nothing.
template<class Order, class Item>
std::int64_t editorTotal(dbQuery &q, RecordId product, const QByteArray &color)
{
    // Runs n times, advancing with next; a negative n from a failed select runs no iteration.
    std::int64_t total = 0;
    dbCursor<Order> orders;
    const int n = orders.select(q);
    for (int i = 0; i < n; i++, orders.next()) {
        std::vector<masterdata::OrderItem> items;
        dbCursor<Item> item;
        for (size_t k = 0; k < orders->items.length(); k++) {
            // Items whose record cannot be reached are left out, while the rest of the order still
            // counts.
            if (Item *it = item.goTo(orders->items[k]))
                items.push_back({it->product.objectId(), QByteArray(it->color ? it->color : ""), it->quantity});
        }
        total += masterdata::orderContribution(items, product, color);
    }
    return total;
}

// Every readable budget line counts, with no supplier filter and no product check, unlike the
// picker.
std::vector<LineTotals> queriedSiteLines(RecordId siteId)
{
    std::vector<LineTotals> out;
    dbCursor<Site> site;
    if (!site.goTo(dbReference<Site>(siteId)))
        return out;
    dbReference<Site> siteRef(siteId);
    dbCursor<SiteProduct> line;
    for (size_t i = 0; i < site->siteProducts.length(); i++) {
        if (!line.goTo(site->siteProducts[i]))
            continue;
        dbReference<Product> productRef = line->product;
        const QByteArray color(line->color ? line->color : "");
        dbQuery q;
        q = "site=", siteRef, " and exists i:(items[i].product=", productRef, "and items[i].color=", color.constData(),
            ")";
        LineTotals t{productRef.objectId(), color};
        t.prepared = editorTotal<Prepare, PrepareI>(q, t.product, color);
        t.ordered = editorTotal<PO, PI>(q, t.product, color);
        out.push_back(t);
    }
    return out;
}

// ---- the data: sites, suppliers, products and colours that differ only in letter case
// or trailing blanks, orders of every site and supplier

class BudgetTotalsTest : public OrderTest {
protected:
    std::vector<RecordId> suppliers, products, sites;
    std::vector<RecordId> purchases, prepares;
    // A fixed seed makes the random data the same on every run.
    std::mt19937 random{4711};

    // A number from 0 to n - 1 by remainder; n must be positive.
    int below(int n) { return int(random() % std::uint32_t(n)); }

    // Colours differing only in letter case, a trailing blank or script, plus an empty one, so
    // totals keyed on exact colour text are tested.
    static constexpr const char *colors[] = {"White", "white", "White ", "白", "白 ", "灰", "", "WHITE"};

    // Builds four suppliers, twelve products, five random sites plus the fixture's own site, then
    // 160 purchase orders and 160 preparation notes with random content.
    void SetUp() override
    {
        OrderTest::SetUp();
        suppliers = {supplierA, supplierB, addSupplier("丙供應商", "C1", "R1"), addSupplier("丁供應商", "D1", "S1")};
        products = {paint, primer, varnish};
        // i % 4 spreads the nine new products over the four suppliers.
        for (int i = 0; i < 9; ++i)
            products.push_back(addProduct("材料", suppliers[size_t(i % 4)], 10, 9));
        for (int s = 0; s < 5; ++s) {
            std::vector<Line> lines;
            // seen keeps each product-and-colour pair once per site, so 14 draws give at most 14
            // distinct lines.
            std::set<std::pair<RecordId, int>> seen;
            for (int k = 0; k < 14; ++k) {
                const RecordId p = products[size_t(below(int(products.size())))];
                const int c = below(int(std::size(colors)));
                if (seen.insert({p, c}).second)
                    lines.push_back({p, colors[c], 9.5f, 20 + below(200)});
            }
            sites.push_back(addSite("地盤", "承建商", {{"李生", "9123"}}, lines));
        }
        sites.push_back(site); // the fixture's own site and its lines
        db.commit();
        // Each number is used once per kind, so the two kinds share their numbers.
        for (int n = 0; n < 160; ++n) {
            purchases.push_back(purchaseStore->insert(randomOrder(20050000 + n)));
            prepares.push_back(prepareStore->insert(randomOrder(20050000 + n)));
        }
        db.commit();
    }

    // Items of the site's budget lines and others, an item repeated now and then.
    orders::OrderFields randomOrder(std::int32_t number)
    {
        const RecordId siteId = sites[size_t(below(int(sites.size())))];
        const RecordId supplier = suppliers[size_t(below(int(suppliers.size())))];
        std::vector<orders::ItemEntry> items;
        // Zero to six items, so orders without items occur too.
        const int n = below(7);
        for (int k = 0; k < n; ++k) {
            // After the first item, about one draw in six repeats the first item's product and
            // colour with a new quantity, exercising the rule that only the first match per order
            // counts.
            if (k > 0 && below(6) == 0) {
                items.push_back(items.front());
                items.back().quantity = 1 + below(40);
                continue;
            }
            items.push_back(item(products[size_t(below(int(products.size())))], colors[below(int(std::size(colors)))],
                                 1 + below(40)));
        }
        return order(number, supplier, siteId, items, companyA);
    }

    // Compares the store's check of each order with the per-item rebuild, counting a refusal for
    // every item index of 0 or more; the commit comes after the batch.
    template<class Order, class Item>
    void expectSameChecks(orders::OrderStore &store, const std::vector<RecordId> &ids, int &refusals)
    {
        for (RecordId id : ids) {
            const orders::BudgetCheck now = store.checkBudget(id);
            const orders::BudgetCheck before = queriedCheck<Order, Item>(id);
            EXPECT_EQ(now.item, before.item) << "order " << id;
            EXPECT_EQ(now.failed, before.failed) << "order " << id;
            refusals += now.item >= 0 ? 1 : 0;
        }
        db.commit();
    }

    std::vector<LineTotals> pickerNow(RecordId siteId, RecordId supplierId)
    {
        std::vector<LineTotals> out;
        // Colours are encoded to their stored bytes so they compare with what the queries read
        // from the records.
        for (const orders::PickerLine &l : purchaseStore->pickerLines(siteId, supplierId))
            out.push_back({l.product, kit::encodeStored(l.color).bytes, l.prepared, l.ordered});
        db.commit();
        return out;
    }

    std::vector<LineTotals> siteLinesNow(RecordId siteId)
    {
        masterdata::DatabaseStores stores(db);
        std::vector<LineTotals> out;
        // Loads the site as the site editor does; its totals arrive as text and are turned back
        // into numbers.
        std::optional<masterdata::SiteFields> fields = stores.stores().sites->load(siteId);
        if (fields) {
            for (const masterdata::BudgetRow &row : fields->lines)
                out.push_back({row.product, kit::encodeStored(row.color).bytes, row.prepared.toLongLong(),
                               row.ordered.toLongLong()});
        }
        return out;
    }

    // For every site, compares the picker for each supplier and the site editor's lines with the
    // per-line queries, committing between reads.
    void expectSameTotalsEverywhere()
    {
        for (RecordId s : sites) {
            SCOPED_TRACE(testing::Message() << "site " << s);
            for (RecordId u : suppliers) {
                const std::vector<LineTotals> before = queriedPicker(s, u);
                db.commit();
                EXPECT_EQ(pickerNow(s, u), before) << "supplier " << u;
            }
            const std::vector<LineTotals> before = queriedSiteLines(s);
            db.commit();
            EXPECT_EQ(siteLinesNow(s), before);
        }
    }
};

TEST_F(BudgetTotalsTest, ChecksOfStoredAndChangedOrdersAreThoseOfTheQueries)
{
    int refusals = 0;
    expectSameChecks<PO, PI>(*purchaseStore, purchases, refusals);
    expectSameChecks<Prepare, PrepareI>(*prepareStore, prepares, refusals);
    // Changed orders: larger quantities, held before the change is committed or undone.
    for (size_t i = 0; i < purchases.size(); i += 3) {
        std::optional<orders::OrderFields> f = purchaseStore->load(purchases[i]);
        ASSERT_TRUE(f);
        for (orders::ItemEntry &e : f->items)
            e.quantity += 30 + below(200);
        ASSERT_TRUE(purchaseStore->update(purchases[i], *f));
        expectSameChecks<PO, PI>(*purchaseStore, {purchases[i]}, refusals);
        // The rollback undoes the update, so later comparisons use the stored orders.
        purchaseStore->rollback();
    }
    // The data hold both outcomes, or the comparison would prove little.
    EXPECT_GT(refusals, 10);
    // More than ten refusals, but not every order refused.
    EXPECT_LT(refusals, int(purchases.size() + prepares.size()));
}

TEST_F(BudgetTotalsTest, PickerAndSiteEditorTotalsAreThoseOfTheQueries)
{
    expectSameTotalsEverywhere();
    // Something is counted: a line with orders of more than one supplier.
    bool counted = false;
    // At least one budget line must show both prepared and ordered quantities.
    for (RecordId s : sites)
        for (const LineTotals &t : siteLinesNow(s))
            counted = counted || (t.ordered > 0 && t.prepared > 0);
    EXPECT_TRUE(counted);
}

TEST_F(BudgetTotalsTest, AnItemRecordGoneIsTreatedAsTheQueriesTreatedIt)
{
    // An order of the fixture's site whose second item record is gone.
    const RecordId damaged = purchaseStore->insert(
        order(20059999, supplierA, site, {item(paint, "白", 2), item(primer, "白", 1), item(paint, "灰", 3)}, companyA));
    db.commit();
    // The damaged order holds paint in white with quantity 2, then primer, then paint in grey; the
    // primer item's record is removed.
    RecordId gone = 0;
    {
        dbCursor<PO> o;
        ASSERT_TRUE(o.goTo(dbReference<PO>(damaged)));
        // The second item's id; removing its record leaves the order's reference to it dangling.
        gone = o->items[1].objectId();
        dbCursor<PI> i(dbCursorForUpdate);
        ASSERT_TRUE(i.goTo(dbReference<PI>(gone)));
        i.remove();
    }
    db.commit();
    int refusals = 0;
    expectSameChecks<PO, PI>(*purchaseStore, purchases, refusals);
    expectSameChecks<PO, PI>(*purchaseStore, {damaged}, refusals);
    expectSameTotalsEverywhere();
    // The site editor still counts a line found before the gap; the picker shows none.
    const std::vector<LineTotals> lines = siteLinesNow(site);
    // The site editor skips the missing item, so the white paint line still counts the first
    // item's 2.
    const QByteArray white = kit::encodeStored(QStringLiteral("白")).bytes;
    for (const LineTotals &t : lines) {
        if (t.product == paint && t.color == white) {
            EXPECT_GE(t.ordered, 2);
        }
    }
    // Once an order of the site has a missing item, the picker must show zero ordered on every
    // line of supplier A.
    for (const LineTotals &t : pickerNow(site, supplierA))
        EXPECT_EQ(t.ordered, 0);

    // Leave the file whole for the fixture's check.
    purchaseStore->remove(damaged);
    db.commit();
}

TEST(SiteOrderTotals, FirstItemPerOrderAndWhatDamageHides)
{
    using masterdata::SiteOrderTotals;
    SiteOrderTotals totals;
    const SiteOrderTotals::Key white{7, "White"}, whiteBlank{7, "White "}, grey{8, "grey"};
    // Order 1 holds white twice, and only its first item, 5, counts; with order 2's 1 the white
    // total is 6. Colours compare exactly, so "White " and "white" are separate keys.
    totals.addOrder(1, {{true, white, 5}, {true, white, 100}, {true, whiteBlank, 2}});
    // The unreadable entry in order 2 marks the totals damaged. White was met before it, grey only
    // after it, and "White " is not in order 2 at all.
    totals.addOrder(2, {{true, white, 1}, {false, {}, 0}, {true, grey, 4}});
    // An empty order is still held: holds(3) is true, while holds(4) is false for an order never
    // added.
    totals.addOrder(3, {});
    EXPECT_EQ(totals.total(7, "White"), 6); // the first item of each order
    EXPECT_EQ(totals.total(7, "White "), 2);
    EXPECT_EQ(totals.total(7, "white"), 0);
    EXPECT_EQ(totals.total(8, "grey"), 4);
    EXPECT_TRUE(totals.damaged());
    EXPECT_TRUE(totals.foundBeforeDamage(7, "White"));
    EXPECT_FALSE(totals.foundBeforeDamage(8, "grey"));
    EXPECT_FALSE(totals.foundBeforeDamage(7, "White "));
    EXPECT_TRUE(totals.holds(3));
    EXPECT_FALSE(totals.holds(4));
    // Damage is not failure, so failed stays false.
    EXPECT_FALSE(totals.failed());
}

// A line's totals go beyond 32 bits in the site editor as in the picker.
TEST_F(OrderTest, SiteEditorTotalsGoBeyondThirtyTwoBits)
{
    std::unique_ptr<orders::OrderStore> store = orders::databaseOrderStore(orders::purchaseKind, db);
    // Two orders of 2000000000 each add up to 4000000000, above the 32-bit signed maximum of
    // 2147483647. The editor must report it as text and the picker as a 64-bit number.
    store->insert(order(20050001, supplierA, site, {item(paint, "白", 2000000000)}, companyA));
    store->insert(order(20050002, supplierB, site, {item(paint, "白", 2000000000)}, companyA));
    db.commit();
    masterdata::DatabaseStores stores(db);
    std::optional<masterdata::SiteFields> fields = stores.stores().sites->load(site);
    ASSERT_TRUE(fields);
    ASSERT_FALSE(fields->lines.empty());
    EXPECT_EQ(fields->lines[0].ordered, "4000000000");
    EXPECT_EQ(fields->lines[0].prepared, "0");
    const std::vector<orders::PickerLine> picker = store->pickerLines(site, supplierA);
    db.commit();
    ASSERT_FALSE(picker.empty());
    EXPECT_EQ(picker[0].ordered, 4000000000LL);
}

} // namespace
