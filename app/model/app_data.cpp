#include "model/app_data.h"

#include "kit/stored_text.h"
#include "model/app_database.h"
#include "model/password_digest.h"
#include "model/record_access.h"
#include "model/records.h"

#include <set>

namespace {

// Stored text: texts that cannot be stored are refused by the windows before they get here.
QByteArray stored(const QString &text)
{
    return kit::encodeStored(text).bytes;
}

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

std::optional<oid_t> companyAt(dbDatabase &db, int row)
{
    std::vector<oid_t> ids = recordAccess::ids<Company>(db);
    if (row < 0 || size_t(row) >= ids.size())
        return std::nullopt;
    return ids[size_t(row)];
}

template<class Order>
bool orderNames(dbDatabase &db, oid_t company)
{
    for (oid_t id : recordAccess::ids<Order>(db)) {
        Order o{};
        recordAccess::fetch(db, id, o);
        if (o.company.objectId() == company)
            return true;
    }
    return false;
}

void removeColWidths(dbDatabase &db, int type)
{
    for (oid_t id : recordAccess::ids<ColWidth>(db)) {
        ColWidth w{};
        recordAccess::fetch(db, id, w);
        if (w.type == type)
            recordAccess::remove<ColWidth>(db, id);
    }
}

// Removes the records of T that no site lists in the array `member`.
template<class T>
void removeUnlisted(dbDatabase &db, dbArray<dbReference<T>> Site::*member)
{
    std::vector<oid_t> ids = recordAccess::ids<T>(db);
    if (ids.empty())
        return;
    std::set<oid_t> listed;
    for (oid_t id : recordAccess::ids<Site>(db)) {
        Site s{};
        recordAccess::fetch(db, id, s);
        const auto &refs = s.*member;
        for (size_t i = 0; i < refs.length(); ++i)
            listed.insert(refs[i].objectId());
    }
    std::vector<oid_t> unlisted;
    for (oid_t id : ids) {
        if (!listed.count(id))
            unlisted.push_back(id);
    }
    for (oid_t id : unlisted)
        recordAccess::remove<T>(db, id);
}

void insertFirmCompany(dbDatabase &db)
{
    insertCompany(db, firmCompanyName);
}

} // namespace

std::optional<SetupValues> readSetup(dbDatabase &db)
{
    std::vector<oid_t> ids = recordAccess::ids<Setup>(db);
    if (ids.empty())
        return std::nullopt;
    Setup s{};
    recordAccess::fetch(db, ids.front(), s);
    SetupValues v;
    v.footer = kit::decodeStored(s.footer);
    v.footerFont = QByteArray(reinterpret_cast<const char *>(s.footerFont.get()),
                              qsizetype(s.footerFont.length()));
    v.footerHeight = s.footerHeight;
    v.password = QByteArray(s.password);
    v.permission = s.permission;
    return v;
}

bool updateSetup(dbDatabase &db, const SetupValues &values)
{
    std::vector<oid_t> ids = recordAccess::ids<Setup>(db);
    if (ids.empty())
        return false;
    QByteArray footer, password;
    Setup s = toRecord(values, footer, password);
    recordAccess::update(db, ids.front(), s);
    return true;
}

void insertSetup(dbDatabase &db, const SetupValues &values)
{
    QByteArray footer, password;
    Setup s = toRecord(values, footer, password);
    recordAccess::insert(db, s);
}

QStringList companyNames(dbDatabase &db)
{
    QStringList names;
    for (oid_t id : recordAccess::ids<Company>(db)) {
        Company c{};
        recordAccess::fetch(db, id, c);
        names << kit::decodeStored(c.name);
    }
    return names;
}

void insertCompany(dbDatabase &db, const QString &name)
{
    QByteArray text = stored(name);
    Company c{text.constData()};
    recordAccess::insert(db, c);
}

bool renameCompany(dbDatabase &db, int row, const QString &name)
{
    std::optional<oid_t> id = companyAt(db, row);
    if (!id)
        return false;
    QByteArray text = stored(name);
    Company c{text.constData()};
    recordAccess::update(db, *id, c);
    return true;
}

CompanyRemoval removeCompany(dbDatabase &db, int row)
{
    std::optional<oid_t> id = companyAt(db, row);
    if (!id)
        return CompanyRemoval::NoSuchRow;
    if (orderNames<PO>(db, *id) || orderNames<Prepare>(db, *id))
        return CompanyRemoval::InUse;
    recordAccess::remove<Company>(db, *id);
    return CompanyRemoval::Removed;
}

int upgradeData(dbDatabase &db, const DataUpgradeHooks &hooks)
{
    std::vector<oid_t> ids = recordAccess::ids<AboutConfig>(db);
    if (ids.empty()) {
        AboutConfig first{1};
        recordAccess::insert(db, first);
        ids = recordAccess::ids<AboutConfig>(db);
    }
    AboutConfig config{};
    recordAccess::fetch(db, ids.front(), config);
    const int found = config.version;
    auto step = [&](int16_t number) {
        if (config.version >= number)
            return false;
        config.version = number;
        recordAccess::update(db, ids.front(), config);
        return true;
    };
    if (step(2)) {
        if (recordAccess::ids<Setup>(db).empty())
            insertSetup(db, hooks.defaultSetup ? hooks.defaultSetup() : SetupValues{});
        insertFirmCompany(db);
    }
    if (step(4))
        removeColWidths(db, 1);
    if (step(5)) {
        removeUnlisted<SiteContact>(db, &Site::siteContacts);
        removeUnlisted<SiteProduct>(db, &Site::siteProducts);
    }
    if (step(6))
        removeColWidths(db, 4);
    if (step(7)) {
        ownerCompanyName = firmCompanyName;
        if (hooks.ownerNameChanged)
            hooks.ownerNameChanged();
        removeColWidths(db, 5);
    }
    return found;
}

bool protectStoredPassword(dbDatabase &db)
{
    std::optional<SetupValues> setup = readSetup(db);
    if (!setup || setup->password.isEmpty() || passwordDigest::isHashed(setup->password))
        return false;
    QByteArray digest = passwordDigest::hashPassword(kit::decodeStored(setup->password));
    if (digest.isEmpty())
        return false;
    setup->password = digest;
    return updateSetup(db, *setup);
}
