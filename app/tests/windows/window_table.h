/*
 * Lists the windows under test as cases, each with a name, an expected size and a function that
 * builds the window from a WindowData. A builder either loads a record by its id from the data's
 * stores and hands it to the window, or fills a dialog's fields as its parent window would, or
 * sets a window's filters and runs it. The sizes test opens every case once with ordinary texts
 * and again with long ones, so each builder must make a fresh, unshown window on each call and
 * must read its ids from the data set passed in.
 */
#pragma once
// Every window that shows stored texts, opened on a data set the way the program
// opens it: the record loaded, the list filled, the report run.

#include "window_data.h"

#include "backup/backup_form.h"
#include "boxes/input_form.h"
#include "kit/fonts.h"
#include "kit/string_grid.h"
#include "kit/widgets.h"
#include "masterdata/product_form.h"
#include "masterdata/product_list_form.h"
#include "masterdata/site_contact_form.h"
#include "masterdata/site_form.h"
#include "masterdata/site_list_form.h"
#include "masterdata/site_product_form.h"
#include "masterdata/site_rules.h"
#include "masterdata/supplier_form.h"
#include "masterdata/supplier_list_form.h"
#include "orders/order_form.h"
#include "orders/order_list_form.h"
#include "orders/pi_form.h"
#include "print/print_preview_form.h"
#include "reports/report_form.h"
#include "settings/company_form.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QSize>

#include <functional>
#include <memory>

