/*
 * Runs the main window: a grid of action buttons, each bound to a function key, opens an area
 * after a password check. Opening the database is deferred until the window is first shown; it
 * refuses a second user, upgrades the data, protects the stored password, commits and runs the
 * daily backup with every action disabled. Closing asks first, runs the exit backup and commits.
 * The backup functions are members, so runAutomaticBackup gets them passed in and skips an empty
 * one.
 */
#include "shell/main_form.h"

#include "kit/desktop.h"
#include "kit/fonts.h"
#include "kit/widgets.h"
#include "model/app_data.h"
#include "model/app_database.h"
#include "settings/company_form.h"
#include "shell/areas.h"
#include "shell/engine_errors.h"
#include "boxes/boxes.h"
#include "shell/password_gate.h"

#include <QAction>
#include <QCloseEvent>
#include <QLabel>
#include <QStyle>
#include <QTimer>

// Works on the application's shared database.
TMainForm::TMainForm(QWidget *parent) : TMainForm(appDatabase, parent) {}

TMainForm::TMainForm(orvaneDatabase &db, QWidget *parent)
    : QMainWindow(parent), dailyBackup(runDailyAutomaticBackup), exitBackup(runExitAutomaticBackup),
      db_(db)
{
    build();
}

void TMainForm::build()
{
    setWindowTitle(QStringLiteral("翠岑訂貨管理系統 1.8"));
    setFixedSize(800, 600);
    auto *client = new QWidget(this);
    setCentralWidget(client);
    client->setAutoFillBackground(true);

    auto *margin = new QLabel(client);
    margin->setGeometry(0, 0, 800, 13);
    companyName = new QLabel(QStringLiteral("vazedi"), client);
    companyName->setFont(kit::mingFont(48));
    companyName->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    companyName->setStyleSheet(QStringLiteral("color: black;"));
    companyName->setGeometry(0, 13, 800, 64);

    struct Item {
        QAction **action;
        QString caption;
        Qt::Key key;
        void (TMainForm::*handler)();
        QStyle::StandardPixmap picture;
        int left, top;
    };
    const Item items[] = {
        {&helpAction, QStringLiteral("說明 F1"), Qt::Key_F1, &TMainForm::helpActionExecute,
         QStyle::SP_DialogHelpButton, 530, 332},
        {&supplierAction, QStringLiteral("供應商 F2"), Qt::Key_F2, &TMainForm::supplierActionExecute,
         QStyle::SP_DirHomeIcon, 50, 112},
        {&productAction, QStringLiteral("材料 F3"), Qt::Key_F3, &TMainForm::productActionExecute,
         QStyle::SP_FileDialogDetailedView, 290, 112},
        {&siteAction, QStringLiteral("地盤 F4"), Qt::Key_F4, &TMainForm::siteActionExecute,
         QStyle::SP_DriveHDIcon, 530, 112},
        {&poAction, QStringLiteral("訂貨單 F5"), Qt::Key_F5, &TMainForm::poActionExecute,
         QStyle::SP_FileIcon, 50, 222},
        {&prepareAction, QStringLiteral("備貨單 F6"), Qt::Key_F6, &TMainForm::prepareActionExecute,
         QStyle::SP_FileDialogContentsView, 290, 222},
        {&reportAction, QStringLiteral("報表 F7"), Qt::Key_F7, &TMainForm::reportActionExecute,
         QStyle::SP_FileDialogListView, 530, 222},
        {&systemAction, QStringLiteral("系統設定 F9"), Qt::Key_F9, &TMainForm::systemActionExecute,
         QStyle::SP_ComputerIcon, 50, 332},
        {&backupAction, QStringLiteral("資料庫維護 F11"), Qt::Key_F11, &TMainForm::backupActionExecute,
         QStyle::SP_DialogSaveButton, 288, 332},
        {&exitAction, QStringLiteral("退出 F12"), Qt::Key_F12, &TMainForm::exitActionExecute,
         QStyle::SP_DialogCloseButton, 288, 442},
    };
    for (const Item &item : items) {
        auto handler = item.handler;
        // The handler is copied into the lambda because the item table is gone after build.
        QAction *action = kit::makeAction(this, item.caption, item.key, [this, handler] { (this->*handler)(); });
        *item.action = action;
        // ActionList1 keeps table order, which runAutomaticBackup relies on to restore each
        // action's state by index.
        ActionList1 << action;
        auto *button = new kit::ActionButton(action, client);
        button->setPicture(style()->standardIcon(item.picture));
        button->setFont(kit::mingFont(24, true));
        button->setGeometry(item.left, item.top, 200, 80);
        buttons << button;
    }
}

void TMainForm::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (!started_) {
        kit::centreOnDesktop(this);
        // After the window is on the screen, as the first thing its loop does.
        QTimer::singleShot(0, this, [this] { FormShow(); });
    }
}

