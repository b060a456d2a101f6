/*
 * Drives the supplier and site list windows on the fixture database, answering each dialog they
 * open with a handler pushed onto kit::ModalQueue before the action that opens it. Handlers fill
 * the form's fields and trigger save; q.unexpected() reports dialogs that arrived with no handler.
 * The tests then check list totals, search, that updates are durable at once, how line breaks are
 * stored and exported, and that deleting a site removes its owned records.
 */
#include "db_fixture.h"

#include "kit/modal.h"
#include "kit/string_grid.h"
#include "kit/test_input.h"
#include "kit/widgets.h"
#include "masterdata/site_form.h"
#include "masterdata/site_list_form.h"
#include "masterdata/supplier_form.h"
#include "masterdata/supplier_list_form.h"
#include "print/grid_export.h"
#include "boxes/boxes.h"

#include <QAction>
#include <QLabel>

namespace {

using mdtest::DbTest;

TEST_F(DbTest, SupplierListOnTheDatabase)
{
    TSupplierListForm list;
    EXPECT_EQ(list.total->text(), QStringLiteral("總數: 0"));
    // Opening the list window on an empty database leaves seven column-width rows.
    EXPECT_EQ(count<ColWidth>(), 7u);
    kit::ModalQueue q;
    q.push([](QDialog &d) {
        auto &f = dynamic_cast<TSupplierForm &>(d);
        f.name->setText(QStringLiteral("奶@"));
        f.saveAction->trigger();
    });
    list.insertActionExecute();
    q.push([](QDialog &d) {
        auto &f = dynamic_cast<TSupplierForm &>(d);
        f.name->setText(QStringLiteral("一號"));
        f.saveAction->trigger();
    });
    list.insertActionExecute();
    EXPECT_EQ(list.total->text(), QStringLiteral("總數: 2"));
    list.name->setText(QStringLiteral("一"));
    list.searchButtonClick();
    // Two rows means the heading row plus a single match, so "奶@" is not found by "一"; cell takes
    // column, then row.
    ASSERT_EQ(list.grid->rowCount(), 2);
    EXPECT_EQ(list.grid->cell(1, 1), QStringLiteral("一號"));
    // An accepted update is durable at once.
    q.push([](QDialog &d) {
        auto &f = dynamic_cast<TSupplierForm &>(d);
        f.fax->setText(QStringLiteral("3456"));
        f.saveAction->trigger();
    });
    list.grid->setSelectedRow(1);
    list.updateActionExecute();
    // The rollback after the update shows the window's save was committed, both in the grid and
    // when loaded from the store.
    db.rollback();
    EXPECT_EQ(list.grid->cell(4, 1), QStringLiteral("3456"));
    EXPECT_EQ(stores().suppliers->load(list.rowId(1))->fax, QStringLiteral("3456"));
    EXPECT_EQ(q.unexpected(), 0);
}

// A name pasted with a line break is stored with the space the box shows; one stored
// so before (or a memo's line) still leaves the list's comma-separated export one
// line per supplier, under its headings.
TEST_F(DbTest, ALineBreakInASupplierKeepsItsStoredValueAndItsExportedRowOnOneLine)
{
    // Seeded straight into the database, so this name keeps its CR LF as stored.
    supplier(QStringLiteral("舊\r\n供應商"));
    TSupplierListForm list;
    kit::ModalQueue q;
    q.push([](QDialog &d) {
        auto &f = dynamic_cast<TSupplierForm &>(d);
        f.name->insert(QStringLiteral("立邦\n油漆"));
        f.tel->insert(QStringLiteral("2345\r6789"));
        f.saveAction->trigger();
    });
    list.insertActionExecute();
    EXPECT_EQ(q.unexpected(), 0);
    const std::vector<masterdata::ListRow> rows = stores().suppliers->list(QStringLiteral("立邦"));
    ASSERT_EQ(rows.size(), 1u);
    std::optional<masterdata::SupplierFields> added = stores().suppliers->load(rows[0].id);
    ASSERT_TRUE(added.has_value());
    EXPECT_EQ(added->name, QStringLiteral("立邦 油漆"));
    EXPECT_EQ(added->tel, QStringLiteral("2345 6789"));

    const print::CsvBytes csv = print::csvBytes(*list.grid);
    ASSERT_TRUE(csv.ok());
    // The export ends each line with CR LF, so splitting gives the heading, one line per supplier
    // and an empty string after the final break.
    QStringList lines = kit::decodeStored(csv.bytes).split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 4);
    // The stored line break is exported as a space, keeping the six columns on one line.
    EXPECT_EQ(lines[1], QStringLiteral("舊 供應商,,,,,"));
    EXPECT_EQ(lines[2], QStringLiteral("立邦 油漆,,2345 6789,,,"));
    EXPECT_EQ(lines[3], QString());
}

TEST_F(DbTest, SiteListInsertsAndDeletesWithOwnedRecords)
{
    TSiteListForm list;
    kit::ModalQueue q;
    q.push([](QDialog &d) {
        auto &f = dynamic_cast<TSiteForm &>(d);
        f.name->setText(QStringLiteral("將軍澳"));
        int row = f.siteContacts->addRow();
        f.siteContacts->setCell(1, row, QStringLiteral("陳"));
        f.saveAction->trigger();
    });
    list.insertActionExecute();
    // A heading row plus the new site.
    ASSERT_EQ(list.grid->rowCount(), 2);
    EXPECT_EQ(count<SiteContact>(), 1u);
    q.accept(); // the question
    list.grid->setSelectedRow(1);
    list.deleteActionExecute();
    EXPECT_EQ(list.grid->rowCount(), 1);
    // Deleting the site from the window also removes its contact record.
    EXPECT_EQ(count<SiteContact>(), 0u);
    EXPECT_EQ(count<Site>(), 0u);
}

} // namespace
