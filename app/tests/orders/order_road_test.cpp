// The road of a new purchase order on the program's database, through the windows a
// user goes through: list, editor, supplier and site lists as pickers, the
// site-product picker.

#include "order_fixture.h"

#include "masterdata/list_form.h"
#include "orders/pi_form.h"

using namespace ordertest;

namespace {

using OrderRoadTest = OrderTestOn<true>;

// Chooses the row of the list whose column 1 is the name, as a double-click does.
kit::ModalHandler chooseByName(const char *name)
{
    return [name](QDialog &d) {
        auto &list = dynamic_cast<TListForm &>(d);
        for (int r = 1; r < list.grid->rowCount(); ++r) {
            if (list.grid->cell(1, r) == QString::fromUtf8(name)) {
                list.grid->setSelectedRow(r);
                list.gridDblClick();
                return;
            }
        }
    };
}

TEST_F(OrderRoadTest, ANewPurchaseOrderFromTheListToTheDatabase)
{
    orders::TPOListForm list(nullptr, nullptr, clock2005);
    kit::ModalQueue modal;
    QStringList notices;
    modal.push([&](QDialog &d) {
        auto &f = dynamic_cast<orders::TOrderForm &>(d);
        f.selectSupplierButtonClick();
        f.selectSiteButtonClick();
        f.insertProductClick();
        f.saveActionExecute();
    });
    modal.push(chooseByName("甲供應商"));
    modal.push(chooseByName("灣仔"));
    modal.push([](QDialog &d) {
        auto &p = dynamic_cast<orders::TPIForm &>(d);
        p.siteProducts->setSelectedRow(2); // 乳膠漆 灰
        p.quantity->setText(QStringLiteral("5"));
        p.saveActionExecute();
    });
    list.insertActionExecute();
    EXPECT_EQ(modal.unexpected(), 0);
    EXPECT_EQ(modal.shown(), 4);
    ASSERT_EQ(list.grid->rowCount(), 2);
    EXPECT_EQ(list.grid->cell(2, 1), QStringLiteral("20050001"));
    EXPECT_EQ(list.grid->cell(4, 1), QStringLiteral("甲供應商"));

    std::optional<orders::OrderFields> stored = list.store().load(list.grid->cell(0, 1).toUInt());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->supplier, supplierA);
    EXPECT_EQ(stored->site, site);
    EXPECT_EQ(stored->siteContact, 0);
    EXPECT_EQ(stored->company, companyA);
    ASSERT_EQ(stored->items.size(), 1u);
    EXPECT_EQ(stored->items[0].color, QStringLiteral("灰"));
    EXPECT_EQ(stored->items[0].quantity, 5);
    EXPECT_FLOAT_EQ(float(stored->items[0].price), 12.0f) << "the list price of the chosen line";
    list.store().commit();
}

} // namespace
