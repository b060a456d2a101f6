#include "print/sheet_cells.h"

#include <QByteArray>
#include <QFile>

#include <unzip.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace print {

std::optional<qint64> sheetCellCount(const QString &workbook, const char *member, size_t readBlock)
{
    unzFile zip = unzOpen64(QFile::encodeName(workbook).constData());
    if (!zip)
        return std::nullopt;
    std::optional<qint64> count;
    if (unzLocateFile(zip, member, 1) == UNZ_OK && unzOpenCurrentFile(zip) == UNZ_OK) {
        // Every cell is one element, its text escaped: "<c r=" is found nowhere else.
        static constexpr char cellStart[] = "<c r=";
        constexpr size_t keep = sizeof cellStart - 2;
        std::vector<char> buffer(keep + std::max<size_t>(readBlock, 1));
        size_t carried = 0;
        qint64 cells = 0;
        bool whole = true;
        for (;;) {
            const int got = unzReadCurrentFile(zip, buffer.data() + carried,
                                               static_cast<unsigned>(buffer.size() - carried));
            if (got < 0)
                whole = false;
            if (got <= 0)
                break;
            const char *begin = buffer.data();
            const char *end = begin + carried + static_cast<size_t>(got);
            for (const char *at = begin;
                 (at = std::search(at, end, cellStart, cellStart + keep + 1)) != end; ++at)
                ++cells;
            // The end of this block may hold the start of a cell's tag.
            carried = std::min<size_t>(keep, static_cast<size_t>(end - begin));
            std::memmove(buffer.data(), end - carried, carried);
        }
        // Closing checks the member against its stored checksum.
        if (unzCloseCurrentFile(zip) == UNZ_OK && whole)
            count = cells;
    }
    unzClose(zip);
    return count;
}

} // namespace print
