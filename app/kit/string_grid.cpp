#include "kit/string_grid.h"

#include <atomic>

#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QDate>
#include <QLocale>
#include <QPainter>
#include <QProxyStyle>
#include <QStyledItemDelegate>

#include <QHash>

#include <algorithm>
#include <numeric>
#include <utility>

namespace kit {

class StringGridModel : public QAbstractTableModel {
public:
    explicit StringGridModel(StringGrid *grid) : QAbstractTableModel(grid), grid_(grid) {}

    int rowCount(const QModelIndex &parent) const override
    {
        return parent.isValid() ? 0 : grid_->rowCount_ - grid_->headerRows();
    }
    int columnCount(const QModelIndex &parent) const override
    {
        return parent.isValid() ? 0 : grid_->colCount_;
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role != Qt::DisplayRole || !index.isValid())
            return {};
        return grid_->cell(index.column(), index.row() + grid_->headerRows());
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
            return grid_->cell(section, 0);
        return {};
    }
    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        if (!index.isValid())
            return Qt::NoItemFlags;
        if (index.row() + grid_->headerRows() < grid_->fixedRows_)
            return Qt::ItemIsEnabled;
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    }

    void insertViewRows(int first, int last, const std::function<void()> &change)
    {
        beginInsertRows({}, first, last);
        change();
        endInsertRows();
    }
    void removeViewRows(int first, int last, const std::function<void()> &change)
    {
        beginRemoveRows({}, first, last);
        change();
        endRemoveRows();
    }
    void insertViewCols(int first, int last, const std::function<void()> &change)
    {
        beginInsertColumns({}, first, last);
        change();
        endInsertColumns();
    }
    void removeViewCols(int first, int last, const std::function<void()> &change)
    {
        beginRemoveColumns({}, first, last);
        change();
        endRemoveColumns();
    }
    void reset(const std::function<void()> &change)
    {
        beginResetModel();
        change();
        endResetModel();
    }
    void allChanged()
    {
        int rows = rowCount({});
        int cols = columnCount({});
        if (rows > 0 && cols > 0)
            emit dataChanged(index(0, 0), index(rows - 1, cols - 1));
        emit headerDataChanged(Qt::Horizontal, 0, std::max(0, cols - 1));
    }
    void cellChanged(int viewRow, int col)
    {
        if (viewRow >= 0)
            emit dataChanged(index(viewRow, col), index(viewRow, col));
        else
            emit headerDataChanged(Qt::Horizontal, col, col);
    }

private:
    StringGrid *grid_;
};

// The title row is drawn in the horizontal header, so it stays on top and its
// cells take the clicks that sort and the drags that size the columns.
class StringGridHeader : public QHeaderView {
public:
    explicit StringGridHeader(StringGrid *grid) : QHeaderView(Qt::Horizontal, grid), grid_(grid)
    {
        setSectionsClickable(true);
        setHighlightSections(false);
        setMinimumSectionSize(0);
        setDefaultSectionSize(64);
        setSectionResizeMode(QHeaderView::Interactive);
        setStretchLastSection(false);
    }

protected:
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override
    {
        if (!rect.isValid())
            return;
        grid_->paintCell(*painter, rect.adjusted(0, 0, -1, -1), logicalIndex, 0);
        painter->save();
        painter->setPen(grid_->gridLineColor());
        painter->drawLine(rect.topRight(), rect.bottomRight());
        painter->drawLine(rect.bottomLeft(), rect.bottomRight());
        painter->restore();
    }
    QSize sizeHint() const override
    {
        QSize size = QHeaderView::sizeHint();
        size.setHeight(grid_->rowHeight(0));
        return size;
    }

private:
    StringGrid *grid_;
};

namespace {

class StringGridDelegate : public QStyledItemDelegate {
public:
    explicit StringGridDelegate(StringGrid *grid) : QStyledItemDelegate(grid), grid_(grid) {}
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        grid_->paintCell(*painter, option.rect, index.column(),
                         index.row() + (grid_->fixedRows() > 0 ? 1 : 0));
    }

private:
    StringGrid *grid_;
};

