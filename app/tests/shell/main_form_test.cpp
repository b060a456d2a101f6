/*
 * Tests the main window: its actions and button grid, the first start that creates and upgrades
 * the database, and how start-up failures and second copies are reported. Each test runs with a
 * temporary current folder and one database object, which TearDown closes and checks. Failure
 * cases first build a damaged or unwritable data folder, or run a first copy in a forked child
 * synchronised by pipes, then call FormShow and compare the text of the box it shows. Later tests
 * drive the close path, the area windows, help, and the system settings behind the password.
 */
#include "shell/main_form.h"

#include "../model/data_fixture.h"
#include "kit/desktop.h"
#include "kit/modal.h"
#include "kit/widgets.h"
#include "model/app_data.h"
#include "model/app_database.h"
#include "model/password_digest.h"
#include "settings/company_form.h"
#include "shell/engine_errors.h"
#include "child_processes.h"
#include "db_fixture.h"
#include "refused_writes.h"
#include "shared_objects.h"
#include "test_users.h"
#include "boxes/boxes.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>

namespace {

// Members are built in declaration order, so cd has entered the temporary folder before db exists,
// and the database file is created there.
class MainFormTest : public ::testing::Test {
protected:
    stockora::test::TempDir dir;
    stockora::test::ScopedCurrentDir cd{dir.path()};
    orvaneDatabase db{dbDatabase::dbReadWrite, 1048576, 4194304, 65536, 1};

    void TearDown() override
    {
        stockora::test::closeChecked(db);
        // A child that ended without closing leaves the database's shared
        // objects behind; nobody has the file open any more.
        EXPECT_TRUE(dbDatabase::removeSharedObjects((dir.path() / "Stockora.ovd").c_str()));
    }
};


TEST_F(MainFormTest, WindowActionsAndButtons)
{
    // Before FormShow, the window shows the title, an 800x600 size and the placeholder name in a
    // 48-pixel font. Each action is checked for its caption and key, and the button at the same
    // index for its caption and a 200x80 rectangle at a fixed point of the grid.
    TMainForm form(db);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("翠岑訂貨管理系統 1.8"));
    EXPECT_EQ(form.size(), QSize(800, 600));
    EXPECT_EQ(form.companyName->text(), QStringLiteral("vazedi"));
    EXPECT_EQ(form.companyName->font().pixelSize(), 48);
    struct Expected {
        QAction *action;
        const char *caption;
        Qt::Key key;
        QPoint at;
    } expected[] = {
        {form.helpAction, "說明 F1", Qt::Key_F1, {530, 332}},
        {form.supplierAction, "供應商 F2", Qt::Key_F2, {50, 112}},
        {form.productAction, "材料 F3", Qt::Key_F3, {290, 112}},
        {form.siteAction, "地盤 F4", Qt::Key_F4, {530, 112}},
        {form.poAction, "訂貨單 F5", Qt::Key_F5, {50, 222}},
        {form.prepareAction, "備貨單 F6", Qt::Key_F6, {290, 222}},
        {form.reportAction, "報表 F7", Qt::Key_F7, {530, 222}},
        {form.systemAction, "系統設定 F9", Qt::Key_F9, {50, 332}},
        {form.backupAction, "資料庫維護 F11", Qt::Key_F11, {288, 332}},
        {form.exitAction, "退出 F12", Qt::Key_F12, {288, 442}},
    };
    // Both lists must hold exactly ten entries, so the loop can pair action i with button i.
    ASSERT_EQ(form.ActionList1.size(), 10);
    ASSERT_EQ(form.buttons.size(), 10);
    for (size_t i = 0; i < std::size(expected); ++i) {
        const Expected &e = expected[i];
        SCOPED_TRACE(e.caption);
        EXPECT_EQ(e.action->text(), QString::fromUtf8(e.caption));
        EXPECT_EQ(e.action->shortcut(), QKeySequence(e.key));
        EXPECT_EQ(form.buttons[int(i)]->geometry(), QRect(e.at, QSize(200, 80)));
        EXPECT_EQ(form.buttons[int(i)]->text(), QString::fromUtf8(e.caption));
    }
}