void TMainForm::FormShow()
{
    // Guards against a second call, as showEvent can run again.
    if (started_)
        return;
    started_ = true;
    db_.setFieldRemovalAllowed(true);
    // Another copy is found before any lock is waited for, whatever it holds.
    db_.setSingleUser(true);
    // A refused open ends the program, telling apart another program holding the file from any
    // other failure.
    if (!db_.open(appDatabaseName, nullptr, dbWaitForever, 0)) {
        showNotice(db_.openRefusedAsShared() ? QStringLiteral("資料庫不能同時開啟.")
                                             : openErrorMessage(QString::fromLocal8Bit(db_.lastErrorText())),
                   this);
        close();
        return;
    }
    // A second user found after the open also closes the database and the window.
    if (db_.userCount() > 1) {
        showNotice(QStringLiteral("資料庫不能同時開啟."), this);
        db_.close();
        close();
        return;
    }
    companyName->setText(ownerCompanyName);

    DataUpgradeHooks hooks;
    // The defaults come from a settings window that is never shown, so first-time settings match
    // the window's own defaults.
    hooks.defaultSetup = [this] {
        TCompanyForm defaults(this, db_);
        SetupValues values;
        defaults.storeSetup(values);
        return values;
    };
    hooks.ownerNameChanged = [this] { companyName->setText(ownerCompanyName); };
    upgradeData(db_, hooks);
    protectStoredPassword(db_);
    db_.commit();

    // Actions come back enabled afterwards, unlike the exit backup.
    runAutomaticBackup(dailyBackup, true);

    ownerCompanyName = firmCompanyName;
    companyName->setText(ownerCompanyName);
}

void TMainForm::runAutomaticBackup(const std::function<void(QWidget *)> &backup, bool enableAfter)
{
    if (!backup)
        return;
    QList<bool> enabled;
    // Each action's state is saved before disabling it, so one disabled beforehand stays disabled.
    for (QAction *a : ActionList1) {
        enabled << a->isEnabled();
        a->setEnabled(false);
    }
    const bool windowEnabled = isEnabled();
    setEnabled(false);
    backup(this);
    if (enableAfter) {
        setEnabled(windowEnabled);
        for (int i = 0; i < ActionList1.size(); ++i)
            ActionList1[i]->setEnabled(enabled[i]);
    }
}

bool TMainForm::FormClose()
{
    // With no open database, as after a failed open, the window closes without asking or backing
    // up.
    if (!db_.isOpen())
        return true;
    if (!askYesNo(QStringLiteral("關閉系統?"), this))
        return false;
    // Hidden first; actions stay disabled since the window is closing.
    hide();
    for (QAction *a : ActionList1)
        a->setEnabled(false);
    runAutomaticBackup(exitBackup, false);
    db_.commit();
    // The database stays open: its last commit is in the file, and the next open
    // recovers the file left in use.
    return true;
}

void TMainForm::closeEvent(QCloseEvent *event)
{
    // Ignoring the event keeps the window open when the user answers no.
    if (FormClose())
        event->accept();
    else
        event->ignore();
}

void TMainForm::area(int passwordArea, void (*open)(QWidget *owner))
{
    // A refused or cancelled password leaves the area unopened.
    if (!checkPassword(passwordArea, this, db_))
        return;
    open(this);
}

void TMainForm::helpActionExecute()
{
    kit::openHelpPage(QStringLiteral("index"));
}

void TMainForm::supplierActionExecute()
{
    area(areaSuppliers, openSupplierArea);
}

void TMainForm::productActionExecute()
{
    area(areaProducts, openProductArea);
}

void TMainForm::siteActionExecute()
{
    area(areaSites, openSiteArea);
}

void TMainForm::poActionExecute()
{
    area(areaPurchaseOrders, openPurchaseOrderArea);
}

void TMainForm::prepareActionExecute()
{
    area(areaPreparations, openPreparationArea);
}

void TMainForm::reportActionExecute()
{
    area(areaReports, openReportArea);
}

void TMainForm::systemActionExecute()
{
    if (!checkPassword(areaAlwaysAsks, this, db_))
        return;
    {
        // The block ends the form before the commit below.
        TCompanyForm form(this, db_);
        std::optional<SetupValues> setup = readSetup(db_);
        if (setup)
            form.loadSetup(*setup);
        // With no settings record the window still opens and its company changes still stand, but
        // nothing else is stored.
        if (form.ShowModal() == QDialog::Accepted && setup) {
            // Read again: the window's company changes committed in between.
            SetupValues values = readSetup(db_).value_or(*setup);
            form.storeSetup(values);
            updateSetup(db_, values);
        }
    }
    // Commits the settings update; the company changes were committed already.
    db_.commit();
}

void TMainForm::backupActionExecute()
{
    area(areaAlwaysAsks, openMaintenanceArea);
}

void TMainForm::exitActionExecute()
{
    // Goes through closeEvent, so it asks and backs up like the window's close button.
    close();
}
