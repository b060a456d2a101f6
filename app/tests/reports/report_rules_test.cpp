/*
 * Checks the report rules without the window. itemReport and statementReport build a ReportTable
 * of rows, totals and column layout from a filter and the database, and the row classes, colour
 * matching, headings and grid rules are each checked on their own. The fixture's SetUp stores five
 * purchase orders out of date order: one a second before the 1–14 March range, one a second after
 * it, and three inside it, two of them on its first and last seconds, so the tests show which
 * boundaries count.
 */
#include "report_fixture.h"

#include "reports/report_rows.h"
#include "reports/report_rules.h"

#include "model/money.h"

#include <limits>

using namespace reports;
using namespace reporttest;

namespace {

// March 2026: the first at 00:00:00 to the 14th at 23:59:59.
ReportFilter march()
{
    // Only the dates are set; supplier, site and product stay 0 and colour stays empty, which the
    // tests treat as no filter.
    ReportFilter f;
    f.from = orvaneDateTime(2026, 3, 1, 0, 0, 0);
    f.to = orvaneDateTime(2026, 3, 14, 23, 59, 59);
    return f;
}

class ReportRulesTest : public ReportDbTest {
protected:
    // Named for where each order falls against the 1–14 March range.
    Id firstMoment = 0, lastMoment = 0, evening = 0, dayBefore = 0, dayAfter = 0;

