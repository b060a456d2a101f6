/*
 * Implements the order list window that both order kinds share. The constructor swaps the base
 * list's name search for a date range and a number field, then fills the grid from the store. The
 * insert and update overrides build an editor for the kind, and the OrderBook drives it through
 * the EditorSeat adapter. editor_ points at that editor only while the book's save loop runs.
 * Deletion goes straight to the store.
 */
#include "orders/order_list_form.h"

#include "kit/desktop.h"
#include "kit/fonts.h"
#include "kit/modal.h"
#include "kit/string_grid.h"
#include "kit/widgets.h"
#include "model/app_database.h"
#include "masterdata/list_rules.h"
#include "orders/order_form.h"
#include "orders/order_rules.h"
#include "boxes/boxes.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace orders {

namespace {

ListSpec listSpec(const OrderKind &kind)
{
    // The columns start empty and are filled below. Both layouts total 701 units: purchase is
    // 1+100+100+300+100+100, and preparation is 1+100+100+400+100, its wider site column taking
    // the room of the remark column.
    ListSpec spec{QString::fromUtf8(kind.listCaption), kind.listGrid, {}, 5, QString::fromUtf8(kind.helpPage), 217,
                  false};
    spec.columns = {{QStringLiteral("ID"), 1}, {QStringLiteral("日期"), 100}, {QStringLiteral("編號"), 100}};
    if (kind.purchase) {
        spec.columns.push_back({QStringLiteral("地盤"), 300});
        spec.columns.push_back({QStringLiteral("供應商"), 100});
        spec.columns.push_back({QStringLiteral("註明"), 100});
    } else {
        spec.columns.push_back({QStringLiteral("地盤"), 400});
        spec.columns.push_back({QStringLiteral("供應商"), 100});
    }
    return spec;
}

// A null store falls back to databaseOrderStore(kind); any store passed in is used instead.
std::unique_ptr<OrderStore> orDatabase(const OrderKind &kind, std::unique_ptr<OrderStore> store)
{
    return store ? std::move(store) : databaseOrderStore(kind);
}

// The editor as the save loop drives it.
class EditorSeat : public OrderEditor {
public:
    explicit EditorSeat(TOrderForm &form) : form_(form) {}
    bool show() override { return form_.ShowModal() == QDialog::Accepted; }
    OrderFields order() override { return form_.storeOrder(); }
    // Grid row 0 holds the headings, so item k sits on row k+1; column 1 holds the product name,
    // the same column printedOrder reads.
    QString itemName(int k) override { return form_.items->cell(1, k + 1); }
    void selectItem(int k) override { form_.items->setSelectedRow(k + 1); }

private:
    TOrderForm &form_;
};

} // namespace

// store_ is declared before book_, so it is built first and book_ can bind to *store_; reordering
// those members in the header would hand the book an empty pointer.
TOrderListForm::TOrderListForm(const OrderKind &kind, QWidget *owner, std::unique_ptr<OrderStore> store,
                               Clock clock)
    : TListForm(owner, listSpec(kind)),
      kind_(kind),
      store_(orDatabase(kind, std::move(store))),
      book_(*store_, std::move(clock), [this](const QString &message) { showNotice(message, this); })
{
    setFont(kit::mingFont(16));

    // The number and date search in place of the name search.
    name->hide();
    // The base class's name label is found by its text; a label whose text differs stays visible.
    for (QLabel *label : Panel2->findChildren<QLabel *>()) {
        if (label->text() == QStringLiteral("名稱:"))
            label->hide();
    }
    // Each insertWidget call takes the next index from 0, so the six new widgets appear in order
    // ahead of the panel's existing controls.
    auto *search = qobject_cast<QHBoxLayout *>(Panel2->layout());
    int at = 0;
    search->insertWidget(at++, new QLabel(QStringLiteral("日期由:"), Panel2));
    fromDate = new kit::DatePicker(Panel2);
    search->insertWidget(at++, fromDate);
    search->insertWidget(at++, new QLabel(QStringLiteral("至:"), Panel2));
    toDate = new kit::DatePicker(Panel2);
    search->insertWidget(at++, toDate);
    search->insertWidget(at++, new QLabel(QStringLiteral("編號:"), Panel2));
    id = new kit::LineEdit(Panel2);
    search->insertWidget(at++, id);
    // Pressing Enter in the number field reruns the search.
    connect(id, &kit::LineEdit::enterPressed, this, [this] { fillList(); });

    // Saved widths are restored once the base class has created the columns.
    masterdata::restoreColumnWidths(*grid, spec().gridNumber);

    // A current time on the 15th gives a range from the 1st at 00:00 to the 15th at 23:59, and the
    // first fill uses that range.
    const DateRange range = defaultDateRange(dbDateTime::now());
    toDate->setDateTime(range.to.toTDateTime());
    fromDate->setDateTime(range.from.toTDateTime());
    fillList();
}

