#pragma once
// A short word over a window that an automatic backup keeps waiting, greyed out and
// deaf to input, for as long as the backup runs. Over a hidden window (the backup at
// exit) or no window there is nothing to say.

#include <QPointer>
#include <QString>

class QLabel;
class QWidget;

namespace stockora::backup {

class BackupNotice {
public:
    explicit BackupNotice(QWidget *over);
    ~BackupNotice();
    BackupNotice(const BackupNotice &) = delete;
    BackupNotice &operator=(const BackupNotice &) = delete;

    static QString text() { return QStringLiteral("正在備份資料…"); }
    // The notice on the screen, or nothing.
    QLabel *label() const { return label_; }

private:
    QPointer<QLabel> label_;
};

} // namespace stockora::backup
