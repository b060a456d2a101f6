/*
 * Each fake implements one store interface on top of Table<Fields>, which keeps its records in a
 * vector. Table hands out ids from 100 upward and counts list and update calls, so tests can
 * assert whether a window refilled or wrote back. FakeStores passes the addresses of its four
 * fakes to a ScopedStores member declared after them. Members are built in declaration order and
 * destroyed in reverse, so the fakes exist for the whole life of that scope object.
 */
#pragma once
// In-memory stores for the window tests: records in insertion order, the search by
// the decoded-name rule, guards answered from a table the test fills.

#include "masterdata/list_rules.h"
#include "masterdata/stores.h"
#include "model/money.h"

#include <map>

namespace mdtest {

using namespace masterdata;

// saved is keyed by grid number. Reading it through operator[] creates an empty entry, so rows()
// for an unknown grid returns an empty list. inserts counts insertRows calls, and updateRows
// rewrites widths only in rows that already exist.
struct FakeColumnWidths : ColumnWidthStore {
    std::map<int, std::vector<ColumnWidthRow>> saved;
    int inserts = 0;
    std::vector<ColumnWidthRow> rows(int gridNumber) override { return saved[gridNumber]; }
    void insertRows(int gridNumber, const std::vector<ColumnWidthRow> &r) override
    {
        inserts++;
        auto &list = saved[gridNumber];
        list.insert(list.end(), r.begin(), r.end());
    }
    void updateRows(int gridNumber, const std::vector<int> &widths) override
    {
        for (ColumnWidthRow &row : saved[gridNumber])
            if (row.col >= 0 && row.col < int(widths.size()))
                row.width = widths[row.col];
    }
};

template<class Fields>
struct Table {
    std::vector<std::pair<RecordId, Fields>> records;
    // The first add returns 100 and the second 101. Tests rely on these ids.
    RecordId nextId = 100;
    // deleteGuard reads this map with operator[], so an id without an entry yields a
    // default-constructed QString and gains an entry.
    std::map<RecordId, QString> guards;
    int lists = 0, updates = 0;

