/*
 * Moves the offscreen platform's first screen to a given geometry for as long as a ScopedScreen
 * lives. It reads and writes the screen layout as JSON through functions the platform exposes by
 * name. Destruction writes back the layout read at construction.
 */
#include "offscreen_screen.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QScreen>
#include <qpa/qplatformnativeinterface.h>

#include <gtest/gtest.h>

namespace stockora::test {
namespace {

// The offscreen platform's own functions for its configuration.
using Configuration = QJsonObject (*)(QPlatformNativeInterface *);
using Configure = void (*)(const QJsonObject &, QPlatformNativeInterface *);

QPlatformNativeInterface *platform()
{
    return QGuiApplication::platformNativeInterface();
}

QJsonObject configuration()
{
    void *read = platform() ? platform()->nativeResourceForIntegration("configuration") : nullptr;
    // Without the platform or its reader, the result is an empty object, which the destructor
    // takes to mean there is nothing to restore.
    return read ? reinterpret_cast<Configuration>(read)(platform()) : QJsonObject();
}

void configure(const QJsonObject &configuration)
{
    void *write = platform() ? platform()->nativeResourceForIntegration("setConfiguration") : nullptr;
    if (!write) {
        ADD_FAILURE() << "the platform's screens cannot be set";
        return;
    }
    reinterpret_cast<Configure>(write)(configuration, platform());
    // Processing events lets the screen change reach QScreen before anything reads it.
    QGuiApplication::processEvents();
}

} // namespace

ScopedScreen::ScopedScreen(const QRect &geometry) : previous_(configuration())
{
    QJsonObject now = previous_;
    QJsonArray screens = now[QStringLiteral("screens")].toArray();
    if (screens.isEmpty()) {
        ADD_FAILURE() << "the platform tells no screen";
        return;
    }
    // Only the first screen is moved; any others keep their place.
    QJsonObject screen = screens[0].toObject();
    screen[QStringLiteral("x")] = geometry.x();
    screen[QStringLiteral("y")] = geometry.y();
    screen[QStringLiteral("width")] = geometry.width();
    screen[QStringLiteral("height")] = geometry.height();
    screens[0] = screen;
    now[QStringLiteral("screens")] = screens;
    configure(now);
    EXPECT_EQ(QGuiApplication::primaryScreen()->availableGeometry(), geometry);
}

ScopedScreen::~ScopedScreen()
{
    if (!previous_.isEmpty())
        configure(previous_);
}

} // namespace stockora::test