TEST_F(MainFormTest, FirstStartOpensUpgradesAndShowsTheOwner)
{
    // dailyBackup is replaced by a hook that checks the window and every action are disabled while
    // it runs. FormShow on an empty folder must show no box, open the database, run the backup and
    // then re-enable everything. It must also store the default setup and the single owner company
    // name, and set the global ownerCompanyName.
    TMainForm form(db);
    bool backupRan = false;
    form.dailyBackup = [&](QWidget *owner) {
        backupRan = true;
        EXPECT_EQ(owner, &form);
        // nothing reaches the windows while the backup pumps the message queue
        EXPECT_FALSE(form.isEnabled());
        for (QAction *a : form.ActionList1)
            EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
    };
    kit::ModalQueue modal;
    form.FormShow();
    EXPECT_EQ(modal.shown(), 0);
    ASSERT_TRUE(db.isOpen());
    EXPECT_TRUE(backupRan);
    EXPECT_TRUE(form.isEnabled());
    for (QAction *a : form.ActionList1)
        EXPECT_TRUE(a->isEnabled());
    EXPECT_EQ(form.companyName->text(), QStringLiteral("雲朗坊有限公司"));
    EXPECT_EQ(ownerCompanyName, QStringLiteral("雲朗坊有限公司"));
    std::optional<SetupValues> setup = readSetup(db);
    ASSERT_TRUE(setup.has_value());
    EXPECT_EQ(setup->footerHeight, 100);
    EXPECT_EQ(setup->permission, 63);
    EXPECT_TRUE(setup->password.isEmpty());
    EXPECT_EQ(setup->footerFont, kit::defaultFooterLogFont().toBytes());
    EXPECT_FALSE(setup->footer.isEmpty());
    EXPECT_EQ(companyNames(db), QStringList{QStringLiteral("雲朗坊有限公司")});
    EXPECT_TRUE(db.fieldRemovalAllowed);
}

// Starts the window as the program does; the text of the box it shows (the queue
// counts the boxes).
QString startUpNotice(TMainForm &form, kit::ModalQueue &modal)
{
    // The handler is queued before FormShow because the box is shown from inside it.
    QString message;
    modal.push([&](QDialog &d) {
        message = boxMessage(d);
        d.accept();
    });
    form.FormShow();
    return message;
}

// Sets the 32-bit word at `at` of the folder's database file.
void overwriteWord(const std::filesystem::path &folder, qint64 at, uint32_t word)
{
    // The word is written in the host's byte order, with the database already closed.
    QFile file(QString::fromStdString((folder / "Stockora.ovd").string()));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.seek(at));
    ASSERT_EQ(file.write(reinterpret_cast<const char *>(&word), sizeof word), qint64(sizeof word));
}

// A clean database file whose metatable counts one table more than its chain holds.
void makeDamagedFile(const std::filesystem::path &folder)
{
    // The database object lives in its own scope, so it is closed before the file is overwritten.
    // The metatable row's table count is read from the mapped memory at the tableRows offset and
    // written back plus one.
    stockora::test::ScopedCurrentDir cd(folder);
    offs_t metatableRow = 0;
    uint32_t tables = 0;
    {
        orvaneDatabase made(dbDatabase::dbReadWrite, 1048576, 4194304, 65536, 1);
        ASSERT_TRUE(made.open(appDatabaseName));
        insertCompany(made, firmCompanyName);
        made.commit();
        metatableRow = made.getPos(dbMetaTableId);
        tables = *(const uint32_t *)(made.baseAddress() + metatableRow + stockora::test::tableRows);
        made.close();
    }
    overwriteWord(folder, metatableRow + stockora::test::tableRows, tables + 1);
}

// A clean database file of 30 suppliers, in the 25th of whose rows the word
// at `at` is set to `word`.
void makeDamagedSupplier(const std::filesystem::path &folder, size_t at, uint32_t word)
{
    // The 25th supplier's row offset is taken from getPos while inserting. After commit and close,
    // the word is written at that offset plus at.
    stockora::test::ScopedCurrentDir cd(folder);
    offs_t row = 0;
    {
        orvaneDatabase made(dbDatabase::dbReadWrite, 1048576, 4194304, 65536, 1);
        ASSERT_TRUE(made.open(appDatabaseName));
        insertCompany(made, firmCompanyName);
        for (int i = 1; i <= 30; i++) {
            const std::string name = "Supplier " + std::to_string(i);
            Supplier s{name.c_str(), "", "", "", "", "", "", ""};
            const dbReference<Supplier> ref = insert(s);
            if (i == 25)
                row = made.getPos(ref.objectId());
        }
        made.commit();
        made.close();
    }
    overwriteWord(folder, row + at, word);
}

