/*
 * Starts the application: installs Qt's translations and order printing, routes fatal database
 * errors to showFatalError, shows the main form, and runs the event loop, turning an escaping
 * std::exception into a notice.
 */
#include "orders/order_print.h"
#include "boxes/boxes.h"
#include "kit/qt_translations.h"
#include "model/app_database.h"
#include "shell/engine_errors.h"
#include "shell/main_form.h"

#include <QApplication>
#include <QTranslator>

#include <exception>
#include <memory>

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    const std::unique_ptr<QTranslator> qtTexts = kit::installQtTranslations();
    orders::installOrderPrinting();
    appDatabase.fatalErrorNotice = showFatalError;
    TMainForm mainForm;
    mainForm.show();
    try {
        application.exec();
    } catch (const std::exception &e) {
        showNotice(QString::fromLocal8Bit(e.what()));
    }
    return 0;
}
