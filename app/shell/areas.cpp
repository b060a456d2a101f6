#include "shell/areas.h"

#include "reports/report_form.h"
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
    reports::TReportForm form(owner);
    form.ShowModal();
}

void openMaintenanceArea(QWidget *owner)
{
    notBuiltYet(QStringLiteral("資料庫維護"), owner);
}

// The backup window's constructor also creates the backup settings record when missing.
void runDailyAutomaticBackup(QWidget *)
{
}

void runExitAutomaticBackup(QWidget *)
{
}
