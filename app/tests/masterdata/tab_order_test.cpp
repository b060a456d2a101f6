// Tab through each master-data editor: the focus goes from box to box as they are
// laid out, so that what is typed with Tab lands where its label says.

#include "../kit/focus_walk.h"
#include "fake_stores.h"

#include "kit/string_grid.h"
#include "kit/widgets.h"
#include "masterdata/product_form.h"
#include "masterdata/site_contact_form.h"
#include "masterdata/site_form.h"
#include "masterdata/site_product_form.h"
#include "masterdata/supplier_form.h"

#include <QComboBox>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

namespace {

using focuswalk::firstOutOfLayout;
using focuswalk::tabCycle;
using Widgets = std::vector<QWidget *>;

class TabOrder : public ::testing::Test {
protected:
    // The fake stores stay in place for the whole life of each form the tests build.
    mdtest::FakeStores fake;
};

TEST_F(TabOrder, SupplierEditorTypedWithTabFillsEachBoxByItsLabel)
{
    TSupplierForm form;
    const Widgets boxes{form.name, form.contact, form.id, form.pid, form.tel, form.fax,
                        form.address, form.remark};
    // tabCycle lists the focus order starting at name. A nullptr from firstOutOfLayout is taken to
    // mean that every listed box follows the layout order.
    EXPECT_EQ(tabCycle(form, form.name), boxes);
    EXPECT_EQ(firstOutOfLayout(form, boxes), nullptr);

    // Typed as a person does: a value, Tab, the next value.
    form.name->setFocus(Qt::TabFocusReason);
    const QStringList values{"名稱", "聯絡人", "A1", "P1", "2345", "2346", "地址"};
    // Each value goes to whichever widget has focus. A wrong Tab order therefore puts a value in
    // the wrong field, and the field comparison below fails.
    for (const QString &v : values) {
        kit::input::type(QApplication::focusWidget(), v);
        kit::input::key(QApplication::focusWidget(), Qt::Key_Tab);
    }
    kit::input::type(QApplication::focusWidget(), QStringLiteral("備註"));
    masterdata::SupplierFields f = form.storeSupplier();
    EXPECT_EQ(QStringList({f.name, f.contact, f.id, f.pid, f.tel, f.fax, f.address}), values);
    EXPECT_EQ(f.remark, QStringLiteral("備註")) << "Tab leaves the remark rather than landing in it";
}

TEST_F(TabOrder, ProductEditorBoxesInLayoutOrderThenItsButtons)
{
    TProductForm form;
    // The boxes come first in layout order. The package buttons and the supplier widget end the
    // cycle, and only the boxes are held to layout order.
    const Widgets boxes{form.name, form.selectButton, form.package, form.askPrice, form.price,
                        form.remark};
    Widgets cycle = boxes;
    for (QWidget *w : {static_cast<QWidget *>(form.insertPackage), static_cast<QWidget *>(form.updatePackage),
                       static_cast<QWidget *>(form.deletePackage), static_cast<QWidget *>(form.supplier)})
        cycle.push_back(w);
    EXPECT_EQ(tabCycle(form, form.name), cycle);
    EXPECT_EQ(firstOutOfLayout(form, boxes), nullptr);
}

TEST_F(TabOrder, SiteEditorAndItsDialogs)
{
    {
        TSiteForm form;
        // In the site editor every stop, including the buttons and both grids, must follow the
        // layout.
        const Widgets cycle{form.name, form.company, form.transDate, form.remark,
                            form.insertContact, form.updateContact, form.deleteContact,
                            form.siteContacts, form.insertProduct, form.updateProduct,
                            form.deleteProduct, form.siteProducts};
        EXPECT_EQ(tabCycle(form, form.name), cycle);
        EXPECT_EQ(firstOutOfLayout(form, cycle), nullptr);
    }
    {
        TSiteContactForm form;
        const Widgets cycle{form.name, form.tel};
        EXPECT_EQ(tabCycle(form, form.name), cycle);
        EXPECT_EQ(firstOutOfLayout(form, cycle), nullptr);
    }
    {
        TSiteProductForm form;
        form.productRef = 1; // shown without its picker
        // The product and its select button come after the three boxes in the cycle. Only the
        // boxes are held to layout order.
        const Widgets boxes{form.color, form.price, form.quantity};
        Widgets cycle = boxes;
        cycle.push_back(form.product);
        cycle.push_back(form.selectButton);
        EXPECT_EQ(tabCycle(form, form.color), cycle);
        EXPECT_EQ(firstOutOfLayout(form, boxes), nullptr);
    }
}

} // namespace