// Grid lines in the grid's own colour.
// One instance serves every grid and lives as long as the program.
class StringGridStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == QStyle::SH_Table_GridLineColor) {
            if (auto *grid = qobject_cast<const StringGrid *>(widget))
                return static_cast<int>(grid->gridLineColor().rgba());
        }
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
    static StringGridStyle *instance()
    {
        static StringGridStyle *style = new StringGridStyle;
        return style;
    }
};

// A cell's text as the sort compares it, read once per row.
struct SortKey {
    QString text;
    bool isNumber = false;
    double number = 0;
    QDate date; // for texts that are not numbers; invalid when not a date either
};

// Dates are read once per distinct text: a report repeats each date many times.
SortKey sortKey(const QString &text, QHash<QString, QDate> &dates)
{
    SortKey key;
    key.text = text;
    const QString trimmed = text.trimmed();
    key.number = trimmed.toDouble(&key.isNumber);
    if (!key.isNumber) {
        auto known = dates.constFind(trimmed);
        if (known == dates.constEnd()) {
            static const QLocale locale = QLocale::system();
            known = dates.insert(trimmed, locale.toDate(trimmed, QLocale::ShortFormat));
        }
        key.date = *known;
    }
    return key;
}

// Texts that both read as numbers compare as numbers, both as dates in the system's
// short format as dates, others as texts (numbers before texts).
bool lessThan(const SortKey &a, const SortKey &b)
{
    if (a.isNumber && b.isNumber)
        return a.number < b.number;
    if (a.isNumber != b.isNumber)
        return a.isNumber;
    if (a.date.isValid() && b.date.isValid())
        return a.date < b.date;
    return a.text.compare(b.text) < 0;
}

} // namespace

StringGrid::StringGrid(QWidget *parent)
    : QTableView(parent), model_(new StringGridModel(this)), header_(new StringGridHeader(this))
{
    textsChanged();
    rows_.resize(1, blankRow());
    setStyle(StringGridStyle::instance());
    setHorizontalHeader(header_);
    setModel(model_);
    setItemDelegate(new StringGridDelegate(this));
    header_->hide();
    verticalHeader()->hide();
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(24);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setTabKeyNavigation(false);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    connect(header_, &QHeaderView::sectionClicked, this, [this](int col) { clickTitle(col); });
    // Any sizing but the grid's own is the user's: the dragged width is the chosen one.
    connect(header_, &QHeaderView::sectionResized, this, [this](int col, int, int) {
        if (!sizing_)
            widened_.erase(col);
    });
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &current, const QModelIndex &) {
                if (!current.isValid())
                    return;
                int row = current.row() + headerRows();
                if (row != lastReportedRow_) {
                    lastReportedRow_ = row;
                    emit cellSelected(current.column(), row);
                }
            });
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { viewport()->update(); });
    ensureSelection(0);
}

StringGrid::~StringGrid() = default;

void StringGrid::textsChanged()
{
    // One count for every grid, so that a stamp never names two states of any grid.
    static std::atomic<std::uint64_t> stamps{0};
    textStamp_ = ++stamps;
}

void StringGrid::setRowCount(int rows)
{
    textsChanged();
    rows = std::max(rows, 1);
    if (rows == rowCount_)
        return;
    int top = selectionTop();
    if (fixedRows_ >= rows)
        setFixedRows(rows - 1);
    if (rows_.size() < static_cast<size_t>(rows))
        rows_.resize(rows, blankRow());
    int oldView = rowCount_ - headerRows();
    int newView = rows - headerRows();
    if (newView > oldView)
        model_->insertViewRows(oldView, newView - 1, [&] { rowCount_ = rows; });
    else
        model_->removeViewRows(newView, oldView - 1, [&] { rowCount_ = rows; });
    ensureSelection(top);
}

int StringGrid::addRow()
{
    textsChanged();
    int row = rowCount_;
    if (rows_.size() > static_cast<size_t>(row))
        rows_[row] = blankRow();
    setRowCount(row + 1);
    return row;
}

void StringGrid::deleteRow(int row)
{
    textsChanged();
    if (row < 0 || row >= rowCount_ || rowCount_ <= 1)
        return;
    for (int r = row; r + 1 < rowCount_; ++r)
        rows_[r] = rows_[r + 1];
    model_->allChanged();
    setRowCount(rowCount_ - 1);
}

