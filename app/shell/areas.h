#pragma once
// Where the main window opens each area's window and runs the automatic backups.

class QWidget;

void openSupplierArea(QWidget *owner);     // TSupplierListForm
void openProductArea(QWidget *owner);      // TProductListForm
void openSiteArea(QWidget *owner);         // TSiteListForm
void openPurchaseOrderArea(QWidget *owner); // TPOListForm
void openPreparationArea(QWidget *owner);  // TPrepareListForm
void openReportArea(QWidget *owner);       // TReportForm
void openMaintenanceArea(QWidget *owner);  // TBackupForm

// The backup window created unseen: its daily automatic backup at start-up, and the
// backup at exit (which commits).
void runDailyAutomaticBackup(QWidget *owner);
void runExitAutomaticBackup(QWidget *owner);
