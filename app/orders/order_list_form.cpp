#include "orders/order_list_form.h"

#include "kit/desktop.h"
#include "kit/fonts.h"
#include "kit/modal.h"
#include "kit/string_grid.h"
#include "kit/widgets.h"
#include "model/app_database.h"
#include "orders/order_columns.h"
#include "orders/order_form.h"
#include "orders/order_rules.h"
#include "print/print_preview_form.h"
#include "shell/boxes.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace orders {

namespace {

struct Column {
    const char *title;
    int width;
};
constexpr Column prepareColumns[] = {{"ID", 1}, {"日期", 100}, {"編號", 100}, {"地盤", 400}, {"供應商", 100}};
constexpr Column purchaseColumns[] = {{"ID", 1},      {"日期", 100},   {"編號", 100},
                                      {"地盤", 300}, {"供應商", 100}, {"註明", 100}};
constexpr int lastLeftColumn = 5;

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
    QString itemName(int k) override { return form_.items->cell(1, k + 1); }
    void selectItem(int k) override { form_.items->setSelectedRow(k + 1); }

private:
    TOrderForm &form_;
};

} // namespace

TOrderListForm::TOrderListForm(const OrderKind &kind, QWidget *owner, std::unique_ptr<OrderStore> store,
                               Clock clock)
    : QDialog(owner),
      kind_(kind),
      store_(orDatabase(kind, std::move(store))),
      book_(*store_, std::move(clock), [this](const QString &message) { showNotice(message, this); })
{
    setWindowTitle(QString::fromUtf8(kind.listCaption));
    setFont(kit::mingFont(16));
    setWindowState(windowState() | Qt::WindowMaximized);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    actionPanel = new QWidget(this);
    actionPanel->setFixedHeight(73);
    auto *actions = new QHBoxLayout(actionPanel);
    insertAction = kit::makeAction(this, QStringLiteral("加入 F2"), Qt::Key_F2, [this] { insertActionExecute(); },
                                   QStringLiteral("加入資料"));
    updateAction = kit::makeAction(this, QStringLiteral("更改 F3"), Qt::Key_F3, [this] { updateActionExecute(); },
                                   QStringLiteral("更改資料"));
    deleteAction = kit::makeAction(this, QStringLiteral("刪除 F4"), Qt::Key_F4, [this] { deleteActionExecute(); },
                                   QStringLiteral("刪除資料"));
    printAction = kit::makeAction(this, QStringLiteral("列印 F11"), Qt::Key_F11, [this] { printActionExecute(); },
                                  QStringLiteral("列印資料"));
    helpAction = kit::makeAction(this, QStringLiteral("說明 F1"), Qt::Key_F1, [this] { helpActionExecute(); });
    closeAction = kit::makeAction(this, QStringLiteral("關閉 Esc"), Qt::Key_Escape, [this] { closeActionExecute(); });
    for (QAction *a : {insertAction, updateAction, deleteAction, printAction, helpAction, closeAction})
        actions->addWidget(new kit::ActionButton(a, actionPanel));
    actions->addStretch();
    layout->addWidget(actionPanel);

    Panel2 = new QWidget(this);
    Panel2->setFixedHeight(48);
    auto *search = new QHBoxLayout(Panel2);
    search->addWidget(new QLabel(QStringLiteral("日期由:"), Panel2));
    fromDate = new kit::DatePicker(Panel2);
    search->addWidget(fromDate);
    search->addWidget(new QLabel(QStringLiteral("至:"), Panel2));
    toDate = new kit::DatePicker(Panel2);
    search->addWidget(toDate);
    search->addWidget(new QLabel(QStringLiteral("編號:"), Panel2));
    id = new kit::LineEdit(Panel2);
    search->addWidget(id);
    searchButton = new kit::PushButton(QStringLiteral("尋找"), Panel2);
    search->addWidget(searchButton);
    total = new QLabel(totalText(0), Panel2);
    search->addWidget(total);
    search->addStretch();
    layout->addWidget(Panel2);

    grid = new kit::StringGrid(this);
    grid->setDefaultRowHeight(21);
    grid->setColumnSizing(true);
    grid->setGridLineColor(QColor(0xC0, 0xC0, 0xC0));
    grid->setSortOnTitleClick(true);
    grid->setDefaultDrawing(false);
    grid->setDrawCellHandler([this](int col, int row, QPainter &canvas, const QRect &rect,
                                    kit::StringGrid::CellState state) {
        kit::StringGrid::drawAlignedCell(*grid, canvas, col, row, rect, state, lastLeftColumn);
    });
    const Column *columns = kind.purchase ? purchaseColumns : prepareColumns;
    const int count = kind.purchase ? 6 : 5;
    grid->setColCount(count);
    for (int c = 0; c < count; ++c) {
        grid->setCell(c, 0, QString::fromUtf8(columns[c].title));
        grid->setColWidth(c, columns[c].width);
    }
    layout->addWidget(grid, 1);

    connect(searchButton, &QPushButton::clicked, this, [this] { searchButtonClick(); });
    connect(id, &kit::LineEdit::enterPressed, this, [this] { fillList(); });
    connect(grid, &kit::StringGrid::dblClick, this, [this] { gridDblClick(); });
    connect(grid, &kit::StringGrid::enterPressed, this, [this] { gridDblClick(); });

    restoreColumnWidths(*grid, kind.listGrid, *store_);

    const DateRange range = defaultDateRange(dbDateTime::now());
    toDate->setDateTime(range.to.toTDateTime());
    fromDate->setDateTime(range.from.toTDateTime());
    fillList();
}

