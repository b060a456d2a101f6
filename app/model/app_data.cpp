/*
 * Reads and writes the setup record and the company list, and upgrades stored data step by step.
 * Texts pass through the stored encoding on the way in and are decoded on the way out. Setup
 * records hold raw text pointers, so the encoded bytes live in caller locals until the write ends.
 * The upgrade keeps one version record and runs each later step once. Companies are addressed by
 * their position in the cursor's selection.
 */
#include "model/app_data.h"

#include "kit/stored_text.h"
#include "model/app_database.h"
#include "model/password_digest.h"
#include "model/records.h"

#include <set>

namespace {

// Stored text: texts that cannot be stored are refused by the windows before they get here.
QByteArray stored(const QString &text)
{
    return kit::encodeStored(text).bytes;
}

// The record keeps only pointers into footer and password. Those byte arrays must outlive the
// insert or update that uses it.
Setup toRecord(const SetupValues &v, QByteArray &footer, QByteArray &password)
{
    footer = stored(v.footer);
    password = v.password;
    Setup s{};
    s.footer = footer.constData();
    s.password = password.constData();
    s.permission = v.permission;
    s.footerFont.assign(reinterpret_cast<const signed char *>(v.footerFont.constData()),
                        size_t(v.footerFont.size()));
    s.footerHeight = v.footerHeight;
    return s;
}

template<class Order>
bool orderNames(const dbReference<Company> &company)
{
    dbCursor<Order> orders;
    // A table with no orders cannot name the company. Every order is otherwise read in turn until
    // one matches.
    if (orders.select() == 0)
        return false;
    do {
        if (orders->company == company)
            return true;
    } while (orders.next());
    return false;
}

// Removes the records whose reference is in the list; the cursor is for update.
template<class T>
void removeAll(dbCursor<T> &cursor, const std::vector<dbReference<T>> &refs)
{
    for (const dbReference<T> &ref : refs) {
        // References the cursor cannot reach are skipped rather than failing the whole removal.
        if (cursor.goTo(ref))
            cursor.remove();
    }
}

void removeColWidths(int type)
{
    dbCursor<ColWidth> widths(dbCursorForUpdate);
    std::vector<dbReference<ColWidth>> found;
    // The matching references are collected first and removed after the scan, so removing does not
    // disturb the walk of the selection.
    if (widths.select() > 0) {
        do {
            if (widths->type == type)
                found.push_back(widths.currentReference());
        } while (widths.next());
    }
    removeAll(widths, found);
}

// Removes the records of T that no site lists in the array `member`.
template<class T>
void removeUnlisted(dbArray<dbReference<T>> Site::*member)
{
    dbCursor<T> records(dbCursorForUpdate);
    if (records.select() == 0)
        return;
    // The ids of every site's array are gathered first. A record that any site lists survives, and
    // all the others are removed.
    std::set<oid_t> listed;
    dbCursor<Site> sites;
    if (sites.select() > 0) {
        do {
            const auto &refs = (*sites.currentRecord()).*member;
            for (size_t i = 0; i < refs.length(); ++i)
                listed.insert(refs[i].objectId());
        } while (sites.next());
    }
    std::vector<dbReference<T>> unlisted;
    do {
        if (!listed.count(records.currentReference().objectId()))
            unlisted.push_back(records.currentReference());
    } while (records.next());
    removeAll(records, unlisted);
}

void insertFirmCompany(dbDatabase &db)
{
    insertCompany(db, firmCompanyName);
}

} // namespace

std::optional<SetupValues> readSetup(dbDatabase &)
{
    dbCursor<Setup> setup;
    // Only the first setup record is read. Nothing is returned when none exists.
    if (setup.select() == 0)
        return std::nullopt;
    SetupValues v;
    v.footer = kit::decodeStored(setup->footer);
    v.footerFont = QByteArray(reinterpret_cast<const char *>(setup->footerFont.get()),
                              qsizetype(setup->footerFont.length()));
    v.footerHeight = setup->footerHeight;
    v.password = QByteArray(setup->password);
    v.permission = setup->permission;
    return v;
}

