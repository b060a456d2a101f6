#pragma once
// The main window: lives from start to exit, opens and upgrades the database when first
// shown, and opens each area behind the password gate.

#include <QList>
#include <QMainWindow>

#include <functional>

class QAction;
class QLabel;
class orvaneDatabase;

namespace kit {
class ActionButton;
}

class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    explicit TMainForm(QWidget *parent = nullptr);
    // With another database object than the program's own (tests).
    TMainForm(orvaneDatabase &db, QWidget *parent = nullptr);

    // Start-up; runs once, when the window is first shown.
    void FormShow();
    // The close path: true when the window may close.
    bool FormClose();

    void helpActionExecute();
    void supplierActionExecute();
    void productActionExecute();
    void siteActionExecute();
    void poActionExecute();
    void prepareActionExecute();
    void reportActionExecute();
    void systemActionExecute();
    void backupActionExecute();
    void exitActionExecute();

    QLabel *companyName;
    QAction *helpAction;
    QAction *supplierAction;
    QAction *productAction;
    QAction *siteAction;
    QAction *poAction;
    QAction *prepareAction;
    QAction *reportAction;
    QAction *systemAction;
    QAction *backupAction;
    QAction *exitAction;
    QList<QAction *> ActionList1;
    QList<kit::ActionButton *> buttons;

    // The automatic backups at start-up and at exit.
    std::function<void(QWidget *owner)> dailyBackup;
    std::function<void(QWidget *owner)> exitBackup;

    bool started() const { return started_; }

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void build();
    void area(int passwordArea, void (*open)(QWidget *owner));
    // The actions and the window take no input while the backup pumps the message queue.
    void runAutomaticBackup(const std::function<void(QWidget *)> &backup, bool enableAfter);

    orvaneDatabase &db_;
    bool started_ = false;
};
