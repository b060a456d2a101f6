#include "backup/backup_notice.h"

#include "kit/fonts.h"

#include <QLabel>
#include <QWidget>

namespace stockora::backup {

BackupNotice::BackupNotice(QWidget *over)
{
    QWidget *window = over ? over->window() : nullptr;
    if (!window || !window->isVisible())
        return;
    label_ = new QLabel(text(), window);
    label_->setFont(kit::mingFont(24));
    label_->setAlignment(Qt::AlignCenter);
    // Its own colours: the window beneath is disabled while the backup runs, and a
    // disabled label would be drawn grey like everything else.
    label_->setStyleSheet(QStringLiteral("color: black; background: #FFFFE1; border: 1px solid #808080;"));
    label_->setMargin(16);
    label_->adjustSize();
    label_->move((window->width() - label_->width()) / 2, (window->height() - label_->height()) / 2);
    label_->raise();
    label_->show();
    // On the screen before the backup takes the thread.
    label_->repaint();
}

BackupNotice::~BackupNotice()
{
    delete label_.data();
}

} // namespace stockora::backup
