#pragma once
// What the order windows read and write, as window-level values. The lists, editors
// and the site-product picker reach the database only through an OrderStore, so the
// numbering, the budget check and the storing rules are reachable by tests without a
// window. One store serves one kind of order.

#include "model/orvane_date_time.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace orders {

using RecordId = std::uint32_t;

// The two kinds of order: one design, these differences.
struct OrderKind {
    bool purchase;            // purchase orders (PO/PI); else preparation notes (Prepare/PrepareI)
    const char *listCaption;  // the list window
    const char *editorCaption;
    const char *orderLabel;   // heading of the editor's item grid
    const char *printCaption; // the editor's print action
    const char *cancelTitle;  // title of the printed cancellation notice
    const char *helpPage;
    int listGrid;             // saved column widths of the list
    int itemsGrid;            // and of the editor's item grid
};
extern const OrderKind prepareKind;
extern const OrderKind purchaseKind;

// The grid number of the site-product picker (shared with the site window's budget lines).
inline constexpr int pickerGrid = 4;

struct SupplierInfo {
    QString name, contact, tel, fax, id, pid;
};

struct SiteInfo {
    QString name;
    QString company; // the main contractor
    QStringList consignees; // "name (電話: tel)", in stored order
};

struct CompanyEntry {
    RecordId id = 0;
    QString name;
};

struct ItemEntry {
    RecordId product = 0;
    QString productName; // read on load; not stored
    QString color;
    double price = 0;
    std::int32_t quantity = 0;
};

// An order as the editor holds it.
struct OrderFields {
    orvaneDateTime transDate;
    std::int32_t id = 0;
    RecordId supplier = 0;
    RecordId site = 0;
    RecordId company = 0;
    int siteContact = -1; // purchase orders: index among the site's consignees
    QString remark;
    QString remark2; // purchase orders
    std::vector<ItemEntry> items;
};

// One budget line of the site-product picker with its totals.
struct PickerLine {
    RecordId product = 0;
    QString productName;
    QString color;
    double askPrice = 0;    // the product's list price
    double price = 0;       // the product's price
    double budgetPrice = 0; // the budget line's price
    std::int32_t budget = 0;
    std::int64_t prepared = 0; // on preparation notes of the site, every supplier
    std::int64_t ordered = 0;  // on purchase orders of the site, every supplier
};

// The budget check of a stored order: the first item over budget, or -1; failed when
// the check could not be made (a refused selection, damaged data), which refuses the
// save as surely as an excess.
struct BudgetCheck {
    std::int32_t item = -1;
    bool failed = false;
    bool passed() const { return item < 0 && !failed; }
};

struct ListSearch {
    QString number;      // the number field's text; a non-blank one decides alone
    orvaneDateTime from; // otherwise this range, both inclusive
    orvaneDateTime to;
};

class OrderStore {
public:
    virtual ~OrderStore() = default;
    virtual const OrderKind &kind() const = 0;

    // The list rows (cells from column 0, the object identifier); commits.
    virtual std::vector<QStringList> list(const ListSearch &search) = 0;
    // The highest stored number of this kind; reads only.
    virtual std::optional<std::int32_t> highestNumber() = 0;
    // The stored order with its items; nothing when it is gone. Reads only.
    virtual std::optional<OrderFields> load(RecordId id) = 0;
    // Stores a new order with new item records; no commit.
    virtual RecordId insert(const OrderFields &fields) = 0;
    // Rewrites the order, replacing its item records; false when it is gone. No commit.
    virtual bool update(RecordId id, const OrderFields &fields) = 0;
    virtual BudgetCheck checkBudget(RecordId id) = 0;
    virtual std::optional<std::int32_t> number(RecordId id) = 0;
    // Removes the order and its item records; no commit.
    virtual void remove(RecordId id) = 0;
    virtual void commit() = 0;
    virtual void rollback() = 0;

    // The editor's and the picker's reading.
    virtual std::vector<CompanyEntry> companies() = 0;
    virtual std::optional<SupplierInfo> supplier(RecordId id) = 0;
    virtual std::optional<SiteInfo> site(RecordId id) = 0;
    virtual std::vector<PickerLine> pickerLines(RecordId site, RecordId supplier) = 0;

    // Saved column widths of a grid number: the stored widths by column, or none.
    virtual std::vector<std::pair<int, int>> columnWidths(int gridNumber) = 0;
    virtual void insertColumnWidths(int gridNumber, const std::vector<int> &widths) = 0;
    virtual void saveColumnWidths(int gridNumber, const std::vector<int> &widths) = 0;
};

// The store of a database for one kind; by default the one the order tables are open in.
std::unique_ptr<OrderStore> databaseOrderStore(const OrderKind &kind, dbDatabase &db);
std::unique_ptr<OrderStore> databaseOrderStore(const OrderKind &kind);

} // namespace orders
