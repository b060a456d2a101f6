/*
 * Implements the master-data stores over the database tables with dbCursor and dbQuery: column
 * widths, suppliers, products with their packages, and sites with their contacts and budget lines.
 * Text goes in through Texts, which encodes each string with kit::encodeStored into a buffer that
 * lasts through the write, and comes out through text(), which decodes it. Name lists combine a
 * like query with NameSearch's check on the decoded name. Edits go through insertFilled and
 * updateFilled with a fill function for each table, and Committer commits after reads and writes.
 * DatabaseStores owns one store of each kind and hands out pointers to them as a Stores.
 */
#include "masterdata/db_stores.h"

#include "engine.h"
#include "kit/stored_text.h"
#include "masterdata/list_rules.h"
#include "masterdata/site_order_totals.h"
#include "masterdata/site_rules.h"
#include "model/money.h"
#include "model/records.h"

#include <string>

namespace masterdata {

namespace {

QString text(const char *stored)
{
    return kit::decodeStored(stored);
}

// Texts handed to a record for one write; the editors refused what cannot be stored.
class Texts {
public:
    // Each call returns a pointer into the buffer, valid while this Texts object lives. Every fill
    // uses one Texts for all the fields of a record, kept until the record is written.
    const char *operator()(const QString &value) { return buffer_.put(kit::encodeStored(value).bytes.constData()); }

private:
    orvaneBuffer buffer_;
};

// The name condition of a list: the like pattern as a bound parameter, and the check of
// each listed name on its decoded characters.
class NameSearch {
public:
    // When searchPattern gives no pattern, the search is inactive and everything is listed. With a
    // pattern, the pattern is encoded as stored, and a failed encoding makes possible_ false, so
    // nothing is selected.
    explicit NameSearch(const QString &search) : search_(search)
    {
        if (auto pattern = searchPattern(search)) {
            kit::StoredBytes bytes = kit::encodeStored(*pattern);
            active_ = true;
            possible_ = bytes.ok();
            pattern_ = bytes.bytes;
        }
    }
    bool active() const { return active_; }
    // A search text with a character no stored name can hold finds nothing.
    bool possible() const { return possible_; }
    const char *pattern() const { return pattern_.constData(); }
    // Every row the query returns is checked again with nameMatchesSearch, so a row is listed by
    // its decoded name, not only by the byte pattern.
    bool accepts(const QString &name) const { return nameMatchesSearch(search_, name); }
    // Selects the records the name condition may list, into c with q (which must live
    // while c is read): all of them without a condition, none when none can match.
    template<class T>
    int select(dbCursor<T> &c, dbQuery &q) const
    {
        if (!possible_)
            return 0;
        if (!active_)
            return int(c.select());
        // The comma binds the encoded pattern as a query parameter rather than splicing it into
        // the query text.
        q = "name like", pattern();
        return c.select(q);
    }

private:
    QString search_;
    bool active_ = false;
    bool possible_ = true;
    QByteArray pattern_;
};

// Commits the given database, or the one the tables are bound to.
struct Committer {
    dbDatabase *given;
    void commit()
    {
        // With no database given, the one the Supplier table is bound to is used. A closed or
        // absent database is not committed.
        dbDatabase *d = given ? given : dbTableOf<Supplier>()->getDatabase();
        if (d && d->isOpen())
            d->commit();
    }
};

template<class T>
QString nameOf(dbReference<T> ref)
{
    // A null reference gives an empty name without any lookup. A reference whose record is gone
    // gives an empty name too.
    if (ref == dbReference<T>())
        return QString();
    dbCursor<T> c;
    T *record = c.goTo(ref);
    return record ? text(record->name) : QString();
}

struct DbColumnWidths : ColumnWidthStore {
    // Widths are keyed by grid number in the type field; grid 3 selects the rows with type=3.
    static std::string condition(int gridNumber) { return "type=" + std::to_string(gridNumber); }

