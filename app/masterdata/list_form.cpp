/*
 * Implements the dialog frame the record lists share: the constructor builds the action buttons,
 * the search line and the grid, and each action calls the subclass's virtual hooks and then
 * refills the grid through fillList. Row 0 holds the titles, and column 0 of each data row holds
 * the record identifier as text, which rowId reads back. Hiding the action panel makes the dialog
 * a picker, and pick does that hiding, runs the dialog and reads the chosen row through
 * selectedRow.
 */
#include "masterdata/list_form.h"

#include "kit/desktop.h"
#include "kit/fonts.h"
#include "kit/modal.h"
#include "kit/string_grid.h"
#include "kit/widgets.h"
#include "masterdata/list_rules.h"
#include "masterdata/print_list.h"
#include "boxes/boxes.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

using namespace masterdata;

TListForm::TListForm(QWidget *owner, ListSpec spec) : QDialog(owner), spec_(std::move(spec))
{
    setWindowTitle(spec_.caption);
    setWindowState(windowState() | Qt::WindowMaximized);

    // The buttons built below are made from these actions, so a button and its action run the same
    // handler.
    insertAction = kit::makeAction(this, QStringLiteral("加入 F2"), Qt::Key_F2,
                                   [this] { insertActionExecute(); }, QStringLiteral("加入資料"));
    updateAction = kit::makeAction(this, QStringLiteral("更改 F3"), Qt::Key_F3,
                                   [this] { updateActionExecute(); }, QStringLiteral("更改資料"));
    deleteAction = kit::makeAction(this, QStringLiteral("刪除 F4"), Qt::Key_F4,
                                   [this] { deleteActionExecute(); }, QStringLiteral("刪除資料"));
    printAction = kit::makeAction(this, QStringLiteral("列印 F11"), Qt::Key_F11,
                                  [this] { printActionExecute(); }, QStringLiteral("列印資料"));
    helpAction = kit::makeAction(this, QStringLiteral("說明 F1"), Qt::Key_F1,
                                 [this] { helpActionExecute(); });
    closeAction = kit::makeAction(this, QStringLiteral("關閉 Esc"), Qt::Key_Escape,
                                  [this] { closeActionExecute(); });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    actionPanel = new QWidget(this);
    actionPanel->setFixedHeight(73);
    auto *actions = new QHBoxLayout(actionPanel);
    for (QAction *action :
         {insertAction, updateAction, deleteAction, printAction, helpAction, closeAction}) {
        auto *button = new kit::ActionButton(action, actionPanel);
        button->setMinimumSize(80, 60);
        actions->addWidget(button);
    }
    actions->addStretch();
    layout->addWidget(actionPanel);

    Panel2 = new QWidget(this);
    Panel2->setFixedHeight(48);
    auto *search = new QHBoxLayout(Panel2);
    search->addWidget(new QLabel(QStringLiteral("名稱:"), Panel2));
    name = new kit::LineEdit(Panel2);
    name->setFixedWidth(spec_.searchWidth);
    search->addWidget(name);
    searchButton = new kit::PushButton(QStringLiteral("尋找"), Panel2);
    search->addWidget(searchButton);
    total = new QLabel(totalText(0), Panel2);
    search->addWidget(total);
    search->addStretch();
    layout->addWidget(Panel2);

    grid = new kit::StringGrid(this);
    grid->setFont(kit::mingFont(16));
    grid->setDefaultRowHeight(21);
    grid->setGridLineColor(Qt::lightGray);
    grid->setColumnSizing(true);
    // With default drawing off, every cell is painted by the handler below, which passes the
    // spec's last left column to drawAlignedCell.
    grid->setDefaultDrawing(false);
    grid->setSortOnTitleClick(true);
    const int lastLeft = spec_.lastLeftColumn;
    grid->setDrawCellHandler([this, lastLeft](int col, int row, QPainter &canvas,
                                              const QRect &rect, kit::StringGrid::CellState state) {
        kit::StringGrid::drawAlignedCell(*grid, canvas, col, row, rect, state, lastLeft);
    });
    layout->addWidget(grid, 1);

    connect(searchButton, &QPushButton::clicked, this, [this] { searchButtonClick(); });
    connect(name, &kit::LineEdit::enterPressed, this, [this] { fillList(); });
    connect(grid, &kit::StringGrid::dblClick, this, [this] { gridDblClick(); });
    connect(grid, &kit::StringGrid::enterPressed, this, [this] { gridDblClick(); });

    grid->setColCount(int(spec_.columns.size()));
    for (int col = 0; col < int(spec_.columns.size()); col++) {
        grid->setCell(col, 0, spec_.columns[col].title);
        grid->setColWidth(col, spec_.columns[col].width);
    }
    // The list is filled by the subclass once it is complete (listRows is its own).
}

TListForm::~TListForm() = default;

int TListForm::ShowModal()
{
    return kit::execModal(*this);
}

bool TListForm::pickerMode() const
{
    return actionPanel->isHidden();
}

