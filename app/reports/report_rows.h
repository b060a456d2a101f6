#pragma once
// The data rows of a report, kept compact: a few numbers per row, each product name,
// colour and site name once, and the texts of a cell made only when the grid, a test
// or an export asks for it. A ten-year report holds hundreds of thousands of rows.

#include "kit/grid_row_source.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace reports {

// The longest text that formatAmount or QString::number gives for the values seen.
class LongestNumber {
public:
    void add(double value);
    // Amounts: whole digits, a point and two decimals, a sign; whole numbers: digits and a sign.
    int amountLength() const;
    int wholeLength() const;

private:
    double largest_ = 0; // of the magnitudes
    bool negative_ = false;
};

class ReportRows : public kit::GridRowSource {
public:
    virtual int columnCount() const = 0;
    size_t size() const { return size_t(rowCount()); }
    bool empty() const { return rowCount() == 0; }
    // Every cell of a row, from column 0.
    QStringList row(size_t index) const;

protected:
    // The orders the rows came from, and each order's date text once it was asked for.
    struct OrderRef {
        std::uint32_t id;
        std::int32_t stamp;
        std::int32_t number;
    };
    std::uint32_t keepOrder(std::uint32_t id, std::int32_t stamp, std::int32_t number);
    QString orderId(std::uint32_t order) const;
    QString orderDate(std::uint32_t order) const;
    QString orderNumber(std::uint32_t order) const;

    // Texts that many rows share, kept once.
    class TextTable {
    public:
        std::uint32_t add(const QString &text);
        const QString &at(std::uint32_t index) const { return texts_[index]; }

    private:
        QStringList texts_;
        QHash<QString, std::uint32_t> index_;
    };

private:
    std::vector<OrderRef> orders_;
    mutable std::vector<QString> dates_; // filled as the rows are read
};

// The purchase-order and preparation-note reports: "ID", "日期", "編號", "材料名稱",
// "顏色", "單價", "數量", "金額".
class ItemReportRows final : public ReportRows {
public:
    // The order of the rows that follow.
    void beginOrder(std::uint32_t id, std::int32_t stamp, std::int32_t number);
    void addItem(const QString &productName, const QString &color, float price, std::int32_t quantity);

    int rowCount() const override { return int(items_.size()); }
    int columnCount() const override { return 8; }
    QString cellText(int col, int row) const override;
    int longestNumber(int col) const override;

private:
    LongestNumber prices_, quantities_, amounts_;
    struct Item {
        std::uint32_t order;
        std::uint32_t name;
        std::uint32_t color;
        float price;
        std::int32_t quantity;
    };
    std::vector<Item> items_;
    TextTable names_;
    TextTable colors_;
    std::uint32_t order_ = 0;
};

// The monthly statement: "ID", "日期", "編號", "地盤", "金額".
class StatementRows final : public ReportRows {
public:
    void addOrder(std::uint32_t id, std::int32_t stamp, std::int32_t number, const QString &siteName,
                  double amount);

    int rowCount() const override { return int(rows_.size()); }
    int columnCount() const override { return 5; }
    QString cellText(int col, int row) const override;
    int longestNumber(int col) const override;

private:
    LongestNumber amounts_;
    struct Row {
        std::uint32_t order;
        std::uint32_t site;
        double amount;
    };
    std::vector<Row> rows_;
    TextTable sites_;
};

} // namespace reports
