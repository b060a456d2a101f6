#pragma once
// The offscreen platform's screen put where a test needs it (a small one, one away
// from the desktop's origin), and put back as it was afterwards.

#include <QJsonObject>
#include <QRect>

namespace stockora::test {

class ScopedScreen {
public:
    explicit ScopedScreen(const QRect &geometry);
    ~ScopedScreen();
    ScopedScreen(const ScopedScreen &) = delete;
    ScopedScreen &operator=(const ScopedScreen &) = delete;

private:
    QJsonObject previous_;
};

} // namespace stockora::test
