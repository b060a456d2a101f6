/*
 * Builds list-window grids for print tests and inspects the operations a PageDocument holds for
 * one page. listGrid fills a StringGrid, opsOf filters a page's operations by kind, boxWithText
 * finds the first text box whose text matches, and advance measures that text's width in its own
 * font.
 */
#pragma once
// Grids and page inspection shared by the print window's tests.

#include "kit/fonts.h"
#include "kit/page_document.h"
#include "kit/string_grid.h"

#include <QFontMetricsF>

#include <memory>
#include <vector>

namespace printtest {

// A list-window grid: "ID" 1 px, then the given columns; rows of "r<row>c<col>" texts,
// the title row fixed when there is data.
inline std::unique_ptr<kit::StringGrid> listGrid(const std::vector<std::pair<QString, int>> &columns,
                                                 int dataRows)
{
    auto grid = std::make_unique<kit::StringGrid>();
    grid->setFont(kit::mingFont(16));
    grid->setDefaultRowHeight(21);
    grid->setColCount(static_cast<int>(columns.size()) + 1);
    // Cells are addressed column first, then row.
    grid->setCell(0, 0, QStringLiteral("ID"));
    grid->setColWidth(0, 1);
    for (int c = 0; c < static_cast<int>(columns.size()); ++c) {
        grid->setCell(c + 1, 0, columns[c].first);
        grid->setColWidth(c + 1, columns[c].second);
    }
    // The title row plus the data rows: two data rows give rows 0 to 2.
    grid->setRowCount(dataRows + 1);
    for (int r = 1; r <= dataRows; ++r) {
        // The ID column counts up from 1001 in row 1.
        grid->setCell(0, r, QString::number(1000 + r));
        for (int c = 1; c < grid->colCount(); ++c)
            grid->setCell(c, r, QStringLiteral("r%1c%2").arg(r).arg(c));
    }
    // With no data there is only the title row, and nothing is fixed.
    if (dataRows > 0)
        grid->setFixedRows(1);
    return grid;
}

inline std::vector<const kit::PageOp *> opsOf(const kit::PageDocument &doc, int page,
                                              kit::PageOp::Kind kind)
{
    std::vector<const kit::PageOp *> out;
    for (const kit::PageOp &op : doc.pageOps(page))
        if (op.kind == kind)
            out.push_back(&op);
    return out;
}

// Returns null when no text box on the page has exactly this text.
inline const kit::PageOp *boxWithText(const kit::PageDocument &doc, int page, const QString &text)
{
    for (const kit::PageOp *op : opsOf(doc, page, kit::PageOp::TextBox))
        if (op->text == text)
            return op;
    return nullptr;
}

inline double advance(const kit::PageOp &op)
{
    return QFontMetricsF(op.font).horizontalAdvance(op.text);
}

} // namespace printtest
