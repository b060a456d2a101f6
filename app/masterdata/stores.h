#pragma once
// What the master-data windows read and write, as window-level values. The windows
// reach the database only through these stores, so that every guard, search and
// storing rule sits in a plain class that tests can drive without a window.

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

namespace masterdata {

using RecordId = std::uint32_t;

// One list row: the record's object identifier (column 0) and the display texts of
// columns 1 and on.
struct ListRow {
    RecordId id = 0;
    QStringList cells;
};

// ---- saved column widths

struct ColumnWidthRow {
    int col = 0;
    int width = 0;
};

class ColumnWidthStore {
public:
    virtual ~ColumnWidthStore() = default;
    // The saved rows of one grid number, in stored order.
    virtual std::vector<ColumnWidthRow> rows(int gridNumber) = 0;
    // Inserts one row per column (no commit of its own).
    virtual void insertRows(int gridNumber, const std::vector<ColumnWidthRow> &rows) = 0;
    // Sets the width of every stored row of the grid number to widths[col] (rows whose
    // column is not in widths keep theirs); rows are
    // never added (no commit of its own).
    virtual void updateRows(int gridNumber, const std::vector<int> &widths) = 0;
};

// ---- suppliers

struct SupplierFields {
    QString name, contact, tel, fax, address, remark, id, pid;
};

class SupplierStore {
public:
    virtual ~SupplierStore() = default;
    // The list rows whose name contains the search text (all when blank); commits.
    virtual std::vector<ListRow> list(const QString &search) = 0;
    // Reads one supplier and commits the read pass; nothing when it is gone.
    virtual std::optional<SupplierFields> load(RecordId id) = 0;
    // Stores a new supplier (the list refill commits).
    virtual RecordId insert(const SupplierFields &fields) = 0;
    // Rewrites the supplier and commits; false when it is gone.
    virtual bool update(RecordId id, const SupplierFields &fields) = 0;
    virtual std::optional<QString> name(RecordId id) = 0;
    // The refusal of the delete guard, empty when nothing uses the supplier.
    virtual QString deleteGuard(RecordId id) = 0;
    virtual void remove(RecordId id) = 0;
};

// ---- products and packages

struct ProductFields {
    RecordId package = 0;
    RecordId supplier = 0;
    QString supplierName; // read on load
    QString name;
    double askPrice = 0;
    double price = 0;
    QString remark;
};

struct PackageItem {
    RecordId id = 0;
    QString name;
};

class ProductStore {
public:
    virtual ~ProductStore() = default;
    virtual std::vector<ListRow> list(const QString &search) = 0;
    virtual std::optional<ProductFields> load(RecordId id) = 0;
    virtual RecordId insert(const ProductFields &fields) = 0;
    virtual bool update(RecordId id, const ProductFields &fields) = 0;
    virtual std::optional<QString> name(RecordId id) = 0;
    virtual QString deleteGuard(RecordId id) = 0;
    virtual void remove(RecordId id) = 0;

    // Every package, in the table's own record order.
    virtual std::vector<PackageItem> packages() = 0;
    // Each package change is committed at once.
    virtual RecordId insertPackage(const QString &name) = 0;
    virtual bool renamePackage(RecordId id, const QString &name) = 0;
    virtual bool packageInUse(RecordId id) = 0;
    virtual bool removePackage(RecordId id) = 0;
    // List price and price of a product, for a budget line.
    virtual std::optional<std::pair<double, double>> prices(RecordId id) = 0;
};

// ---- sites

struct ContactRow {
    QString name, tel;
};

// One budget line as the site editor's grid shows it (columns 0 to 8).
struct BudgetRow {
    RecordId product = 0;
    QString productName, color, askPrice, price, budgetPrice, quantity;
    QString prepared = QStringLiteral("0"), ordered = QStringLiteral("0");
};

struct SiteFields {
    QString name, company, remark;
    QDateTime transDate;
    std::vector<ContactRow> contacts;
    std::vector<BudgetRow> lines;
    // On load: the consignee positions that purchase orders of the site name.
    std::set<int> usedContacts;
    // On store: for each consignee row, the position it was loaded from (-1 for a
    // row added in the editor); purchase orders follow their consignee to its new
    // position. Empty for a new site.
    std::vector<int> contactOrigins;
};

class SiteStore {
public:
    virtual ~SiteStore() = default;
    // Newest start date first, with and without search text; commits.
    virtual std::vector<ListRow> list(const QString &search) = 0;
    // The site with its consignees, budget lines and their prepared and ordered totals.
    virtual std::optional<SiteFields> load(RecordId id) = 0;
    virtual RecordId insert(const SiteFields &fields) = 0;
    // Rewrites the site and its owned records and commits; false when it is gone.
    virtual bool update(RecordId id, const SiteFields &fields) = 0;
    virtual std::optional<QString> name(RecordId id) = 0;
    virtual QString deleteGuard(RecordId id) = 0;
    // Removes the site with its consignees and budget lines.
    virtual void remove(RecordId id) = 0;
};

// ---- which stores the windows use

struct Stores {
    ColumnWidthStore *columnWidths = nullptr;
    SupplierStore *suppliers = nullptr;
    ProductStore *products = nullptr;
    SiteStore *sites = nullptr;
};

// The stores of the open database, unless a test installed others.
const Stores &stores();

class ScopedStores {
public:
    explicit ScopedStores(const Stores &replacement);
    ~ScopedStores();
    ScopedStores(const ScopedStores &) = delete;
    ScopedStores &operator=(const ScopedStores &) = delete;

private:
    Stores previous_;
};

} // namespace masterdata
