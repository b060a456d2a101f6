#pragma once
// The list windows' work on orders without a window: the number proposal, and the
// store-check-rollback loop of a new or changed order, which shows the editor again
// on the first item over budget until the user saves within budget or cancels.

#include "orders/order_store.h"

#include <functional>

namespace orders {

// The time the numbering takes its year from; tests inject their own.
using Clock = std::function<dbDateTime()>;

// The editor as the loop sees it.
class OrderEditor {
public:
    virtual ~OrderEditor() = default;
    // Shows the editor; true when it closed with OK.
    virtual bool show() = 0;
    virtual OrderFields order() = 0;
    // The product name shown in the item row of item k (0-based).
    virtual QString itemName(int k) = 0;
    // Selects the item row of item k.
    virtual void selectItem(int k) = 0;
};

class OrderBook {
public:
    using Notice = std::function<void(const QString &message)>;

    OrderBook(OrderStore &store, Clock clock, Notice notice);

    OrderStore &store() { return store_; }
    std::int32_t proposeNumber();

    // A new order: stored when the editor is saved within budget (the caller's next
    // list fill commits it); nothing when cancelled. A refused save is rolled back and
    // the editor shown again.
    std::optional<RecordId> insertOrder(OrderEditor &editor);
    // A changed order: rewritten and committed when saved within budget; false when
    // cancelled (the stored order stays as it was) or gone.
    bool updateOrder(RecordId id, OrderEditor &editor);

private:
    // False when the check refused the order: rolled back, told, row selected.
    bool holdAgainstBudget(RecordId id, OrderEditor &editor, bool inserting);

    OrderStore &store_;
    Clock clock_;
    Notice notice_;
};

} // namespace orders
