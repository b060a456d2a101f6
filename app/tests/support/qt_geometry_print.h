#pragma once
// How GoogleTest prints Qt's points, sizes and rectangles in a failure.

#include <QPoint>
#include <QRect>
#include <QSize>

#include <ostream>

inline void PrintTo(const QPoint &p, std::ostream *os)
{
    *os << p.x() << ',' << p.y();
}

inline void PrintTo(const QRect &r, std::ostream *os)
{
    *os << r.x() << ',' << r.y() << ' ' << r.width() << 'x' << r.height();
}

inline void PrintTo(const QSize &s, std::ostream *os)
{
    *os << s.width() << 'x' << s.height();
}
