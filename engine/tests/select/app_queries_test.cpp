// The query texts the application builds, run on its own record types over a
// small fixture.
#include "../schema/app_records.h"
#include "select_fixture.h"

using namespace stockora::test;

namespace {

// Builds the same graph in every SetUp: suppliers, packages, products, contacts, site lines,
// sites, companies, orders, prepare notes and column widths. It commits the graph, and the tests
// then query it, mostly through parameters bound to local variables that they change between
// selects.
class AppQueries : public SelectTest {
protected:
    // References to the fixture records, kept so each test can name the ids it expects.
    dbReference<Supplier> alpha, beta, gamma;
    dbReference<Package> can, drum;
    dbReference<Product> white, red, blue;
    dbReference<SiteContact> c1, c2, c3;
    dbReference<SiteProduct> sp1, sp2, sp3;
    dbReference<Site> harbour, hill, view;
    dbReference<Company> co1, co2;
    dbReference<PO> po1, po2, po3, po4;
    dbReference<Prepare> n1, n2;

    // Value-initialises the supplier, then points every other string at "" so that no string field
    // of a stored supplier is null.
    static Supplier supplier(char const *name)
    {
        Supplier s{};
        s.name = name;
        s.contact = s.tel = s.fax = s.address = s.remark = s.id = s.pid = "";
        return s;
    }
    static Product product(dbReference<Package> p, dbReference<Supplier> s, char const *name)
    {
        Product r{};
        r.package = p;
        r.supplier = s;
        r.name = name;
        r.remark = "";
        return r;
    }
    static SiteContact contact(char const *name) { return SiteContact{name, "2345 6789"}; }
    // Every line gets the same third field, 10.0f; only the product, colour and quantity vary.
    static SiteProduct line(dbReference<Product> p, char const *color, int32_t quantity)
    {
        return SiteProduct{p, color, 10.0f, quantity};
    }
    // Appends the contact and line references in the order given, then inserts the site and
    // returns its reference.
    dbReference<Site> site(char const *name, std::vector<dbReference<SiteContact>> contacts,
                           std::vector<dbReference<SiteProduct>> lines, AppDate date)
    {
        Site s;
        s.name = name;
        s.company = "Main Contractor";
        for (auto &c : contacts)
            s.siteContacts.append(c);
        for (auto &l : lines)
            s.siteProducts.append(l);
        s.remark = "";
        s.transDate = date;
        return insert(s);
    }
    // Each item is inserted as its own PI record first, and the order holds references to those
    // records. siteContact is the null reference, and a null site may be passed, as the run-time
    // error test does.
    dbReference<PO> order(int32_t id, AppDate date, dbReference<Supplier> s, dbReference<Site> st,
                          dbReference<Company> co, std::vector<PI> items)
    {
        PO o;
        o.transDate = date;
        o.id = id;
        o.supplier = s;
        o.site = st;
        o.siteContact = 0;
        o.company = co;
        for (auto &i : items)
            o.items.append(insert(i));
        o.remark = o.remark2 = "";
        return insert(o);
    }
    // The same as order, for prepare notes and their PrepareI items; a note has no site contact.
    dbReference<Prepare> note(int32_t id, AppDate date, dbReference<Supplier> s, dbReference<Site> st,
                              dbReference<Company> co, std::vector<PrepareI> items)
    {
        Prepare o;
        o.transDate = date;
        o.id = id;
        o.supplier = s;
        o.site = st;
        o.company = co;
        for (auto &i : items)
            o.items.append(insert(i));
        o.remark = "";
        return insert(o);
    }

