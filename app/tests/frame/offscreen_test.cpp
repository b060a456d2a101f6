/*
 * Checks that the test runner starts Qt on its offscreen platform.
 */
#include <QGuiApplication>
#include <gtest/gtest.h>

TEST(TestMainTest, RunsOnTheOffscreenPlatform)
{
    EXPECT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen"));
}
