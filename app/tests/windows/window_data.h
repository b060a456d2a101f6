/*
 * Builds, for each test, a new database in a temporary folder that is also the current directory,
 * fills it with a small fixed set of records and exposes their ids to the window builders. Members
 * are made in declaration order: the folder, the directory change, the database object and both
 * order stores come first, then the constructor opens the database, wraps it in the master-data
 * stores, runs fill() and commits. fill() inserts suppliers, packages and products, then a site
 * with its consignees and budget lines, two companies, the setup, the backup settings and one
 * order through each order store. Every text passes through text(), so data sets of different
 * lengths hold the same records and differ only in their texts. The destructor releases the stores
 * before the checked close of the database.
 */
#pragma once
// A database in a folder of its own holding one of everything the windows show:
// suppliers, packages, products, a site with consignees and budget lines, companies,
// the settings, the backup settings, a purchase order and a preparation note. Every
// stored text is its ordinary value, or that value repeated to a given length.

#include "backup/backup_record_store.h"
#include "db_checker.h"
#include "kit/log_font.h"
#include "kit/stored_text.h"
#include "masterdata/db_stores.h"
#include "model/app_data.h"
#include "model/orvane_date_time.h"
#include "model/records.h"
#include "orders/order_store.h"
#include "settings/settings_rules.h"
#include "stretched_text.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>

namespace windowtest {

using Id = std::uint32_t;

using stockora::test::stretched;

class WindowData {
public:
    // The database is opened and committed once before the stores are built over it. It is
    // committed again after fill(), so the windows read committed records.
    explicit WindowData(int length) : length_(length)
    {
        EXPECT_TRUE(db.open("Stockora"));
        db.commit();
        stores_ = std::make_unique<masterdata::DatabaseStores>(db);
        scope_ = std::make_unique<masterdata::ScopedStores>(stores_->stores());
        fill();
        db.commit();
    }
    // Teardown runs in the reverse of construction: scope_ is made from stores_ and goes first.
    // All objects built over db are released before closeChecked closes it.
    ~WindowData()
    {
        scope_.reset();
        stores_.reset();
        prepareStore.reset();
        purchaseStore.reset();
        stockora::test::closeChecked(db);
    }
    // A copy would share db and close it twice in the destructor.
    WindowData(const WindowData &) = delete;
    WindowData &operator=(const WindowData &) = delete;

    // A stored text: its ordinary value, stretched to the data's length.
    QString text(const char *ordinary) const { return stretched(QString::fromUtf8(ordinary), length_); }
    int length() const { return length_; }
    // These are the stores built in the constructor, valid only while this object lives.
    masterdata::Stores stores() { return stores_->stores(); }

    // dir is declared before cd and db, so it is made first and, since members are destroyed in
    // reverse order, removed after them. db.open therefore runs with the temporary folder as the
    // current directory.
    stockora::test::TempDir dir;
    stockora::test::ScopedCurrentDir cd{dir.path()};
    // A database object at an address of its own for each data set: the engine's
    // per-thread memo of walked row lists is keyed by the object and its commit count.
    orvaneDatabase &db = freshDatabase();
    // Both order stores are built over db in member initialisers, before the constructor body
    // opens it.
    std::unique_ptr<orders::OrderStore> prepareStore = orders::databaseOrderStore(orders::prepareKind, db);
    std::unique_ptr<orders::OrderStore> purchaseStore = orders::databaseOrderStore(orders::purchaseKind, db);

    // Set by fill(); they stay 0 until then.
    Id supplierA = 0, supplierB = 0;
    Id paint = 0, primer = 0, varnish = 0;
    Id site = 0;
    Id companyA = 0, companyB = 0;
    Id purchaseOrder = 0, prepareNote = 0;

private:
    // The static deque never shrinks, so each database object lives to the end of the program and
    // no later data set can take an earlier one's address. Holding unique_ptrs keeps each object
    // in place as more are added.
    static orvaneDatabase &freshDatabase()
    {
        static std::deque<std::unique_ptr<orvaneDatabase>> all;
        all.push_back(std::make_unique<orvaneDatabase>(dbDatabase::dbReadWrite, 1048576, 4194304, 65536, 1));
        return *all.back();
    }

    // The records keep only the returned pointer, so the encoded bytes are kept in texts_ for the
    // object's lifetime. Appending to a deque leaves earlier elements where they are, so earlier
    // pointers stay valid.
    const char *stored(const char *ordinary)
    {
        texts_.push_back(kit::encodeStored(text(ordinary)).bytes);
        return texts_.back().constData();
    }

