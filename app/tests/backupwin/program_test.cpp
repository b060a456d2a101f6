// The backups as the running program reaches them: start-up, the maintenance
// action and the close path of the main window, on the program's own database.

#include "table_access.h"
#include "backup/backup_form.h"
#include "backup/backup_seams.h"
#include "kit/modal.h"
#include "kit/widgets.h"
#include "model/app_database.h"
#include "model/records.h"
#include "boxes/boxes.h"
#include "shell/main_form.h"
#include "temp_dir.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

namespace {

// Each test gets a fresh temporary folder as the current directory, a clock that returns the
// fixture's `now`, and recorders for process ends, file dialogs and modal windows. Members are
// built in declaration order, so `cd` can use the path `dir` made.
class ProgramBackupTest : public ::testing::Test {
protected:
    stockora::test::TempDir dir;
    stockora::test::ScopedCurrentDir cd{dir.path()};
    std::time_t now = 1'700'000'000;
    stockora::backup::ScopedClock clock{[this] { return now; }};
    std::vector<int> exitCodes;
    // Each exit code passed to the process-end seam is collected here, so the test can check that
    // a restore asked to end with 0.
    stockora::backup::ScopedProcessEnd processEnd{[this](int code) { exitCodes.push_back(code); }};
    std::optional<QString> chosenFile;
    // Each file dialog returns `chosenFile`, whatever its spec asks for. The restore step sets it
    // to the start-up archive.
    kit::ScopedFileDialogHandler fileDialogs{[this](const kit::FileDialogSpec &) { return chosenFile; }};

    // Every box is answered Yes, after `onBackupForm` has worked the backup window.
    std::vector<QString> texts;
    std::function<void(TBackupForm &)> onBackupForm;
    kit::ScopedModalHandler boxes{[this](QDialog &d) {
        if (auto *form = qobject_cast<TBackupForm *>(&d)) {
            texts.push_back(QStringLiteral("TBackupForm"));
            if (onBackupForm)
                onBackupForm(*form);
            // The backup window is always rejected, the same path its close button takes, and that
            // close is where the window stores its settings.
            d.reject();
            return;
        }
        auto *box = qobject_cast<QMessageBox *>(&d);
        texts.push_back(box ? box->text() : boxMessage(d));
        d.accept();
    }};

    // Commits before closing, so a test that ends with the database open leaves no pending change
    // behind for the next one.
    void TearDown() override
    {
        if (appDatabase.isOpen()) {
            appDatabase.commit();
            appDatabase.close();
        }
    }
    QString file(const char *name) const { return QString::fromStdString(dir.file(name)); }
    QStringList archives(const QString &folder) const
    {
        return QDir(folder).entryList({QStringLiteral("*.ovk")}, QDir::Files | QDir::Hidden, QDir::Name);
    }
    int supplierCount()
    {
        const size_t n = tableAccess::ids<Supplier>(appDatabase).size();
        // The commit follows the read, as after every access in these tests, so no transaction
        // stays open across a window action or a close.
        appDatabase.commit();
        return int(n);
    }
};

} // namespace

TEST_F(ProgramBackupTest, StartUpMaintenanceAndExit)
{
    const QString folder = QString::fromStdString(dir.path().string());
    const QString usb = file("usb");
    ASSERT_TRUE(QDir().mkpath(usb));
    {
        TMainForm main;
        main.FormShow();
        ASSERT_TRUE(appDatabase.isOpen());
        // Showing the main window opens the database and writes the daily backup at index 0 into
        // the working folder, with no box shown.
        EXPECT_EQ(archives(folder), QStringList{QStringLiteral("Stockora0.ovk")});
        EXPECT_TRUE(texts.empty());

        // F11: the settings are changed and stored when the window closes.
        onBackupForm = [&](TBackupForm &form) {
            form.everytime->setChecked(true);
            form.path->setText(usb);
        };
        main.backupAction->trigger();
        EXPECT_EQ(texts, std::vector<QString>{QStringLiteral("TBackupForm")});

        texts.clear();
        // Closing asks the one question, which is answered Yes, then takes the on-exit backup into
        // the stored folder. The daily backup used index 0 and moved the next index to 1, hence
        // Stockora1.ovk in the usb folder.
        EXPECT_TRUE(main.FormClose());
        EXPECT_EQ(texts, std::vector<QString>{QStringLiteral("關閉系統?")});
        EXPECT_EQ(archives(usb), QStringList{QStringLiteral("Stockora1.ovk")});
    }
    // The first window is gone. Closing the database here lets the second `FormShow` open it again
    // as a new start.
    appDatabase.close();

    // The next start, the same day: no daily backup. A supplier is added, then
    // the start-up's backup is restored.
    texts.clear();
    TMainForm main;
    main.FormShow();
    // `now` is unchanged, so the stored backup date still matches today and no second daily backup
    // appears.
    EXPECT_EQ(archives(folder), QStringList{QStringLiteral("Stockora0.ovk")});
    Supplier s{};
    s.name = "after";
    s.contact = s.tel = s.fax = s.address = s.remark = s.id = s.pid = "";
    tableAccess::insert(appDatabase, s);
    appDatabase.commit();
    ASSERT_EQ(supplierCount(), 1);

    // Stockora0.ovk was written before the supplier existed, so restoring it must bring the
    // supplier count back to 0.
    chosenFile = file("Stockora0.ovk");
    onBackupForm = [&](TBackupForm &form) { form.restoreClick(); };
    main.backupAction->trigger();
    EXPECT_EQ(texts, (std::vector<QString>{QStringLiteral("TBackupForm"), TBackupForm::restoreQuestion(),
                                           TBackupForm::restoreDone()}));
    // After the question and the done notice, the restore ends the program with code 0 and leaves
    // the database closed.
    EXPECT_EQ(exitCodes, std::vector<int>{0});
    EXPECT_FALSE(appDatabase.isOpen());

    ASSERT_TRUE(appDatabase.open(appDatabaseName));
    EXPECT_EQ(supplierCount(), 0);
}
