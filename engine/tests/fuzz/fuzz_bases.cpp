/*
 * Builds the fuzzer's base database files: an empty one, a newly created one, and one filled with
 * products, orders, owners and parts, captured after commits, in the middle of a transaction and
 * after rollback and close. Afterwards each file is cut at the page boundary past the last object
 * its indices name. The shorter copy is kept only if useDatabaseFile accepts it once written to a
 * scratch file. The helpers insert and use cursors inside the open BaseDatabase's transaction, so
 * they run only while it is open.
 */
#include "fuzz_bases.h"

#include <algorithm>
#include <filesystem>

#include "file_bytes.h"
#include "fuzz_session.h"
#include "fuzz_tables.h"

namespace fuzz {

using stockora::test::readFile;
using stockora::test::writeFile;

namespace {

// The end of the last object that either index names, on a page boundary.
size_t objectsEnd(const std::string &bytes)
{
    // Walks both root records, so an object named only by the working index still counts.
    const dbFileHeader *h = (const dbFileHeader *)bytes.data();
    size_t end = dbPageSize;
    for (const dbRootRecord &r : h->root) {
        // The index array itself, indexSize entries long, counts as an object.
        end = std::max<size_t>(end, r.index + size_t(r.indexSize) * sizeof(offs_t));
        const offs_t *idx = (const offs_t *)(bytes.data() + r.index);
        // Id 0 is skipped, and so is any entry marked free.
        for (oid_t id = 1; id < r.indexUsed; id++) {
            offs_t e = idx[id];
            if (e & dbFreeHandleMarker)
                continue;
            int kind = e & dbInternalObjectMarker;
            // An entry carries its kind in its low bits. Internal objects take a fixed size by
            // kind, and records take the size word stored at their start.
            size_t size = kind != 0 ? dbInternalObjectSize[kind] : ((const dbRecord *)(bytes.data() + e))->size;
            end = std::max<size_t>(end, e - kind + size);
        }
    }
    // Rounds up to whole pages; for example, an end two and a half pages in becomes three pages.
    return (end + dbPageSize - 1) / dbPageSize * dbPageSize;
}

class BaseDatabase : public dbDatabase {
public:
    // Every base file and every scratch check opens with the same mode and sizes from the fuzz
    // settings.
    BaseDatabase() : dbDatabase(dbReadWrite, fuzz::initSize, fuzz::extensionQuantum, fuzz::indexSize, 1) {}
};

std::vector<dbReference<FuzzProduct>> addProducts(int n)
{
    std::vector<dbReference<FuzzProduct>> refs;
    for (int i = 0; i < n; i++) {
        std::string name = "product " + std::to_string(i);
        signed char font[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        // The font array takes i % 9 bytes, 0 to 8, so some products have an empty array and some
        // have the full eight.
        refs.push_back(insert(FuzzProduct{name.c_str(), 100 + i, dbArray<signed char>(font, i % 9)}));
    }
    return refs;
}

void addOrders(const std::vector<dbReference<FuzzProduct>> &products, int from, int n)
{
    for (int i = from; i < from + n; i++) {
        FuzzOrder o;
        // Orders are 60 apart from firstDate, and each takes product i % 6 of six.
        o.transDate.stamp = firstDate + 60 * i;
        o.number = 2024000 + i;
        o.product = products[i % products.size()];
        std::string remark = "order " + std::to_string(i);
        o.remark = remark.c_str();
        // Lines hold the first i % products.size() products, so 0 to 5 references.
        o.lines = dbArray<dbReference<FuzzProduct>>(products.data(), i % products.size());
        insert(o);
    }
}

// Owners with none to four parts each, linked both ways by the inverse
// references; the owners' arrays grow part by part.
std::vector<dbReference<FuzzOwner>> addOwnersAndParts()
{
    std::vector<dbReference<FuzzOwner>> owners;
    for (int i = 0; i < 5; i++) {
        std::string name = "owner " + std::to_string(i);
        owners.push_back(insert(FuzzOwner{name.c_str(), dbArray<dbReference<FuzzPart>>(), "note"}));
        // Owner i gets i parts, 0 to 4, each inserted with a reference back to its owner.
        for (int j = 0; j < i; j++) {
            std::string part = name + " part " + std::to_string(j);
            insert(FuzzPart{part.c_str(), owners.back()});
        }
    }
    return owners;
}

// In a transaction left unfinished: a part added to an owner and another
// part removed, so that both sides of their references have copies.
void changeParts(const std::vector<dbReference<FuzzOwner>> &owners)
{
    insert(FuzzPart{"unfinished part", owners[2]});
    dbCursor<FuzzPart> c(dbCursorForUpdate);
    // Removes the first part the selection yields.
    if (c.select() > 0)
        c.remove();
}

void removeEveryThirdOrder()
{
    dbCursor<FuzzOrder> c(dbCursorForUpdate);
    if (c.select() == 0)
        return;
    int i = 0;
    std::vector<dbReference<FuzzOrder>> doomed;
    // Marks orders 0, 3, 6 and so on; of 300 orders, 100 go.
    do {
        if (i++ % 3 == 0)
            doomed.push_back(c.currentReference());
    } while (c.next() != nullptr);
    // Removes only after the walk, so next() runs over a selection nothing has changed yet.
    for (const auto &ref : doomed) {
        c.goTo(ref);
        c.remove();
    }
}

} // namespace

std::vector<BaseFile> makeBaseFiles(const std::string &folder)
{
    std::vector<BaseFile> files;
    std::string path = folder + "/base.ovd";
    files.push_back({"empty", ""});
    {
        std::filesystem::remove(path);
        BaseDatabase db;
        // A database that fails to open is left out of the list.
        if (db.open("base", path.c_str())) {
            db.close();
            files.push_back({"new-clean", readFile(path)});
        }
    }
    {
        std::filesystem::remove(path);
        BaseDatabase db;
        if (db.open("base", path.c_str())) {
            // Enough orders for trees of several pages.
            auto products = addProducts(6);
            addOrders(products, 0, 300);
            auto owners = addOwnersAndParts();
            db.commit();
            removeEveryThirdOrder();
            db.commit();
            // Read while the database is still open after its two commits.
            files.push_back({"records-dirty", readFile(path)});
            // A transaction in progress: an insert, an update and a removal.
            addOrders(products, 300, 3);
            changeParts(owners);
            {
                dbCursor<FuzzOrder> c(dbCursorForUpdate);
                if (c.select() > 0) {
                    c->number += 1;
                    c.update();
                    c.next();
                    c.remove();
                }
            }
            // Read before the rollback, so the file holds the uncommitted insert, update and
            // removals.
            files.push_back({"records-unfinished", readFile(path)});
            db.rollback();
            db.close();
            files.push_back({"records-clean", readFile(path)});
        }
    }
    // Trying a cut opens a database of the same tables: no other is open now.
    std::string scratch = folder + "/scratch.ovd";
    for (BaseFile &f : files) {
        // Skips the empty file and any file no longer than its header.
        if (f.bytes.size() <= sizeof(dbFileHeader))
            continue;
        std::string cut = f.bytes.substr(0, std::min(f.bytes.size(), objectsEnd(f.bytes)));
        dbFileHeader *h = (dbFileHeader *)cut.data();
        // A header that is not dirty gets its size set to the cut length, so the shortened file
        // agrees with its header.
        if (h->dirty == 0)
            h->size = (uint32_t)cut.size();
        writeFile(scratch, cut);
        // The cut is kept only when it is shorter and the fuzz session accepts it.
        if (cut.size() < f.bytes.size() && useDatabaseFile(scratch))
            f.bytes = cut;
    }
    std::filesystem::remove(path);
    std::filesystem::remove(scratch);
    return files;
}

} // namespace fuzz
