#pragma once
// The report window (報表): filters above one grid that holds the purchase-order report,
// the preparation-note report or the monthly statement of a supplier; prints through
// the print preview, sorts with the totals row kept last, and opens a row's order in
// its editor for viewing. It only reads the database.

#include "reports/report_rules.h"

#include <QDialog>

#include <functional>
#include <optional>

class QAction;
class TPrintPreviewForm;
class dbDatabase;

namespace kit {
class DatePicker;
class LineEdit;
class PushButton;
class StringGrid;
}

namespace reports {

// A filter chosen in a picker: the record and the name shown in the filter field.
struct PickedFilter {
    RecordId id = 0;
    QString name;
};
// Nothing when the picker was closed without a choice.
using FilterPicker = std::function<std::optional<PickedFilter>(QWidget *owner)>;
// The site, supplier and product list windows in picker mode serve by default.
void setSitePicker(FilterPicker picker);
void setSupplierPicker(FilterPicker picker);
void setProductPicker(FilterPicker picker);

class TReportForm : public QDialog {
    Q_OBJECT
public:
    explicit TReportForm(QWidget *owner = nullptr);
    TReportForm(QWidget *owner, dbDatabase &db);
    ~TReportForm() override;

    int ShowModal();

    // The filters as the controls hold them.
    ReportFilter filter() const;

    void poActionExecute();
    void prepareActionExecute();
    void monthActionExecute();
    void printActionExecute();
    // What printing puts on the preview's pages: the orientation, the heading, the grid.
    void drawReport(TPrintPreviewForm &preview);
    void helpActionExecute();
    void closeActionExecute();
    void selectSiteButtonClick();
    void selectSupplierButtonClick();
    void selectProductButtonClick();
    bool gridCanSort(int col);
    void gridClickSort(int col);
    void gridDblClick();

    kit::DatePicker *fromDate;
    kit::DatePicker *toDate;
    kit::LineEdit *site;
    kit::LineEdit *supplier;
    kit::LineEdit *product;
    kit::LineEdit *color;
    kit::PushButton *selectSiteButton;
    kit::PushButton *selectSupplierButton;
    kit::PushButton *selectProductButton;
    QWidget *actionPanel;
    kit::StringGrid *grid;

    QAction *poAction;
    QAction *prepareAction;
    QAction *monthAction;
    QAction *printAction;
    QAction *helpAction;
    QAction *closeAction;

    RecordId supplierRef = 0;
    RecordId siteRef = 0;
    RecordId productRef = 0;
    int reportKind = noReport;
    int lastLeftColumn = 0;

private:
    void build();
    void showTable(ReportKind kind, const ReportTable &table);
    void pickFilter(const FilterPicker &picker, RecordId &ref, kit::LineEdit *field);

    dbDatabase &db_;
};

} // namespace reports