void StringGrid::loadRows(std::shared_ptr<const GridRowSource> rows)
{
    textsChanged();
    const int count = rows ? std::max(rows->rowCount(), 0) : 0;
    model_->reset([&] {
        rows_.resize(1);
        rows_.reserve(size_t(count) + 1);
        for (int r = 0; r < count; ++r)
            rows_.push_back(Row{r, QStringList()});
        source_ = count > 0 ? std::move(rows) : nullptr;
        sourceCols_ = colCount_;
        rowCount_ = count + 1;
        fixedRows_ = std::min(fixedRows_, rowCount_ - 1);
        header_->setVisible(fixedRows_ > 0);
    });
    ensureSelection(fixedRows_);
}

void StringGrid::loadRows(std::vector<QStringList> rows)
{
    textsChanged();
    model_->reset([&] {
        rows_.resize(1);
        rows_.reserve(rows.size() + 1);
        for (QStringList &cells : rows) {
            cells.resize(colCount_);
            rows_.push_back(Row{-1, std::move(cells)});
        }
        source_ = nullptr;
        rowCount_ = int(rows_.size());
        fixedRows_ = std::min(fixedRows_, rowCount_ - 1);
        header_->setVisible(fixedRows_ > 0);
    });
    ensureSelection(fixedRows_);
}

void StringGrid::ownTexts(Row &row)
{
    if (row.source < 0)
        return;
    QStringList cells;
    for (int c = 0; c < colCount_; ++c)
        cells << (c < sourceCols_ ? source_->cellText(c, row.source) : QString());
    row = Row{-1, std::move(cells)};
}

void StringGrid::setColCount(int cols)
{
    textsChanged();
    cols = std::max(cols, 1);
    if (cols == colCount_)
        return;
    auto resizeRows = [&] {
        for (Row &r : rows_) {
            if (r.source < 0)
                r.cells.resize(cols);
        }
        sourceCols_ = std::min(sourceCols_, cols);
        colCount_ = cols;
        widened_.erase(widened_.lower_bound(cols), widened_.end());
    };
    if (cols > colCount_)
        model_->insertViewCols(colCount_, cols - 1, resizeRows);
    else
        model_->removeViewCols(cols, colCount_ - 1, resizeRows);
}

void StringGrid::setFixedRows(int rows)
{
    rows = std::clamp(rows, 0, rowCount_ - 1);
    if (rows == fixedRows_)
        return;
    int top = selectionTop();
    bool headerBefore = fixedRows_ > 0;
    bool headerAfter = rows > 0;
    if (!headerBefore && headerAfter) {
        model_->removeViewRows(0, 0, [&] { fixedRows_ = rows; });
        header_->show();
    } else if (headerBefore && !headerAfter) {
        model_->insertViewRows(0, 0, [&] { fixedRows_ = rows; });
        header_->hide();
    } else {
        fixedRows_ = rows;
        model_->allChanged();
    }
    ensureSelection(top);
}

int StringGrid::sourceLongestNumber(int col) const
{
    if (!source_ || col < 0 || col >= sourceCols_)
        return -1;
    return source_->longestNumber(col);
}

QString StringGrid::cell(int col, int row) const
{
    if (row < 0 || col < 0 || static_cast<size_t>(row) >= rows_.size())
        return QString();
    const Row &r = rows_[row];
    if (r.source >= 0)
        return col < sourceCols_ ? source_->cellText(col, r.source) : QString();
    return col < r.cells.size() ? r.cells.at(col) : QString();
}

void StringGrid::setCell(int col, int row, const QString &text)
{
    textsChanged();
    if (row < 0 || col < 0 || col >= colCount_)
        return;
    if (rows_.size() <= static_cast<size_t>(row))
        rows_.resize(row + 1, blankRow());
    Row &r = rows_[row];
    ownTexts(r);
    if (r.cells.size() < colCount_)
        r.cells.resize(colCount_);
    r.cells[col] = text;
    if (row < rowCount_)
        model_->cellChanged(viewRow(row), col);
}

void StringGrid::clearCells()
{
    textsChanged();
    for (Row &r : rows_)
        r = blankRow();
    source_ = nullptr;
    model_->allChanged();
}

int StringGrid::colWidth(int col) const
{
    return header_->sectionSize(col);
}