    std::vector<ColumnWidthRow> rows(int gridNumber) override
    {
        std::vector<ColumnWidthRow> out;
        dbCursor<ColWidth> c;
        // select returns the count and positions the cursor on the first record. The do-while
        // reads that record before next() moves on, and an empty result yields no rows.
        if (c.select(condition(gridNumber).c_str()) > 0) {
            do
                out.push_back({c->col, c->width});
            while (c.next());
        }
        return out;
    }
    void insertRows(int gridNumber, const std::vector<ColumnWidthRow> &rows) override
    {
        for (const ColumnWidthRow &row : rows) {
            ColWidth w;
            w.type = int8_t(gridNumber);
            w.col = int8_t(row.col);
            w.width = int16_t(row.width);
            insert(w);
        }
    }
    void updateRows(int gridNumber, const std::vector<int> &widths) override
    {
        dbCursor<ColWidth> c(dbCursorForUpdate);
        if (c.select(condition(gridNumber).c_str()) <= 0)
            return;
        do {
            // widths is indexed by column number. A stored row whose column has no entry is left
            // unchanged, and entries without a stored row are not added here; insertRows adds
            // rows.
            if (c->col >= 0 && c->col < int(widths.size())) {
                c->width = int16_t(widths[c->col]);
                c.update();
            }
        } while (c.next());
    }
};

// The first order of a table naming the record in `field`, as its number.
template<class Order, class T>
std::optional<int> firstOrderNaming(const char *field, dbReference<T> ref)
{
    dbCursor<Order> c;
    dbQuery q;
    // The condition is built as "field=" with the reference bound as its parameter. With several
    // matches, the number given is that of the first record the select yields.
    std::string condition = std::string(field) + "=";
    q = condition.c_str(), ref;
    if (c.select(q) > 0)
        return c->id;
    return std::nullopt;
}

template<class T>
QString ordersGuard(const char *field, dbReference<T> ref)
{
    // The PO table is checked before the Prepare table, so a record named by both reports the PO.
    if (auto po = firstOrderNaming<PO>(field, ref))
        return usedByMessage(QStringLiteral("訂貨單"), QString::number(*po));
    if (auto note = firstOrderNaming<Prepare>(field, ref))
        return usedByMessage(QStringLiteral("備貨單"), QString::number(*note));
    return QString();
}

// A new record of T filled from an editor's fields.
template<class T, class Fields>
RecordId insertFilled(const Fields &f, void (*fill)(T &, const Fields &, Texts &))
{
    // The Texts object lives until insert returns, so the record's text pointers stay valid while
    // it is written.
    Texts t;
    T record{};
    fill(record, f, t);
    return ::insert(record).objectId();
}

// Rewrites record id of T from an editor's fields; false when it is gone.
template<class T, class Fields>
bool updateFilled(Committer &db, RecordId id, const Fields &f, void (*fill)(T &, const Fields &, Texts &))
{
    Texts t;
    dbCursor<T> c(dbCursorForUpdate);
    // A missing record skips the write but the commit still runs, and false reports that the
    // record is gone.
    T *record = c.goTo(dbReference<T>(id));
    if (record) {
        fill(*record, f, t);
        c.update();
    }
    // Committed at once, so an accepted edit survives the program.
    db.commit();
    return record != nullptr;
}

template<class T>
std::optional<QString> nameOf(RecordId id)
{
    dbCursor<T> c;
    if (T *record = c.goTo(dbReference<T>(id)))
        return text(record->name);
    return std::nullopt;
}

struct DbSuppliers : SupplierStore {
    Committer db;
    explicit DbSuppliers(dbDatabase *d) : db{d} {}

