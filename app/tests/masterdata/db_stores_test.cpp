/*
 * Exercises the master-data stores directly on the fixture's fresh database: supplier search,
 * update and delete guards, products and packages, sites with their owned contacts and budget
 * lines, and column-width rows. Records are seeded through the fixture helpers and made visible
 * with db.commit(), then the store under test is reached through stores(). A db.rollback() right
 * after a store call checks that the store committed its own change. SiteData adds one shared site
 * with two suppliers, two products, three contacts and two budget lines for the site tests.
 */
#include "db_fixture.h"

#include "masterdata/list_rules.h"

namespace {

using namespace masterdata;
using mdtest::DbTest;

// The first cell of each row is the name column in these lists; a row with no cells gives an empty
// string through value(0).
std::vector<QString> names(const std::vector<ListRow> &rows)
{
    std::vector<QString> out;
    for (const ListRow &r : rows)
        out.push_back(r.cells.value(0));
    return out;
}

using Names = std::vector<QString>;

// The expectations pin the search rules: blank input lists every supplier in insertion order, a
// quote is matched as a character, and "_" matches exactly one character, so "_aint" finds "Paint"
// while "Paint_" finds nothing because no character follows "Paint".
TEST_F(DbTest, SupplierSearchBindsThePatternAndChecksDecodedNames)
{
    supplier(QStringLiteral("油漆公司"));
    supplier(QStringLiteral("O'Brien Paint"));
    supplier(QStringLiteral("奶@")); // its bytes hold those of "一" across a boundary
    // Searching "一" must find only this name and not "奶@", so the match is made on decoded text
    // rather than on raw stored bytes.
    supplier(QStringLiteral("一號貨倉"));
    db.commit();
    SupplierStore &s = *stores().suppliers;
    struct {
        const char *search;
        Names expected;
    } cases[] = {
        {"   ", {QStringLiteral("油漆公司"), QStringLiteral("O'Brien Paint"), QStringLiteral("奶@"),
                 QStringLiteral("一號貨倉")}},
        {" ' ", {QStringLiteral("O'Brien Paint")}},
        {"漆", {QStringLiteral("油漆公司")}},
        {"一", {QStringLiteral("一號貨倉")}},
        {"Paint_", {}},
        {"_aint", {QStringLiteral("O'Brien Paint")}},
        {"😀", {}},
    };
    // The search text is streamed into each failure message so a failing case can be told apart.
    for (auto &c : cases)
        EXPECT_EQ(names(s.list(QString::fromUtf8(c.search))), c.expected) << c.search;
}

TEST_F(DbTest, SupplierUpdateIsCommittedAndKeepsUnlistedFields)
{
    SupplierStore &s = *stores().suppliers;
    SupplierFields f;
    f.name = QStringLiteral("  甲");
    f.address = QStringLiteral("九龍");
    f.remark = QStringLiteral("備註");
    // The leading spaces in the name must survive storing and loading unchanged.
    RecordId id = s.insert(f);
    s.list(QString());
    SupplierFields loaded = s.load(id).value();
    EXPECT_EQ(loaded.name, QStringLiteral("  甲"));
    loaded.tel = QStringLiteral("2345");
    // The loaded record is passed back whole, so address and remark, which this edit leaves alone,
    // must still be there afterwards.
    ASSERT_TRUE(s.update(id, loaded));
    // Rolling back after update() and still reading the new tel shows that update() committed by
    // itself.
    db.rollback();
    SupplierFields again = s.load(id).value();
    EXPECT_EQ(again.tel, QStringLiteral("2345"));
    EXPECT_EQ(again.address, QStringLiteral("九龍"));
    EXPECT_EQ(again.remark, QStringLiteral("備註"));
    // An unknown id gives no value from load() and false from update(), rather than a default
    // record.
    EXPECT_FALSE(s.load(99999).has_value());
    EXPECT_FALSE(s.update(99999, loaded));
}

TEST_F(DbTest, SupplierGuardLooksAtProductsThenOrders)
{
    auto withProduct = supplier(QStringLiteral("甲"));
    auto withOrder = supplier(QStringLiteral("乙"));
    auto withNote = supplier(QStringLiteral("丙"));
    auto unused = supplier(QStringLiteral("丁"));
    auto pack = package(QStringLiteral("罐"));
    // Both products use the same supplier, and the guard message names the first one inserted.
    product(QStringLiteral("乳膠漆"), withProduct, pack);
    product(QStringLiteral("底油"), withProduct, pack);
    order<PO, PI>(20260001, withOrder, dbReference<Site>(), {});
    // Prepare orders are reported as 備貨單 and PO orders as 訂貨單.
    order<Prepare, PrepareI>(20260007, withNote, dbReference<Site>(), {});
    db.commit();
    SupplierStore &s = *stores().suppliers;
    EXPECT_EQ(s.deleteGuard(withProduct.objectId()), QStringLiteral("材料 '乳膠漆' 使用這資料, 不能刪除."));
    EXPECT_EQ(s.deleteGuard(withOrder.objectId()), QStringLiteral("訂貨單 '20260001' 使用這資料, 不能刪除."));
    EXPECT_EQ(s.deleteGuard(withNote.objectId()), QStringLiteral("備貨單 '20260007' 使用這資料, 不能刪除."));
    // An empty string means nothing refers to the supplier, so remove() may go ahead; three of the
    // four suppliers then remain.
    EXPECT_EQ(s.deleteGuard(unused.objectId()), QString());
    s.remove(unused.objectId());
    EXPECT_EQ(s.list(QString()).size(), 3u);
}

TEST_F(DbTest, ProductListNamesSupplierAndPackageAndGuardsBudgetLines)
{
    auto sup = supplier(QStringLiteral("甲"));
    auto pack = package(QStringLiteral("罐"));
    auto used = product(QStringLiteral("乳膠漆"), sup, pack, 12.5f);
    // A zero price is listed as "0", while 12.5 is listed with two decimals as "12.50".
    auto free = product(QStringLiteral("底油"), sup, pack, 0);
    db.commit();
    SiteFields site;
    site.name = QStringLiteral("將軍澳");
    site.transDate = QDateTime(QDate(2026, 1, 2), QTime(8, 0));
    BudgetRow line;
    line.product = used.objectId();
    line.color = QStringLiteral("RED");
    line.budgetPrice = QStringLiteral("10");
    line.quantity = QStringLiteral("5");
    site.lines.push_back(line);
    // The site's budget line refers to the first product, which is what makes that product's
    // delete guard name the site.
    stores().sites->insert(site);
    ProductStore &p = *stores().products;
    auto rows = p.list(QString());
    ASSERT_EQ(rows.size(), 2u);
    // Cells are product name, supplier name, package name and price, the last two looked up
    // through the product's references.
    EXPECT_EQ(rows[0].cells, QStringList({QStringLiteral("乳膠漆"), QStringLiteral("甲"),
                                          QStringLiteral("罐"), QStringLiteral("12.50")}));
    EXPECT_EQ(rows[1].cells.value(3), QStringLiteral("0"));
    EXPECT_EQ(p.deleteGuard(used.objectId()), QStringLiteral("地盤 '將軍澳' 使用這資料, 不能刪除."));
    EXPECT_EQ(p.deleteGuard(free.objectId()), QString());
    ProductFields loaded = p.load(used.objectId()).value();
    EXPECT_EQ(loaded.supplierName, QStringLiteral("甲"));
    EXPECT_EQ(loaded.package, pack.objectId());
    EXPECT_FLOAT_EQ(float(loaded.price), 12.5f);
}

TEST_F(DbTest, PackagesAreCommittedAtOnceAndGuarded)
{
    ProductStore &p = *stores().products;
    RecordId a = p.insertPackage(QStringLiteral("罐"));
    RecordId b = p.insertPackage(QStringLiteral("桶"));
    // Each package call is checked with a rollback right after it; the data surviving shows
    // insertPackage, renamePackage and removePackage commit at once.
    db.rollback();
    auto list = p.packages();
    // Packages come back in insertion order, so the first entry is a.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, a);
    EXPECT_EQ(list[1].name, QStringLiteral("桶"));
    ASSERT_TRUE(p.renamePackage(b, QStringLiteral("大桶")));
    db.rollback();
    EXPECT_EQ(p.packages()[1].name, QStringLiteral("大桶"));
    // The product links to package a by id only, which is enough for packageInUse(a) to report
    // true while b stays free.
    product(QStringLiteral("油"), supplier(QStringLiteral("甲")), dbReference<Package>(a));
    db.commit();
    EXPECT_TRUE(p.packageInUse(a));
    EXPECT_FALSE(p.packageInUse(b));
    EXPECT_TRUE(p.removePackage(b));
    db.rollback();
    EXPECT_EQ(p.packages().size(), 1u);
}

// Shared site data: two suppliers, one product each, and a site with three contacts and two budget
// lines, committed before each test.
class SiteData : public DbTest {
protected:
    dbReference<Supplier> s1, s2;
    dbReference<Product> paint, primer;
    RecordId siteId = 0;

