#include "shell/areas.h"

#include "backup/backup_form.h"
#include "model/app_database.h"
#include "shell/boxes.h"

#include <QString>

namespace {

void notBuiltYet(const QString &area, QWidget *owner)
{
    showNotice(QStringLiteral("「%1」尚未完成, 暫時不能使用.").arg(area), owner);
}

} // namespace

// Each area's window, created with the main window as owner, shown modally and freed:
//     TSupplierListForm form(owner); form.ShowModal();

void openSupplierArea(QWidget *owner)
{
    notBuiltYet(QStringLiteral("供應商"), owner);
}

void openProductArea(QWidget *owner)
{
    notBuiltYet(QStringLiteral("材料"), owner);
}

void openSiteArea(QWidget *owner)
{
    notBuiltYet(QStringLiteral("地盤"), owner);
}

void openPurchaseOrderArea(QWidget *owner)
{
    notBuiltYet(QStringLiteral("訂貨單"), owner);
}

void openPreparationArea(QWidget *owner)
{
    notBuiltYet(QStringLiteral("備貨單"), owner);
}

void openReportArea(QWidget *owner)
{
    notBuiltYet(QStringLiteral("報表"), owner);
}

void openMaintenanceArea(QWidget *owner)
{
    if (!appDatabase.isOpen()) // a main window on another database object (tests)
        return;
    TBackupForm form(owner);
    form.ShowModal();
}

// The backup window's constructor also creates the backup settings record when missing.
void runDailyAutomaticBackup(QWidget *owner)
{
    if (!appDatabase.isOpen()) // a main window on another database object (tests)
        return;
    TBackupForm form(owner);
    form.runDailyBackup();
}

void runExitAutomaticBackup(QWidget *owner)
{
    if (!appDatabase.isOpen()) // a main window on another database object (tests)
        return;
    TBackupForm form(owner);
    form.runExitBackup();
}
