#pragma once
// One connection to the spreadsheet application and one workbook, driven by the
// operations the export uses. The application here is libxlsxwriter: a workbook is
// kept in memory while cells are set and written as an Office Open XML file by
// SaveAs. This application only writes workbooks, so opening an existing one fails
// and a new workbook is made instead.

#include <QString>
#include <QVariant>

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

    // A workbook could not be created or written: the user has been told.
    bool failed() const { return failed_; }

    bool active = false;
    bool workbookOpen = false;
    std::unique_ptr<print::ExcelApplication> application;
    std::unique_ptr<print::ExcelWorkbook> workbook;
    QString fileName;

private:
    void showFailure();
    bool failed_ = false;
};