    void SetUp() override
    {
        DbTest::SetUp();
        s1 = supplier(QStringLiteral("甲"));
        s2 = supplier(QStringLiteral("乙"));
        auto pack = package(QStringLiteral("罐"));
        paint = product(QStringLiteral("乳膠漆"), s1, pack, 8, 9);
        primer = product(QStringLiteral("底油"), s2, pack, 3, 4);
        db.commit();
        SiteFields f;
        f.name = QStringLiteral("將軍澳");
        f.company = QStringLiteral("總承建");
        f.transDate = QDateTime(QDate(2026, 3, 4), QTime(10, 30));
        f.contacts = {{QStringLiteral("陳"), QStringLiteral("1")},
                      {QStringLiteral("李"), QStringLiteral("2")},
                      {QStringLiteral("張"), QStringLiteral("3")}};
        // The budget price is given with three decimals so that loading can show its two-decimal
        // rounding.
        f.lines = {line(paint, "RED", "9.125", "100"), line(primer, "WHITE", "3", "50")};
        siteId = stores().sites->insert(f);
        stores().sites->list(QString());
    }
    // Budget lines take text fields, so price and quantity are passed as strings exactly as a form
    // would give them.
    static BudgetRow line(dbReference<Product> p, const char *color, const char *price,
                          const char *quantity)
    {
        BudgetRow r;
        r.product = p.objectId();
        r.color = QString::fromUtf8(color);
        r.budgetPrice = QString::fromUtf8(price);
        r.quantity = QString::fromUtf8(quantity);
        return r;
    }
    dbReference<Site> site() const { return dbReference<Site>(siteId); }
};

// Expected totals for the RED paint line: order 1 counts its first item, 5; order 2 counts 4
// although its supplier differs; order 3 adds nothing because "red" differs in letter case, giving
// ordered 9. The single prepared item gives 6.
TEST_F(SiteData, LoadGivesPreparedAndOrderedTotalsOverAllSuppliers)
{
    order<PO, PI>(1, s1, site(), {{paint, "RED", 5}, {paint, "RED", 7}});  // first item only
    // The primer item's colour "X" does not match the WHITE budget line, so that line shows 0
    // ordered and 2 prepared, the latter from order 5.
    order<PO, PI>(2, s2, site(), {{primer, "X", 1}, {paint, "RED", 4}});   // other supplier
    order<PO, PI>(3, s1, site(), {{paint, "red", 30}});                    // other letter case
    order<Prepare, PrepareI>(4, s1, site(), {{paint, "RED", 6}});
    order<Prepare, PrepareI>(5, s2, site(), {{primer, "WHITE", 2}});
    db.commit();
    SiteFields f = stores().sites->load(siteId).value();
    ASSERT_EQ(f.lines.size(), 2u);
    const BudgetRow &r = f.lines[0];
    EXPECT_EQ(r.productName, QStringLiteral("乳膠漆"));
    EXPECT_EQ(r.askPrice, QStringLiteral("9"));
    EXPECT_EQ(r.price, QStringLiteral("8"));
    // A budget price stored as "9.125" loads as "9.13", while the product's prices 9 and 8 show no
    // decimals.
    EXPECT_EQ(r.budgetPrice, QStringLiteral("9.13"));
    EXPECT_EQ(r.quantity, QStringLiteral("100"));
    EXPECT_EQ(r.ordered, QStringLiteral("9"));
    EXPECT_EQ(r.prepared, QStringLiteral("6"));
    EXPECT_EQ(f.lines[1].ordered, QStringLiteral("0"));
    EXPECT_EQ(f.lines[1].prepared, QStringLiteral("2"));
    EXPECT_EQ(f.contacts.size(), 3u);
    EXPECT_EQ(f.contacts[1].name, QStringLiteral("李"));
    EXPECT_EQ(f.transDate, QDateTime(QDate(2026, 3, 4), QTime(10, 30)));
    // Every order here uses the default consignee 0, so it is the only contact marked as used.
    EXPECT_EQ(f.usedContacts, std::set<int>({0}));
}

TEST_F(SiteData, StoringRewritesOwnedRecordsAndLeavesNoOldOne)
{
    SiteFields f = stores().sites->load(siteId).value();
    f.contacts.pop_back();
    // contactOrigins gives, for each kept contact, its position before the edit: the kept two are
    // the old 0 and 1.
    f.contactOrigins = {0, 1};
    f.lines[0].budgetPrice = QStringLiteral("9.13");
    ASSERT_TRUE(stores().sites->update(siteId, f));
    // Counts equal to the edited record's own contacts and lines show that the old owned records
    // were replaced and none were left behind.
    EXPECT_EQ(count<SiteContact>(), 2u);
    EXPECT_EQ(count<SiteProduct>(), 2u);
    dbCursor<Site> c;
    ASSERT_TRUE(c.goTo(site()));
    ASSERT_EQ(c->siteContacts.length(), 2u);
    dbCursor<SiteContact> contact;
    ASSERT_TRUE(contact.goTo(c->siteContacts[1]));
    EXPECT_STREQ(contact->name, kit::encodeStored(QStringLiteral("李")).bytes.constData());
    dbCursor<SiteProduct> line;
    ASSERT_TRUE(line.goTo(c->siteProducts[0]));
    // The budget price text is stored as a float and the quantity "100" as an integer.
    EXPECT_FLOAT_EQ(line->price, 9.13f);
    EXPECT_EQ(line->quantity, 100);
    EXPECT_STREQ(line->color, "RED");
    db.commit();
}

TEST_F(SiteData, OrdersFollowTheirConsigneeWhenEarlierOnesAreRemoved)
{
    // These orders use consignees 1 and 2, the second and third contacts.
    auto second = order<PO, PI>(1, s1, site(), {}, 1);
    auto third = order<PO, PI>(2, s1, site(), {}, 2);
    db.commit();
    SiteFields f = stores().sites->load(siteId).value();
    f.contacts.erase(f.contacts.begin());
    // After the first contact is erased, the new positions 0 and 1 come from old positions 1 and
    // 2.
    f.contactOrigins = {1, 2};
    ASSERT_TRUE(stores().sites->update(siteId, f));
    dbCursor<PO> c;
    // Each order's consignee number is moved with its contact: 1 becomes 0 and 2 becomes 1.
    EXPECT_EQ(c.goTo(second)->siteContact, 0);
    EXPECT_EQ(c.goTo(third)->siteContact, 1);
    db.commit();
    SiteFields again = stores().sites->load(siteId).value();
    EXPECT_EQ(again.contacts[0].name, QStringLiteral("李"));
    EXPECT_EQ(again.usedContacts, std::set<int>({0, 1}));
}

TEST_F(SiteData, DeleteGuardNamesOrdersPurchaseOrdersFirstThenRemovesOwnedRecords)
{
    SiteStore &s = *stores().sites;
    EXPECT_EQ(s.deleteGuard(siteId), QString());
    auto note = order<Prepare, PrepareI>(20260003, s1, site(), {});
    db.commit();
    // With only a prepare order, that order is named.
    EXPECT_EQ(s.deleteGuard(siteId), QStringLiteral("備貨單 '20260003' 使用這資料, 不能刪除."));
    order<PO, PI>(20260009, s1, site(), {});
    db.commit();
    // Once a purchase order also exists it is named instead, so purchase orders are checked first.
    EXPECT_EQ(s.deleteGuard(siteId), QStringLiteral("訂貨單 '20260009' 使用這資料, 不能刪除."));

    SiteFields other;
    other.name = QStringLiteral("空地盤");
    other.transDate = QDateTime(QDate(2025, 1, 1), QTime(0, 0));
    other.contacts = {{QStringLiteral("王"), QString()}};
    other.lines = {line(paint, "BLUE", "1", "1")};
    RecordId otherId = s.insert(other);
    s.list(QString());
    // The shared site has three contacts and the new site one, four in all.
    EXPECT_EQ(count<SiteContact>(), 4u);
    // Removing the second site must also remove its contact and budget line, leaving only the
    // shared site's records.
    s.remove(otherId);
    s.list(QString());
    EXPECT_EQ(count<SiteContact>(), 3u);
    EXPECT_EQ(count<SiteProduct>(), 2u);
    EXPECT_EQ(count<Site>(), 1u);
    (void)note;
}

TEST_F(SiteData, SiteListNewestFirstWithAndWithoutSearch)
{
    SiteStore &s = *stores().sites;
    auto add = [&](const char *name, int year) {
        SiteFields f;
        f.name = QString::fromUtf8(name);
        f.transDate = QDateTime(QDate(year, 6, 1), QTime(9, 0));
        s.insert(f);
    };
    add("舊將軍澳", 2020);
    add("新將軍澳", 2027);
    add("沙田", 2024);
    // Sites are listed newest first by transDate: 2027, the shared site from 2026, then 2024 and
    // 2020; a search keeps that order and only filters.
    EXPECT_EQ(names(s.list(QString())),
              Names({QStringLiteral("新將軍澳"), QStringLiteral("將軍澳"), QStringLiteral("沙田"),
                     QStringLiteral("舊將軍澳")}));
    EXPECT_EQ(names(s.list(QStringLiteral("將軍"))),
              Names({QStringLiteral("新將軍澳"), QStringLiteral("將軍澳"), QStringLiteral("舊將軍澳")}));
}

TEST_F(DbTest, ColumnWidthRowsPerGridNumber)
{
    ColumnWidthStore &w = *stores().columnWidths;
    // A grid number with no stored rows gives an empty list.
    EXPECT_TRUE(w.rows(4).empty());
    w.insertRows(4, {{0, 1}, {1, 350}, {2, 50}});
    w.insertRows(1, {{0, 1}});
    db.commit();
    // Only the named row changes; the other rows of grid 4 and the rows of grid 1 keep their
    // values.
    w.updateRows(4, {1, 400});
    db.commit();
    auto rows = w.rows(4);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].width, 400);
    EXPECT_EQ(rows[2].width, 50); // no width given for it
    EXPECT_EQ(w.rows(1).size(), 1u);
    db.commit();
}

} // namespace
