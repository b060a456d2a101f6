#include "print/page_range.h"

#include <algorithm>

namespace print {

QString PageRange::message() const
{
    switch (problem) {
    case None:
        break;
    case FromAfterTo:
        return QStringLiteral("'由' 的頁數 (%1) 大過 '至' 的頁數 (%2), 沒有列印.").arg(from).arg(to);
    case FromAfterLast:
        return QStringLiteral("'由' 的頁數 (%1) 大過總頁數 (%2), 沒有列印.").arg(from).arg(pageCount);
    case ToBeforeFirst:
        return QStringLiteral("'至' 的頁數 (%1) 少過 1, 沒有列印.").arg(to);
    }
    return QString();
}

PageRange pageRange(int from, int to, int pageCount)
{
    PageRange range;
    range.from = from;
    range.to = to;
    range.pageCount = pageCount;
    range.first = std::max(from, 1);
    range.last = std::min(to, pageCount);
    if (from > to)
        range.problem = PageRange::FromAfterTo;
    else if (range.first > pageCount)
        range.problem = PageRange::FromAfterLast;
    else if (to < 1)
        range.problem = PageRange::ToBeforeFirst;
    return range;
}

} // namespace print
