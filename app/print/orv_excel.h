#pragma once
// One connection to the spreadsheet application and one workbook, driven by the
// operations the export uses. The application here is libxlsxwriter: the workbook's
// one sheet is written as cells are set, in row order (a cell of an earlier row than
// the last one set is dropped), into a file beside the one it is saved as, and SaveAs
// assembles it and moves it into place, so a failed or cancelled save leaves an older
// file of that name as it was. Cells set after the save are not written. As the
// application does with a value assigned to a cell, a text that is a plain number
// becomes a number. This application only writes workbooks, so opening an existing
// one fails and a new workbook is made instead.

#include <QString>
#include <QVariant>

#include <functional>
#include <memory>

namespace print {
struct ExcelApplication;
struct ExcelWorkbook;
}

class TOrvExcel {
public:
    explicit TOrvExcel(const QString &fileName);
    ~TOrvExcel();
    TOrvExcel(const TOrvExcel &) = delete;
    TOrvExcel &operator=(const TOrvExcel &) = delete;

    void createApplication();
    void setVisible(bool visible);
    void openWorkbook();
    void newWorkbook();
    // 1-based, as the spreadsheet counts sheets.
    void selectSheet(int index);
    // 1-based column and row.
    void setCellValue(int column, int row, const QVariant &value);
    void saveWorkbook(const QString &fileName);
    void closeWorkbook();
    void quitApplication();

    // Called now and then while a save is busy, and once more just before the saved
    // file takes its name; false asks the save to stop, which then leaves no file and
    // an older file of that name as it was. Called on after a false while the save
    // ends.
    void setBusyHandler(std::function<bool()> handler) { busy_ = std::move(handler); }

    // A workbook could not be created or written.
    bool failed() const { return failed_; }
    // It could be created but not written out (a full disk); the user has not been
    // told. A workbook that cannot be created is told in the application's own box.
    bool writeFailed() const { return writeFailed_; }
    // A save stopped by the busy handler.
    bool cancelled() const { return cancelled_; }

    bool active = false;
    bool workbookOpen = false;
    std::unique_ptr<print::ExcelApplication> application;
    std::unique_ptr<print::ExcelWorkbook> workbook;
    QString fileName;

private:
    void showFailure();
    bool failed_ = false;
    bool writeFailed_ = false;
    bool cancelled_ = false;
    // The folder of the name given at construction: where a new workbook is written.
    QString folder_;
    QString target_;
    std::function<bool()> busy_;
};
