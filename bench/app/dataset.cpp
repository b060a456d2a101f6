/*
 * Builds a large, repeatable benchmark database from a seed: every random choice goes through one
 * mt19937 and its own draw rules, so the same seed and sizes give the same records. buildDataset
 * runs the data upgrade first to make the singletons. It then adds suppliers, packages and
 * products, then sites with consignees and budget lines unique by product and colour. Last come
 * purchase orders and preparation notes spread over the years in DatasetFacts, with sites drawn by
 * weight. It returns the ids and counts the benchmarks need. writeFacts and readFacts store those
 * facts as "key value" lines, so a later run can find its way around a database already built.
 */
#include "dataset.h"

#include "kit/log_font.h"
#include "kit/stored_text.h"
#include "model/app_data.h"
#include "model/records.h"
#include "orders/order_store.h"

#include <QFile>
#include <QTextStream>

#include <algorithm>
#include <deque>
#include <random>
#include <set>
#include <vector>

namespace appbench {

namespace {

// The generator's own draws on the engine of the standard library, so that the data
// do not depend on how a library implements its distributions.
class Draw {
public:
    // The same seed always yields the same sequence of draws.
    explicit Draw(std::uint32_t seed) : engine_(seed) {}
    // 0 .. n-1
    std::uint32_t below(std::uint32_t n) { return n == 0 ? 0 : std::uint32_t(engine_() % n); }
    // lo .. hi
    int between(int lo, int hi) { return lo + int(below(std::uint32_t(hi - lo + 1))); }
    // The engine gives values from 0 to 2^32 - 1, so dividing by 2^32 gives a value in [0, 1) that
    // never reaches 1.
    double unit() { return double(engine_()) / 4294967296.0; }

private:
    std::mt19937 engine_;
};

// Stored bytes that live as long as the records are written.
class Texts {
public:
    // The pointer stays valid until clear(). buildDataset clears only right after a commit.
    const char *operator()(const QString &text)
    {
        kept_.push_back(kit::encodeStored(text).bytes);
        return kept_.back().constData();
    }
    void clear() { kept_.clear(); }

private:
    std::deque<QByteArray> kept_;
};

const char *const colourNames[] = {
    "白", "灰白", "米白", "象牙白", "奶白", "灰", "淺灰", "深灰", "銀灰", "啡", "淺啡", "深啡",
    "紅", "磚紅", "粉紅", "橙", "黃", "米黃", "檸檬黃", "綠", "淺綠", "墨綠", "藍", "天藍",
    "海藍", "紫", "黑", "金", "銀", "透明", "木紋", "沙色", "杏色", "粉藍", "湖水綠", "橄欖綠",
};
const char *const packageNames[] = {"罐", "桶", "包", "支", "箱", "卷"};
const char *const productKinds[] = {"乳膠漆", "底油", "清漆", "面油", "防水膠", "磁漆", "木器漆", "外牆漆",
                                     "天花漆", "防銹漆", "地台漆", "稀釋劑"};

// A budget line as the orders copy it, so items need no further lookups.
struct LineInfo {
    std::uint32_t product;
    QString productName;
    QString color;
    double price;
};

struct SiteInfo {
    std::uint32_t id = 0;
    int contacts = 1;
    std::map<std::uint32_t, std::vector<LineInfo>> bySupplier; // supplier -> its lines here
    // One entry per line means a uniform pick chooses a supplier in proportion to its lines at the
    // site.
    std::vector<std::uint32_t> suppliers;                        // one entry per line: draws by lines
};

// Drawn in cents: money(draw, 20, 900) draws 2000 to 90000 and gives 20.00 to 900.00.
double money(Draw &draw, int lo, int hi)
{
    return double(draw.between(lo * 100, hi * 100)) / 100.0;
}

} // namespace

DatasetFacts buildDataset(dbDatabase &db, const DatasetSize &size)
{
    DatasetFacts facts;
    Draw draw(size.seed);
    Texts texts;

    // The singletons and the firm's company, as the first start makes them.
    DataUpgradeHooks hooks;
    hooks.defaultSetup = [] {
        SetupValues values;
        values.footer = QStringLiteral("香港灣仔道一號\r\n電話: 2345 6789");
        values.footerFont = kit::defaultFooterLogFont().toBytes();
        return values;
    };
    // The hook gives the default setup that the upgrade stores. The firm's company is the first
    // Company row, or 0 if there is none.
    upgradeData(db, hooks);
    db.commit();
    std::uint32_t company = 0;
    {
        dbCursor<Company> c;
        if (c.select() > 0)
            company = c.currentReference().objectId();
    }

    std::vector<std::uint32_t> suppliers;
    for (int i = 0; i < size.suppliers; ++i) {
        const QString n = QString::number(i + 1);
        Supplier s{texts(QStringLiteral("供應商") + n + QStringLiteral("有限公司")), texts(QStringLiteral("陳先生")),
                   texts(QStringLiteral("2345 ") + n), texts(QStringLiteral("2346 ") + n),
                   texts(QStringLiteral("九龍觀塘道") + n + QStringLiteral("號")), texts(QString()),
                   texts(QStringLiteral("S") + n), texts(QStringLiteral("P") + n)};
        suppliers.push_back(insert(s).objectId());
    }
    std::vector<std::uint32_t> packages;
    for (const char *name : packageNames)
        packages.push_back(insert(Package{texts(QString::fromUtf8(name))}).objectId());

    struct ProductInfo {
        std::uint32_t id;
        std::uint32_t supplier;
        QString name;
        double price;
    };
    std::vector<ProductInfo> products;
    std::map<std::uint32_t, std::vector<size_t>> productsOf; // supplier -> product indices
    for (int i = 0; i < size.products; ++i) {
        // Products go round the suppliers, so size.suppliers must be positive. With 3 suppliers,
        // product index 4 belongs to the second supplier. The name is a drawn kind and the number
        // padded to four digits, such as kind plus " 0007".
        const std::uint32_t supplier = suppliers[size_t(i % size.suppliers)];
        const QString name = QString::fromUtf8(productKinds[draw.below(std::size(productKinds))]) + QStringLiteral(" ")
            + QStringLiteral("%1").arg(i + 1, 4, 10, QLatin1Char('0'));
        Product p{};
        p.package = dbReference<Package>(packages[draw.below(std::uint32_t(packages.size()))]);
        p.supplier = dbReference<Supplier>(supplier);
        p.name = texts(name);
        p.price = float(money(draw, 20, 900));
        // The asked price is a quarter above the price: 100 asks 125.
        p.askPrice = float(p.price * 1.25);
        p.remark = texts(QString());
        products.push_back({insert(p).objectId(), supplier, name, p.price});
        productsOf[supplier].push_back(products.size() - 1);
    }
    // After the commit the kept bytes are no longer needed, so they are freed.
    db.commit();
    texts.clear();

    // Sites: a few suppliers each, 20 to 200 budget lines unique by product and colour.
    // Site 0 is the busiest and has the most lines.
    std::vector<SiteInfo> sites(size_t(size.sites));
    // The span runs from the first second of firstYear to the last second of lastYear.
    const int start = orvaneDateTime(facts.firstYear, 1, 1, 0, 0, 0).stamp;
    const int end = orvaneDateTime(facts.lastYear, 12, 31, 23, 59, 59).stamp;
    int budgetLines = 0;
    for (int i = 0; i < size.sites; ++i) {
        SiteInfo &info = sites[size_t(i)];
        // Site 0 always gets exactly maxLines lines and four suppliers; every other site draws 2
        // to 6 suppliers and its line count.
        const int lineCount = i == 0 ? size.maxLines : draw.between(size.minLines, size.maxLines);
        const int supplierCount = i == 0 ? 4 : draw.between(2, 6);
        std::vector<std::uint32_t> chosen;
        // Draws until the site has distinct suppliers, so there must be at least as many suppliers
        // as the largest count drawn.
        while (int(chosen.size()) < supplierCount) {
            const std::uint32_t s = suppliers[draw.below(std::uint32_t(suppliers.size()))];
            if (std::find(chosen.begin(), chosen.end(), s) == chosen.end())
                chosen.push_back(s);
        }
        Site site{};
        site.name = texts(QStringLiteral("地盤%1號").arg(i + 1));
        site.company = texts(QStringLiteral("總承建商%1").arg(i % 50 + 1));
        site.remark = texts(QString());
        // Site i is dated i / sites of the way through the span; with 4 sites, at the start and
        // the quarter points. The product is formed in 64 bits, so i times the span cannot
        // overflow.
        site.transDate = dbDateTime(time_t(start + std::int64_t(i) * (end - start) / size.sites));
        info.contacts = draw.between(1, 4);
        for (int c = 0; c < info.contacts; ++c)
            site.siteContacts.append(insert(SiteContact{texts(QStringLiteral("收貨人%1").arg(c + 1)),
                                                        texts(QStringLiteral("9%1").arg(1000000 + i * 10 + c))}));
        std::set<std::pair<std::uint32_t, QString>> seen;
        // Draws until the site has lineCount distinct (product, colour) pairs; a pair drawn twice
        // is skipped without a line.
        while (int(seen.size()) < lineCount) {
            // Site 0's first supplier holds half the lines, so a 30-item order fits.
            const std::uint32_t supplier = i == 0 && seen.size() % 2 == 0
                ? chosen[0]
                : chosen[draw.below(std::uint32_t(chosen.size()))];
            const std::vector<size_t> &own = productsOf[supplier];
            const ProductInfo &product = products[own[draw.below(std::uint32_t(own.size()))]];
            const QString color = QString::fromUtf8(colourNames[draw.below(std::size(colourNames))]);
            if (!seen.insert({product.id, color}).second)
                continue;
            SiteProduct line{};
            line.product = dbReference<Product>(product.id);
            line.color = texts(color);
            line.price = float(product.price);
            line.quantity = 10000000; // large enough that the data never exceed it
            site.siteProducts.append(insert(line));
            // Recorded for the order builder, which draws its items from these lists.
            info.bySupplier[supplier].push_back({product.id, product.name, color, product.price});
            info.suppliers.push_back(supplier);
            ++budgetLines;
        }
        info.id = insert(site).objectId();
        // Commits every fiftieth site, then the remaining ones once after the loop, freeing the
        // kept texts each time.
        if (i % 50 == 49) {
            db.commit();
            texts.clear();
        }
    }
    db.commit();
    texts.clear();
    facts.busiestSite = sites[0].id;
    {
        std::uint32_t best = 0;
        size_t most = 0;
        // The map walks suppliers in ascending id and only a strictly larger count replaces the
        // best, so a tie keeps the lowest id.
        for (const auto &[supplier, lines] : sites[0].bySupplier) {
            if (lines.size() > most) {
                most = lines.size();
                best = supplier;
            }
        }
        facts.busiestSupplier = best;
    }

    // Sites by a Zipf-like weight: site i with weight 1 / (i + 10).
    std::vector<double> cumulative;
    double sum = 0;
    for (int i = 0; i < size.sites; ++i) {
        sum += 1.0 / (i + 10);
        cumulative.push_back(sum);
    }
    // x lies in [0, sum); lower_bound finds the first running sum at or above it. The min keeps a
    // rounding slip past the last sum on the last site.
    auto drawSite = [&]() -> SiteInfo & {
        const double x = draw.unit() * sum;
        const size_t at = size_t(std::lower_bound(cumulative.begin(), cumulative.end(), x) - cumulative.begin());
        return sites[std::min(at, sites.size() - 1)];
    };

    auto build = [&](const orders::OrderKind &kind, int count, const char *itemsKey, const char *ordersKey) {
        std::unique_ptr<orders::OrderStore> store = orders::databaseOrderStore(kind, db);
        std::int64_t items = 0;
        int year = 0;
        int number = 0;
        for (int i = 0; i < count; ++i) {
            // A 30-item order at the busiest site's largest supplier now and then.
            const bool large = kind.purchase && i % 500 == 250;
            SiteInfo &site = large ? sites[0] : drawSite();
            const std::uint32_t supplier = large ? facts.busiestSupplier
                                                 : site.suppliers[draw.below(std::uint32_t(site.suppliers.size()))];
            const std::vector<LineInfo> &lines = site.bySupplier[supplier];
            // 1 to 14 items, one more for every fifth order: about 7.5 once the
            // smaller supplier groups of a site have capped their orders.
            const int wanted = large ? 30 : draw.between(1, 14) + (i % 5 == 0 ? 1 : 0);
            const int n = std::min<int>(wanted, int(lines.size()));
            std::vector<size_t> picked;
            while (int(picked.size()) < n) {
                const size_t k = draw.below(std::uint32_t(lines.size()));
                if (std::find(picked.begin(), picked.end(), k) == picked.end())
                    picked.push_back(k);
            }
            orders::OrderFields f;
            // Order i falls at a random point in the i-th of count equal slices of the span, so
            // stamps never decrease with i. The per-year numbering therefore restarts only once a
            // year.
            const std::int64_t stamp = start + std::int64_t((double(i) + draw.unit()) * double(end - start) / count);
            f.transDate = dbDateTime(time_t(stamp));
            if (f.transDate.year() != year) {
                year = f.transDate.year();
                number = 0;
            }
            // The third order of 2024 gets 20240003.
            f.id = year * 10000 + ++number;
            f.supplier = supplier;
            f.site = site.id;
            f.company = company;
            // Purchase orders draw a consignee index below the site's count; preparation notes get
            // -1.
            f.siteContact = kind.purchase ? int(draw.below(std::uint32_t(site.contacts))) : -1;
            f.remark = QString();
            // Every seventh purchase order, from the first, carries the urgent mark.
            f.remark2 = kind.purchase && i % 7 == 0 ? QStringLiteral("急") : QString();
            for (size_t k : picked) {
                const LineInfo &line = lines[k];
                f.items.push_back({line.product, line.productName, line.color, line.price, draw.between(1, 60)});
            }
            items += std::int64_t(f.items.size());
            const std::uint32_t id = store->insert(f);
            // Keeps the id of the last large order.
            if (large)
                facts.order30 = id;
            // Commits every thousandth order, then once more after the loop.
            if (i % 1000 == 999)
                store->commit();
        }
        store->commit();
        facts.counts[QString::fromLatin1(ordersKey)] = QString::number(count);
        facts.counts[QString::fromLatin1(itemsKey)] = QString::number(items);
    };
    build(orders::purchaseKind, size.purchaseOrders, "purchase-items", "purchase-orders");
    build(orders::prepareKind, size.prepareNotes, "prepare-items", "prepare-notes");

    int busiestOrders = 0;
    {
        // The query's select returns how many purchase orders point at the busiest site.
        dbCursor<PO> orders;
        dbQuery q;
        dbReference<Site> site(facts.busiestSite);
        q = "site=", site;
        busiestOrders = orders.select(q);
    }
    db.commit();
    facts.counts[QStringLiteral("suppliers")] = QString::number(size.suppliers);
    facts.counts[QStringLiteral("products")] = QString::number(size.products);
    facts.counts[QStringLiteral("sites")] = QString::number(size.sites);
    facts.counts[QStringLiteral("budget-lines")] = QString::number(budgetLines);
    // Site 0 always gets exactly maxLines lines, so the size itself is its count.
    facts.counts[QStringLiteral("busiest-site-lines")] = QString::number(size.maxLines);
    facts.counts[QStringLiteral("busiest-site-purchase-orders")] = QString::number(busiestOrders);
    facts.counts[QStringLiteral("busiest-supplier-lines")] =
        QString::number(sites[0].bySupplier[facts.busiestSupplier].size());
    facts.counts[QStringLiteral("seed")] = QString::number(size.seed);
    return facts;
}

// Fails only if the file cannot be opened. The fixed keys come first, then one count- line per
// count in the map's key order.
bool writeFacts(const QString &fileName, const DatasetFacts &facts)
{
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QTextStream out(&file);
    out << "busiest-site " << facts.busiestSite << "\n";
    out << "busiest-supplier " << facts.busiestSupplier << "\n";
    out << "order30 " << facts.order30 << "\n";
    out << "first-year " << facts.firstYear << "\n";
    out << "last-year " << facts.lastYear << "\n";
    for (const auto &[key, value] : facts.counts)
        out << "count-" << key << " " << value << "\n";
    return true;
}

// Lines without a space and unknown keys are skipped; a value is everything after the first space.
// The result is true only if order30 parsed as a number and both it and busiestSite are nonzero,
// so a file without them reads as incomplete.
bool readFacts(const QString &fileName, DatasetFacts &facts)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QTextStream in(&file);
    bool complete = false;
    while (!in.atEnd()) {
        const QString line = in.readLine();
        const qsizetype space = line.indexOf(u' ');
        if (space < 0)
            continue;
        const QString key = line.left(space);
        const QString value = line.mid(space + 1);
        if (key == QStringLiteral("busiest-site"))
            facts.busiestSite = value.toUInt();
        else if (key == QStringLiteral("busiest-supplier"))
            facts.busiestSupplier = value.toUInt();
        else if (key == QStringLiteral("order30"))
            facts.order30 = value.toUInt(&complete);
        else if (key == QStringLiteral("first-year"))
            facts.firstYear = value.toInt();
        else if (key == QStringLiteral("last-year"))
            facts.lastYear = value.toInt();
        else if (key.startsWith(QStringLiteral("count-")))
            facts.counts[key.mid(6)] = value;
    }
    return complete && facts.busiestSite != 0 && facts.order30 != 0;
}

} // namespace appbench