namespace windowtest {

// One window under test. The name becomes the test's name, so it must be unique and hold only
// letters, digits and underscores.
struct WindowCase {
    const char *name;
    // The size its definition gives; empty: the size it has with ordinary data.
    QSize size;
    // Called once per data set; the caller owns and shows the widget it returns.
    std::function<std::unique_ptr<QWidget>(WindowData &)> open;
};

// The builder dereferences the loaded supplier without a check, so supplierA must exist in the
// data set.
inline std::unique_ptr<QWidget> supplierEditor(WindowData &d)
{
    auto w = std::make_unique<TSupplierForm>();
    w->loadSupplier(*d.stores().suppliers->load(d.supplierA));
    return w;
}

inline std::unique_ptr<QWidget> productEditor(WindowData &d)
{
    auto w = std::make_unique<TProductForm>();
    w->loadProduct(*d.stores().products->load(d.paint));
    return w;
}

inline std::unique_ptr<QWidget> siteEditor(WindowData &d)
{
    auto w = std::make_unique<TSiteForm>();
    w->loadSite(*d.stores().sites->load(d.site));
    return w;
}

// As the site editor opens it on its first consignee.
inline std::unique_ptr<QWidget> consigneeDialog(WindowData &d)
{
    // The site is loaded whole, and the dialog gets the name and phone of the site's first contact
    // as stored.
    const masterdata::SiteFields site = *d.stores().sites->load(d.site);
    auto w = std::make_unique<TSiteContactForm>();
    w->name->setText(site.contacts.at(0).name);
    w->tel->setText(site.contacts.at(0).tel);
    return w;
}

// As the site editor opens it on its first budget line.
inline std::unique_ptr<QWidget> budgetLineDialog(WindowData &d)
{
    // A site editor is built here only to read the grid's cells, so the dialog gets the same text
    // the editor shows in row 1. The editor is destroyed on return; the dialog keeps only copies
    // of the texts.
    TSiteForm site;
    site.loadSite(*d.stores().sites->load(d.site));
    auto w = std::make_unique<TSiteProductForm>();
    w->productRef = d.paint;
    w->product->setText(site.siteProducts->cell(masterdata::bcName, 1));
    w->color->setText(site.siteProducts->cell(masterdata::bcColor, 1));
    w->price->setText(site.siteProducts->cell(masterdata::bcBudgetPrice, 1));
    w->quantity->setText(site.siteProducts->cell(masterdata::bcQuantity, 1));
    return w;
}

// Each list gets an order store of its own over the data's database; the editors below share the
// data's stores instead.
inline std::unique_ptr<QWidget> purchaseList(WindowData &d)
{
    return std::make_unique<orders::TPOListForm>(nullptr, orders::databaseOrderStore(orders::purchaseKind, d.db));
}

inline std::unique_ptr<QWidget> prepareList(WindowData &d)
{
    return std::make_unique<orders::TPrepareListForm>(nullptr, orders::databaseOrderStore(orders::prepareKind, d.db));
}

inline std::unique_ptr<QWidget> purchaseEditor(WindowData &d)
{
    // The editor is given the data's purchase store, so that store must outlive the returned
    // window.
    auto w = std::make_unique<orders::TPOForm>(*d.purchaseStore);
    w->loadPO(*d.purchaseStore->load(d.purchaseOrder));
    return w;
}

inline std::unique_ptr<QWidget> prepareEditor(WindowData &d)
{
    auto w = std::make_unique<orders::TPrepareForm>(*d.prepareStore);
    w->loadPrepare(*d.prepareStore->load(d.prepareNote));
    return w;
}

// Fills the picker with the site's budget lines for supplierA only.
inline std::unique_ptr<QWidget> siteProductPicker(WindowData &d)
{
    auto w = std::make_unique<orders::TPIForm>(*d.purchaseStore);
    w->fillSiteProducts(d.site, d.supplierA);
    return w;
}

inline std::unique_ptr<QWidget> settingsWindow(WindowData &d)
{
    auto w = std::make_unique<TCompanyForm>(nullptr, d.db);
    // Loads the setup that WindowData stored, with its stretched footer.
    w->loadSetup(*readSetup(d.db));
    return w;
}

// The settings' box for renaming a company, on its first name.
inline std::unique_ptr<QWidget> companyNameBox(WindowData &d)
{
    // The box gets the prompt and the stretched name of the first company, as renaming that
    // company opens it.
    auto w = std::make_unique<TInputForm>();
    w->msg->setText(companyPrompt);
    w->inputText->setText(d.text("雲朗坊有限公司"));
    return w;
}

inline std::unique_ptr<QWidget> reportWindow(WindowData &d)
{
    // Both references and texts are set directly, and the texts are stretched like the data's,
    // before the report runs.
    auto w = std::make_unique<reports::TReportForm>(nullptr, d.db);
    // As the pickers leave the filters.
    w->siteRef = d.site;
    w->site->setText(d.text("灣仔"));
    w->supplierRef = d.supplierA;
    w->supplier->setText(d.text("甲供應商"));
    w->color->setText(d.text("白"));
    w->poActionExecute();
    return w;
}

// A list printed as the list windows print it.
inline std::unique_ptr<QWidget> printPreview(WindowData &d)
{
    // The supplier list lives inside the preview, so the list read for the heading and grid lasts
    // as long as the preview. The heading uses the list's title and total; the grid is drawn at
    // 50, 150 up to the list spec's last left column.
    struct Preview : TPrintPreviewForm {
        TSupplierListForm list;
    };
    auto w = std::make_unique<Preview>();
    w->drawHeading(d.text("雲朗坊有限公司"), w->list.windowTitle(), w->list.total->text());
    w->drawGrid(50, 150, w->list.grid, w->list.spec().lastLeftColumn);
    return w;
}

// A case with a size must open at exactly that size with ordinary data. One with an empty size is
// held to the size it had with ordinary data.
inline const WindowCase windowCases[] = {
    {"SupplierList", {}, [](WindowData &) { return std::make_unique<TSupplierListForm>(); }},
    {"ProductList", {}, [](WindowData &) { return std::make_unique<TProductListForm>(); }},
    {"SiteList", {}, [](WindowData &) { return std::make_unique<TSiteListForm>(); }},
    {"SupplierEditor", {}, supplierEditor},
    {"ProductEditor", {800, 600}, productEditor},
    {"SiteEditor", {800, 600}, siteEditor},
    {"ConsigneeDialog", {470, 231}, consigneeDialog},
    {"BudgetLineDialog", {759, 269}, budgetLineDialog},
    {"SettingsWindow", {800, 459}, settingsWindow},
    {"CompanyNameBox", {566, 252}, companyNameBox},
    {"BackupWindow", {687, 271}, [](WindowData &d) { return std::make_unique<TBackupForm>(nullptr, d.db); }},
    {"PrintPreview", {}, printPreview},
    {"PurchaseOrderList", {}, purchaseList},
    {"PrepareNoteList", {}, prepareList},
    {"PurchaseOrderEditor", {800, 600}, purchaseEditor},
    {"PrepareNoteEditor", {800, 600}, prepareEditor},
    {"SiteProductPicker", {800, 600}, siteProductPicker},
    {"ReportWindow", {}, reportWindow},
};

} // namespace windowtest
