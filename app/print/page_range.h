#pragma once
// The pages a print window's "由 .. 至" boxes name, checked against the document.

#include <QString>

namespace print {

struct PageRange {
    enum Problem {
        None,
        FromAfterTo,   // 由 above 至
        FromAfterLast, // 由 beyond the last page
        ToBeforeFirst, // 至 below page 1
    };
    int from = 1; // as typed
    int to = 1;
    int pageCount = 1;
    int first = 1; // the pages printed when there is no problem
    int last = 1;
    Problem problem = None;
    // What the window says of the problem; empty when there is none.
    QString message() const;
    // Whether the problem lies in the 由 box (else in the 至 box).
    bool inFromBox() const { return problem != ToBeforeFirst; }
};

// A 由 below 1 starts at page 1 and a 至 beyond the last page ends there; what is
// left must hold at least one page.
PageRange pageRange(int from, int to, int pageCount);

} // namespace print