// The engine's reason comes after the program's own sentence, in the one box.
TEST_F(MainFormTest, OpenFailureSaysSoWithTheEnginesReasonAndCloses)
{
    // Each case prepares the folder, then a fresh database object and window start there. The box
    // must hold the program's sentence, a line break and the engine's reason; the database must
    // stay closed and only that one box may be shown. The shared objects are removed per case, and
    // the removal must succeed.
    struct Case {
        const char *name;
        std::function<void(const std::filesystem::path &)> make;
        const char *reason;
    } cases[] = {
        {"a folder in place of the file",
         [](const std::filesystem::path &folder) { std::filesystem::create_directory(folder / "Stockora.ovd"); },
         "Failed to create database file: Is a directory"},
        {"a damaged file", makeDamagedFile, "Database file was corrupted: row count differs from the table chain"},
        // The supplier list would read as empty, or stop on the row.
        {"a supplier row's size",
         [](const std::filesystem::path &folder) { makeDamagedSupplier(folder, 0, 8); },
         "Database file was corrupted: invalid record"},
        {"a supplier name past the file's end",
         [](const std::filesystem::path &folder) { makeDamagedSupplier(folder, sizeof(dbRecord), 0x7ffffff0); },
         "Database file was corrupted: invalid record"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        stockora::test::TempDir folder;
        c.make(folder.path());
        stockora::test::ScopedCurrentDir in(folder.path());
        orvaneDatabase refused(dbDatabase::dbReadWrite, 1048576, 4194304, 65536, 1);
        TMainForm form(refused);
        kit::ModalQueue modal;
        EXPECT_EQ(startUpNotice(form, modal), QStringLiteral("資料庫開啟錯誤.\n原因: ") + QString::fromUtf8(c.reason));
        EXPECT_FALSE(refused.isOpen());
        EXPECT_EQ(modal.shown(), 1); // no close question
        EXPECT_TRUE(dbDatabase::removeSharedObjects((folder.path() / "Stockora.ovd").c_str()));
    }
}

// A data folder the user may not write, or a read-only disk, is told apart from a
// missing or damaged file by the system's reason after the engine's.
struct UnwritableCase {
    const char *name;
    bool readOnlyDisk; // else a folder without the right to write
    int reason;
};

class UnwritableDataFolder : public MainFormTest, public ::testing::WithParamInterface<UnwritableCase> {};

TEST_P(UnwritableDataFolder, OpenFailureGivesTheSystemsReason)
{
    // The parameter chooses a read-only mount or a folder without write permission. The test is
    // skipped when the environment can provide neither. The message must end with strerror of the
    // expected errno, read in the local encoding, and no database file may be left behind.
    const UnwritableCase &c = GetParam();
    const std::filesystem::path folder = dir.path() / "data";
    std::filesystem::create_directory(folder);
    std::unique_ptr<stockora::test::ReadOnlyMount> disk;
    stockora::test::PermissionsApply permissions;
    if (c.readOnlyDisk) {
        disk = std::make_unique<stockora::test::ReadOnlyMount>(folder);
        if (!disk->ok()) {
            GTEST_SKIP() << "no read-only file system to be had: " << disk->why();
        }
    } else {
        if (!permissions.ok()) {
            GTEST_SKIP() << "file permissions cannot be made to hold for this user: " << permissions.why();
        }
        // 0555 takes write permission from everyone, so the file cannot be created in the folder.
        ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    }
    {
        stockora::test::ScopedCurrentDir in(folder);
        orvaneDatabase refused(dbDatabase::dbReadWrite, 1048576, 4194304, 65536, 1);
        TMainForm form(refused);
        kit::ModalQueue modal;
        EXPECT_EQ(startUpNotice(form, modal),
                  QStringLiteral("資料庫開啟錯誤.\n原因: Failed to create database file: ") +
                      QString::fromLocal8Bit(strerror(c.reason)));
        EXPECT_FALSE(refused.isOpen());
        EXPECT_EQ(modal.shown(), 1);
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "Stockora.ovd"));
    chmod(folder.c_str(), 0755); // for the folder's removal
}

// Each instance is named after its case.
INSTANTIATE_TEST_SUITE_P(Cases, UnwritableDataFolder,
                         ::testing::Values(UnwritableCase{"folderWithoutTheRight", false, EACCES},
                                           UnwritableCase{"readOnlyDisk", true, EROFS}),
                         [](const auto &info) { return std::string(info.param.name); });