    // harbour holds c1, c2, sp1 and sp2, hill holds only sp3, and view holds nothing and has a
    // default date. po1, po2 and po4 are alpha's orders for harbour, and po3 is beta's for hill.
    // po4's item has colour "w1" rather than "W1", and po2 and po3 fall at the start and end of
    // the same day.
    void SetUp() override
    {
        SelectTest::SetUp();
        alpha = insert(supplier("Alpha Paint"));
        beta = insert(supplier("Beta Co"));
        gamma = insert(supplier("Gamma's"));
        can = insert(Package{"Can"});
        drum = insert(Package{"Drum"});
        white = insert(product(can, alpha, "White"));
        red = insert(product(drum, alpha, "Red"));
        blue = insert(product(can, beta, "Blue"));
        c1 = insert(contact("Chan"));
        c2 = insert(contact("Wong"));
        c3 = insert(contact("Lee"));
        sp1 = insert(line(white, "W1", 100));
        sp2 = insert(line(red, "R1", 50));
        sp3 = insert(line(blue, "B", 10));
        harbour = site("Harbour Tower", {c1, c2}, {sp1, sp2}, AppDate(2005, 1, 10));
        hill = site("Hill Road", {}, {sp3}, AppDate(2005, 2, 10));
        view = site("Harbour View", {}, {}, AppDate());
        co1 = insert(Company{"Own One"});
        co2 = insert(Company{"Own Two"});
        po1 = order(20050001, AppDate(2005, 3, 1, 9, 0, 0), alpha, harbour, co1,
                    {PI{white, "W1", 10, 30}, PI{red, "R1", 20, 10}});
        po2 = order(20050002, AppDate(2005, 3, 5), alpha, harbour, co2, {PI{white, "W1", 10, 40}});
        po3 = order(20050003, AppDate(2005, 3, 5, 23, 59, 59), beta, hill, co1, {PI{blue, "B", 10, 5}});
        po4 = order(20050004, AppDate(2005, 3, 6), alpha, harbour, co1, {PI{white, "w1", 10, 5}});
        n1 = note(1, AppDate(2005, 3, 2), alpha, harbour, co1, {PrepareI{white, "W1", 10, 7}});
        n2 = note(2, AppDate(2005, 4, 2), alpha, hill, co1, {PrepareI{red, "R1", 10, 1}});
        // Type 1 appears twice, so "type=1" selects two rows.
        for (int type : {1, 1, 3, 4})
            insert(ColWidth{int8_t(type), 0, 100});
        // Committed, so rollback in a test undoes only that test's own changes.
        db->commit();
    }

