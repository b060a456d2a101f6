#pragma once
// The program's own data work: the settings record, the company names and the one-time
// data upgrades at start-up, through typed cursors. `db` is the open database the tables
// are bound to; each function works inside its running transaction and the caller commits.

#include "engine.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The values of the one Setup record.
struct SetupValues {
    QString footer;          // lines separated by CR LF, as stored
    QByteArray footerFont;   // the 60 bytes of a LOGFONTA
    qint32 footerHeight = 100;
    QByteArray password;     // the stored form, empty when there is no password
    qint32 permission = 63;
    bool operator==(const SetupValues &) const = default;
};

// The first Setup record, or nothing when the table is empty.
std::optional<SetupValues> readSetup(dbDatabase &db);
// Stores the values into the first Setup record; false when there is none.
bool updateSetup(dbDatabase &db, const SetupValues &values);
void insertSetup(dbDatabase &db, const SetupValues &values);

// The company names in the table's record order: row i of this list is the i-th record.
QStringList companyNames(dbDatabase &db);
void insertCompany(dbDatabase &db, const QString &name);
// False when there is no such row.
bool renameCompany(dbDatabase &db, int row, const QString &name);
enum class CompanyRemoval { Removed, InUse, NoSuchRow };
// Refused while a purchase order or a preparation note names the company.
CompanyRemoval removeCompany(dbDatabase &db, int row);

// The data version after every upgrade of this program.
inline constexpr int currentDataVersion = 7;
// The company name the first upgrade adds and start-up shows.
inline const QString firmCompanyName = QStringLiteral("雲朗坊有限公司");

struct DataUpgradeHooks {
    // The default settings, asked for when the first upgrade finds no Setup record.
    std::function<SetupValues()> defaultSetup;
    // Called when an upgrade sets the owner's company name.
    std::function<void()> ownerNameChanged;
};

// Creates AboutConfig (version 1) when missing and applies the upgrades whose number is
// above the stored version: 2 settings and first company, 4 and 6 saved widths of the
// supplier list and the budget-line grids, 5 consignees and budget lines no site lists,
// 7 the owner's name and the purchase-order list widths. Returns the version found.
int upgradeData(dbDatabase &db, const DataUpgradeHooks &hooks);

// A password kept in clear is replaced by its digest form (the same password still
// opens). False when there was nothing to do.
bool protectStoredPassword(dbDatabase &db);
