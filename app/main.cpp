#include "orders/order_print.h"
#include "boxes/boxes.h"
#include "shell/main_form.h"

#include <QApplication>

#include <exception>

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    orders::installOrderPrinting();
    TMainForm mainForm;
    mainForm.show();
    try {
        application.exec();
    } catch (const std::exception &e) {
        showNotice(QString::fromLocal8Bit(e.what()));
    }
    return 0;
}