void TListForm::fillList()
{
    std::vector<ListRow> rows = listRows(name->text());
    // The fixed row is dropped before the count shrinks to the title row alone, and it is set
    // again only when data rows exist, so an empty list has no fixed row.
    grid->setFixedRows(0);
    grid->setRowCount(1);
    grid->clearCells();
    // Row 0 is written again after the cells are cleared.
    for (int col = 0; col < int(spec_.columns.size()); col++)
        grid->setCell(col, 0, spec_.columns[col].title);
    // The rows in one piece: one refresh of the view however long the list.
    std::vector<QStringList> cells;
    cells.reserve(rows.size());
    for (ListRow &record : rows) {
        QStringList row;
        row.reserve(grid->colCount());
        // Column 0 gets the identifier and the record's texts follow it: id 17 with cells "A" and
        // "B" becomes the row "17", "A", "B".
        row << QString::number(record.id);
        row << std::move(record.cells);
        cells.push_back(std::move(row));
    }
    grid->loadRows(std::move(cells));
    if (grid->rowCount() > 1) {
        grid->setFixedRows(1);
        grid->setSelectedRow(1);
    }
    // The data rows are the row count less the title row, so 5 grid rows give totalText(4).
    total->setText(totalText(grid->rowCount() - 1));
}

RecordId TListForm::rowId(int row) const
{
    // The title row, a row past the end, or column text that is not an unsigned number all give 0.
    if (row < 1 || row >= grid->rowCount())
        return 0;
    return grid->cell(0, row).toUInt();
}

void TListForm::setRowCells(int row, const QStringList &cells)
{
    // Cell i goes to column i + 1, and cells beyond the last column are dropped: with 3 columns,
    // only cells 0 and 1 are written.
    for (int i = 0; i < cells.size() && i + 1 < grid->colCount(); i++)
        grid->setCell(i + 1, row, cells[i]);
}

void TListForm::insertActionExecute()
{
    if (pickerMode())
        return;
    bool stored = insertRecord();
    // A cancelled insert refills the list only when the spec asks for it.
    if (stored || spec_.refillAfterCancelledInsert)
        fillList();
}

void TListForm::updateActionExecute()
{
    if (pickerMode())
        return;
    int row = grid->selectionTop();
    if (row <= 0) {
        showNotice(QString::fromUtf8(noSelectionMessage), this);
        return;
    }
    updateRecord(row, rowId(row));
}

void TListForm::deleteActionExecute()
{
    if (pickerMode())
        return;
    int row = grid->selectionTop();
    if (row <= 0) {
        showNotice(QString::fromUtf8(noSelectionMessage), this);
        return;
    }
    RecordId id = rowId(row);
    std::optional<QString> recordName = this->recordName(id);
    if (!recordName) {
        // Gone since the last fill: show the list as it is now.
        fillList();
        return;
    }
    // The question comes before the guard, and a refusal from deleteGuard leaves the record in
    // place.
    if (!askYesNo(deleteQuestion(*recordName), this))
        return;
    QString refusal = deleteGuard(id);
    if (!refusal.isEmpty()) {
        showNotice(refusal, this);
        return;
    }
    removeRecord(id);
    fillList();
}

void TListForm::printActionExecute()
{
    if (pickerMode())
        return;
    printList(this, *grid, spec_.caption, total->text(), spec_.lastLeftColumn);
}

void TListForm::helpActionExecute()
{
    kit::openHelpPage(spec_.helpPage);
}

void TListForm::closeActionExecute()
{
    reject();
}

void TListForm::searchButtonClick()
{
    fillList();
}

void TListForm::gridDblClick()
{
    if (!pickerMode()) {
        updateActionExecute();
        return;
    }
    // In a picker only a data row accepts; Enter or a double-click while the title row is selected
    // leaves the dialog open.
    if (grid->selectionTop() > 0)
        accept();
}

void TListForm::done(int result)
{
    // Accept and reject both end here, so the column widths are saved whichever way the dialog
    // closes.
    saveColumnWidths(*grid, spec_.gridNumber);
    QDialog::done(result);
}

std::optional<PickedRow> selectedRow(const TListForm &list)
{
    int row = list.grid->selectionTop();
    // This is read after the dialog has closed, and the grid still holds the cells of the last
    // fill.
    if (row <= 0 || row >= list.grid->rowCount())
        return std::nullopt;
    PickedRow picked;
    picked.id = list.rowId(row);
    for (int col = 1; col < list.grid->colCount(); col++)
        picked.cells << list.grid->cell(col, row);
    return picked;
}

std::optional<PickedRow> pick(TListForm &picker)
{
    // The panel is hidden before the dialog runs, so pickerMode is true throughout and the actions
    // return early.
    picker.actionPanel->setVisible(false);
    // Any result other than Accepted, such as the reject from Escape, gives nothing.
    if (picker.ShowModal() != QDialog::Accepted)
        return std::nullopt;
    return selectedRow(picker);
}
