/*
 * Builds each test on a fresh database in a temporary folder, which the fixture also makes the
 * current directory, so opening by the application's database name lands there. SetUp registers
 * the column-width store as the master-data store when the test uses its own database. It then
 * opens the database, inserts two suppliers, three products, one site with two consignees and four
 * budget lines, and two companies, and commits. Record text fields point into the texts deque
 * through stored(), so those bytes live as long as the fixture. order() and item() build
 * OrderFields for the stores, fillEditor fills an open editor, and noteBox answers message boxes.
 */
#pragma once
// A fresh database in a temporary folder with the master data orders need: two
// suppliers, their products, a site with consignees and budget lines, companies.

#include "db_checker.h"
#include "kit/modal.h"
#include "kit/stored_text.h"
#include "kit/string_grid.h"
#include "model/app_database.h"
#include "model/records.h"
#include "orders/order_columns.h"
#include "orders/order_form.h"
#include "orders/order_list_form.h"
#include "orders/order_store.h"
#include "boxes/boxes.h"
#include "temp_dir.h"

#include "kit/widgets.h"

#include <QComboBox>
#include <QPlainTextEdit>
#include <QDialog>

#include <gtest/gtest.h>

#include <deque>
#include <optional>

namespace ordertest {

using orders::RecordId;

// 2005-06-15 10:00 for the numbering.
inline dbDateTime clock2005()
{
    return dbDateTime(2005, 6, 15, 10, 0, 0);
}

// On a database of the test's own, or on the program's (for the windows that use it).
template<bool ProgramDatabase>
class OrderTestOn : public ::testing::Test {
protected:
    stockora::test::TempDir dir;
    // Members are built in declaration order: dir exists before cd takes its path, and on teardown
    // cd is destroyed before dir.
    stockora::test::ScopedCurrentDir cd{dir.path()};
    orvaneDatabase ownDb{dbDatabase::dbReadWrite, 1048576, 4194304, 65536, 1};
    // The reference is chosen once, at construction: appDatabase for ProgramDatabase, otherwise
    // ownDb, which is constructed in both cases.
    dbDatabase &db = ProgramDatabase ? static_cast<dbDatabase &>(appDatabase) : ownDb;
    // A deque keeps its existing elements in place on push_back, so every pointer stored() has
    // returned stays valid for the whole test.
    std::deque<QByteArray> texts;
    // The order stores of both kinds, as the lists and editors use them; the
    // list frame saves widths through the master-data stores, here the first.
    std::unique_ptr<orders::OrderStore> prepareStore = orders::databaseOrderStore(orders::prepareKind, db);
    std::unique_ptr<orders::OrderStore> purchaseStore = orders::databaseOrderStore(orders::purchaseKind, db);
    // Built from *prepareStore, so it must be declared after that store.
    orders::OrderColumnWidthStore widths{*prepareStore};
    // Left empty on the program's database; otherwise filled in SetUp and held until the fixture
    // ends.
    std::optional<masterdata::ScopedStores> scopedStores;

    // Zero until SetUp inserts the records; tests compare against these object ids.
    RecordId supplierA = 0, supplierB = 0;
    RecordId paint = 0;   // 乳膠漆, supplier A
    RecordId primer = 0;  // 底油, supplier A
    RecordId varnish = 0; // 清漆, supplier B
    RecordId site = 0;
    RecordId companyA = 0, companyB = 0;

    // The records' field values are the ones the tests expect, such as the picker rows and the
    // contact and site texts.
    void SetUp() override
    {
        // Only the column-width store is given; the other three master-data stores stay null.
        if (!ProgramDatabase)
            scopedStores.emplace(masterdata::Stores{&widths, nullptr, nullptr, nullptr});
        open();
        supplierA = addSupplier("甲供應商", "A1", "P1");
        supplierB = addSupplier("乙供應商", "B1", "Q1");
        // The arguments are the ask price, then the price: paint has 12 and 10.5, which the picker
        // shows as 12 and 10.50.
        paint = addProduct("乳膠漆", supplierA, 12, 10.5f);
        primer = addProduct("底油", supplierA, 8.25f, 7);
        varnish = addProduct("清漆", supplierB, 20, 18);
        // Each line gives a product, a colour, a site price and a budget quantity. Paint has two
        // colours, so product and colour together pick a line. Varnish belongs to supplier B and
        // is left out of supplier A's picker.
        site = addSite("灣仔", "金門", {{"李生", "9123"}, {"陳生", "9456"}},
                       {{paint, "白", 9.5f, 10}, {paint, "灰", 9.5f, 20}, {primer, "白", 7, 5}, {varnish, "白", 18, 3}});
        companyA = addCompany("雲朗坊有限公司");
        companyB = addCompany("雲朗坊工程");
        // Commits so that stores and cursors opened by the tests see the master data.
        db.commit();
    }

    // The database is closed through the checked close, whichever database the test used.
    void TearDown() override { stockora::test::closeChecked(db); }

    void open()
    {
        ASSERT_TRUE(db.open(appDatabaseName));
        db.commit();
    }

    void reopen()
    {
        // Commits before closing so that nothing inserted since the last commit is lost across the
        // reopen.
        db.commit();
        db.close();
        open();
    }