    void SetUp() override
    {
        ReportDbTest::SetUp();
        // Stored out of date order: the report sorts oldest first.
        evening = addPO(20260003, supplierA, siteA, orvaneDateTime(2026, 3, 14, 18, 0, 0),
                        {{paint, "白", 9.5f, 4}, {primer, "灰", 7.25f, 2}});
        // The first second of the range: 10 × 3 = 30.
        firstMoment = addPO(20260001, supplierA, siteA, orvaneDateTime(2026, 3, 1, 0, 0, 0),
                            {{paint, "灰白", 10, 3}});
        // One second before the range, so it is left out.
        dayBefore = addPO(20260000, supplierA, siteA, orvaneDateTime(2026, 2, 28, 23, 59, 59), {{paint, "白", 10, 100}});
        // The last second of the range, supplier B at site B: 18.
        lastMoment = addPO(20260004, supplierB, siteB, orvaneDateTime(2026, 3, 14, 23, 59, 59),
                           {{varnish, "白色", 18, 1}});
        // One second after the range, so it is left out.
        dayAfter = addPO(20260005, supplierA, siteA, orvaneDateTime(2026, 3, 15, 0, 0, 0), {{paint, "白", 10, 100}});
        db.commit();
    }
};

TEST_F(ReportRulesTest, PurchaseReportCoversTheMonthsEdgesOnly)
{
    ReportTable t = itemReport(purchaseReport, march(), db);
    // firstMoment's single item, evening's two, and lastMoment's one.
    ASSERT_EQ(t.rows->size(), 4u);
    // Oldest first, items in their order; the day before and after are left out.
    EXPECT_EQ(t.rows->row(0)[0], QString::number(firstMoment));
    EXPECT_EQ(t.rows->row(1)[0], QString::number(evening));
    EXPECT_EQ(t.rows->row(2)[0], QString::number(evening));
    EXPECT_EQ(t.rows->row(3)[0], QString::number(lastMoment));
    // Item row columns are id, date, number, product, colour, price, quantity and amount; a whole
    // amount shows without decimals (38), a fractional one with two (14.50).
    EXPECT_EQ(t.rows->row(1), (QStringList{QString::number(evening), orvaneDateTime(2026, 3, 14, 18, 0, 0).asText(),
                                      "20260003", "乳膠漆", "白", "9.50", "4", "38"}));
    EXPECT_EQ(t.rows->row(2)[3], "底油");
    EXPECT_EQ(t.rows->row(2)[5], "7.25");
    EXPECT_EQ(t.rows->row(2)[7], "14.50");
    EXPECT_EQ(t.itemCount, 4);
    // Quantities 3 + 4 + 2 + 1 = 10; amounts 30 + 38 + 14.5 + 18 = 100.5.
    EXPECT_EQ(t.totalQuantity, 10);
    EXPECT_DOUBLE_EQ(t.totalAmount, 30 + 38 + 14.5 + 18);
    ASSERT_TRUE(t.hasTotals);
    EXPECT_TRUE(t.headerFixed);
    EXPECT_EQ(t.totals, (QStringList{"", "總數:", "4", "", "", "", "10", "100.50"}));
    EXPECT_EQ(t.lastLeftColumn, 4);
    ASSERT_EQ(t.columns.size(), 8u);
    int width = 0;
    for (const ReportColumn &c : t.columns)
        width += c.width;
    // The default widths sum to 701, the figure the print tests treat as the portrait limit.
    EXPECT_EQ(width, 701);
}

TEST_F(ReportRulesTest, FiltersOfSupplierSiteProductAndColour)
{
    struct Case {
        const char *name;
        Id supplier, site, product;
        const char *color;
        int items;
        std::int64_t quantity;
    };
    // For 白, the colours 白 (evening, 4), 灰白 (firstMoment, 3) and 白色 (lastMoment, 1) all contain
    // it, giving 3 items and quantity 8; 灰 matches 灰 (2) and 灰白 (3).
    const Case cases[] = {
        {"everything", 0, 0, 0, "", 4, 10},
        {"supplier A", supplierA, 0, 0, "", 3, 9},
        {"site B", 0, siteB, 0, "", 1, 1},
        {"supplier A at site B", supplierA, siteB, 0, "", 0, 0},
        {"paint", 0, 0, paint, "", 2, 7},
        {"white: 白, 灰白, 白色", 0, 0, 0, "白", 3, 8},
        {"grey", 0, 0, 0, "灰", 2, 5},
        {"paint in white", 0, 0, paint, "白", 2, 7},
        {"no such colour", 0, 0, 0, "紅", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ReportFilter f = march();
        f.supplier = c.supplier;
        f.site = c.site;
        f.product = c.product;
        f.color = QString::fromUtf8(c.color);
        ReportTable t = itemReport(purchaseReport, f, db);
        EXPECT_EQ(t.itemCount, c.items);
        EXPECT_EQ(int(t.rows->size()), c.items);
        EXPECT_EQ(t.totalQuantity, c.quantity);
        // Orders selected by the query give a totals row even when every item was filtered out.
        const bool anyOrder = !(c.supplier == supplierA && c.site == siteB);
        EXPECT_EQ(t.hasTotals, anyOrder);
        if (t.hasTotals) {
            EXPECT_EQ(t.totals[2], QString::number(c.items));
        }
    }
}

TEST(ReportRows, TheLongestNumberOfAColumnIsKnownWithoutMakingItsTexts)
{
    struct Case {
        const char *name;
        std::vector<std::pair<float, std::int32_t>> items; // price, quantity
    } cases[] = {
        {"small", {{12.5f, 3}, {7, 1}}},
        {"rounding up to the next digit", {{999.996f, 1}, {9.999f, 1}}},
        {"returns", {{12.5f, -3}, {0.00001f, 5}}},
        {"large", {{260, 15351002}, {3.4e38f, 1}}},
        {"stored garbage", {{std::numeric_limits<float>::quiet_NaN(), 2}, {std::numeric_limits<float>::infinity(), 1}}},
        {"the 32-bit edges", {{1, std::numeric_limits<std::int32_t>::min()}, {1, std::numeric_limits<std::int32_t>::max()}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ItemReportRows rows;
        rows.beginOrder(1, 0, 20260001);
        for (const auto &[price, quantity] : c.items)
            rows.addItem(QStringLiteral("乳膠漆"), QStringLiteral("白"), price, quantity);
        // Columns 5 to 7 hold price, quantity and amount; the bound may run at most 3 characters
        // past the longest text those columns actually produce.
        for (int col : {5, 6, 7}) {
            const int bound = rows.longestNumber(col);
            int longest = 0;
            for (int r = 0; r < rows.rowCount(); ++r)
                longest = std::max(longest, int(rows.cellText(col, r).size()));
            EXPECT_GE(bound, longest) << col;
            EXPECT_LE(bound, std::max(longest, 1) + 3) << col; // a bound, not a guess far off
        }
        // Text columns report -1.
        for (int col : {1, 2, 3, 4})
            EXPECT_EQ(rows.longestNumber(col), -1) << col;
    }
    StatementRows statement;
    // Statement amounts, in column 4, include a tiny value, a negative one and a thirteen-digit
    // one.
    for (double amount : {0.004, 12.5, -99999.995, 1e12})
        statement.addOrder(1, 0, 1, QStringLiteral("灣仔"), amount);
    int longest = 0;
    for (int r = 0; r < statement.rowCount(); ++r)
        longest = std::max(longest, int(statement.cellText(4, r).size()));
    EXPECT_GE(statement.longestNumber(4), longest);
    EXPECT_LE(statement.longestNumber(4), longest + 3);
}

TEST(ReportColour, MatchesCharactersNotStoredBytes)
{
    // An empty filter matches any colour; otherwise the filter must occur within the colour, and
    // case counts.
    EXPECT_TRUE(colorMatches(QStringLiteral("白"), QString()));
    EXPECT_TRUE(colorMatches(QStringLiteral("灰白"), QStringLiteral("白")));
    EXPECT_TRUE(colorMatches(QStringLiteral("白色"), QStringLiteral("白")));
    EXPECT_FALSE(colorMatches(QStringLiteral("灰"), QStringLiteral("白")));
    EXPECT_FALSE(colorMatches(QStringLiteral("white"), QStringLiteral("White")));
    // Find two characters whose stored bytes hold a third one across their boundary:
    // a byte match would find it there, a character match must not.
    const QString sample = QStringLiteral("白灰色紅綠藍黃黑金銀啡紫橙粉米");
    int straddles = 0;
    for (QChar a : sample) {
        for (QChar b : sample) {
            const QByteArray pair = kit::encodeStored(QString(a) + b).bytes;
            // Bytes 1 and 2 of the pair's stored form, the span that crosses the two characters
            // when each is stored in two bytes.
            const QByteArray middle = pair.mid(1, 2);
            const QString inner = kit::decodeStored(middle);
            // Skipped unless the span decodes to one storable character, other than a, b or the
            // replacement mark, that encodes back to the same bytes.
            if (inner.size() != 1 || inner == QString(QChar(0xFFFD)) || inner == QString(a) ||
                inner == QString(b) || !kit::canStore(inner))
                continue;
            if (kit::encodeStored(inner).bytes != middle)
                continue;
            ++straddles;
            EXPECT_FALSE(colorMatches(QString(a) + b, inner)) << qPrintable(QString(a) + b + " " + inner);
        }
    }
    // At least one straddle must turn up, or the loop would check nothing.
    EXPECT_GT(straddles, 0);
}

TEST_F(ReportRulesTest, StoredColourBytesAcrossTwoCharactersDoNotMatch)
{
    // 白灰 is stored as bytes whose middle two are the stored form of 捰.
    addPO(20260020, supplierA, siteA, orvaneDateTime(2026, 4, 2, 9, 0, 0), {{paint, "白灰", 10, 1}});
    db.commit();
    ASSERT_EQ(kit::encodeStored(QStringLiteral("白灰")).bytes.mid(1, 2), kit::encodeStored(QStringLiteral("捰")).bytes);
    ReportFilter f;
    f.from = orvaneDateTime(2026, 4, 1, 0, 0, 0);
    f.to = orvaneDateTime(2026, 4, 30, 23, 59, 59);
    f.color = QStringLiteral("捰");
    EXPECT_EQ(itemReport(purchaseReport, f, db).itemCount, 0);
    f.color = QStringLiteral("灰");
    // 灰 is really one of the stored characters, so it is still found.
    EXPECT_EQ(itemReport(purchaseReport, f, db).itemCount, 1);
}

TEST_F(ReportRulesTest, AnOrderWithEveryItemFilteredOutStillGivesTotals)
{
    ReportFilter f = march();
    f.supplier = supplierB;
    f.color = QStringLiteral("灰");
    // Supplier B's only order in range holds 白色, which 灰 does not match.
    ReportTable t = itemReport(purchaseReport, f, db);
    EXPECT_TRUE(t.rows->empty());
    ASSERT_TRUE(t.hasTotals);
    EXPECT_EQ(t.totals, (QStringList{"", "總數:", "0", "", "", "", "0", "0"}));
}

TEST_F(ReportRulesTest, NoOrderGivesTheHeaderAlone)
{
    ReportFilter f = march();
    f.from = orvaneDateTime(2027, 1, 1, 0, 0, 0);
    f.to = orvaneDateTime(2027, 1, 31, 23, 59, 59);
    ReportTable t = itemReport(purchaseReport, f, db);
    EXPECT_TRUE(t.rows->empty());
    // No order was selected, so there is neither a totals row nor a fixed header.
    EXPECT_FALSE(t.hasTotals);
    EXPECT_FALSE(t.headerFixed);
}

TEST_F(ReportRulesTest, PreparationReportReadsItsOwnTable)
{
    Id note = addPrepare(20260002, supplierA, siteA, orvaneDateTime(2026, 3, 5, 9, 0, 0), {{primer, "白", 7, 6}});
    db.commit();
    // Only the preparation note is read, though five purchase orders share the range: 7 × 6 = 42.
    ReportTable t = itemReport(prepareReport, march(), db);
    ASSERT_EQ(t.rows->size(), 1u);
    EXPECT_EQ(t.rows->row(0)[0], QString::number(note));
    EXPECT_EQ(t.rows->row(0)[2], "20260002");
    EXPECT_EQ(t.totals[6], "6");
    EXPECT_EQ(t.totals[7], "42");
}

TEST_F(ReportRulesTest, TotalQuantityIsNotA32BitSum)
{
    addPO(20260010, supplierB, siteB, orvaneDateTime(2026, 3, 2, 8, 0, 0),
          {{varnish, "白", 1, 2000000000}, {varnish, "灰", 1, 2000000000}});
    db.commit();
    ReportFilter f = march();
    f.supplier = supplierB;
    ReportTable t = itemReport(purchaseReport, f, db);
    // 2000000000 + 2000000000 + lastMoment's 1, beyond the 2147483647 that a 32-bit int holds.
    EXPECT_EQ(t.totalQuantity, 4000000001LL);
    EXPECT_EQ(t.totals[6], "4000000001");
}

// Amounts of large quantities at prices a 4-byte real cannot hold exactly: in single
// precision 999999 × 12.3 would read 12299988 and 1234567 × 0.7 would read 864196.88.
TEST_F(ReportRulesTest, ItemAmountsAndTotalsAreNotSinglePrecision)
{
    addPO(20260012, supplierB, siteB, orvaneDateTime(2026, 3, 3, 8, 0, 0),
          {{varnish, "白", 12.3f, 999999}, {varnish, "灰", 0.7f, 1234567}});
    db.commit();
    ReportFilter f = march();
    f.supplier = supplierB;
    ReportTable t = itemReport(purchaseReport, f, db);
    ASSERT_EQ(t.rows->size(), 3u);
    // 12.3f is 12.3000001907…, and 999999 times that is 12299987.8907…; 0.7f is 0.6999999880…, and
    // 1234567 times that is 864196.8853….
    EXPECT_EQ(t.rows->row(0)[7], "12299987.89");
    EXPECT_EQ(t.rows->row(1)[7], "864196.89");
    // The two new amounts plus lastMoment's 18.
    EXPECT_EQ(t.totals[7], "13164202.78");

    ReportTable month = statementReport(f, db);
    ASSERT_EQ(month.rows->size(), 2u);
    // The statement shows the 3 March order's two items as one row, then lastMoment's 18 in the
    // next.
    EXPECT_EQ(month.rows->row(0)[4], "13164184.78");
    EXPECT_EQ(month.totals[4], "13164202.78");
}

// The rows answer for their own rows only: one past the last, or before the first,
// is an empty cell in every column.
TEST(ReportRowsBounds, NoCellOutsideTheRows)
{
    ItemReportRows items;
    items.beginOrder(7, 0, 20260001);
    items.addItem(QStringLiteral("乳膠漆"), QStringLiteral("白"), 9.5f, 4);
    StatementRows statement;
    statement.addOrder(7, 0, 20260001, QStringLiteral("灣仔"), 38);
    // Both row classes are checked through the shared ReportRows interface.
    for (const ReportRows *rows : {static_cast<const ReportRows *>(&items), static_cast<const ReportRows *>(&statement)}) {
        ASSERT_EQ(rows->rowCount(), 1);
        EXPECT_FALSE(rows->cellText(rows->columnCount() - 1, 0).isEmpty());
        for (int col = 0; col < rows->columnCount(); ++col) {
            SCOPED_TRACE(col);
            EXPECT_TRUE(rows->cellText(col, 1).isNull());
            EXPECT_TRUE(rows->cellText(col, -1).isNull());
        }
    }
}

TEST_F(ReportRulesTest, MonthlyStatementOfOneSupplierIgnoresSiteProductAndColour)
{
    // 2.5 × 3 = 7.50 at site B on the 10th, between the 1st and the 14th.
    addPO(20260011, supplierA, siteB, orvaneDateTime(2026, 3, 10, 8, 0, 0), {{primer, "灰", 2.5f, 3}});
    db.commit();
    ReportFilter f = march();
    f.supplier = supplierA;
    f.site = siteA;
    f.product = varnish;
    f.color = QStringLiteral("紅");
    // Supplier A's three orders in range, whatever the site, product and colour filters say: 30 +
    // 7.5 + (38 + 14.5) = 90.
    ReportTable t = statementReport(f, db);
    ASSERT_EQ(t.rows->size(), 3u);
    // Statement row columns are id, date, number, site and amount.
    EXPECT_EQ(t.rows->row(0), (QStringList{QString::number(firstMoment), orvaneDateTime(2026, 3, 1, 0, 0, 0).asText(),
                                      "20260001", "灣仔", "30.00"}));
    EXPECT_EQ(t.rows->row(1)[3], "沙田");
    EXPECT_EQ(t.rows->row(1)[4], "7.50");
    EXPECT_EQ(t.rows->row(2)[0], QString::number(evening));
    EXPECT_EQ(t.rows->row(2)[4], "52.50");
    EXPECT_TRUE(t.headerFixed);
    EXPECT_EQ(t.totals, (QStringList{"", "總數:", "3", "", "90.00"}));
    EXPECT_EQ(t.lastLeftColumn, 3);
}

TEST_F(ReportRulesTest, MonthlyStatementWithoutOrdersStillHasItsTotalsRow)
{
    ReportFilter f = march();
    // A supplier with no orders at all.
    f.supplier = addSupplier("丙供應商", "X", "Y");
    db.commit();
    ReportTable t = statementReport(f, db);
    EXPECT_TRUE(t.rows->empty());
    EXPECT_FALSE(t.headerFixed);
    ASSERT_TRUE(t.hasTotals);
    EXPECT_EQ(t.totals, (QStringList{"", "總數:", "0", "", "0"}));
}

TEST(ReportHeadingRules, TitlesSubtitlesAndRange)
{
    const QString from = QStringLiteral("1/3/26"), to = QStringLiteral("14/3/26");
    ReportHeading po = reportHeading(purchaseReport, QStringLiteral("灣仔"), QStringLiteral("甲"), from, to);
    EXPECT_TRUE(po.drawn);
    EXPECT_EQ(po.title, "訂貨單報表");
    // Site and supplier are joined with three spaces; with neither given, the subtitle covers all
    // sites and suppliers.
    EXPECT_EQ(po.subtitle, "灣仔   甲");
    EXPECT_EQ(po.subSubtitle, "由1/3/26至14/3/26");
    EXPECT_EQ(reportHeading(prepareReport, "", "", from, to).subtitle, "所有地盤和供應商");
    EXPECT_EQ(reportHeading(prepareReport, "", "甲", from, to).subtitle, "甲");
    EXPECT_EQ(reportHeading(prepareReport, "", "", from, to).title, "備貨單報表");
    ReportHeading month = reportHeading(monthlyStatement, QStringLiteral("灣仔"), QStringLiteral(" 甲 "), from, to);
    EXPECT_EQ(month.title, "月結單");
    // The statement's subtitle is the supplier alone, trimmed; the site is left out.
    EXPECT_EQ(month.subtitle, "甲");
    EXPECT_FALSE(reportHeading(noReport, "a", "b", from, to).drawn);
}

TEST(ReportGridRules, SortingAndOpening)
{
    // Header and totals alone leave nothing to sort; three rows leave one item.
    EXPECT_FALSE(canSortReport(2));
    EXPECT_TRUE(canSortReport(3));
    // Rows that open an order lie strictly between the header (row 0) and the totals (the last
    // row), so a two-row grid has none.
    EXPECT_FALSE(rowOpensOrder(0, 5));
    EXPECT_TRUE(rowOpensOrder(1, 5));
    EXPECT_TRUE(rowOpensOrder(3, 5));
    EXPECT_FALSE(rowOpensOrder(4, 5));
    EXPECT_FALSE(rowOpensOrder(1, 2));
}

} // namespace