// A change that needs more room than the file may have stops the program; the user is
// told why in a box first.
TEST_F(MainFormTest, AFatalEngineErrorIsShownBeforeTheProgramEnds)
{
    // EXPECT_EXIT runs the block in a child process. The fatal-error handler's box text is printed
    // to stderr and the box is accepted before the abort. Capping object space at the file's
    // current size leaves no room, so a 2M-character name must fail to allocate. Exit codes 3 and
    // 4 mark an open failure or a missing abort, and neither matches SIGABRT; the regex escapes
    // the dot and the bar.
    EXPECT_EXIT(
        {
            AppDatabase failing(dbDatabase::dbReadWrite, 1048576, 4194304, 65536, 1);
            failing.fatalErrorNotice = showFatalError;
            kit::ScopedModalHandler boxes([](QDialog &d) {
                fprintf(stderr, "box: %s|\n", boxMessage(d).toUtf8().constData());
                d.accept();
            });
            if (!failing.open(appDatabaseName))
                _exit(3);
            failing.objectSpaceLimit = failing.fileHeader()->size; // no room to grow
            insertCompany(failing, QString(2 * 1024 * 1024, QLatin1Char('x')));
            _exit(4);
        },
        testing::KilledBySignal(SIGABRT),
        "box: 資料庫發生嚴重錯誤, 系統必須關閉\\.\n原因: Not enough memory: failed to allocate [0-9]+ bytes\\|");
}

// Runs `body` in a child process; returns its pid. The child writes one byte to
// `ready` when it has the database open and ends when `go` is closed.
pid_t child(int ready[2], int go[2], const std::function<void()> &body)
{
    // In the child: close the unused ends, run body, send one byte on ready, then block until the
    // parent closes go, when read returns 0. _exit ends the child without the parent's destructors
    // or atexit handlers. The parent gets the pid.
    pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        close(go[1]);
        body();
        char c = 1;
        (void)!write(ready[1], &c, 1);
        (void)!read(go[0], &c, 1);
        _exit(0);
    }
    return pid;
}