    std::vector<ListRow> list(const QString &search) override
    {
        std::vector<ListRow> rows;
        NameSearch names(search);
        dbCursor<Supplier> c;
        dbQuery q;
        int n = names.select(c, q);
        // n is the number of records selected. The cursor starts on the first, and next() advances
        // after each row whether or not the row is kept.
        for (int i = 0; i < n; i++, c.next()) {
            QString name = text(c->name);
            if (names.accepts(name))
                rows.push_back({c.currentReference().objectId(),
                                {name, text(c->contact), text(c->tel), text(c->fax), text(c->id),
                                 text(c->pid)}});
        }
        db.commit();
        return rows;
    }
    std::optional<SupplierFields> load(RecordId id) override
    {
        std::optional<SupplierFields> out;
        dbCursor<Supplier> c;
        if (Supplier *s = c.goTo(dbReference<Supplier>(id)))
            out = SupplierFields{text(s->name), text(s->contact), text(s->tel), text(s->fax),
                                 text(s->address), text(s->remark), text(s->id), text(s->pid)};
        db.commit();
        return out;
    }
    static void fill(Supplier &s, const SupplierFields &f, Texts &t)
    {
        s.name = t(f.name);
        s.contact = t(f.contact);
        s.tel = t(f.tel);
        s.fax = t(f.fax);
        s.address = t(f.address);
        s.remark = t(f.remark);
        s.id = t(f.id);
        s.pid = t(f.pid);
    }
    RecordId insert(const SupplierFields &f) override { return insertFilled(f, &fill); }
    bool update(RecordId id, const SupplierFields &f) override { return updateFilled(db, id, f, &fill); }
    std::optional<QString> name(RecordId id) override { return nameOf<Supplier>(id); }
    // Products naming the supplier are checked first, and the message names the first such
    // product.
    QString deleteGuard(RecordId id) override
    {
        dbReference<Supplier> ref(id);
        dbCursor<Product> products;
        dbQuery q;
        q = "supplier=", ref;
        if (products.select(q) > 0)
            return usedByMessage(QStringLiteral("材料"), text(products->name));
        // Orders without items name their supplier too.
        return ordersGuard("supplier", ref);
    }
    void remove(RecordId id) override
    {
        dbCursor<Supplier> c(dbCursorForUpdate);
        if (c.goTo(dbReference<Supplier>(id)))
            c.remove();
    }
};

struct DbProducts : ProductStore {
    Committer db;
    explicit DbProducts(dbDatabase *d) : db{d} {}

