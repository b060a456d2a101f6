/*
 * Adds up, per product and colour, the quantities held by a site's purchase or preparation orders.
 * The orders can be narrowed to one supplier. A template pass reads each order's item references
 * through database cursors and turns every item into a readable key and quantity, or an unreadable
 * marker. It hands each order's items to addOrder, which keeps the running totals, the set of
 * order ids, and one snapshot of keys for each damaged order. A failed selection only sets the
 * failed flag, so callers check failed() before trusting any total.
 */
#include "masterdata/site_order_totals.h"

#include "model/records.h"

#include <algorithm>

namespace masterdata {

size_t qHash(const SiteOrderTotals::Key &key, size_t seed)
{
    // Colour and product are hashed with different seeds before the XOR, so two keys that swap
    // equal hash parts do not cancel to the same value.
    return ::qHash(key.color, seed) ^ ::qHash(key.product, seed * 31 + 7);
}

std::int64_t SiteOrderTotals::total(RecordId product, const QByteArray &color) const
{
    // A key that no order holds reads as 0, the same as a key whose items add up to nothing.
    return totals_.value(Key{product, color}, 0);
}

bool SiteOrderTotals::foundBeforeDamage(RecordId product, const QByteArray &color) const
{
    const Key key{product, color};
    // With no damaged order, all_of over the empty list gives true.
    return std::all_of(damaged_.begin(), damaged_.end(), [&](const QSet<Key> &before) { return before.contains(key); });
}

void SiteOrderTotals::addOrder(RecordId order, const std::vector<Item> &items)
{
    orders_.insert(order);
    std::vector<const Key *> seen;
    bool damaged = false;
    // An unreadable item does not stop the loop, so readable items after it still add to the
    // totals.
    for (const Item &item : items) {
        if (!item.readable) {
            // Only the first unreadable item of an order takes a snapshot. It holds the keys met
            // before it, duplicates included once.
            if (!damaged) {
                damaged = true;
                QSet<Key> before;
                for (const Key *k : seen)
                    before.insert(*k);
                damaged_.push_back(std::move(before));
            }
            continue;
        }
        // An order counts only its first item of a product and colour.
        if (std::any_of(seen.begin(), seen.end(), [&](const Key *k) { return *k == item.key; }))
            continue;
        // The pointer points into items, which outlives this call's use of seen.
        seen.push_back(&item.key);
        totals_[item.key] += item.quantity;
    }
}

namespace {

template<class Order, class Item>
SiteOrderTotals tally(RecordId siteId, std::optional<RecordId> supplierId)
{
    SiteOrderTotals totals;
    dbReference<Site> site(siteId);
    // A missing supplier becomes reference 0, which the query below uses only when supplierId is
    // set.
    dbReference<Supplier> supplier(supplierId.value_or(0));
    dbQuery query;
    if (supplierId)
        query = "supplier=", supplier, "and site=", site;
    else
        query = "site=", site;
    dbCursor<Order> orders;
    const int n = orders.select(query);
    // A negative count means the selection failed. The result is marked failed rather than looking
    // like a site with no orders.
    if (n < 0) {
        totals.fail();
        return totals;
    }
    if (n == 0)
        return totals;
    dbCursor<Item> item;
    std::vector<SiteOrderTotals::Item> items;
    do {
        items.clear();
        // The references are copied out before the loop, so moving the item cursor cannot disturb
        // the order's array.
        const std::vector<dbReference<Item>> refs(orders->items.get(), orders->items.get() + orders->items.length());
        for (const dbReference<Item> &ref : refs) {
            SiteOrderTotals::Item read;
            // A null reference or one that goTo cannot reach is left with readable false. addOrder
            // then counts it as damage.
            if (ref != dbReference<Item>() && item.goTo(ref)) {
                read.readable = true;
                // A null colour pointer is stored as empty bytes, so it matches a line with an
                // empty colour.
                read.key = {item->product.objectId(), QByteArray(item->color ? item->color : "")};
                read.quantity = item->quantity;
            }
            items.push_back(std::move(read));
        }
        totals.addOrder(orders.currentReference().objectId(), items);
    } while (orders.next());
    return totals;
}

} // namespace

SiteOrderTotals siteOrderTotals(OrderTable table, RecordId site, std::optional<RecordId> supplier)
{
    // Any table value other than Purchase tallies preparation orders.
    if (table == OrderTable::Purchase)
        return tally<PO, PI>(site, supplier);
    return tally<Prepare, PrepareI>(site, supplier);
}

} // namespace masterdata
