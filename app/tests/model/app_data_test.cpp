/*
 * Runs the application-data layer against a fresh database in each test. upgradeData brings the
 * stored version up to 7, asking one hook for default settings and calling another when the
 * owner's name changes; it returns 1 on an empty database and the stored version otherwise. The
 * settings and company helpers read, update and remove rows. Checks read rows back raw through
 * testRows, so they see what was written. reopen between steps shows that changes were committed
 * and survive a close.
 */
#include "data_fixture.h"
#include "model/app_data.h"
#include "model/app_database.h"
#include "model/password_digest.h"

#include <set>
#include <string>
#include <vector>

namespace {

// Fixed settings that the defaultSetup hook returns, so a later read can be compared with them
// field by field.
SetupValues sampleDefaults()
{
    SetupValues v;
    v.footer = QStringLiteral("香港九龍\r\n電話: 2345 6789");
    v.footerFont = QByteArray(60, '\x01');
    v.footerHeight = 100;
    v.permission = 63;
    return v;
}

// Counts each call of the two hooks through the referenced ints. Those ints must outlive the
// returned hooks.
DataUpgradeHooks hooksCounting(int &defaultsAsked, int &ownerNamed)
{
    DataUpgradeHooks hooks;
    hooks.defaultSetup = [&defaultsAsked] {
        ++defaultsAsked;
        return sampleDefaults();
    };
    hooks.ownerNameChanged = [&ownerNamed] { ++ownerNamed; };
    return hooks;
}

// Expects exactly one AboutConfig row and returns the version it holds.
int16_t storedVersion(dbDatabase &db)
{
    std::vector<oid_t> ids = testRows::ids<AboutConfig>(db);
    EXPECT_EQ(ids.size(), 1u);
    AboutConfig c{};
    testRows::fetch(db, ids.front(), c);
    return c.version;
}

// Writes a bare AboutConfig row, which upgradeData then reads as the stored version.
void insertVersion(dbDatabase &, int16_t version)
{
    AboutConfig c{version};
    insert(c);
}

std::vector<int> colWidthTypes(dbDatabase &db)
{
    std::vector<int> types;
    for (oid_t id : testRows::ids<ColWidth>(db)) {
        ColWidth w{};
        testRows::fetch(db, id, w);
        types.push_back(w.type);
    }
    return types;
}

// Writes one row for each of types 1, 2, 4, 5 and 6, so a test can see which types an upgrade
// removes.
void insertColWidths(dbDatabase &)
{
    for (int8_t type : {1, 2, 4, 5, 6}) {
        ColWidth w{type, 1, 80};
        insert(w);
    }
}

// On a fresh database the version becomes 7, and each hook runs once. The database ends with one
// Setup row equal to the defaults and one company with the firm's name.
TEST_F(AppDataTest, FirstStartCreatesVersionSettingsAndFirmCompany)
{
    int defaults = 0, named = 0;
    ownerCompanyName = QStringLiteral("vazedi");
    EXPECT_EQ(upgradeData(db, hooksCounting(defaults, named)), 1);
    reopen();
    EXPECT_EQ(storedVersion(db), 7);
    EXPECT_EQ(defaults, 1);
    EXPECT_EQ(named, 1);
    EXPECT_EQ(ownerCompanyName, QStringLiteral("雲朗坊有限公司"));
    ASSERT_EQ(count<::Setup>(), 1u);
    EXPECT_EQ(readSetup(db), sampleDefaults());
    EXPECT_EQ(companyNames(db), QStringList{QStringLiteral("雲朗坊有限公司")});
    std::set<std::string> filled = {"AboutConfig", "Setup", "Company"};
    // Walks every table descriptor. Apart from the three tables filled above, every table must be
    // empty.
    for (dbTableDescriptor *t = db.getTables(); t != nullptr; t = t->nextInDatabase) {
        if (filled.count(t->name) == 0) {
            EXPECT_TRUE(testRows::ids(db, t).empty()) << t->name;
        }
    }
}

TEST_F(AppDataTest, SetupStoresItsDescribedFieldOrder)
{
    std::vector<std::string> names;
    for (dbFieldDescriptor *fd = dbTableOf<::Setup>()->firstStored; fd != nullptr; fd = fd->nextStored) {
        // Names holding '.' or '[' belong to nested or array parts, so only top-level stored
        // fields are compared.
        if (std::string(fd->fullName).find('.') == std::string::npos
            && std::string(fd->fullName).find('[') == std::string::npos)
            names.push_back(fd->fullName);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"footer", "footerFont", "footerHeight", "password",
                                               "permission"}));
}