TOrderListForm::~TOrderListForm() = default;

// The base class's search text is ignored; the number text and the two dates form the query.
std::vector<masterdata::ListRow> TOrderListForm::listRows(const QString &)
{
    ListSearch search;
    search.number = id->text();
    search.from = orvaneDateTime(fromDate->dateTime());
    search.to = orvaneDateTime(toDate->dateTime());
    std::vector<masterdata::ListRow> rows;
    // Cell 0 of each store row is the record id, which becomes 0 when it is not a number; the
    // remaining cells fill the visible columns.
    for (const QStringList &cells : store_->list(search))
        rows.push_back({cells.value(0).toUInt(), cells.mid(1)});
    return rows;
}

// Both editors work on this window's store.
std::unique_ptr<TOrderForm> TOrderListForm::makeEditor()
{
    if (kind_.purchase)
        return std::make_unique<TPOForm>(*store_, this);
    return std::make_unique<TPrepareForm>(*store_, this);
}

bool TOrderListForm::insertRecord()
{
    std::unique_ptr<TOrderForm> editor = makeEditor();
    // The proposed number is only a pre-fill; the user can change it before saving.
    editor->id->setText(QString::number(book_.proposeNumber()));
    // openEditor() is non-null only while insertOrder shows the dialog, because the editor is
    // destroyed when this method returns.
    editor_ = editor.get();
    EditorSeat seat(*editor);
    // The insert counts as stored only when insertOrder returns a value.
    const bool stored = book_.insertOrder(seat).has_value();
    editor_ = nullptr;
    return stored;
}

void TOrderListForm::updateRecord(int row, masterdata::RecordId orderId)
{
    std::optional<OrderFields> order = store_->load(orderId);
    std::unique_ptr<TOrderForm> editor = makeEditor();
    if (order)
        editor->loadOrder(*order);
    // No lock is held while the editor waits for the user.
    store_->commit();
    // If the order no longer exists, nothing opens and the row stays as it was.
    if (!order)
        return;
    editor_ = editor.get();
    EditorSeat seat(*editor);
    const bool stored = book_.updateOrder(orderId, seat);
    editor_ = nullptr;
    if (!stored)
        return;
    // The row shows what was stored; the list is not refilled.
    QStringList cells{orvaneDateTime(editor->transDate->dateTime()).asText(), editor->id->text(),
                      editor->site->text(), editor->supplier->text()};
    // Only an editor that has remark2 adds the fifth cell, matching the remark column of the
    // purchase list.
    if (editor->remark2)
        cells << editor->remark2->text();
    setRowCells(row, cells);
}

// The order number serves as the record's name; it is empty when the store has no number for the
// id.
std::optional<QString> TOrderListForm::recordName(masterdata::RecordId orderId)
{
    std::optional<std::int32_t> number = store_->number(orderId);
    if (!number)
        return std::nullopt;
    return QString::number(*number);
}

QString TOrderListForm::deleteGuard(masterdata::RecordId)
{
    return QString();
}

void TOrderListForm::removeRecord(masterdata::RecordId orderId)
{
    store_->remove(orderId);
}

// Each subclass only fixes the kind; all behaviour comes from TOrderListForm.
TPrepareListForm::TPrepareListForm(QWidget *owner, std::unique_ptr<OrderStore> store, Clock clock)
    : TOrderListForm(prepareKind, owner, std::move(store), std::move(clock))
{
}

TPOListForm::TPOListForm(QWidget *owner, std::unique_ptr<OrderStore> store, Clock clock)
    : TOrderListForm(purchaseKind, owner, std::move(store), std::move(clock))
{
}

} // namespace orders