bool updateSetup(dbDatabase &, const SetupValues &values)
{
    dbCursor<Setup> setup(dbCursorForUpdate);
    if (setup.select() == 0)
        return false;
    // These locals keep the pointed-to bytes alive until setup.update() has written them.
    QByteArray footer, password;
    *setup.currentRecord() = toRecord(values, footer, password);
    setup.update();
    return true;
}

void insertSetup(dbDatabase &, const SetupValues &values)
{
    QByteArray footer, password;
    insert(toRecord(values, footer, password));
}

QStringList companyNames(dbDatabase &)
{
    QStringList names;
    orvaneCursor<Company> companies;
    if (companies.select() > 0) {
        do {
            names << kit::decodeStored(companies->name);
        } while (companies.next());
    }
    return names;
}

void insertCompany(dbDatabase &, const QString &name)
{
    QByteArray text = stored(name);
    Company c{text.constData()};
    insert(c);
}

bool renameCompany(dbDatabase &, int row, const QString &name)
{
    orvaneCursor<Company> companies(dbCursorForUpdate);
    // The row is a position in the selection's order. A negative row or one past the end reports
    // failure.
    if (row < 0 || companies.select() == 0 || !companies.seek(uint32_t(row)))
        return false;
    QByteArray text = stored(name);
    companies->name = text.constData();
    companies.update();
    return true;
}

CompanyRemoval removeCompany(dbDatabase &, int row)
{
    orvaneCursor<Company> companies(dbCursorForUpdate);
    if (row < 0 || companies.select() == 0 || !companies.seek(uint32_t(row)))
        return CompanyRemoval::NoSuchRow;
    dbReference<Company> company = companies.currentReference();
    // Companies named by any purchase or preparation order are kept.
    if (orderNames<PO>(company) || orderNames<Prepare>(company))
        return CompanyRemoval::InUse;
    companies.remove();
    return CompanyRemoval::Removed;
}

int upgradeData(dbDatabase &db, const DataUpgradeHooks &hooks)
{
    dbCursor<AboutConfig> config(dbCursorForUpdate);
    // A database with no version record starts at version 1, so every step below runs and 1 is
    // returned.
    if (config.select() == 0) {
        insert(AboutConfig{1});
        config.select();
    }
    const int found = config->version;
    // A step runs only while the stored version is below its number. It records the new version
    // before its work. For example, with version 4 found, steps 5, 6 and 7 run and the function
    // returns 4.
    auto step = [&](int16_t number) {
        if (config->version >= number)
            return false;
        config->version = number;
        config.update();
        return true;
    };
    if (step(2)) {
        dbCursor<Setup> setup;
        if (setup.select() == 0)
            insertSetup(db, hooks.defaultSetup ? hooks.defaultSetup() : SetupValues{});
        insertFirmCompany(db);
    }
    if (step(4))
        removeColWidths(1);
    if (step(5)) {
        removeUnlisted<SiteContact>(&Site::siteContacts);
        removeUnlisted<SiteProduct>(&Site::siteProducts);
    }
    if (step(6))
        removeColWidths(4);
    if (step(7)) {
        // The owner name changes in memory before the hook is told, so the hook sees the new name.
        ownerCompanyName = firmCompanyName;
        if (hooks.ownerNameChanged)
            hooks.ownerNameChanged();
        removeColWidths(5);
    }
    return found;
}

bool protectStoredPassword(dbDatabase &db)
{
    std::optional<SetupValues> setup = readSetup(db);
    // Nothing changes when there is no setup, the password is empty, or it already reads as
    // hashed.
    if (!setup || setup->password.isEmpty() || passwordDigest::isHashed(setup->password))
        return false;
    QByteArray digest = passwordDigest::hashPassword(kit::decodeStored(setup->password));
    // An empty digest means hashing failed, and the stored password is left as it is.
    if (digest.isEmpty())
        return false;
    setup->password = digest;
    return updateSetup(db, *setup);
}
