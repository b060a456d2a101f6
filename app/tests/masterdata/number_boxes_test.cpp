// The number boxes of the master-data editors: what a 4-byte real or a 32-bit
// integer cannot hold is refused with the box's own message, and a value that older
// files hold as NaN or infinity opens as an empty box.

#include "db_fixture.h"
#include "fake_stores.h"

#include "boxes/boxes.h"
#include "kit/modal.h"
#include "kit/string_grid.h"
#include "kit/widgets.h"
#include "masterdata/product_form.h"
#include "masterdata/site_form.h"
#include "masterdata/site_product_form.h"
#include "masterdata/site_rules.h"

#include <QComboBox>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace masterdata;

struct NumberText {
    const char *text;
    bool number; // a value the box's field holds
};

// Every text is positive when it is a number, so that only "not a number" decides.
const NumberText realTexts[] = {
    {"nan", false},     {"NaN", false},    {"inf", false},     {"-inf", false},
    {"infinity", false}, {"1e39", false},  {"3.5e38", false},  {"-3.5e38", false},
    {"1,234", false},   {"1,000", false},  {"12,5", false},    {"1 234", false},
    {"12.5", true},     {" 8 ", true},     {"3.4e38", true},   {"1e2", true},
    {"0.01", true},     {"3.4028e38", true}, {"+7", true},
};
const NumberText quantityTexts[] = {
    {"2147483648", false}, {"-2147483649", false}, {"99999999999", false},
    {"1e3", false},        {"nan", false},         {"2147483647", true},
    {"3", true},           {"03", true},
};

// The notices a save shows, and whether it closed with OK.
template<class Dialog>
std::pair<QStringList, bool> save(Dialog &dialog)
{
    QStringList notices;
    // Three handlers are queued for modal boxes the save may open. Each one records the box's
    // message through boxMessage and accepts the box, so the list holds every notice in the order
    // shown.
    kit::ModalQueue q;
    for (int i = 0; i < 3; i++)
        q.push([&notices](QDialog &d) {
            notices << boxMessage(d);
            d.accept();
        });
    dialog.saveActionExecute();
    // An accepted result means the save closed the dialog with OK. An empty list paired with true
    // is a clean save.
    return {notices, dialog.result() == QDialog::Accepted};
}

class NumberBoxes : public ::testing::Test {
protected:
    mdtest::FakeStores fake;
    // Gives the fake package store one entry, id 10, so the form's package box has a row at index
    // 0 for product() to select.
    void SetUp() override { fake.products.packageList = {{10, QStringLiteral("罐")}}; }

    // Builds a product form with the name, package and supplier already filled. Only the price
    // boxes then decide whether a save passes.
    std::unique_ptr<TProductForm> product()
    {
        auto form = std::make_unique<TProductForm>();
        form->name->setText(QStringLiteral("乳膠漆"));
        form->package->setCurrentIndex(0);
        form->supplierRef = 5;
        return form;
    }
};

// Each text is tried twice: once in askPrice with a valid price, and once in price alone. A
// refused text must give only its own box's message. For example, "3.4e38" is below the 4-byte
// float maximum (about 3.40282e38), while "3.5e38" is above it and refused.
TEST_F(NumberBoxes, ProductPricesTakeOnlyWhatTheirRealHolds)
{
    for (const NumberText &c : realTexts) {
        SCOPED_TRACE(c.text);
        {
            auto form = product();
            form->askPrice->setText(QString::fromUtf8(c.text));
            form->price->setText(QStringLiteral("1"));
            auto [notices, ok] = save(*form);
            EXPECT_EQ(ok, c.number);
            EXPECT_EQ(notices, c.number ? QStringList() : QStringList{QStringLiteral("面價錯誤.")});
            if (ok) {
                // Converting to float checks that the stored value stays finite at 4-byte
                // precision. "3.4028e38" passes only because it sits just under the float maximum.
                EXPECT_TRUE(std::isfinite(float(form->storeProduct().askPrice)));
            }
        }
        {
            // askPrice stays empty here, and the test expects a valid price to save, so only the
            // price text decides the outcome.
            auto form = product();
            form->price->setText(QString::fromUtf8(c.text));
            auto [notices, ok] = save(*form);
            EXPECT_EQ(ok, c.number);
            EXPECT_EQ(notices, c.number ? QStringList() : QStringList{QStringLiteral("實價錯誤.")});
        }
    }
}