    // A linear scan that returns a pointer into the vector. A later add or erase can invalidate
    // that pointer.
    Fields *find(RecordId id)
    {
        for (auto &[key, value] : records)
            if (key == id)
                return &value;
        return nullptr;
    }
    RecordId add(const Fields &f)
    {
        records.push_back({nextId, f});
        return nextId++;
    }
    void erase(RecordId id)
    {
        // Removes every record with this id. An unknown id leaves records unchanged.
        std::erase_if(records, [id](const auto &r) { return r.first == id; });
    }
};

struct FakeSuppliers : SupplierStore, Table<SupplierFields> {
    std::vector<ListRow> list(const QString &search) override
    {
        lists++;
        std::vector<ListRow> rows;
        // The cell order (name, contact, tel, fax, id, pid) is what the list grid shows from
        // column 1 on. Column 0 holds the record id.
        for (auto &[id, s] : records)
            if (nameMatchesSearch(search, s.name))
                rows.push_back({id, {s.name, s.contact, s.tel, s.fax, s.id, s.pid}});
        return rows;
    }
    std::optional<SupplierFields> load(RecordId id) override
    {
        if (auto *f = find(id))
            return *f;
        return std::nullopt;
    }
    RecordId insert(const SupplierFields &f) override { return add(f); }
    bool update(RecordId id, const SupplierFields &f) override
    {
        // Counted even when the id is missing, so the count tracks update calls, not successful
        // writes.
        updates++;
        auto *r = find(id);
        if (r)
            *r = f;
        return r != nullptr;
    }
    std::optional<QString> name(RecordId id) override
    {
        if (auto *f = find(id))
            return f->name;
        return std::nullopt;
    }
    QString deleteGuard(RecordId id) override { return guards[id]; }
    void remove(RecordId id) override { erase(id); }
};

struct FakeProducts : ProductStore, Table<ProductFields> {
    std::vector<PackageItem> packageList;
    // Package ids start at 50, apart from the record ids, which start at 100.
    RecordId nextPackage = 50;
    std::set<RecordId> packagesInUse;
    QString packageName(RecordId id) const
    {
        for (auto &p : packageList)
            if (p.id == id)
                return p.name;
        // A product whose package id is not in packageList gets an empty package cell.
        return {};
    }
    std::vector<ListRow> list(const QString &search) override
    {
        lists++;
        std::vector<ListRow> rows;
        for (auto &[id, p] : records)
            if (nameMatchesSearch(search, p.name))
                rows.push_back({id, {p.name, p.supplierName, packageName(p.package),
                                     formatAmountFixed(float(p.price))}});
        return rows;
    }
    std::optional<ProductFields> load(RecordId id) override
    {
        if (auto *f = find(id))
            return *f;
        return std::nullopt;
    }
    RecordId insert(const ProductFields &f) override { return add(f); }
    bool update(RecordId id, const ProductFields &f) override
    {
        updates++;
        auto *r = find(id);
        if (r)
            *r = f;
        return r != nullptr;
    }
    std::optional<QString> name(RecordId id) override
    {
        if (auto *f = find(id))
            return f->name;
        return std::nullopt;
    }
    QString deleteGuard(RecordId id) override { return guards[id]; }
    void remove(RecordId id) override { erase(id); }
    std::vector<PackageItem> packages() override { return packageList; }
    RecordId insertPackage(const QString &n) override
    {
        packageList.push_back({nextPackage, n});
        return nextPackage++;
    }
    bool renamePackage(RecordId id, const QString &n) override
    {
        for (auto &p : packageList)
            if (p.id == id) {
                p.name = n;
                return true;
            }
        return false;
    }
    bool packageInUse(RecordId id) override { return packagesInUse.count(id) > 0; }
    bool removePackage(RecordId id) override
    {
        return std::erase_if(packageList, [id](const PackageItem &p) { return p.id == id; }) > 0;
    }
    std::optional<std::pair<double, double>> prices(RecordId id) override
    {
        // The pair is (askPrice, price), in that order.
        if (auto *f = find(id))
            return std::make_pair(f->askPrice, f->price);
        return std::nullopt;
    }
};

struct FakeSites : SiteStore, Table<SiteFields> {
    // Holds the argument of the most recent insert or update, whether or not the update found its
    // record.
    SiteFields lastStored;
    std::vector<ListRow> list(const QString &search) override
    {
        lists++;
        std::vector<std::pair<RecordId, SiteFields>> sorted = records;
        // stable_sort puts the newest transDate first, and sites with the same transDate keep
        // their insertion order.
        std::stable_sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) {
            return a.second.transDate > b.second.transDate;
        });
        std::vector<ListRow> rows;
        for (auto &[id, s] : sorted)
            if (nameMatchesSearch(search, s.name))
                rows.push_back({id, {s.name, s.company}});
        return rows;
    }
    std::optional<SiteFields> load(RecordId id) override
    {
        if (auto *f = find(id))
            return *f;
        return std::nullopt;
    }
    RecordId insert(const SiteFields &f) override
    {
        lastStored = f;
        return add(f);
    }
    bool update(RecordId id, const SiteFields &f) override
    {
        updates++;
        lastStored = f;
        auto *r = find(id);
        if (r) {
            // The stored usedContacts survive the overwrite, so a saved form cannot change which
            // contacts count as used.
            std::set<int> used = r->usedContacts;
            *r = f;
            r->usedContacts = used;
        }
        return r != nullptr;
    }
    std::optional<QString> name(RecordId id) override
    {
        if (auto *f = find(id))
            return f->name;
        return std::nullopt;
    }
    QString deleteGuard(RecordId id) override { return guards[id]; }
    void remove(RecordId id) override { erase(id); }
};

struct FakeStores {
    FakeColumnWidths widths;
    FakeSuppliers suppliers;
    FakeProducts products;
    FakeSites sites;
    // Relies on the four fakes being declared above this member, so their addresses point at
    // constructed objects.
    ScopedStores scope{Stores{&widths, &suppliers, &products, &sites}};
};

} // namespace mdtest