// Starting from 4, steps 5 to 7 run. No defaults are asked for and no Setup or Company row is
// added. Width types 4 and 5 are removed, leaving 1, 2 and 6.
TEST_F(AppDataTest, VersionFourGetsUpgradesFiveToSevenOnly)
{
    insertVersion(db, 4);
    insertColWidths(db);
    int defaults = 0, named = 0;
    EXPECT_EQ(upgradeData(db, hooksCounting(defaults, named)), 4);
    EXPECT_EQ(storedVersion(db), 7);
    EXPECT_EQ(defaults, 0);
    EXPECT_EQ(named, 1);
    EXPECT_EQ(count<::Setup>(), 0u);
    EXPECT_EQ(count<Company>(), 0u);
    EXPECT_EQ(colWidthTypes(db), (std::vector<int>{1, 2, 6}));
}

// At version 7 no step runs: the owner-name hook is not called and all five width types remain.
TEST_F(AppDataTest, VersionSevenRunsNoUpgrade)
{
    insertVersion(db, 7);
    insertColWidths(db);
    int defaults = 0, named = 0;
    EXPECT_EQ(upgradeData(db, hooksCounting(defaults, named)), 7);
    EXPECT_EQ(named, 0);
    EXPECT_EQ(count<Company>(), 0u);
    EXPECT_EQ(colWidthTypes(db), (std::vector<int>{1, 2, 4, 5, 6}));
}

// Starting from 1, the firm's company is added after the existing one and the existing settings
// stay. Width types 1, 4 and 5 are removed, leaving 2 and 6.
TEST_F(AppDataTest, FirstUpgradeAddsTheFirmCompanyBesideExistingSettings)
{
    insertVersion(db, 1);
    insertSetup(db, sampleDefaults());
    insertCompany(db, QStringLiteral("甲公司"));
    insertColWidths(db);
    int defaults = 0, named = 0;
    upgradeData(db, hooksCounting(defaults, named));
    EXPECT_EQ(defaults, 0);
    EXPECT_EQ(count<::Setup>(), 1u);
    EXPECT_EQ(companyNames(db), (QStringList{QStringLiteral("甲公司"), QStringLiteral("雲朗坊有限公司")}));
    EXPECT_EQ(colWidthTypes(db), (std::vector<int>{2, 6}));
}

// Contacts and lines that some site lists are kept, and unlisted ones are removed. A contact
// listed twice by one site is kept once, and a line shared by two sites is kept. Both sites
// remain.
TEST_F(AppDataTest, UpgradeFiveKeepsWhatSomeSiteListsAndRemovesTheRest)
{
    insertVersion(db, 4);
    std::vector<dbReference<SiteContact>> contacts;
    std::vector<dbReference<SiteProduct>> lines;
    for (int i = 0; i < 4; ++i) {
        SiteContact c{"陳生", "1234"};
        contacts.push_back(insert(c));
        SiteProduct p{};
        p.color = "白";
        lines.push_back(insert(p));
    }
    Site a{};
    a.name = "A";
    a.company = a.remark = "";
    a.siteContacts.append(contacts[0]);
    a.siteContacts.append(contacts[0]); // listed twice
    a.siteProducts.append(lines[2]);
    insert(a);
    Site b{};
    b.name = "B";
    b.company = b.remark = "";
    b.siteContacts.append(contacts[2]);
    b.siteProducts.append(lines[2]);
    b.siteProducts.append(lines[3]);
    insert(b);

    // These hooks are left empty, and the upgrade from 4 still runs its steps.
    DataUpgradeHooks none;
    upgradeData(db, none);
    reopen();
    std::vector<oid_t> keptContacts = testRows::ids<SiteContact>(db);
    std::vector<oid_t> keptLines = testRows::ids<SiteProduct>(db);
    EXPECT_EQ(keptContacts, (std::vector<oid_t>{contacts[0].objectId(), contacts[2].objectId()}));
    EXPECT_EQ(keptLines, (std::vector<oid_t>{lines[2].objectId(), lines[3].objectId()}));
    EXPECT_EQ(count<Site>(), 2u);
}