// A first copy runs in a child process, holding the write lock where asked
// (as after a list window closed): the second copy says so at once and ends.
void expectSecondCopyRefused(orvaneDatabase &db, bool firstHoldsTheWriteLock)
{
    // ready tells the parent the first copy is open; go holds the child until the refusal has been
    // checked.
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    pid_t pid = child(ready, go, [firstHoldsTheWriteLock] {
        // kept open until the child ends
        auto *other = new orvaneDatabase(dbDatabase::dbReadWrite, 1048576, 4194304, 65536, 1);
        if (!other->open("Stockora"))
            _exit(2);
        if (firstHoldsTheWriteLock)
            insertCompany(*other, QStringLiteral("未儲存公司")); // not committed
    });
    // The parent closes its unused ends, then the one-byte read waits until the child has the
    // database open.
    close(ready[1]);
    close(go[0]);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);

    TMainForm form(db);
    kit::ModalQueue modal;
    // The second start must show only the can't-open-twice box and leave db closed.
    EXPECT_EQ(startUpNotice(form, modal), QStringLiteral("資料庫不能同時開啟."));
    EXPECT_FALSE(db.isOpen());
    EXPECT_EQ(modal.shown(), 1);

    // Closing the write end lets the child's read return, so it exits with status 0.
    close(go[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(ready[0]);
}

TEST_F(MainFormTest, SecondProcessIsRefused)
{
    expectSecondCopyRefused(db, false);
}

TEST_F(MainFormTest, SecondProcessIsRefusedWhileTheFirstHoldsTheWriteLock)
{
    expectSecondCopyRefused(db, true);
}

// Copies the engine refuses as "open by another user" are second copies to the user
// too: another user's copy, and one whose shared objects were deleted while it runs.
struct OtherCopyCase {
    const char *name;
    bool anotherUser;
};

class OtherKindOfCopy : public MainFormTest, public ::testing::WithParamInterface<OtherCopyCase> {};

TEST_P(OtherKindOfCopy, IsRefusedAsASecondCopy)
{
    const OtherCopyCase &c = GetParam();
    // Another user needs a throwaway account, and the temporary folder is opened to everyone so
    // that account can create the file there. The child reports 'o' once its copy is open and
    // closes it after receiving 'd'.
    stockora::test::TestUser user;
    if (c.anotherUser) {
        std::string why;
        if (!stockora::test::throwawayUser('o', user, why)) {
            GTEST_SKIP() << "a second user is needed: " << why;
        }
        ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    }
    stockora::test::Pipe opened, done;
    stockora::test::Processes children;
    pid_t other = children.spawn([&] {
        if (c.anotherUser && !stockora::test::becomeUser(user))
            return 2;
        orvaneDatabase copy(dbDatabase::dbReadWrite, 1048576, 4194304, 65536, 1);
        if (!copy.open(appDatabaseName))
            return 3;
        opened.send('o');
        done.receive();
        copy.close();
        return 0;
    });
    ASSERT_EQ(opened.receive(), 'o');
    const std::string file = (dir.path() / "Stockora.ovd").string();
    // For the same user, the child's shared objects are unlinked from /dev/shm while it runs, and
    // the window must still refuse with the same box.
    if (!c.anotherUser) {
        const std::vector<std::string> objects =
            stockora::test::sharedObjectsOf(dbDatabase::sharedObjectPrefix(file.c_str()));
        ASSERT_FALSE(objects.empty());
        for (const std::string &name : objects)
            ASSERT_EQ(unlink(("/dev/shm/" + name).c_str()), 0);
    }

    TMainForm form(db);
    kit::ModalQueue modal;
    EXPECT_EQ(startUpNotice(form, modal), QStringLiteral("資料庫不能同時開啟."));
    EXPECT_FALSE(db.isOpen());
    EXPECT_EQ(modal.shown(), 1);
    done.send('d');
    EXPECT_EQ(children.wait(other), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, OtherKindOfCopy,
                         ::testing::Values(OtherCopyCase{"anotherUsersCopy", true},
                                           OtherCopyCase{"copyWhoseSharedObjectsWereDeleted", false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(MainFormTest, KilledFirstProcessDoesNotBlockTheNextStart)
{
    // The child commits one company, leaves a second uncommitted and kills itself with SIGKILL, so
    // nothing is closed. The next start must show no box, open the database, and list only the
    // committed name and the owner company name.
    pid_t pid = fork();
    if (pid == 0) {
        orvaneDatabase other(dbDatabase::dbReadWrite, 1048576, 4194304, 65536, 1);
        if (!other.open("Stockora"))
            _exit(2);
        insertCompany(other, QStringLiteral("已儲存公司"));
        other.commit();
        insertCompany(other, QStringLiteral("未儲存公司"));
        kill(getpid(), SIGKILL);
        _exit(3);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    TMainForm form(db);
    kit::ModalQueue modal;
    form.FormShow();
    EXPECT_EQ(modal.shown(), 0);
    ASSERT_TRUE(db.isOpen());
    EXPECT_EQ(companyNames(db),
              (QStringList{QStringLiteral("已儲存公司"), QStringLiteral("雲朗坊有限公司")}));
}

TEST_F(MainFormTest, ClosePathAsksThenCommitsAndEnds)
{
    TMainForm form(db);
    // The daily backup is switched off. The exitBackup hook checks that every action is already
    // disabled when it runs.
    form.dailyBackup = nullptr;
    bool exitBackupRan = false;
    form.exitBackup = [&](QWidget *) {
        exitBackupRan = true;
        for (QAction *a : form.ActionList1)
            EXPECT_FALSE(a->isEnabled());
    };
    form.FormShow();
    insertCompany(db, QStringLiteral("關閉前公司"));

    kit::ModalQueue modal;
    QString question;
    modal.push([&](QDialog &d) {
        question = boxMessage(d);
        d.reject();
    });
    // Rejecting the close question keeps the window: FormClose returns false, no backup runs and
    // exit stays enabled.
    EXPECT_FALSE(form.FormClose());
    EXPECT_EQ(question, QStringLiteral("關閉系統?"));
    EXPECT_FALSE(exitBackupRan);
    EXPECT_TRUE(form.exitAction->isEnabled());

    // Accepting the question, F12 takes the same path: the backup runs, two boxes have been shown
    // in all, the window hides and every action is disabled.
    modal.accept();
    form.exitAction->trigger(); // F12
    EXPECT_TRUE(exitBackupRan);
    EXPECT_EQ(modal.shown(), 2);
    EXPECT_FALSE(form.isVisible());
    for (QAction *a : form.ActionList1)
        EXPECT_FALSE(a->isEnabled());
    // the database stays open; what was done is committed
    ASSERT_TRUE(db.isOpen());
    db.rollback();
    EXPECT_TRUE(companyNames(db).contains(QStringLiteral("關閉前公司")));
}

TEST_F(MainFormTest, AreasOpenTheirWindowsAndHelpOpensItsPage)
{
    TMainForm form(db);
    form.FormShow();
    // The master-data areas open their lists.
    const std::pair<QAction *, QString> lists[] = {{form.supplierAction, QStringLiteral("供應商列表")},
                                                   {form.productAction, QStringLiteral("材料列表")},
                                                   {form.siteAction, QStringLiteral("地盤列表")},
                                                   {form.reportAction, QStringLiteral("報表")}};
    // Each area action must open a modal window with the given title; rejecting it returns to the
    // main window.
    for (const auto &[action, caption] : lists) {
        kit::ModalQueue modal;
        QString title;
        modal.push([&](QDialog &d) {
            title = d.windowTitle();
            d.reject();
        });
        action->trigger();
        EXPECT_EQ(title, caption);
    }
    QList<QUrl> opened;
    kit::ScopedDesktopOpener opener([&](const QUrl &url) {
        opened << url;
        return true;
    });
    // Without help/index.htm, help opens nothing. Once the file exists, the opener hook receives
    // exactly one local-file URL ending in that path.
    form.helpAction->trigger();
    EXPECT_TRUE(opened.isEmpty());
    QDir().mkpath(QStringLiteral("help"));
    QFile page(QStringLiteral("help/index.htm"));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.close();
    form.helpAction->trigger();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened[0].toLocalFile().endsWith(QStringLiteral("/help/index.htm")));
}

TEST_F(MainFormTest, F5AndF6OpenTheOrderLists)
{
    TMainForm form(db);
    form.FormShow();
    // Each order action must open its list with the expected title and no unexpected box.
    for (QAction *a : {form.poAction, form.prepareAction}) {
        kit::ModalQueue modal;
        QString title;
        modal.push([&](QDialog &d) {
            title = d.windowTitle();
            d.reject();
        });
        a->trigger();
        EXPECT_EQ(modal.unexpected(), 0);
        EXPECT_EQ(title, a == form.poAction ? QStringLiteral("訂貨品列表") : QStringLiteral("備貨單列表"));
    }
}

TEST_F(MainFormTest, SystemSettingsStoreOnOkOnlyAndAskForThePassword)
{
    TMainForm form(db);
    form.FormShow();
    kit::ModalQueue modal;
    // OK: clear the tick of 地盤 (bit 4) and set a password
    modal.push([](QDialog &d) {
        auto &settings = dynamic_cast<TCompanyForm &>(d);
        settings.permission->item(2)->setCheckState(Qt::Unchecked);
        settings.password->setText(QStringLiteral("pw"));
        emit settings.password->textEdited(QStringLiteral("pw"));
        settings.saveAction->trigger();
    });
    // Saving stores permission 59 and a digest that matches the new password.
    form.systemAction->trigger();
    SetupValues after = *readSetup(db);
    EXPECT_EQ(after.permission, 59);
    EXPECT_TRUE(passwordDigest::matches(after.password, QStringLiteral("pw")));

    // now the settings ask first; Cancel leaves the record alone
    modal.push([](QDialog &d) {
        // Once a password is set, a login box comes first and is answered with the password. The
        // settings then show index 2 unticked and the placeholder; re-ticking and leaving with
        // exit must leave the stored record equal to after.
        auto &login = dynamic_cast<QDialog &>(d);
        login.findChild<kit::LineEdit *>()->setText(QStringLiteral("pw"));
        login.accept();
    });
    modal.push([](QDialog &d) {
        auto &settings = dynamic_cast<TCompanyForm &>(d);
        EXPECT_FALSE(settings.permission->item(2)->checkState() == Qt::Checked);
        EXPECT_EQ(settings.password->text(), QStringLiteral("********"));
        settings.permission->item(2)->setCheckState(Qt::Checked);
        settings.exitAction->trigger();
    });
    form.systemAction->trigger();
    EXPECT_EQ(readSetup(db), after);
    EXPECT_EQ(modal.unexpected(), 0);
}

} // namespace
