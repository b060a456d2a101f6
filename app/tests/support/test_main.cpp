#include <QApplication>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>

// Windows are tested on Qt's offscreen platform; dates in a fixed zone and locale.
int main(int argc, char **argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("TZ", "Asia/Hong_Kong", 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    tzset();
    std::setlocale(LC_ALL, "C.UTF-8");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
