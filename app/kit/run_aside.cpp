#include "kit/run_aside.h"

#include "kit/input_guard.h"
#include "kit/widgets.h"

#include <QApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <exception>
#include <optional>
#include <thread>

namespace kit {
namespace {

// A wait shorter than this keeps the cursor as it is.
constexpr int busyCursorAfterMs = 200;

} // namespace

void runAside(const std::function<void()> &work)
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()) ||
        QThread::currentThread() != QCoreApplication::instance()->thread()) {
        work();
        return;
    }
    InputGuard guard;
    std::optional<BusyCursor> busy;
    QEventLoop loop;
    QTimer::singleShot(busyCursorAfterMs, &loop, [&busy] { busy.emplace(); });
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        // Queued, so that it reaches the loop even when the work ends before the loop runs.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace kit
