#pragma once
// A fresh application database in a temporary folder, with the master-data stores on it
// installed for the windows.

#include "db_checker.h"
#include "kit/stored_text.h"
#include "masterdata/db_stores.h"
#include "model/records.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <memory>

namespace mdtest {

class DbTest : public ::testing::Test {
protected:
    stockora::test::TempDir dir;
    stockora::test::ScopedCurrentDir cd{dir.path()};
    // Every test's database object lives at an address of its own until the end: the
    // cursors' per-thread memory of row lists is keyed on the object and its commit
    // count, and would otherwise outlive one test into the next.
    orvaneDatabase &db = *freshDatabase();
    static orvaneDatabase *freshDatabase()
    {
        static std::vector<std::unique_ptr<orvaneDatabase>> kept;
        kept.push_back(std::make_unique<orvaneDatabase>(dbDatabase::dbReadWrite, 1048576,
                                                         4194304, 65536, 1));
        return kept.back().get();
    }
    std::unique_ptr<masterdata::DatabaseStores> data;
    std::unique_ptr<masterdata::ScopedStores> scope;
    std::vector<QByteArray> texts; // keeps the bytes handed to records alive

    void SetUp() override
    {
        ASSERT_TRUE(db.open("Stockora"));
        db.commit();
        data = std::make_unique<masterdata::DatabaseStores>(db);
        scope = std::make_unique<masterdata::ScopedStores>(data->stores());
    }
    void TearDown() override
    {
        scope.reset();
        data.reset();
        stockora::test::closeChecked(db);
    }
    masterdata::Stores stores() { return data->stores(); }

    const char *stored(const QString &text)
    {
        texts.push_back(kit::encodeStored(text).bytes);
        return texts.back().constData();
    }
    template<class T>
    size_t count()
    {
        dbCursor<T> c;
        size_t n = c.select();
        return n;
    }
    dbReference<Supplier> supplier(const QString &name)
    {
        Supplier s{stored(name), "", "", "", "", "", "", ""};
        return insert(s);
    }
    dbReference<Package> package(const QString &name)
    {
        Package p{stored(name)};
        return insert(p);
    }
    dbReference<Product> product(const QString &name, dbReference<Supplier> s,
                                 dbReference<Package> p, float price = 1, float askPrice = 2)
    {
        Product r;
        r.package = p;
        r.supplier = s;
        r.name = stored(name);
        r.askPrice = askPrice;
        r.price = price;
        r.remark = "";
        return insert(r);
    }
    struct Item {
        dbReference<Product> product;
        const char *color;
        int quantity;
    };
    template<class Order, class OrderItem>
    dbReference<Order> order(int id, dbReference<Supplier> s, dbReference<Site> site,
                             const std::vector<Item> &items, int contact = 0)
    {
        Order o{};
        o.transDate = orvaneDateTime(2026, 12, 1, 9, 0, 0);
        o.id = id;
        o.supplier = s;
        o.site = site;
        if constexpr (requires { o.siteContact; })
            o.siteContact = int8_t(contact);
        for (const Item &item : items) {
            OrderItem i{};
            i.product = item.product;
            i.color = item.color;
            i.price = 1;
            i.quantity = item.quantity;
            o.items.append(insert(i));
        }
        o.remark = "";
        if constexpr (requires { o.remark2; })
            o.remark2 = "";
        return insert(o);
    }
};

} // namespace mdtest
