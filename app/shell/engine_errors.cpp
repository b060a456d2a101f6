/*
 * Builds the user's messages for database failures, each a fixed sentence with the engine's
 * trimmed reason appended on its own line, and shows the fatal one in a box only from the
 * application's main thread.
 */
#include "shell/engine_errors.h"

#include "boxes/boxes.h"

#include <QCoreApplication>
#include <QThread>

namespace {

QString withReason(const QString &sentence, const QString &reason)
{
    const QString why = reason.trimmed();
    // A reason of only blanks adds nothing to the sentence.
    return why.isEmpty() ? sentence : sentence + QStringLiteral("\n原因: ") + why;
}

} // namespace

QString openErrorMessage(const QString &reason)
{
    return withReason(QStringLiteral("資料庫開啟錯誤."), reason);
}

QString fatalErrorMessage(const QString &reason)
{
    return withReason(QStringLiteral("資料庫發生嚴重錯誤, 系統必須關閉."), reason);
}

void showFatalError(const QString &reason)
{
    const QCoreApplication *app = QCoreApplication::instance();
    // Widgets may be shown only on the application's thread, and not before an application exists.
    if (app == nullptr || QThread::currentThread() != app->thread())
        return;
    showNotice(fatalErrorMessage(reason));
}