    std::vector<ListRow> list(const QString &search) override
    {
        std::vector<ListRow> rows;
        NameSearch names(search);
        dbCursor<Product> c;
        dbQuery q;
        int n = names.select(c, q);
        for (int i = 0; i < n; i++, c.next()) {
            QString name = text(c->name);
            if (!names.accepts(name))
                continue;
            dbReference<Supplier> supplier = c->supplier;
            dbReference<Package> package = c->package;
            float price = c->price;
            RecordId id = c.currentReference().objectId();
            rows.push_back({id, {name, nameOf(supplier), nameOf(package), formatAmountFixed(price)}});
        }
        db.commit();
        return rows;
    }
    std::optional<ProductFields> load(RecordId id) override
    {
        std::optional<ProductFields> out;
        dbCursor<Product> c;
        if (Product *p = c.goTo(dbReference<Product>(id))) {
            ProductFields f;
            f.package = p->package.objectId();
            f.supplier = p->supplier.objectId();
            f.name = text(p->name);
            f.askPrice = p->askPrice;
            f.price = p->price;
            f.remark = text(p->remark);
            f.supplierName = nameOf(p->supplier);
            out = f;
        }
        db.commit();
        return out;
    }
    static void fill(Product &p, const ProductFields &f, Texts &t)
    {
        p.package = dbReference<Package>(f.package);
        p.supplier = dbReference<Supplier>(f.supplier);
        p.name = t(f.name);
        p.askPrice = float(f.askPrice);
        p.price = float(f.price);
        p.remark = t(f.remark);
    }
    RecordId insert(const ProductFields &f) override { return insertFilled(f, &fill); }
    bool update(RecordId id, const ProductFields &f) override { return updateFilled(db, id, f, &fill); }
    std::optional<QString> name(RecordId id) override { return nameOf<Product>(id); }
    // A product is in use when some budget line names it. The message names the site owning the
    // first such line, or an empty name when no site lists that line.
    QString deleteGuard(RecordId id) override
    {
        dbReference<Product> ref(id);
        dbCursor<SiteProduct> lines;
        dbQuery q;
        q = "product=", ref;
        if (lines.select(q) <= 0)
            return QString();
        dbReference<SiteProduct> line = lines.currentReference();
        dbCursor<Site> sites;
        dbQuery owner;
        // exists i: searches each site's siteProducts array for the line's reference.
        owner = "exists i:(siteProducts[i]=", line, ")";
        QString site = sites.select(owner) > 0 ? text(sites->name) : QString();
        return usedByMessage(QStringLiteral("地盤"), site);
    }
    void remove(RecordId id) override
    {
        dbCursor<Product> c(dbCursorForUpdate);
        if (c.goTo(dbReference<Product>(id)))
            c.remove();
    }
    std::vector<PackageItem> packages() override
    {
        std::vector<PackageItem> out;
        orvaneCursor<Package> c;
        if (c.select() > 0) {
            // The loop ends when next() gives no record.
            Package *p = c.seek(0);
            while (p) {
                out.push_back({c.currentReference().objectId(), text(p->name)});
                p = c.next();
            }
        }
        db.commit();
        return out;
    }
    RecordId insertPackage(const QString &name) override
    {
        Texts t;
        Package p;
        p.name = t(name);
        // The new package is committed at once, like record edits.
        RecordId id = ::insert(p).objectId();
        db.commit();
        return id;
    }
    bool renamePackage(RecordId id, const QString &name) override
    {
        Texts t;
        dbCursor<Package> c(dbCursorForUpdate);
        Package *p = c.goTo(dbReference<Package>(id));
        if (p) {
            p->name = t(name);
            c.update();
        }
        db.commit();
        return p != nullptr;
    }
    // Only whether some product names the package; removePackage removes without consulting this.
    bool packageInUse(RecordId id) override
    {
        dbReference<Package> ref(id);
        dbCursor<Product> c;
        dbQuery q;
        q = "package=", ref;
        return c.select(q) > 0;
    }
    bool removePackage(RecordId id) override
    {
        dbCursor<Package> c(dbCursorForUpdate);
        bool found = c.goTo(dbReference<Package>(id)) != nullptr;
        if (found)
            c.remove();
        db.commit();
        return found;
    }
    // Prices are stored as float and widened to double; there are none when the product is gone.
    std::optional<std::pair<double, double>> prices(RecordId id) override
    {
        dbCursor<Product> c;
        if (Product *p = c.goTo(dbReference<Product>(id)))
            return std::make_pair(double(p->askPrice), double(p->price));
        return std::nullopt;
    }
};

// What the site's orders of one table, for every supplier, hold of a budget line. A
// search for the line that meets an item it cannot read before the line's own finds
// nothing, so such a line shows 0.
std::int64_t lineTotal(const SiteOrderTotals &totals, RecordId product, const QByteArray &color)
{
    // A failed pass makes every line of that table show 0, not only the lines the damage hides.
    if (totals.failed() || !totals.foundBeforeDamage(product, color))
        return 0;
    return totals.total(product, color);
}

struct DbSites : SiteStore {
    Committer db;
    explicit DbSites(dbDatabase *d) : db{d} {}

    std::vector<ListRow> list(const QString &search) override
    {
        std::vector<ListRow> rows;
        NameSearch names(search);
        dbCursor<Site> c;
        dbQuery q;
        // Sites are listed newest transDate first. A name condition, when there is one, goes
        // before the ordering in the same query.
        if (names.active())
            q = "name like", names.pattern(), "order by", dbDateTime::descendingClause("transDate");
        else
            q = "order by", dbDateTime::descendingClause("transDate");
        // A search that cannot match selects nothing without running the query.
        int n = names.possible() ? c.select(q) : 0;
        for (int i = 0; i < n; i++, c.next()) {
            QString name = text(c->name);
            if (names.accepts(name))
                rows.push_back({c.currentReference().objectId(), {name, text(c->company)}});
        }
        db.commit();
        return rows;
    }

