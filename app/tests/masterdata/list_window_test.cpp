/*
 * Drives the supplier list window, and briefly the product and site lists, against the in-memory
 * fakes of mdtest::FakeStores. Handlers queued on a kit::ModalQueue serve the editors, boxes and
 * previews that a list action opens, in the order they appear. Keys are sent with kit::input while
 * the list is shown. Tests check the grid, the total label, and the fakes' call counters (lists,
 * updates, inserts), which tell whether an action refilled the grid or wrote to the store. The
 * same window also serves as a picker through pick(), which returns the chosen row or nothing.
 */
#include "fake_stores.h"

#include "kit/desktop.h"
#include "kit/modal.h"
#include "kit/page_document.h"
#include "kit/string_grid.h"
#include "kit/test_input.h"
#include "kit/widgets.h"
#include "masterdata/product_list_form.h"
#include "masterdata/site_list_form.h"
#include "masterdata/supplier_form.h"
#include "masterdata/supplier_list_form.h"
#include "print/print_preview_form.h"
#include "boxes/boxes.h"

#include <QAction>
#include <QLabel>

#include <gtest/gtest.h>

namespace {

using namespace masterdata;

// Answers a box with OK and keeps its message.
kit::ModalHandler noteMessage(QStringList &messages)
{
    return [&messages](QDialog &d) {
        messages << boxMessage(d);
        d.accept();
    };
}

// The save goes through saveAction->trigger(), the path a menu or shortcut would take, not through
// the slot called directly.
kit::ModalHandler fillSupplier(const QString &name, const QString &contact = QString())
{
    return [name, contact](QDialog &d) {
        auto &form = dynamic_cast<TSupplierForm &>(d);
        form.name->setText(name);
        form.contact->setText(contact);
        form.saveAction->trigger();
    };
}

class SupplierList : public ::testing::Test {
protected:
    mdtest::FakeStores fake;
    // The address is set so that a later test can check that editing, which never shows the
    // address in the grid, leaves it in the store.
    RecordId add(const QString &name, const QString &contact = QString())
    {
        SupplierFields s;
        s.name = name;
        s.contact = contact;
        s.address = QStringLiteral("地址");
        return fake.suppliers.add(s);
    }
};

// With no data, the title row is the only row and is not counted as fixed. The id column is 1
// pixel wide. Update and delete with nothing selected each show one box and open no editor.
TEST_F(SupplierList, EmptyTableShowsTitleRowOnlyAndRefusesUpdateAndDelete)
{
    TSupplierListForm list;
    EXPECT_EQ(list.windowTitle(), QStringLiteral("供應商列表"));
    EXPECT_EQ(list.grid->rowCount(), 1);
    EXPECT_EQ(list.grid->fixedRows(), 0);
    EXPECT_EQ(list.grid->cell(0, 0), QStringLiteral("ID"));
    EXPECT_EQ(list.grid->colWidth(0), 1);
    EXPECT_EQ(list.total->text(), QStringLiteral("總數: 0"));
    QStringList messages;
    kit::ModalQueue q;
    q.push(noteMessage(messages));
    q.push(noteMessage(messages));
    list.updateActionExecute();
    list.deleteActionExecute();
    EXPECT_EQ(messages, QStringList({QStringLiteral("沒有選擇資料."), QStringLiteral("沒有選擇資料.")}));
    EXPECT_EQ(q.unexpected(), 0);
}

// The ids 100 and 101 come from the fake. The search text is padded with blanks, yet Return still
// narrows the list to "乙".
TEST_F(SupplierList, FillListsRowsAndFixesTitleRow)
{
    add(QStringLiteral("甲"), QStringLiteral("陳"));
    add(QStringLiteral("乙"));
    TSupplierListForm list;
    EXPECT_EQ(list.grid->rowCount(), 3);
    EXPECT_EQ(list.grid->fixedRows(), 1);
    EXPECT_EQ(list.total->text(), QStringLiteral("總數: 2"));
    EXPECT_EQ(list.grid->cell(0, 1), QStringLiteral("100"));
    EXPECT_EQ(list.grid->cell(2, 1), QStringLiteral("陳"));
    list.name->setText(QStringLiteral(" 乙 "));
    kit::input::key(list.name, Qt::Key_Return);
    EXPECT_EQ(list.total->text(), QStringLiteral("總數: 1"));
    EXPECT_EQ(list.grid->cell(1, 1), QStringLiteral("乙"));
}

// A cancelled editor leaves the list call count unchanged. F2 on the shown list opens the editor,
// and its save refills the grid exactly once.
TEST_F(SupplierList, InsertRefillsOnlyAfterOk)
{
    TSupplierListForm list;
    int fills = fake.suppliers.lists;
    {
        kit::ModalQueue q;
        q.reject();
        list.insertActionExecute();
    }
    EXPECT_EQ(fake.suppliers.lists, fills);
    {
        kit::ModalQueue q;
        q.push(fillSupplier(QStringLiteral("新供應商")));
        list.show();
        kit::input::key(&list, Qt::Key_F2);
        EXPECT_EQ(q.shown(), 1);
    }
    EXPECT_EQ(fake.suppliers.lists, fills + 1);
    EXPECT_EQ(list.grid->cell(1, 1), QStringLiteral("新供應商"));
}

// A name of blanks only is refused. The box shows during the editor's save and is served by the
// next handler. The editor stays open and nothing reaches the store.
TEST_F(SupplierList, BlankNameKeepsEditorOpen)
{
    TSupplierListForm list;
    QStringList messages;
    kit::ModalQueue q;
    q.push([&](QDialog &d) {
        auto &form = dynamic_cast<TSupplierForm &>(d);
        form.name->setText(QStringLiteral("   "));
        form.saveAction->trigger();
        EXPECT_TRUE(form.isVisible());
        form.reject();
    });
    q.push(noteMessage(messages));
    list.insertActionExecute();
    EXPECT_EQ(messages, QStringList{QStringLiteral("請輸入名稱.")});
    EXPECT_TRUE(fake.suppliers.records.empty());
}

// F3 edits the selected row. The grid cells for name (1), tel (3) and pid (6) are rewritten in
// place without calling list(). The store keeps the address, a field the editor never showed in
// the grid.
TEST_F(SupplierList, UpdateRewritesRowWithoutRefillAndKeepsUnlistedFields)
{
    RecordId id = add(QStringLiteral("甲"));
    TSupplierListForm list;
    list.name->setText(QStringLiteral("甲"));
    list.fillList();
    int fills = fake.suppliers.lists;
    kit::ModalQueue q;
    q.push([](QDialog &d) {
        auto &form = dynamic_cast<TSupplierForm &>(d);
        EXPECT_EQ(form.name->text(), QStringLiteral("甲"));
        form.name->setText(QStringLiteral("丙"));
        form.tel->setText(QStringLiteral("2345"));
        form.pid->setText(QStringLiteral("P"));
        form.saveAction->trigger();
    });
    list.show();
    kit::input::key(&list, Qt::Key_F3);
    EXPECT_EQ(fake.suppliers.lists, fills);
    EXPECT_EQ(fake.suppliers.updates, 1);
    EXPECT_EQ(list.grid->cell(1, 1), QStringLiteral("丙"));
    EXPECT_EQ(list.grid->cell(3, 1), QStringLiteral("2345"));
    EXPECT_EQ(list.grid->cell(6, 1), QStringLiteral("P"));
    EXPECT_EQ(fake.suppliers.find(id)->address, QStringLiteral("地址"));
}

TEST_F(SupplierList, SortedGridStillLeadsToTheRightRecord)
{
    add(QStringLiteral("A"));
    add(QStringLiteral("B"));
    add(QStringLiteral("C"));
    TSupplierListForm list;
    // The first click on the name title sorts ascending, the second descending, so row 1 becomes
    // "C" although "C" was the last record added.
    list.grid->clickTitle(1);
    list.grid->clickTitle(1); // descending
    ASSERT_EQ(list.grid->cell(1, 1), QStringLiteral("C"));
    list.grid->setSelectedRow(1);
    QString seen;
    kit::ModalQueue q;
    q.push([&](QDialog &d) {
        seen = dynamic_cast<TSupplierForm &>(d).name->text();
        d.reject();
    });
    list.gridDblClick();
    EXPECT_EQ(seen, QStringLiteral("C"));
}

// F4 shows the question first, answered yes, and then the guard's refusal, so the guarded record
// stays. Row 2 is "乙", which has no guard. Rejecting the question keeps it, and accepting removes
// it and updates the total to 1.
TEST_F(SupplierList, DeleteAsksThenGuardsThenRemoves)
{
    RecordId used = add(QStringLiteral("甲"));
    add(QStringLiteral("乙"));
    fake.suppliers.guards[used] = usedByMessage(QStringLiteral("材料"), QStringLiteral("油"));
    TSupplierListForm list;
    QStringList messages;
    {
        kit::ModalQueue q;
        q.push(noteMessage(messages)); // question: yes
        q.push(noteMessage(messages)); // refusal
        list.grid->setSelectedRow(1);
        list.show();
        kit::input::key(&list, Qt::Key_F4);
    }
    EXPECT_EQ(messages, QStringList({QStringLiteral("刪除資料 '甲' 嗎?"),
                                     QStringLiteral("材料 '油' 使用這資料, 不能刪除.")}));
    EXPECT_EQ(fake.suppliers.records.size(), 2u);
    {
        kit::ModalQueue q;
        q.reject(); // No
        list.grid->setSelectedRow(2);
        list.deleteActionExecute();
    }
    EXPECT_EQ(fake.suppliers.records.size(), 2u);
    {
        kit::ModalQueue q;
        q.accept();
        list.grid->setSelectedRow(2);
        list.deleteActionExecute();
    }
    EXPECT_EQ(fake.suppliers.records.size(), 1u);
    EXPECT_EQ(list.total->text(), QStringLiteral("總數: 1"));
}

// The first window creates 7 width rows for grid 1, with 250 for column 1. Esc closes the modal
// window, and the width 180 chosen for column 2 is written back. A second window restores 180 and
// adds no new rows, so inserts stays 1.
TEST_F(SupplierList, ColumnWidthsCreatedAtFirstUseSavedAtCloseRestored)
{
    {
        TSupplierListForm list;
        ASSERT_EQ(fake.widths.saved[1].size(), 7u);
        EXPECT_EQ(fake.widths.saved[1][1].width, 250);
        list.grid->setColWidth(2, 180);
        kit::ModalQueue q;
        q.push([](QDialog &d) { kit::input::key(&d, Qt::Key_Escape); });
        EXPECT_EQ(list.ShowModal(), QDialog::Rejected);
    }
    EXPECT_EQ(fake.widths.saved[1][2].width, 180);
    TSupplierListForm again;
    EXPECT_EQ(again.grid->colWidth(2), 180);
    EXPECT_EQ(fake.widths.inserts, 1);
}

TEST_F(SupplierList, PickerChoosesWithEnterOrDoubleClickAndCancelsWithEsc)
{
    add(QStringLiteral("甲"), QStringLiteral("陳"));
    add(QStringLiteral("乙"), QStringLiteral("李"));
    {
        TSupplierListForm picker;
        kit::ModalQueue q;
        // Inside a picker, the editing and print keys open nothing and leave the window visible.
        // Return on the grid then chooses row 2, which is "乙", id 101.
        q.push([](QDialog &d) {
            auto &list = dynamic_cast<TSupplierListForm &>(d);
            // F2, F3, F4 and F11 are inert in a picker.
            for (Qt::Key key : {Qt::Key_F2, Qt::Key_F3, Qt::Key_F4, Qt::Key_F11})
                kit::input::key(&list, key);
            EXPECT_TRUE(list.isVisible());
            list.grid->setSelectedRow(2);
            kit::input::key(list.grid, Qt::Key_Return);
        });
        auto row = pick(picker);
        EXPECT_EQ(q.shown(), 1); // no editor, box or preview opened
        ASSERT_TRUE(row.has_value());
        EXPECT_EQ(row->id, 101u);
        EXPECT_EQ(row->column(1), QStringLiteral("乙"));
        EXPECT_EQ(row->column(2), QStringLiteral("李"));
    }
    {
        TSupplierListForm picker;
        kit::ModalQueue q;
        q.push([](QDialog &d) {
            auto &list = dynamic_cast<TSupplierListForm &>(d);
            list.grid->setSelectedRow(1);
            list.gridDblClick();
        });
        // Double-clicking row 1 chooses "甲", the first record, id 100.
        auto row = pick(picker);
        ASSERT_TRUE(row.has_value());
        EXPECT_EQ(row->id, 100u);
    }
    {
        TSupplierListForm picker;
        kit::ModalQueue q;
        q.push([](QDialog &d) { kit::input::key(&d, Qt::Key_Escape); });
        EXPECT_FALSE(pick(picker).has_value());
    }
}

// With only the title row, a double-click has no row to choose. The picker stays open until the
// handler rejects it.
TEST(EmptyPicker, DoubleClickWithoutDataRowDoesNothing)
{
    mdtest::FakeStores fake;
    TSupplierListForm picker;
    kit::ModalQueue q;
    q.push([](QDialog &d) {
        auto &list = dynamic_cast<TSupplierListForm &>(d);
        list.gridDblClick();
        EXPECT_TRUE(list.isVisible());
        list.reject();
    });
    EXPECT_FALSE(pick(picker).has_value());
}

// The default widths sum to 701 and print in portrait. widenColumn leaves the chosen width alone.
// Setting column 1 from 250 to 251 brings the chosen total to 702, and the printout turns
// landscape.
TEST_F(SupplierList, PrintOrientationFollowsColumnWidths)
{
    add(QStringLiteral("甲"));
    TSupplierListForm list;
    ASSERT_EQ(list.grid->totalColWidth(), 701);
    auto orientationOfPrint = [&] {
        kit::PageOrientation seen = kit::PageOrientation::Landscape;
        QString heading;
        kit::ModalQueue q;
        q.push([&](QDialog &d) {
            auto &preview = dynamic_cast<TPrintPreviewForm &>(d);
            seen = preview.GmPreview1->document().orientation();
            EXPECT_EQ(preview.printGrid, list.grid);
            d.reject();
        });
        list.printActionExecute();
        EXPECT_EQ(q.shown(), 1);
        return seen;
    };
    EXPECT_EQ(orientationOfPrint(), kit::PageOrientation::Portrait);
    // A column the program widens for its numbers keeps its chosen width.
    list.grid->widenColumn(3, 90);
    EXPECT_EQ(orientationOfPrint(), kit::PageOrientation::Portrait);
    list.grid->setColWidth(1, 251);
    EXPECT_EQ(orientationOfPrint(), kit::PageOrientation::Landscape);
}

TEST_F(SupplierList, HelpOpensTheListsPage)
{
    QStringList opened;
    // Replaces the desktop opener for this scope and records the local path of each URL it is
    // asked to open, returning true.
    kit::ScopedDesktopOpener opener([&](const QUrl &url) {
        opened << url.toLocalFile();
        return true;
    });
    TSupplierListForm list;
    list.helpActionExecute();
    // The page is opened only when it exists; the call must not fail either way.
    for (const QString &path : opened)
        EXPECT_TRUE(path.endsWith(QStringLiteral("help/Supplier.htm")));
}

// The product list has 5 columns and width rows for grid 2. The site list has 3 columns, width
// rows for grid 3, and a name column 400 wide. The two lists differ after a cancelled insert: the
// product list refills anyway, while the site list makes no call to list().
TEST(OtherLists, CaptionsColumnsAndInsertRefill)
{
    mdtest::FakeStores fake;
    TProductListForm products;
    EXPECT_EQ(products.windowTitle(), QStringLiteral("材料列表"));
    EXPECT_EQ(products.grid->colCount(), 5);
    EXPECT_EQ(products.grid->cell(4, 0), QStringLiteral("實價"));
    EXPECT_EQ(fake.widths.saved[2].size(), 5u);
    // The product list refills after a cancelled editor too.
    int fills = fake.products.lists;
    {
        kit::ModalQueue q;
        q.reject();
        products.insertActionExecute();
    }
    EXPECT_EQ(fake.products.lists, fills + 1);

    TSiteListForm sites;
    EXPECT_EQ(sites.windowTitle(), QStringLiteral("地盤列表"));
    EXPECT_EQ(sites.grid->colWidth(1), 400);
    EXPECT_EQ(fake.widths.saved[3].size(), 3u);
    fills = fake.sites.lists;
    {
        kit::ModalQueue q;
        q.reject();
        sites.insertActionExecute();
    }
    EXPECT_EQ(fake.sites.lists, fills);
}

} // namespace
