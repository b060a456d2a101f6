#include "kit/progress.h"

#include "kit/test_input.h"

#include "counting_window.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProgressDialog>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

QProgressDialog *shownProgressBox()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QProgressDialog *>(w); box && box->isVisible())
            return box;
    return nullptr;
}

TEST(Progress, TheWindowsOnScreenRefuseInputFromTheFirstStepToTheEnd)
{
    kittest::CountingWindow owner;
    int handled = 0;
    int boxClicks = 0;
    bool closeTaken = true;
    std::unique_ptr<QWidget> box;
    QWidget other;
    other.show();
    bool closedByTheProgram = false;
    kit::ScopedProgressHandler handler([&](const QString &, qint64 done, qint64) {
        ++handled;
        if (done == 1) {
            // The program's own closing of a window goes on.
            closedByTheProgram = other.close();
            kit::input::click(owner.button);
            kit::input::key(owner.button, Qt::Key_Space);
            owner.queueClick();
            closeTaken = kit::input::closeRequest(&owner.window);
            // A box the work itself opens takes input as usual.
            box = std::make_unique<QWidget>();
            auto *ok = new QPushButton(QStringLiteral("確定"), box.get());
            QObject::connect(ok, &QPushButton::clicked, [&] { ++boxClicks; });
            box->show();
            kit::input::click(ok);
        }
        return true;
    });
    {
        kit::Progress progress(&owner.window, QStringLiteral("列印中…"), 3);
        // Input from before the first step is refused as well.
        kit::input::click(owner.button);
        for (qint64 done = 1; done <= 3; ++done)
            EXPECT_TRUE(progress.step(done));
        // Input that comes after the last step is dropped at the end, not acted on later.
        owner.queueClick();
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(handled, 3);
    EXPECT_EQ(owner.clicks, 0);
    EXPECT_FALSE(closeTaken);
    EXPECT_TRUE(owner.window.isVisible());
    EXPECT_TRUE(closedByTheProgram);
    EXPECT_FALSE(other.isVisible());
    EXPECT_EQ(boxClicks, 1);
    box.reset();

    // Once the work is over the window answers again.
    kit::input::click(owner.button);
    owner.queueClick();
    QCoreApplication::processEvents();
    EXPECT_EQ(owner.clicks, 2);
    EXPECT_TRUE(kit::input::closeRequest(&owner.window));
}

TEST(Progress, AfterCancelEveryStepIsRefusedWhileTheWindowStillAnswers)
{
    kittest::CountingWindow owner;
    std::vector<qint64> told;
    kit::ScopedProgressHandler handler([&](const QString &, qint64 done, qint64) {
        told.push_back(done);
        return done < 2;
    });
    kit::Progress progress(&owner.window, QStringLiteral("匯出中…"), 10);
    EXPECT_TRUE(progress.step(1));
    EXPECT_FALSE(progress.step(2));
    EXPECT_TRUE(progress.cancelled());
    for (qint64 done : {3, 10}) {
        // The work may take a while to end: what waits meanwhile is handled.
        bool answered = false;
        QTimer::singleShot(0, [&] { answered = true; });
        EXPECT_FALSE(progress.step(done));
        EXPECT_TRUE(answered);
    }
    EXPECT_EQ(told, (std::vector<qint64>{1, 2})); // the box is not asked again
}

TEST(Progress, TheBoxComesWhenTheWorkLastsAndItsCancelStopsTheWork)
{
    kittest::CountingWindow owner;
    kit::Progress progress(&owner.window, QStringLiteral("列印中…"), 100);
    QElapsedTimer clock;
    clock.start();
    qint64 done = 0;
    QProgressDialog *box = nullptr;
    while (!box && clock.elapsed() < 5000) {
        kit::input::click(owner.button);
        ASSERT_TRUE(progress.step(++done));
        box = shownProgressBox();
        if (!box)
            QThread::msleep(20);
    }
    ASSERT_NE(box, nullptr);
    EXPECT_GE(clock.elapsed(), 400); // short work shows no box
    EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(box->labelText(), QStringLiteral("列印中…"));
    EXPECT_EQ(owner.clicks, 0);

    QPushButton *cancel = box->findChild<QPushButton *>();
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), QStringLiteral("取消"));
    kit::input::click(cancel);
    QThread::msleep(50); // due for a look at the box
    EXPECT_FALSE(progress.step(++done));
    EXPECT_TRUE(progress.cancelled());
    QThread::msleep(50);
    EXPECT_FALSE(progress.step(++done));
    EXPECT_EQ(owner.clicks, 0);
}

} // namespace