    // Checks that the count returned by select matches the ids the cursor hands out, counting a
    // failure (-1) as zero. It returns the ids sorted unless the caller needs the select's own
    // order.
    template<class T>
    std::vector<oid_t> run(dbQuery &q, bool keepOrder = false)
    {
        dbCursor<T> c;
        int n = c.select(q);
        EXPECT_GE(n, 0);
        std::vector<oid_t> v = selectedIds(c);
        EXPECT_EQ(size_t(n < 0 ? 0 : n), v.size());
        return keepOrder ? v : sorted(v);
    }
};

TEST_F(AppQueries, UpgradeFindsTheSiteOfAConsignee)
{
    dbReference<SiteContact> c;
    dbQuery q;
    // c is bound by reference, so assigning c2 and then c3 changes what the next select looks for.
    // c3 belongs to no site, so nothing is found.
    q = "exists i:(siteContacts[i]=", c, ")";
    c = c2;
    EXPECT_EQ(run<Site>(q), ids({harbour}));
    c = c3;
    EXPECT_EQ(run<Site>(q), std::vector<oid_t>{});
    dbReference<SiteProduct> l = sp3;
    dbQuery q2;
    q2 = "exists i:(siteProducts[i]=", l, ")";
    EXPECT_EQ(run<Site>(q2), ids({hill}));
    db->commit();
}

TEST_F(AppQueries, ColumnWidthsOfOneGrid)
{
    dbCursor<ColWidth> c;
    EXPECT_EQ(c.select("type=1"), 2);
    int32_t grid = 4;
    dbQuery q;
    q = "type=";
    // grid is bound as an int4 parameter. After it becomes 2, which no row has, the select returns
    // 0 and leaves no current record.
    q.append(dbQueryElement::int4Parameter, &grid);
    EXPECT_EQ(c.select(q), 1);
    EXPECT_EQ(c->type, 4);
    grid = 2;
    EXPECT_EQ(c.select(q), 0);
    EXPECT_EQ(c.currentRecord(), nullptr);
    db->commit();
}

TEST_F(AppQueries, NameSearchesWithABoundPattern)
{
    char pattern[64];
    dbQuery q;
    // The patterns are case-sensitive: "%a%" matches all three names through their lower-case a,
    // but "%A%" matches only "Alpha Paint". The quote pattern finds only "Gamma's".
    q = "name like", pattern;
    struct {
        char const *pattern;
        std::vector<oid_t> expected;
    } rows[] = {
        {"%a%", ids({alpha, beta, gamma})},
        {"%Paint%", ids({alpha})},
        {"%'%", ids({gamma})},
        {"%A%", ids({alpha})},
        {"%zz%", {}},
    };
    for (auto &r : rows) {
        std::strcpy(pattern, r.pattern);
        EXPECT_EQ(run<Supplier>(q), sorted(r.expected)) << r.pattern;
    }
    db->commit();
}

TEST_F(AppQueries, SiteListNewestFirst)
{
    char pattern[64] = "%Harbour%";
    dbQuery q;
    q = "name like", pattern, "order by", dbDateTime::descendingClause("transDate");
    // harbour's date is 2005-01-10 and view has a default date. In descending order the undated
    // site comes last.
    EXPECT_EQ(run<Site>(q, true), ids({harbour, view})); // no date last
    dbQuery all;
    all = "order by", dbDateTime::descendingClause("transDate");
    // hill, dated 2005-02-10, is newer than harbour.
    EXPECT_EQ(run<Site>(all, true), ids({hill, harbour, view}));
    db->commit();
}

// Each query finds the records that refer to one record through a bound reference. Reassigning the
// reference, for example to gamma, which supplies no product, reruns the same query for another
// record.
TEST_F(AppQueries, UsersOfARecordBeforeItsRemoval)
{
    dbReference<Supplier> s = alpha;
    dbQuery bySupplier;
    bySupplier = "supplier=", s;
    EXPECT_EQ(run<Product>(bySupplier), ids({white, red}));
    s = gamma;
    EXPECT_EQ(run<Product>(bySupplier), std::vector<oid_t>{});

    dbReference<Package> p = can;
    dbQuery byPackage;
    byPackage = "package=", p;
    EXPECT_EQ(run<Product>(byPackage), ids({white, blue}));

    dbReference<Product> pr = red;
    dbQuery byProduct;
    byProduct = "product=", pr;
    EXPECT_EQ(run<SiteProduct>(byProduct), ids({sp2}));

    dbReference<Site> st = harbour;
    dbQuery bySite;
    bySite = "site=", st;
    EXPECT_EQ(run<PO>(bySite), ids({po1, po2, po4}));
    EXPECT_EQ(run<Prepare>(bySite), ids({n1}));
    st = view;
    EXPECT_EQ(run<PO>(bySite), std::vector<oid_t>{});

    dbReference<Company> co = co2;
    dbQuery byCompany;
    byCompany = "company=", co;
    EXPECT_EQ(run<PO>(byCompany), ids({po2}));
    EXPECT_EQ(run<Prepare>(byCompany), std::vector<oid_t>{});
    db->commit();
}

TEST_F(AppQueries, BudgetLineTotals)
{
    dbReference<Site> st = harbour;
    dbReference<Product> pr = white;
    char color[32] = "W1";
    dbQuery q;
    // The exists clause asks whether any single item matches both product and colour. The colour
    // comparison is case-sensitive, so "W1" leaves out po4.
    q = "site=", st, " and exists i:(items[i].product=", pr, "and items[i].color=", color, ")";
    EXPECT_EQ(run<PO>(q), ids({po1, po2})); // "w1" is another colour
    // The same text runs on Prepare: n1 is at harbour with white W1, while n2 is at hill.
    EXPECT_EQ(run<Prepare>(q), ids({n1}));
    std::strcpy(color, "w1");
    EXPECT_EQ(run<PO>(q), ids({po4}));
    db->commit();
}

TEST_F(AppQueries, OrderListByNumberAndByDates)
{
    int32_t number = 20050003;
    dbQuery byNumber;
    byNumber = "id=";
    byNumber.append(dbQueryElement::int4Parameter, &number);
    EXPECT_EQ(run<PO>(byNumber), ids({po3}));

    AppDate from(2005, 3, 5), to(2005, 3, 5, 23, 59, 59);
    dbQuery byDates;
    // Both bounds are inclusive: po2 at 00:00 and po3 at 23:59:59 on 2005-03-05 are both selected.
    // Reassigning from and to afterwards changes the result, so the clause reads the variables at
    // each select.
    byDates = dbDateTime::betweenClause("transDate", from, to), "order by",
    dbDateTime::descendingClause("transDate");
    EXPECT_EQ(run<PO>(byDates, true), ids({po3, po2})); // both bounds, newest first
    from = AppDate(2005, 3, 1);
    to = AppDate(2005, 3, 31);
    EXPECT_EQ(run<PO>(byDates, true), ids({po4, po3, po2, po1}));
    // n1 (2005-03-02) is in March, while n2 (2005-04-02) is not.
    EXPECT_EQ(run<Prepare>(byDates, true), ids({n1}));

    // The cursor's first record is the one with the highest id, po4.
    dbQuery highest("order by id desc");
    EXPECT_EQ(run<PO>(highest, true), ids({po4, po3, po2, po1}));
    dbCursor<PO> c;
    ASSERT_EQ(c.select(highest), 4);
    EXPECT_EQ(c->id, 20050004);
    db->commit();
}

TEST_F(AppQueries, BudgetCheckSeesTheOrderBeingSaved)
{
    dbReference<Supplier> s = alpha;
    dbReference<Site> st = harbour;
    dbReference<Product> pr = white;
    char const *color = "W1";
    // Inserted without a commit, in the same transaction as the select below, which must see it.
    dbReference<PO> added = order(20050005, AppDate(2005, 3, 7), alpha, harbour, co1, {PI{white, "W1", 10, 60}});
    dbQuery q;
    q = "supplier=", s, "and site=", st, " and exists i:(items[i].product=", pr, "and items[i].color=", color, ")";
    dbCursor<PO> orders;
    ASSERT_EQ(orders.select(q), 3);
    int32_t total = 0;
    // A do-while is valid here because select returned 3, so a current record exists. Each order
    // adds the quantity of its first matching item only: 30 (po1) + 40 (po2) + 60 (added).
    do {
        for (size_t i = 0; i < orders->items.length(); i++) {
            dbCursor<PI> item;
            ASSERT_NE(item.goTo(orders->items[i]), nullptr);
            if (item->product == pr && std::strcmp(item->color, color) == 0) {
                total += item->quantity;
                break;
            }
        }
    } while (orders.next() != nullptr);
    EXPECT_EQ(total, 30 + 40 + 60);
    EXPECT_EQ(sorted(selectedIds(orders)), ids({po1, po2, added}));
    // The rollback removes the added order, so the same query finds only po1 and po2 again.
    db->rollback();
    EXPECT_EQ(run<PO>(q), ids({po1, po2}));
    db->commit();
}

TEST_F(AppQueries, ReportsOldestFirstWithFilters)
{
    AppDate from(2005, 3, 1), to(2005, 3, 31);
    dbReference<Supplier> s = alpha;
    dbReference<Site> st = harbour;
    dbQuery q;
    q = dbDateTime::betweenClause("transDate", from, to), "and supplier=", s, "and site=", st, "order by",
    dbDateTime::ascendingClause("transDate");
    // po3 is left out by both supplier and site. The rest come in date order: po1 (03-01 09:00),
    // po2 (03-05) and po4 (03-06).
    EXPECT_EQ(run<PO>(q, true), ids({po1, po2, po4}));
    dbQuery bySupplierOnly;
    bySupplierOnly = dbDateTime::betweenClause("transDate", from, to), "and supplier=", s, "order by",
    dbDateTime::ascendingClause("transDate");
    EXPECT_EQ(run<PO>(bySupplierOnly, true), ids({po1, po2, po4}));
    s = beta;
    EXPECT_EQ(run<PO>(bySupplierOnly, true), ids({po3}));
    dbQuery datesOnly;
    datesOnly = dbDateTime::betweenClause("transDate", from, to), "order by",
    dbDateTime::ascendingClause("transDate");
    EXPECT_EQ(run<PO>(datesOnly, true), ids({po1, po2, po3, po4}));
    db->commit();
}

// A select that meets a run-time error fails: the caller can tell it from an
// empty one, the cursor is empty and the process goes on.
TEST_F(AppQueries, RunTimeErrorsFailTheSelect)
{
    // An order with a null site and no items, so "site.name" meets a null reference and "items[5]"
    // is out of range; "id / (id - id)" divides by zero on any row.
    dbReference<PO> missing = order(20050009, AppDate(2005, 5, 1), alpha, dbReference<Site>(), co1, {});
    struct {
        char const *condition;
        char const *message;
    } rows[] = {
        {"id / (id - id) = 1", "Division by zero\n"},
        {"items[5].quantity = 1", "Index 5 is out of range\n"},
        {"site.name = 'x'", "Null object reference is accessed\n"},
    };
    for (auto &r : rows) {
        dbCursor<PO> c;
        testing::internal::CaptureStderr();
        // Each failure returns -1, writes exactly the given message to stderr and leaves the
        // cursor with no record and a count of zero.
        EXPECT_EQ(c.select(r.condition), -1) << r.condition;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), r.message) << r.condition;
        EXPECT_EQ(c.currentRecord(), nullptr);
        EXPECT_EQ(c.selectedCount(), 0u);
    }
    dbCursor<PO> c;
    // After the failed selects, the same process can still select normally and finds the new
    // order.
    EXPECT_EQ(c.select("id = 20050009"), 1);
    EXPECT_EQ(c.currentReference(), missing);
    testing::internal::CaptureStderr();
    // A condition that does not compile also returns -1; its stderr output is captured only to
    // keep it out of the test log.
    EXPECT_EQ(c.select("unknown = 1"), -1); // does not compile
    testing::internal::GetCapturedStderr();
    db->rollback();
}

// "current = P" names one record; a null or foreign P selects nothing.
TEST_F(AppQueries, CurrentEqualsAReference)
{
    dbReference<Site> st = hill;
    dbQuery q;
    // current is compared with the bound reference: hill matches itself, while a null reference, a
    // product's id and an id past the current index size select nothing.
    q = "current=", st;
    EXPECT_EQ(run<Site>(q), ids({hill}));
    st = dbReference<Site>();
    EXPECT_EQ(run<Site>(q), std::vector<oid_t>{});
    st = dbReference<Site>(white.objectId()); // a product's id
    EXPECT_EQ(run<Site>(q), std::vector<oid_t>{});
    st = dbReference<Site>(oid_t(db->getCurrentIndexSize() + 5));
    EXPECT_EQ(run<Site>(q), std::vector<oid_t>{});
    db->commit();
}

} // namespace
