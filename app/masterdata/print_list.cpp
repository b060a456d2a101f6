/*
 * Shows a print preview of a list grid. The orientation follows printLandscape on the grid's own
 * total column width, and the heading and the grid are drawn before the preview runs modally. The
 * preview is destroyed when printList returns.
 */
#include "masterdata/print_list.h"

#include "kit/page_document.h"
#include "kit/string_grid.h"
#include "masterdata/list_rules.h"
#include "model/app_database.h"
#include "print/print_preview_form.h"

#include <memory>

void printList(QWidget *owner, kit::StringGrid &grid, const QString &subtitle,
               const QString &thirdLine, int lastLeftColumn)
{
    auto preview = std::make_unique<TPrintPreviewForm>(owner);
    preview->GmPreview1->document().setOrientation(
        masterdata::printLandscape(grid.totalOwnColWidth()) ? kit::PageOrientation::Landscape
                                                         : kit::PageOrientation::Portrait);
    preview->drawHeading(ownerCompanyName, subtitle, thirdLine);
    preview->drawGrid(50, 150, &grid, lastLeftColumn);
    preview->ShowModal();
}