    std::optional<SiteFields> load(RecordId id) override
    {
        dbReference<Site> siteRef(id);
        dbCursor<Site> c;
        Site *s = c.goTo(siteRef);
        if (!s) {
            db.commit();
            return std::nullopt;
        }
        SiteFields f;
        f.name = text(s->name);
        f.company = text(s->company);
        f.remark = text(s->remark);
        f.transDate = s->transDate.toTDateTime();
        dbCursor<SiteContact> contact;
        // A contact reference whose record is gone is skipped, so there can be fewer contacts than
        // references.
        for (size_t i = 0; i < s->siteContacts.length(); i++)
            if (SiteContact *sc = contact.goTo(s->siteContacts[i]))
                f.contacts.push_back({text(sc->name), text(sc->tel)});
        // The prepared and ordered totals of every line, in one pass over each table.
        std::optional<SiteOrderTotals> prepared, ordered;
        // Both totals are computed only when the site has lines. The loop below dereferences them
        // once for each line, so it never reaches them unset.
        if (s->siteProducts.length() > 0) {
            prepared = siteOrderTotals(OrderTable::Prepare, id);
            ordered = siteOrderTotals(OrderTable::Purchase, id);
        }
        dbCursor<SiteProduct> line;
        dbCursor<Product> product;
        for (size_t i = 0; i < s->siteProducts.length(); i++) {
            SiteProduct *sp = line.goTo(s->siteProducts[i]);
            if (!sp)
                continue;
            BudgetRow row;
            dbReference<Product> productRef = sp->product;
            // A null stored colour counts as empty. The raw bytes are kept for the totals lookup
            // and the decoded text for the row.
            QByteArray color(sp->color ? sp->color : "");
            row.product = productRef.objectId();
            row.color = kit::decodeStored(color);
            row.budgetPrice = storedAmountText(sp->price);
            row.quantity = QString::number(sp->quantity);
            // When the line's product is gone from its table, the row still shows, with the
            // product name and prices left empty.
            if (Product *p = product.goTo(productRef)) {
                row.productName = text(p->name);
                row.askPrice = storedAmountText(p->askPrice);
                row.price = storedAmountText(p->price);
            }
            row.prepared = QString::number(lineTotal(*prepared, row.product, color));
            row.ordered = QString::number(lineTotal(*ordered, row.product, color));
            f.lines.push_back(row);
        }
        dbCursor<PO> orders;
        dbQuery q;
        q = "site=", siteRef;
        // Every consignee position used by any purchase order of the site goes into usedContacts.
        int n = orders.select(q);
        for (int i = 0; i < n; i++, orders.next())
            f.usedContacts.insert(orders->siteContact);
        db.commit();
        return f;
    }

    // Writes the fields into the site buffer with new owned records; the old ones must
    // be gone already.
    static void fill(Site &s, const SiteFields &f, Texts &t)
    {
        s.name = t(f.name);
        s.company = t(f.company);
        s.remark = t(f.remark);
        s.transDate = orvaneDateTime(f.transDate);
        // Each contact and each line becomes a new record, so every save changes all of the site's
        // references. The arrays follow the order of the rows in f.
        s.siteContacts.clear();
        for (const ContactRow &row : f.contacts) {
            SiteContact sc;
            sc.name = t(row.name);
            sc.tel = t(row.tel);
            s.siteContacts.append(::insert(sc));
        }
        s.siteProducts.clear();
        for (const BudgetRow &row : f.lines) {
            SiteProduct sp;
            sp.product = dbReference<Product>(row.product);
            sp.color = t(row.color);
            // A price or quantity text that does not parse is stored as 0.
            sp.price = float(parseReal(row.budgetPrice).value_or(0));
            sp.quantity = parseInteger(row.quantity).value_or(0);
            s.siteProducts.append(::insert(sp));
        }
    }

