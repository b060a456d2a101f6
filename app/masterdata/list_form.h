#pragma once
// The frame shared by the supplier, product and site lists: an action panel, a
// search panel and a grid of records whose column 0 (one pixel wide) holds each
// record's object identifier. With the action panel hidden the window is a picker:
// Enter or a double-click on a data row closes it with the OK result.
//
// Picker use:
//     TSupplierListForm picker(this);
//     picker.actionPanel->setVisible(false);
//     if (auto row = pick(picker)) { row->id; row->column(1) is the name ... }

#include "masterdata/stores.h"

#include <QDialog>
#include <QStringList>

#include <optional>
#include <vector>

class QAction;
class QLabel;

namespace kit {
class LineEdit;
class PushButton;
class StringGrid;
}

struct ListColumn {
    QString title;
    int width;
};

struct ListSpec {
    QString caption;
    int gridNumber;
    std::vector<ListColumn> columns; // "ID" included
    int lastLeftColumn;
    QString helpPage;
    int searchWidth;
    bool refillAfterCancelledInsert;
};

class TListForm : public QDialog {
    Q_OBJECT
public:
    TListForm(QWidget *owner, ListSpec spec);
    ~TListForm() override;

    int ShowModal();
    void fillList();
    bool pickerMode() const;

    void insertActionExecute();
    void updateActionExecute();
    void deleteActionExecute();
    void printActionExecute();
    void helpActionExecute();
    void closeActionExecute();
    void searchButtonClick();
    void gridDblClick();

    QWidget *actionPanel;
    QWidget *Panel2;
    kit::LineEdit *name;
    kit::PushButton *searchButton;
    QLabel *total;
    kit::StringGrid *grid;
    QAction *insertAction;
    QAction *updateAction;
    QAction *deleteAction;
    QAction *printAction;
    QAction *helpAction;
    QAction *closeAction;

    const ListSpec &spec() const { return spec_; }
    // The record of a data row (0 for none).
    masterdata::RecordId rowId(int row) const;
    // Sets the display cells of a row (columns 1 and on).
    void setRowCells(int row, const QStringList &cells);

    void done(int result) override;

protected:
    virtual std::vector<masterdata::ListRow> listRows(const QString &search) = 0;
    // Runs the editor for a new record and stores it on OK; true when stored.
    virtual bool insertRecord() = 0;
    // Runs the editor on the record of a row; on OK stores it and rewrites the row.
    virtual void updateRecord(int row, masterdata::RecordId id) = 0;
    virtual std::optional<QString> recordName(masterdata::RecordId id) = 0;
    virtual QString deleteGuard(masterdata::RecordId id) = 0;
    virtual void removeRecord(masterdata::RecordId id) = 0;

private:
    ListSpec spec_;
};

// A list row: the object identifier and the texts of columns 1 and on.
struct PickedRow {
    masterdata::RecordId id = 0;
    QStringList cells; // cells[0] is column 1
    QString column(int col) const { return col >= 1 && col <= cells.size() ? cells[col - 1] : QString(); }
};
// The row at the grid's selection top (nothing when it is the title row).
std::optional<PickedRow> selectedRow(const TListForm &list);
// Hides the action panel, shows the list modally and gives the chosen row on the OK
// result, nothing on any other.
std::optional<PickedRow> pick(TListForm &picker);
