#include "shell/areas.h"

#include "backup/backup_form.h"
#include "model/app_database.h"
#include "masterdata/product_list_form.h"
#include "masterdata/site_list_form.h"
#include "masterdata/supplier_list_form.h"
#include "orders/order_list_form.h"
#include "reports/report_form.h"
#include "boxes/boxes.h"

#include <QString>

// Each area's window, created with the main window as owner, shown modally and freed:
//     TSupplierListForm form(owner); form.ShowModal();

void openSupplierArea(QWidget *owner)
{
    TSupplierListForm form(owner);
    form.ShowModal();
}

void openProductArea(QWidget *owner)
{
    TProductListForm form(owner);
    form.ShowModal();
}

void openSiteArea(QWidget *owner)
{
    TSiteListForm form(owner);
    form.ShowModal();
}

void openPurchaseOrderArea(QWidget *owner)
{
    orders::TPOListForm form(owner);
    form.ShowModal();
}

void openPreparationArea(QWidget *owner)
{
    orders::TPrepareListForm form(owner);
    form.ShowModal();
}

void openReportArea(QWidget *owner)
{
    reports::TReportForm form(owner);
    form.ShowModal();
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
