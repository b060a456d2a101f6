#include "backup_fixture.h"

#include "backup/backup_notice.h"

#include <QLabel>
#include <QWidget>

using stockora::backup::BackupNotice;

namespace {

// The notices over a window that are on the screen.
int noticesOver(QWidget &window)
{
    int shown = 0;
    for (QLabel *label : window.findChildren<QLabel *>())
        shown += label->isVisible() && label->text() == BackupNotice::text() ? 1 : 0;
    return shown;
}

} // namespace

// The daily backup at start-up keeps the main window greyed out: it says so while it
// writes, over the window, and takes the word away after.
TEST_F(BackupWindowTest, AutomaticBackupSaysSoOverItsShownOwnerWhileItWrites)
{
    QWidget mainWindow;
    mainWindow.resize(800, 600);
    mainWindow.show();
    { TBackupForm form(&mainWindow, db); }
    setRecord(true, true, 0, 7);
    struct Case {
        const char *name;
        bool ownerShown;
        bool daily;
        int expectedWhileWriting;
    };
    for (const Case c : {Case{"daily, owner on the screen", true, true, 1}, Case{"exit, owner hidden", false, false, 0}}) {
        SCOPED_TRACE(c.name);
        mainWindow.setVisible(c.ownerShown);
        mainWindow.setEnabled(false); // as the main window is while the backup runs
        TBackupForm form(&mainWindow, db);
        std::vector<int> seen;
        form.BackupFile1->OnProgress = [&](TBackupFile *, const QString &, TPercentage, bool &) {
            seen.push_back(noticesOver(mainWindow));
        };
        if (c.daily)
            form.runDailyBackup();
        else
            form.runExitBackup();
        ASSERT_FALSE(seen.empty()); // a backup was written
        for (int n : seen)
            EXPECT_EQ(n, c.expectedWhileWriting);
        EXPECT_EQ(noticesOver(mainWindow), 0);
        EXPECT_TRUE(mainWindow.findChildren<QLabel *>(Qt::FindDirectChildrenOnly).isEmpty());
    }
    EXPECT_EQ(backupFiles().size(), 2);
}

TEST(BackupNoticeShape, ReadableOnADisabledWindowAndNothingWithoutOne)
{
    QWidget window;
    window.resize(800, 600);
    window.show();
    window.setEnabled(false);
    {
        BackupNotice notice(&window);
        ASSERT_NE(notice.label(), nullptr);
        EXPECT_TRUE(notice.label()->isVisible());
        EXPECT_EQ(notice.label()->text(), QStringLiteral("正在備份資料…"));
        // Inside the window, and drawn in black although the window is disabled.
        EXPECT_TRUE(window.rect().contains(notice.label()->geometry()));
        const QImage picture = notice.label()->grab().toImage();
        bool black = false;
        for (int y = 0; y < picture.height() && !black; ++y)
            for (int x = 0; x < picture.width() && !black; ++x)
                black = picture.pixelColor(x, y) == QColor(Qt::black);
        EXPECT_TRUE(black);
    }
    EXPECT_TRUE(window.findChildren<QLabel *>().isEmpty());
    BackupNotice none(nullptr);
    EXPECT_EQ(none.label(), nullptr);
}
