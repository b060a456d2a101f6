/*
 * The site list, built on TListForm with siteSpec: title, grid number 3 and columns for ID, name
 * and main contractor. The overrides route listing, insert, update, naming, delete checks and
 * removal through the site store, with TSiteForm as the editor.
 */
#include "masterdata/site_list_form.h"

#include "masterdata/site_form.h"

#include "masterdata/list_rules.h"

#include <memory>

using namespace masterdata;

static ListSpec siteSpec()
{
    return {QStringLiteral("地盤列表"),
            3,
            {{QStringLiteral("ID"), 1}, {QStringLiteral("名稱"), 400}, {QStringLiteral("總承建商"), 300}},
            5,
            QStringLiteral("Site"),
            217,
            false};
}

TSiteListForm::TSiteListForm(QWidget *owner) : TListForm(owner, siteSpec())
{
    restoreColumnWidths(*grid, spec().gridNumber);
    fillList();
}

SiteStore &TSiteListForm::store() const
{
    return *stores().sites;
}

std::vector<ListRow> TSiteListForm::listRows(const QString &search)
{
    return store().list(search);
}

// Returns false on cancel and true once the accepted site is inserted.
bool TSiteListForm::insertRecord()
{
    auto editor = std::make_unique<TSiteForm>(this);
    if (editor->ShowModal() != QDialog::Accepted)
        return false;
    store().insert(editor->storeSite());
    return true;
}

// A site that no longer loads refills the list instead. After a successful update only the name
// and main contractor cells are rewritten.
void TSiteListForm::updateRecord(int row, RecordId id)
{
    std::optional<SiteFields> record = store().load(id);
    if (!record) {
        fillList();
        return;
    }
    auto editor = std::make_unique<TSiteForm>(this);
    editor->loadSite(*record);
    if (editor->ShowModal() != QDialog::Accepted)
        return;
    SiteFields changed = editor->storeSite();
    if (store().update(id, changed))
        setRowCells(row, {changed.name, changed.company});
}

std::optional<QString> TSiteListForm::recordName(RecordId id)
{
    return store().name(id);
}

QString TSiteListForm::deleteGuard(RecordId id)
{
    return store().deleteGuard(id);
}

void TSiteListForm::removeRecord(RecordId id)
{
    store().remove(id);
}
