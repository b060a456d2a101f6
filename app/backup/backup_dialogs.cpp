/*
 * Default dialogs behind the seams: a modal critical box with one OK button for errors, and an
 * information box returning true only when OK is pressed.
 */
#include "backup/backup_file.h"

#include <QMessageBox>

void backupShowErrorDialog(const QString &text)
{
    QMessageBox::critical(nullptr, QStringLiteral("Error"), text, QMessageBox::Ok);
}

bool backupAskDiskDialog(const QString &text)
{
    return QMessageBox::information(nullptr, QStringLiteral("Information"), text,
                                    QMessageBox::Ok | QMessageBox::Cancel)
        == QMessageBox::Ok;
}