// With no Setup row, reading gives nothing and updating returns false. After an insert, the values
// survive a reopen, and an update rewrites them while keeping a single row.
TEST_F(AppDataTest, SettingsRoundTripAndUpdate)
{
    EXPECT_FALSE(readSetup(db).has_value());
    EXPECT_FALSE(updateSetup(db, sampleDefaults()));
    insertSetup(db, sampleDefaults());
    reopen();
    SetupValues v = *readSetup(db);
    EXPECT_EQ(v, sampleDefaults());
    v.footer = QStringLiteral("第一行\r\n第二行比較長的一行文字\r\n第三行");
    v.footerHeight = 120;
    v.permission = 59;
    v.password = passwordDigest::hashPassword(QStringLiteral("abc"), "0123456789abcdef", 1000);
    EXPECT_TRUE(updateSetup(db, v));
    reopen();
    EXPECT_EQ(readSetup(db), v);
    EXPECT_EQ(count<::Setup>(), 1u);
}

// Companies are addressed by their position in companyNames order. Position 3 of three and
// position 5 fail. Removing 0 shifts the renamed 乙 to position 0.
TEST_F(AppDataTest, CompanyNamesAddRenameRemove)
{
    insertCompany(db, QStringLiteral("甲"));
    insertCompany(db, QStringLiteral("乙"));
    insertCompany(db, QStringLiteral("丙"));
    EXPECT_TRUE(renameCompany(db, 1, QStringLiteral("乙有限公司")));
    EXPECT_FALSE(renameCompany(db, 3, QStringLiteral("丁")));
    EXPECT_EQ(removeCompany(db, 0), CompanyRemoval::Removed);
    EXPECT_EQ(removeCompany(db, 5), CompanyRemoval::NoSuchRow);
    reopen();
    EXPECT_EQ(companyNames(db), (QStringList{QStringLiteral("乙有限公司"), QStringLiteral("丙")}));
    EXPECT_EQ(removeCompany(db, 1), CompanyRemoval::Removed);
    EXPECT_EQ(removeCompany(db, 0), CompanyRemoval::Removed);
    EXPECT_TRUE(companyNames(db).isEmpty());
}

// A company named by a Prepare or a PO row is reported InUse and kept. A third company that
// nothing names is removed at position 2.
TEST_F(AppDataTest, CompanyNamedByAnOrderIsNotRemoved)
{
    insertCompany(db, QStringLiteral("甲"));
    insertCompany(db, QStringLiteral("乙"));
    std::vector<oid_t> ids = testRows::ids<Company>(db);
    Prepare note{};
    note.remark = "";
    note.company = ids[0];
    insertPlain(note);
    PO order{};
    order.remark = order.remark2 = "";
    order.company = ids[1];
    insertPlain(order);
    EXPECT_EQ(removeCompany(db, 0), CompanyRemoval::InUse);
    EXPECT_EQ(removeCompany(db, 1), CompanyRemoval::InUse);
    EXPECT_EQ(count<Company>(), 2u);
    insertCompany(db, QStringLiteral("丙"));
    EXPECT_EQ(removeCompany(db, 2), CompanyRemoval::Removed);
}

// protectStoredPassword returns true only when it turns a clear password into a digest. It returns
// false with no settings, with an empty password, or when the password is already a digest. The
// digest matches the exact text but not one with a trailing space, and every other field is
// unchanged.
TEST_F(AppDataTest, ClearPasswordIsStoredInDigestForm)
{
    EXPECT_FALSE(protectStoredPassword(db)); // no settings
    SetupValues v = sampleDefaults();
    insertSetup(db, v);
    EXPECT_FALSE(protectStoredPassword(db)); // no password
    v.password = QByteArray("\xb1\x4b\xbd\x58", 4); // 密碼 kept in clear
    updateSetup(db, v);
    reopen();
    EXPECT_TRUE(protectStoredPassword(db));
    reopen();
    SetupValues after = *readSetup(db);
    EXPECT_TRUE(passwordDigest::isHashed(after.password));
    EXPECT_TRUE(passwordDigest::matches(after.password, QStringLiteral("密碼")));
    EXPECT_FALSE(passwordDigest::matches(after.password, QStringLiteral("密碼 ")));
    after.password.clear();
    v.password.clear();
    EXPECT_EQ(after, v);
    EXPECT_FALSE(protectStoredPassword(db)); // already a digest
}

} // namespace