TOrderListForm::~TOrderListForm() = default;

int TOrderListForm::ShowModal()
{
    return kit::execModal(*this);
}

void TOrderListForm::done(int result)
{
    saveColumnWidths(*grid, kind_.listGrid, *store_);
    QDialog::done(result);
}

void TOrderListForm::fillList()
{
    grid->setRowCount(1);
    ListSearch search;
    search.number = id->text();
    search.from = orvaneDateTime(fromDate->dateTime());
    search.to = orvaneDateTime(toDate->dateTime());
    for (const QStringList &cells : store_->list(search)) {
        const int row = grid->addRow();
        for (int c = 0; c < cells.size() && c < grid->colCount(); ++c)
            grid->setCell(c, row, cells.at(c));
    }
    if (grid->rowCount() > 1)
        grid->setFixedRows(1);
    total->setText(totalText(grid->rowCount() - 1));
}

std::unique_ptr<TOrderForm> TOrderListForm::makeEditor()
{
    if (kind_.purchase)
        return std::make_unique<TPOForm>(*store_, this);
    return std::make_unique<TPrepareForm>(*store_, this);
}

void TOrderListForm::insertActionExecute()
{
    if (actionPanel->isHidden())
        return;
    std::unique_ptr<TOrderForm> editor = makeEditor();
    editor->id->setText(QString::number(book_.proposeNumber()));
    editor_ = editor.get();
    EditorSeat seat(*editor);
    const bool stored = book_.insertOrder(seat).has_value();
    editor_ = nullptr;
    if (stored)
        fillList();
}

void TOrderListForm::updateActionExecute()
{
    if (actionPanel->isHidden())
        return;
    const int row = grid->selectionTop();
    if (row <= 0) {
        showNotice(QString::fromUtf8(noSelectionMessage), this);
        return;
    }
    const RecordId orderId = grid->cell(0, row).toUInt();
    std::optional<OrderFields> order = store_->load(orderId);
    std::unique_ptr<TOrderForm> editor = makeEditor();
    if (order)
        editor->loadOrder(*order);
    // No lock is held while the editor waits for the user.
    store_->commit();
    if (!order)
        return;
    editor_ = editor.get();
    EditorSeat seat(*editor);
    const bool stored = book_.updateOrder(orderId, seat);
    editor_ = nullptr;
    if (!stored)
        return;
    grid->setCell(1, row, orvaneDateTime(editor->transDate->dateTime()).asText());
    grid->setCell(2, row, editor->id->text());
    grid->setCell(3, row, editor->site->text());
    grid->setCell(4, row, editor->supplier->text());
    if (editor->remark2)
        grid->setCell(5, row, editor->remark2->text());
}

void TOrderListForm::deleteActionExecute()
{
    if (actionPanel->isHidden())
        return;
    const int row = grid->selectionTop();
    if (row <= 0) {
        showNotice(QString::fromUtf8(noSelectionMessage), this);
        return;
    }
    const RecordId orderId = grid->cell(0, row).toUInt();
    std::optional<std::int32_t> number = store_->number(orderId);
    if (!number) {
        store_->commit();
        return;
    }
    if (!askYesNo(deleteOrderQuestion(*number), this))
        return;
    store_->remove(orderId);
    fillList();
}

void TOrderListForm::printActionExecute()
{
    if (actionPanel->isHidden())
        return;
    TPrintPreviewForm preview(this);
    preview.GmPreview1->document().setOrientation(grid->totalColWidth() > 701 ? kit::PageOrientation::Landscape
                                                                             : kit::PageOrientation::Portrait);
    preview.drawHeading(ownerCompanyName, windowTitle(), total->text());
    preview.drawGrid(50, 150, grid, lastLeftColumn);
    preview.ShowModal();
}

void TOrderListForm::helpActionExecute()
{
    kit::openHelpPage(QString::fromUtf8(kind_.helpPage));
}

void TOrderListForm::closeActionExecute()
{
    reject();
}

void TOrderListForm::searchButtonClick()
{
    fillList();
}

void TOrderListForm::gridDblClick()
{
    if (!actionPanel->isHidden())
        updateActionExecute();
}

TPrepareListForm::TPrepareListForm(QWidget *owner, std::unique_ptr<OrderStore> store, Clock clock)
    : TOrderListForm(prepareKind, owner, std::move(store), std::move(clock))
{
}

TPOListForm::TPOListForm(QWidget *owner, std::unique_ptr<OrderStore> store, Clock clock)
    : TOrderListForm(purchaseKind, owner, std::move(store), std::move(clock))
{
}

} // namespace orders