    // Encodes the UTF-8 text into the stored form and returns a pointer to those bytes, which
    // stays valid for the fixture's life.
    const char *stored(const char *utf8)
    {
        texts.push_back(kit::encodeStored(QString::fromUtf8(utf8)).bytes);
        return texts.back().constData();
    }

    RecordId addSupplier(const char *name, const char *id, const char *pid)
    {
        // The last two fields are the supplier's two codes. The purchase editor shows the first
        // one ("A1") and the preparation editor shows the second ("P1").
        Supplier s{stored(name), stored("張先生"), stored("2345"), stored("2346"), stored(""), stored(""),
                   stored(id), stored(pid)};
        return insert(s).objectId();
    }

    RecordId addProduct(const char *name, RecordId supplier, float askPrice, float price)
    {
        // Value-initialised, so any field not set below is zero.
        Product p{};
        p.supplier = dbReference<Supplier>(supplier);
        p.name = stored(name);
        p.askPrice = askPrice;
        p.price = price;
        p.remark = stored("");
        return insert(p).objectId();
    }

    struct Line {
        RecordId product;
        const char *color;
        float price;
        std::int32_t quantity;
    };
    struct Contact {
        const char *name, *tel;
    };

    RecordId addSite(const char *name, const char *company, std::vector<Contact> contacts, std::vector<Line> lines)
    {
        Site s{};
        s.name = stored(name);
        s.company = stored(company);
        s.remark = stored("");
        for (const Contact &c : contacts) {
            SiteContact sc{stored(c.name), stored(c.tel)};
            // Consignees are appended in the order given, and an order's siteContact index counts
            // in that order.
            s.siteContacts.append(insert(sc));
        }
        for (const Line &l : lines) {
            SiteProduct sp{dbReference<Product>(l.product), stored(l.color), l.price, l.quantity};
            s.siteProducts.append(insert(sp));
        }
        return insert(s).objectId();
    }

    RecordId addCompany(const char *name)
    {
        Company c{stored(name)};
        return insert(c).objectId();
    }

    // Commits before selecting so that pending inserts are counted, and again after so that the
    // read does not stay open.
    template<class T>
    size_t count()
    {
        db.commit();
        dbCursor<T> c;
        size_t n = c.select();
        db.commit();
        return n;
    }

    static orders::OrderFields order(std::int32_t number, RecordId supplier, RecordId siteId,
                                     std::vector<orders::ItemEntry> items, RecordId company = 0,
                                     orvaneDateTime when = orvaneDateTime(2005, 6, 10, 9, 0, 0))
    {
        orders::OrderFields f;
        f.transDate = when;
        f.id = number;
        f.supplier = supplier;
        f.site = siteId;
        f.company = company;
        // Zero is also what a new purchase editor stores when the first consignee is chosen.
        f.siteContact = 0;
        f.items = std::move(items);
        return f;
    }

    // The default price of 9.5 matches the site lines' price for paint.
    static orders::ItemEntry item(RecordId product, const char *color, std::int32_t quantity, double price = 9.5)
    {
        orders::ItemEntry e;
        e.product = product;
        e.color = QString::fromUtf8(color);
        e.quantity = quantity;
        e.price = price;
        return e;
    }
};

using OrderTest = OrderTestOn<false>;

// Puts an order into an open editor as a user would leave it: supplier, site,
// consignee and company chosen, items in the grid.
inline void fillEditor(orders::TOrderForm &f, RecordId supplier, RecordId site,
                       const std::vector<orders::ItemEntry> &items)
{
    // The references are set directly, with no picker involved; the field texts are placeholders.
    f.supplierRef = supplier;
    f.supplier->setText(QStringLiteral("供應商"));
    f.siteRef = site;
    f.site->setText(QStringLiteral("地盤"));
    // Only the purchase editor has a consignee box; the preparation editor's pointer is null.
    if (f.siteContact) {
        f.siteContact->clear();
        f.siteContact->addItem(QStringLiteral("李生 (電話: 9123)"));
        f.siteContact->setCurrentIndex(0);
    }
    // Leaves only the heading row, row 0, so the added items start at row 1.
    f.items->setRowCount(1);
    for (const orders::ItemEntry &e : items) {
        const int r = f.items->addRow();
        f.items->setCell(0, r, QString::number(e.product));
        f.items->setCell(1, r, e.productName.isEmpty() ? QStringLiteral("材料") : e.productName);
        f.items->setCell(2, r, e.color);
        f.items->setCell(3, r, QString::number(e.price));
        f.items->setCell(4, r, QString::number(e.quantity));
        // The amount cell is left empty here.
        f.items->setCell(5, r, QString());
    }
    if (!items.empty())
        f.items->setFixedRows(1);
}

// The message of a box, recorded, and the box closed.
inline kit::ModalHandler noteBox(QStringList &seen)
{
    // Captures the list by reference, so the list must outlive the queued handler. The handler
    // records the box's message, then accepts the box.
    return [&seen](QDialog &d) {
        seen << boxMessage(d);
        d.accept();
    };
}

} // namespace ordertest
