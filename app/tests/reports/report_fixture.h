/*
 * Gives each report test a database opened in a temporary working folder, which SetUp fills with
 * two suppliers, two packages, three products, two sites with one contact each, a company and the
 * settings record, all committed before the test body runs. Texts pass through stored(), which
 * encodes them and keeps the bytes alive in the fixture, so the records can hold plain pointers to
 * them. addPO and addPrepare share one template that inserts each item before the order that lists
 * it, and callers commit afterwards. TearDown closes the database through the checker.
 */
#pragma once
// A fresh database in a temporary folder with suppliers, packages, products, two sites,
// companies, the settings record, and helpers that store orders.

#include "db_checker.h"
#include "kit/log_font.h"
#include "kit/stored_text.h"
#include "model/app_data.h"
#include "model/records.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <vector>

namespace reporttest {

using Id = std::uint32_t;

// Each test's database object at an address of its own: the engine's per-thread memo of
// walked row lists is keyed by the database's address and commit count, which a new
// object in the same place would meet again.
inline orvaneDatabase &freshDatabase()
{
    // Never emptied, so every database built here lives until the program ends and no later one
    // can reuse an earlier one's address; the deque of owners keeps each returned reference valid
    // as more are added.
    static std::deque<std::unique_ptr<orvaneDatabase>> all;
    all.push_back(std::make_unique<orvaneDatabase>(dbDatabase::dbReadWrite, 1048576, 4194304, 65536, 1));
    return *all.back();
}

class ReportDbTest : public ::testing::Test {
protected:
    stockora::test::TempDir dir;
    // Declared after dir and before db, so the current folder is the temporary one before the
    // database opens, and it is restored only after TearDown has closed the database.
    stockora::test::ScopedCurrentDir cd{dir.path()};
    orvaneDatabase &db = freshDatabase();
    // Owns the encoded bytes behind every pointer stored() hands out; it is a deque because adding
    // to it leaves earlier elements where they are.
    std::deque<QByteArray> texts;

    Id supplierA = 0, supplierB = 0;
    Id can = 0, drum = 0;        // packages 罐, 桶
    Id paint = 0, primer = 0;    // supplier A
    Id varnish = 0;              // supplier B
    Id siteA = 0, siteB = 0;
    Id company = 0;

    void SetUp() override
    {
        // A failed open ends SetUp here, and gtest then skips the test body.
        ASSERT_TRUE(db.open("Stockora"));
        supplierA = addSupplier("甲供應商", "AB", "AB");
        supplierB = addSupplier("乙供應商", "CD", "EF");
        can = addPackage("罐");
        drum = addPackage("桶");
        paint = addProduct("乳膠漆", supplierA, can);
        primer = addProduct("底油", supplierA, drum);
        varnish = addProduct("清漆", supplierB, can);
        siteA = addSite("灣仔", "金門", {{"李生", "9123"}});
        siteB = addSite("沙田", "保華", {{"陳生", "9456"}});
        company = insert(Company{stored("雲朗坊有限公司")}).objectId();
        SetupValues setup;
        setup.footer = QStringLiteral("香港灣仔道一號\r\n電話: 2345 6789\r\n電郵: info@example.hk");
        setup.footerFont = kit::defaultFooterLogFont().toBytes();
        setup.footerHeight = 100;
        insertSetup(db, setup);
        // One commit for all the setup records, so every test starts with them committed.
        db.commit();
    }

    void TearDown() override { stockora::test::closeChecked(db); }

    const char *stored(const char *utf8)
    {
        texts.push_back(kit::encodeStored(QString::fromUtf8(utf8)).bytes);
        return texts.back().constData();
    }

    Id addSupplier(const char *name, const char *id, const char *pid)
    {
        // Only the name and the last two texts vary; the contact, both phones and the two blank
        // fields are the same for every supplier.
        Supplier s{stored(name), stored("張先生"), stored("2345"), stored("2346"), stored(""), stored(""),
                   stored(id), stored(pid)};
        return insert(s).objectId();
    }

    Id addPackage(const char *name) { return insert(Package{stored(name)}).objectId(); }

    Id addProduct(const char *name, Id supplier, Id package)
    {
        Product p{};
        p.package = dbReference<Package>(package);
        p.supplier = dbReference<Supplier>(supplier);
        p.name = stored(name);
        p.askPrice = 12;
        p.price = 10;
        p.remark = stored("");
        return insert(p).objectId();
    }

    struct Contact {
        const char *name, *tel;
    };
    Id addSite(const char *name, const char *mainContractor, std::vector<Contact> contacts)
    {
        Site s{};
        s.name = stored(name);
        s.company = stored(mainContractor);
        s.remark = stored("");
        // Each contact is inserted first and its reference appended, so the site is inserted
        // already listing its contacts.
        for (const Contact &c : contacts)
            s.siteContacts.append(insert(SiteContact{stored(c.name), stored(c.tel)}));
        return insert(s).objectId();
    }

    struct Line {
        Id product;
        const char *color;
        float price;
        std::int32_t quantity;
    };

    template<class Order, class Item>
    Id addOrder(std::int32_t number, Id supplier, Id site, orvaneDateTime when, std::vector<Line> lines)
    {
        Order o{};
        o.transDate = when;
        o.id = number;
        o.supplier = dbReference<Supplier>(supplier);
        o.site = dbReference<Site>(site);
        o.company = dbReference<Company>(company);
        o.remark = stored("");
        // Only a purchase order has this second remark, so the branch is decided at compile time
        // and Prepare instantiations never name the field.
        if constexpr (std::is_same_v<Order, PO>)
            o.remark2 = stored("");
        for (const Line &l : lines) {
            // Each item is inserted before the order so the order can be stored holding references
            // to all of its items.
            Item item{dbReference<Product>(l.product), stored(l.color), l.price, l.quantity};
            o.items.append(insert(item));
        }
        Id id = insert(o).objectId();
        return id;
    }

    Id addPO(std::int32_t number, Id supplier, Id site, orvaneDateTime when, std::vector<Line> lines)
    {
        return addOrder<PO, PI>(number, supplier, site, when, std::move(lines));
    }
    Id addPrepare(std::int32_t number, Id supplier, Id site, orvaneDateTime when, std::vector<Line> lines)
    {
        return addOrder<Prepare, PrepareI>(number, supplier, site, when, std::move(lines));
    }
};

} // namespace reporttest