TEST_F(NumberBoxes, BudgetLinePriceAndQuantityTakeOnlyWhatTheirFieldsHold)
{
    // Each dialog has a product chosen, so its checks reach the price and quantity boxes.
    auto line = [](const char *price, const char *quantity) {
        auto dialog = std::make_unique<TSiteProductForm>();
        dialog->productRef = 7;
        dialog->price->setText(QString::fromUtf8(price));
        dialog->quantity->setText(QString::fromUtf8(quantity));
        return dialog;
    };
    for (const NumberText &c : realTexts) {
        SCOPED_TRACE(c.text);
        // The quantity is fixed at "5", so only the price text varies.
        auto dialog = line(c.text, "5");
        auto [notices, ok] = save(*dialog);
        EXPECT_EQ(ok, c.number);
        // A price that is not a number has the quantity's message.
        EXPECT_EQ(notices, c.number ? QStringList() : QStringList{QStringLiteral("數量錯誤.")});
    }
    for (const NumberText &c : quantityTexts) {
        SCOPED_TRACE(c.text);
        // The price is fixed at a valid 9.5, so only the quantity text decides.
        auto dialog = line("9.5", c.text);
        auto [notices, ok] = save(*dialog);
        EXPECT_EQ(ok, c.number);
        EXPECT_EQ(notices, c.number ? QStringList() : QStringList{QStringLiteral("數量錯誤.")});
    }
}

// A NaN ask price and an infinite price load as empty boxes. Saving them as they are is refused.
// Once both boxes hold numbers, the save passes and stores 10.5 exactly as typed.
TEST_F(NumberBoxes, StoredNanOrInfinityOpensEmptyAndAValidPriceSaves)
{
    auto form = product();
    ProductFields f;
    f.package = 10;
    f.supplier = 5;
    f.name = QStringLiteral("舊");
    f.askPrice = std::numeric_limits<double>::quiet_NaN();
    f.price = std::numeric_limits<double>::infinity();
    form->loadProduct(f);
    EXPECT_EQ(form->askPrice->text(), QString());
    EXPECT_EQ(form->price->text(), QString());
    // With both boxes empty, only the askPrice message appears. The save shows one refusal, not
    // one per box.
    EXPECT_EQ(save(*form).first, QStringList{QStringLiteral("面價錯誤.")});
    form->askPrice->setText(QStringLiteral("12"));
    form->price->setText(QStringLiteral("10.5"));
    EXPECT_TRUE(save(*form).second);
    EXPECT_DOUBLE_EQ(form->storeProduct().price, 10.5);
}

// A site whose stored budget price and product prices are NaN and infinity.
class DamagedPrices : public mdtest::DbTest {};

// Writes a site through the database: its product has an infinite ask price and a NaN price, and
// its budget line has a price of minus infinity. The site editor must blank those three cells but
// still show the quantity of 10.
TEST_F(DamagedPrices, SiteEditorShowsThemEmpty)
{
    auto pack = package(QStringLiteral("罐"));
    auto s = supplier(QStringLiteral("甲"));
    auto paint = product(QStringLiteral("乳膠漆"), s, pack, std::numeric_limits<float>::infinity(),
                         std::numeric_limits<float>::quiet_NaN());
    Site site{};
    site.name = "A";
    site.company = "";
    site.remark = "";
    SiteProduct sp{paint, "RED", -std::numeric_limits<float>::infinity(), 10};
    site.siteProducts.append(insert(sp));
    RecordId id = insert(site).objectId();
    db.commit();

    std::optional<SiteFields> f = stores().sites->load(id);
    ASSERT_TRUE(f);
    TSiteForm form;
    form.loadSite(*f);
    // The grid has two rows, and the single budget line is read at row 1.
    ASSERT_EQ(form.siteProducts->rowCount(), 2);
    EXPECT_EQ(form.siteProducts->cell(bcAskPrice, 1), QString());
    EXPECT_EQ(form.siteProducts->cell(bcPrice, 1), QString());
    EXPECT_EQ(form.siteProducts->cell(bcBudgetPrice, 1), QString());
    EXPECT_EQ(form.siteProducts->cell(bcQuantity, 1), QStringLiteral("10"));
}

} // namespace