    // Only the name and the two ids differ between suppliers; contact, phones, address and terms
    // are the same for all.
    Id addSupplier(const char *name, const char *id, const char *pid)
    {
        Supplier s{stored(name),   stored("張先生"), stored("2345 6789"), stored("2345 6780"), stored("香港灣仔道一號"),
                   stored("月結"), stored(id),       stored(pid)};
        return insert(s).objectId();
    }

    Id addPackage(const char *name)
    {
        Package p{stored(name)};
        return insert(p).objectId();
    }

    // The asked price is two above the price: paint at 10.5 asks 12.5.
    Id addProduct(const char *name, Id supplier, Id package, float price)
    {
        Product p{};
        p.package = dbReference<Package>(package);
        p.supplier = dbReference<Supplier>(supplier);
        p.name = stored(name);
        p.askPrice = price + 2;
        p.price = price;
        p.remark = stored("不設退貨");
        return insert(p).objectId();
    }

    void fill()
    {
        supplierA = addSupplier("甲供應商", "A1", "P1");
        supplierB = addSupplier("乙供應商", "B1", "Q1");
        const Id can = addPackage("罐");
        const Id drum = addPackage("桶");
        paint = addProduct("乳膠漆", supplierA, can, 10.5f);
        primer = addProduct("底油", supplierA, drum, 7);
        varnish = addProduct("清漆", supplierB, can, 18);

        Site s{};
        s.name = stored("灣仔");
        s.company = stored("金門");
        s.remark = stored("三樓");
        s.transDate = orvaneDateTime(dbDateTime::now());
        // Each consignee and each budget line is inserted as a record of its own, and its
        // reference is appended to the site before the site itself is inserted.
        for (auto [name, tel] : {std::pair{"李生", "9123 4567"}, std::pair{"陳生", "9456 7890"}}) {
            SiteContact c{stored(name), stored(tel)};
            s.siteContacts.append(insert(c));
        }
        struct Line {
            Id product;
            const char *color;
        };
        // Paint and varnish share a colour but are different products; all three lines have budget
        // price 9.5 and quantity 100.
        for (Line l : {Line{paint, "白"}, Line{primer, "灰"}, Line{varnish, "白"}}) {
            SiteProduct p{dbReference<Product>(l.product), stored(l.color), 9.5f, 100};
            s.siteProducts.append(insert(p));
        }
        site = insert(s).objectId();

        companyA = insert(Company{stored("雲朗坊有限公司")}).objectId();
        companyB = insert(Company{stored("雲朗坊工程")}).objectId();

        SetupValues setup;
        // Each footer line is stretched on its own and the two are joined by CRLF, so at any
        // length the footer keeps two lines.
        setup.footer = text("香港灣仔道一號") + QStringLiteral("\r\n") + text("電話: 2345 6789");
        setup.footerFont = kit::defaultFooterLogFont().toBytes();
        insertSetup(db, setup);

        stockora::backup::BackupSettings backup;
        backup.path = text("/home/office/backup");
        stockora::backup::BackupRecordStore().insert(backup);

        // One set of fields is inserted twice: as the purchase order with remark2, then with
        // remark2 cleared as the preparation note. Both hold the same two items at price 9.5 and
        // quantity 10.
        orders::OrderFields order;
        order.transDate = orvaneDateTime(dbDateTime::now());
        order.id = 20260001;
        order.supplier = supplierA;
        order.site = site;
        order.company = companyA;
        order.siteContact = 0;
        order.remark = text("請於上午送貨");
        order.remark2 = text("急");
        for (auto [product, color] : {std::pair{paint, "白"}, std::pair{primer, "灰"}}) {
            orders::ItemEntry item;
            item.product = product;
            item.color = text(color);
            item.price = 9.5;
            item.quantity = 10;
            order.items.push_back(item);
        }
        purchaseOrder = purchaseStore->insert(order);
        order.remark2.clear();
        prepareNote = prepareStore->insert(order);
        // Commits the two orders and everything inserted before them.
        db.commit();
    }

    int length_;
    // A deque, so appending never moves the bytes that earlier pointers point into.
    std::deque<QByteArray> texts_;
    std::unique_ptr<masterdata::DatabaseStores> stores_;
    std::unique_ptr<masterdata::ScopedStores> scope_;
};

} // namespace windowtest
