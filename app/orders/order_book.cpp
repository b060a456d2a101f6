/*
 * Runs the store side of order editing: proposeNumber builds a number from the clock's year and
 * the highest stored number. insertOrder and updateOrder show the editor, write its order and ask
 * the store for a budget check. A refusal rolls back, tells the user and reopens the editor. The
 * commit before each write keeps the editor's own saved state out of that rollback.
 */
#include "orders/order_book.h"

#include "orders/order_rules.h"

namespace orders {

OrderBook::OrderBook(OrderStore &store, Clock clock, Notice notice)
    : store_(store), clock_(std::move(clock)), notice_(std::move(notice))
{
    // An empty clock falls back to the current time, so proposeNumber can always call it.
    if (!clock_)
        clock_ = [] { return dbDateTime::now(); };
}

std::int32_t OrderBook::proposeNumber()
{
    return nextOrderNumber(clock_().year(), store_.highestNumber());
}

bool OrderBook::holdAgainstBudget(RecordId id, OrderEditor &editor, bool inserting)
{
    const BudgetCheck check = store_.checkBudget(id);
    if (check.passed())
        return true;
    store_.rollback();
    // A negative item means the check names no item, so the message carries no product name and no
    // row is selected.
    const QString name = check.item >= 0 ? editor.itemName(check.item) : QString();
    notice_(check.failed ? budgetCheckFailedMessage(name, inserting) : overBudgetMessage(name, inserting));
    if (check.item >= 0)
        editor.selectItem(check.item);
    return false;
}

std::optional<RecordId> OrderBook::insertOrder(OrderEditor &editor)
{
    while (editor.show()) {
        // What the editor's windows saved while it was open (column widths) is made
        // durable first, so that a refused save rolls back the order alone.
        store_.commit();
        const RecordId id = store_.insert(editor.order());
        if (holdAgainstBudget(id, editor, true))
            return id;
    }
    return std::nullopt;
}

bool OrderBook::updateOrder(RecordId id, OrderEditor &editor)
{
    while (editor.show()) {
        store_.commit();
        if (!store_.update(id, editor.order())) {
            store_.rollback();
            return false;
        }
        if (holdAgainstBudget(id, editor, false)) {
            store_.commit();
            return true;
        }
    }
    return false;
}

} // namespace orders
