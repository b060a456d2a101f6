#pragma once
// What a site's orders of one kind hold of each product and colour, added up in one
// pass over those orders: each order counts the quantity of its first item of the
// product whose colour is byte for byte the same (as the query language compares
// strings). The budget check of a saved order, the site-product picker and the site
// editor's budget lines read their totals from here.

#include "masterdata/stores.h"

#include <QByteArray>
#include <QHash>
#include <QSet>

#include <cstdint>
#include <optional>
#include <vector>

namespace masterdata {

enum class OrderTable { Purchase, Prepare };

class SiteOrderTotals {
public:
    struct Key {
        RecordId product = 0;
        QByteArray color;
        bool operator==(const Key &other) const = default;
    };

    std::int64_t total(RecordId product, const QByteArray &color) const;
    // The selection of the orders failed: no total is known.
    bool failed() const { return failed_; }
    // An order names an item record that cannot be read.
    bool damaged() const { return !damaged_.empty(); }
    // Every damaged order holds the product and colour before its first unreadable item
    // (a search for them would stop there rather than reach it).
    bool foundBeforeDamage(RecordId product, const QByteArray &color) const;
    bool holds(RecordId order) const { return orders_.contains(order); }

    // One item of an order as read; an unreadable one has no key.
    struct Item {
        bool readable = false;
        Key key;
        std::int32_t quantity = 0;
    };
    // Building, for the pass below and for tests.
    void fail() { failed_ = true; }
    void addOrder(RecordId order, const std::vector<Item> &items);

private:
    QHash<Key, std::int64_t> totals_;
    std::vector<QSet<Key>> damaged_; // per damaged order, the keys before its first bad item
    QSet<RecordId> orders_;
    bool failed_ = false;
};

size_t qHash(const SiteOrderTotals::Key &key, size_t seed = 0);

// One pass over the orders of the site: of every supplier, or of the one given (0 for
// orders that name none).
SiteOrderTotals siteOrderTotals(OrderTable table, RecordId site, std::optional<RecordId> supplier = std::nullopt);

} // namespace masterdata
