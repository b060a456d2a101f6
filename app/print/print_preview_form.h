#pragma once
// The print window: every printout of the system is put on its pages (a heading, a
// grid that flows over pages, or free drawing on GmPreview1->document(), the page
// canvas, in page units of 1/96 inch), previewed,
// printed on a chosen printer, and the attached grid exported.
//
// The attached grid is read when a page is shown, printed or exported: it stays alive
// and unchanged while the window lives.
//
// Use:  TPrintPreviewForm preview(this);
//       preview.GmPreview1->document().setOrientation(kit::PageOrientation::Landscape);  // optional
//       preview.drawHeading(title, subtitle, subSubtitle);
//       preview.drawGrid(50, 150, grid, lastLeftColumn);
//       preview.ShowModal();

#include "kit/grid_printer.h"
#include "kit/modal.h"
#include "kit/preview_widget.h"

#include <QDialog>

#include <memory>

class QComboBox;
class QLabel;
class QStatusBar;

namespace kit {
class LineEdit;
class PushButton;
class StringGrid;
}

// The size the preview asks for on a screen with this available size: what its
// controls would like, cut to the screen, but never below what they need, so that
// a window un-maximised on a small screen does not reach past it.
QSize previewSizeHint(const QSize &wanted, const QSize &needed, const QSize &available);

class TPrintPreviewForm : public QDialog {
    Q_OBJECT
public:
    explicit TPrintPreviewForm(QWidget *owner = nullptr);
    ~TPrintPreviewForm() override;

    // Shows the window modally; the pages must be complete by then.
    int ShowModal();
    // The size the window asks for, within its screen (see previewSizeHint).
    QSize sizeHint() const override;

    // Up to three centred lines and two rules, on the current page.
    void drawHeading(const QString &title, const QString &subtitle, const QString &subSubtitle);
    // Attaches the grid (the caller keeps it alive while the window lives) and prints
    // it from (x, y) in page units; columns after lastLeft print right-aligned
    // (-1: every column left-aligned).
    void drawGrid(int x, int y, kit::StringGrid *grid, int lastLeft);

    // Handlers.
    void FormShow();
    void uFirstClick();
    void uPreviousClick();
    void uNextClick();
    void uLastClick();
    void zoomInClick();
    void zoomOutClick();
    void fromPageKeyPress();  // Enter in fromPage
    void printButtonClick();
    void printCurrentButtonClick();
    void exportButtonClick();
    void GmGridPrint1DrawCell(int col, int row, kit::PageDocument &canvas, const QRectF &rect);
    void GmGridPrint1GridNewPage(double &topMarginMm, double &bottomMarginMm);

    // Panel 0 holds the page count, panel 1 the current page.
    QString statusText(int panel) const;
    // The printer the box names: the queue by its name, or the PDF printer.
    kit::PrinterEntry chosenPrinter() const;

    kit::PreviewWidget *GmPreview1;
    std::unique_ptr<kit::GridPrinter> GmGridPrint1;
    QComboBox *printer;
    kit::LineEdit *fromPage;
    kit::LineEdit *toPage;
    kit::PushButton *uFirst;
    kit::PushButton *uPrevious;
    kit::PushButton *uNext;
    kit::PushButton *uLast;
    kit::PushButton *zoomIn;
    kit::PushButton *zoomOut;
    kit::PushButton *printCurrentButton;
    kit::PushButton *printButton;
    kit::PushButton *exportButton;
    kit::PushButton *Button1;
    QStatusBar *StatusBar1;
    kit::FileDialogSpec SaveDialog2;

    int lastLeftColumn = -1;
    kit::StringGrid *printGrid = nullptr;

protected:
    void showEvent(QShowEvent *event) override;

private:
    // Prints pages first..last on the chosen printer, with progress; tells what failed.
    void printPages(int first, int last);
    static void drawPrintedCell(const kit::StringGrid &grid, int lastLeft, int col, int row,
                                kit::PageDocument &canvas, const QRectF &rect);
    void showCurrentPage();
    void setNavigation(bool first, bool previous, bool next, bool last);

    QLabel *panels_[2];
};