void StringGrid::setColWidth(int col, int width)
{
    if (col < 0 || col >= colCount_)
        return;
    widened_.erase(col);
    resizeColumn(col, width);
}

void StringGrid::widenColumn(int col, int width)
{
    if (col < 0 || col >= colCount_)
        return;
    const int chosen = chosenColWidth(col);
    if (width > chosen)
        widened_[col] = chosen;
    else
        widened_.erase(col);
    resizeColumn(col, std::max(width, chosen));
}

void StringGrid::resizeColumn(int col, int width)
{
    const bool outer = std::exchange(sizing_, true);
    header_->resizeSection(col, std::max(width, 0));
    sizing_ = outer;
}

int StringGrid::chosenColWidth(int col) const
{
    const auto found = widened_.find(col);
    return found != widened_.end() ? found->second : colWidth(col);
}

int StringGrid::totalColWidth() const
{
    int sum = 0;
    for (int c = 0; c < colCount_; ++c)
        sum += colWidth(c);
    return sum;
}

int StringGrid::totalChosenColWidth() const
{
    int sum = 0;
    for (int c = 0; c < colCount_; ++c)
        sum += chosenColWidth(c);
    return sum;
}

void StringGrid::setColumnSizing(bool userMayResize)
{
    header_->setSectionResizeMode(userMayResize ? QHeaderView::Interactive : QHeaderView::Fixed);
}

int StringGrid::defaultRowHeight() const
{
    return verticalHeader()->defaultSectionSize();
}

void StringGrid::setDefaultRowHeight(int height)
{
    verticalHeader()->setDefaultSectionSize(std::max(height, 1));
    header_->setFixedHeight(std::max(height, 1));
}

int StringGrid::rowHeight(int) const
{
    return defaultRowHeight();
}

int StringGrid::selectionTop() const
{
    const QModelIndexList rows = selectionModel()->selectedRows();
    if (!rows.isEmpty()) {
        int top = rows.first().row();
        for (const QModelIndex &i : rows)
            top = std::min(top, i.row());
        return top + headerRows();
    }
    QModelIndex current = currentIndex();
    if (current.isValid())
        return current.row() + headerRows();
    return std::min(fixedRows_, rowCount_ - 1);
}

int StringGrid::selectionBottom() const
{
    const QModelIndexList rows = selectionModel()->selectedRows();
    if (!rows.isEmpty()) {
        int bottom = rows.first().row();
        for (const QModelIndex &i : rows)
            bottom = std::max(bottom, i.row());
        return bottom + headerRows();
    }
    return selectionTop();
}

void StringGrid::setSelectedRows(int top, int bottom)
{
    top = std::clamp(top, fixedRows_, rowCount_ - 1);
    bottom = std::clamp(bottom, top, rowCount_ - 1);
    QModelIndex first = model_->index(viewRow(top), 0);
    QModelIndex last = model_->index(viewRow(bottom), colCount_ - 1);
    selectionModel()->setCurrentIndex(first, QItemSelectionModel::NoUpdate);
    selectionModel()->select(QItemSelection(first, last),
                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(first);
    viewport()->update();
}

void StringGrid::ensureSelection(int preferredRow)
{
    int top = -1;
    const QModelIndexList rows = selectionModel()->selectedRows();
    if (!rows.isEmpty())
        top = rows.first().row() + headerRows();
    if (top >= fixedRows_ && top < rowCount_)
        return;
    setSelectedRows(preferredRow, preferredRow);
}

void StringGrid::setGridLineColor(const QColor &color)
{
    gridLineColor_ = color;
    viewport()->update();
    header_->viewport()->update();
}

void StringGrid::setFixedColor(const QColor &color)
{
    fixedColor_ = color;
    viewport()->update();
    header_->viewport()->update();
}

QColor StringGrid::highlightColor() const
{
    return palette().color(QPalette::Active, QPalette::Highlight);
}

void StringGrid::setDrawCellHandler(DrawCellHandler handler)
{
    drawCell_ = std::move(handler);
    viewport()->update();
}

void StringGrid::setDefaultDrawing(bool on)
{
    defaultDrawing_ = on;
    viewport()->update();
}

void StringGrid::sortRows(int col, bool ascending)
{
    textsChanged();
    if (col < 0 || col >= colCount_ || rowCount_ - fixedRows_ < 2)
        return;
    const int first = fixedRows_;
    const int count = rowCount_ - fixedRows_;
    QHash<QString, QDate> dates;
    std::vector<SortKey> keys;
    keys.reserve(size_t(count));
    for (int r = 0; r < count; ++r)
        keys.push_back(sortKey(cell(col, first + r), dates));
    std::vector<int> order(static_cast<size_t>(count));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return ascending ? lessThan(keys[size_t(a)], keys[size_t(b)]) : lessThan(keys[size_t(b)], keys[size_t(a)]);
    });
    std::vector<Row> sorted;
    sorted.reserve(size_t(count));
    for (int r : order)
        sorted.push_back(std::move(rows_[size_t(first + r)]));
    std::move(sorted.begin(), sorted.end(), rows_.begin() + first);
    model_->allChanged();
}