    static void removeOwned(const Site &s)
    {
        std::vector<dbReference<SiteContact>> contacts;
        for (size_t i = 0; i < s.siteContacts.length(); i++)
            contacts.push_back(s.siteContacts[i]);
        std::vector<dbReference<SiteProduct>> lines;
        for (size_t i = 0; i < s.siteProducts.length(); i++)
            lines.push_back(s.siteProducts[i]);
        dbCursor<SiteContact> contact(dbCursorForUpdate);
        for (auto ref : contacts)
            if (contact.goTo(ref))
                contact.remove();
        dbCursor<SiteProduct> line(dbCursorForUpdate);
        for (auto ref : lines)
            if (line.goTo(ref))
                line.remove();
    }

    RecordId insert(const SiteFields &f) override { return insertFilled(f, &fill); }

    bool update(RecordId id, const SiteFields &f) override
    {
        Texts t;
        dbReference<Site> siteRef(id);
        dbCursor<Site> c(dbCursorForUpdate);
        Site *s = c.goTo(siteRef);
        if (s) {
            // The order matters: the old owned records are removed through the stored arrays
            // before fill overwrites those arrays. Done the other way round, the old references
            // would be lost.
            removeOwned(*s);
            fill(*s, f, t);
            c.update();
            // Renumbering runs after the new contacts are written, and before the same commit.
            renumberOrders(siteRef, f.contactOrigins);
        }
        db.commit();
        return s != nullptr;
    }

    // Purchase orders name their consignee by position: they follow it to its new row.
    static void renumberOrders(dbReference<Site> siteRef, const std::vector<int> &origins)
    {
        // consigneeRenumbering maps old positions to new rows from contactOrigins. An order whose
        // position has no entry, or keeps the same position, is not rewritten.
        std::map<int, int> moves = consigneeRenumbering(origins);
        dbCursor<PO> orders(dbCursorForUpdate);
        dbQuery q;
        q = "site=", siteRef;
        int n = orders.select(q);
        for (int i = 0; i < n; i++, orders.next()) {
            auto move = moves.find(orders->siteContact);
            if (move != moves.end() && move->second != orders->siteContact) {
                orders->siteContact = int8_t(move->second);
                orders.update();
            }
        }
    }

    std::optional<QString> name(RecordId id) override { return nameOf<Site>(id); }
    QString deleteGuard(RecordId id) override { return ordersGuard("site", dbReference<Site>(id)); }
    void remove(RecordId id) override
    {
        dbCursor<Site> c(dbCursorForUpdate);
        if (Site *s = c.goTo(dbReference<Site>(id))) {
            removeOwned(*s);
            c.remove();
        }
    }
};

} // namespace

struct DatabaseStores::Impl {
    // The column-width store takes no database; the other three each get the database for their
    // Committer.
    explicit Impl(dbDatabase *db) : suppliers(db), products(db), sites(db) {}
    DbColumnWidths widths;
    DbSuppliers suppliers;
    DbProducts products;
    DbSites sites;
};

DatabaseStores::DatabaseStores(dbDatabase &db) : impl_(new Impl(&db)) {}

// With no database, each store's Committer falls back, at commit time, to the database the tables
// are bound to.
DatabaseStores::DatabaseStores() : impl_(new Impl(nullptr)) {}

DatabaseStores::~DatabaseStores()
{
    delete impl_;
}

Stores DatabaseStores::stores()
{
    // The pointers point into impl_, so they stay valid only as long as this object lives.
    return {&impl_->widths, &impl_->suppliers, &impl_->products, &impl_->sites};
}

Stores appDatabaseStores()
{
    // The tables' own database: appDatabase once the program opened it.
    static DatabaseStores stores;
    return stores.stores();
}

} // namespace masterdata
