/*
 * Checks that kit::runAside runs the work on another thread while the caller's thread keeps
 * handling events, so timers tick and windows repaint. A wait cursor shows meanwhile and input
 * arriving then is dropped, and an exception thrown by the work is rethrown to the caller.
 */
#include "kit/run_aside.h"

#include "kit/test_input.h"

#include "counting_window.h"

#include <QApplication>
#include <QCursor>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>

namespace {

TEST(RunAside, WhileTheWorkRunsOnItsOwnThreadTheWindowsRepaintAndDropInput)
{
    kittest::CountingWindow owner;
    int ticks = 0;
    QTimer ticking;
    QObject::connect(&ticking, &QTimer::timeout, [&] { ++ticks; });
    ticking.start(10);
    std::atomic<bool> release{false};
    std::optional<Qt::CursorShape> cursor;
    // This runs on the caller's thread during the wait, so it samples the cursor and sends input
    // mid-work. Setting release ends the work early; otherwise the loop runs up to 2000 × 5 ms.
    QTimer::singleShot(300, [&] {
        if (const QCursor *shown = QApplication::overrideCursor())
            cursor = shown->shape();
        kit::input::click(owner.button);
        owner.queueClick();
        release = true;
    });
    std::thread::id ranOn;
    kit::runAside([&] {
        ranOn = std::this_thread::get_id();
        for (int i = 0; i < 2000 && !release; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    EXPECT_TRUE(release);
    EXPECT_NE(ranOn, std::this_thread::get_id());
    EXPECT_GE(ticks, 3);
    EXPECT_EQ(cursor, Qt::WaitCursor); // a wait that lasts says so
    // The override cursor is gone once runAside returns.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(owner.clicks, 0); // dropped, not kept for later
    kit::input::click(owner.button);
    EXPECT_EQ(owner.clicks, 1);
}

TEST(RunAside, AnExceptionOfTheWorkReachesTheCaller)
{
    EXPECT_THROW(kit::runAside([] { throw std::runtime_error("refused"); }), std::runtime_error);
}

} // namespace