void StringGrid::clickTitle(int col)
{
    if (!sortOnTitleClick_ || fixedRows_ < 1)
        return;
    if (canSort_ && !canSort_(col))
        return;
    bool ascending = col == lastSortCol_ ? !lastSortAscending_ : true;
    lastSortCol_ = col;
    lastSortAscending_ = ascending;
    sortRows(col, ascending);
    if (clickSort_)
        clickSort_(col);
}

QString StringGrid::shownText(const QFontMetrics &metrics, const QString &text, int room)
{
    if (metrics.horizontalAdvance(text) <= room)
        return text;
    // Cut where it plainly shows: the start kept, the rest given as "…".
    return metrics.elidedText(text, Qt::ElideRight, std::max(room, 0));
}

void StringGrid::paintCell(QPainter &painter, const QRect &rect, int col, int row)
{
    CellState state;
    state.fixed = row < fixedRows_;
    if (!state.fixed) {
        int top = selectionTop();
        int bottom = selectionBottom();
        state.selected = row >= top && row <= bottom;
    }
    painter.save();
    painter.setClipRect(rect);
    painter.setFont(font());
    if (!drawCell_ || defaultDrawing_)
        defaultPaint(painter, rect, col, row, state);
    if (drawCell_) {
        painter.setPen(Qt::black);
        painter.setBrush(Qt::NoBrush);
        drawCell_(col, row, painter, rect, state);
    }
    painter.restore();
}

void StringGrid::defaultPaint(QPainter &painter, const QRect &rect, int col, int row,
                              CellState state)
{
    QColor text = palette().color(QPalette::Text);
    // Row 0 is the title row, fixed or not (before the first data row it is not).
    if (state.fixed || row == 0) {
        painter.fillRect(rect, fixedColor_);
    } else if (state.selected) {
        painter.fillRect(rect, highlightColor());
        text = palette().color(QPalette::Active, QPalette::HighlightedText);
    } else {
        painter.fillRect(rect, palette().color(QPalette::Base));
    }
    painter.setPen(text);
    const QRect room = rect.adjusted(2, 0, 0, 0);
    painter.drawText(room, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     shownText(QFontMetrics(painter.font()), cell(col, row), room.width()));
}

void StringGrid::drawAlignedCell(const StringGrid &grid, QPainter &canvas, int col, int row,
                                 const QRect &rect, CellState state, int lastLeftColumn)
{
    QColor text = Qt::black;
    if (row == 0) {
        canvas.fillRect(rect, grid.fixedColor());
    } else if (state.selected) {
        canvas.fillRect(rect, grid.highlightColor());
        text = Qt::white;
    }
    QFontMetrics metrics(canvas.font());
    const bool left = col <= lastLeftColumn;
    const QString value = shownText(metrics, grid.cell(col, row), rect.width() - (left ? 1 : 5));
    int top = rect.top() + (rect.height() - metrics.height()) / 2;
    canvas.setPen(text);
    if (left) {
        canvas.drawText(QPoint(rect.left() + 1, top + metrics.ascent()), value);
    } else {
        int width = metrics.horizontalAdvance(value);
        canvas.drawText(QPoint(rect.right() + 1 - 5 - width, top + metrics.ascent()), value);
    }
}

void StringGrid::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        emit enterPressed();
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

void StringGrid::mouseDoubleClickEvent(QMouseEvent *event)
{
    QTableView::mouseDoubleClickEvent(event);
    emit dblClick();
}

} // namespace kit
