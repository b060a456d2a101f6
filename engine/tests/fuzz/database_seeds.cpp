// Writes the seed files of the database fuzzer into a folder: new, clean and
// dirty files, with records, a free list, both kinds of index and an
// unfinished transaction. Each file is cut after its last non-zero page (a
// clean one with its header's size made to match) when it still opens so.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_session.h"
#include "fuzz_tables.h"

namespace {

std::string folder;
std::string work; // the databases and the files kept beside them

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), (std::streamsize)bytes.size());
}

std::vector<std::pair<std::string, std::string>> seeds;

void keep(const std::string &name, std::string bytes) { seeds.emplace_back(name, std::move(bytes)); }

// The end of the last object that either index names, on a page boundary.
size_t objectsEnd(const std::string &bytes)
{
    const dbFileHeader *h = (const dbFileHeader *)bytes.data();
    size_t end = dbPageSize;
    for (const dbRootRecord &r : h->root) {
        end = std::max<size_t>(end, r.index + size_t(r.indexSize) * sizeof(offs_t));
        const offs_t *idx = (const offs_t *)(bytes.data() + r.index);
        for (oid_t id = 1; id < r.indexUsed; id++) {
            offs_t e = idx[id];
            if (e & dbFreeHandleMarker)
                continue;
            int kind = e & dbInternalObjectMarker;
            size_t size = kind != 0 ? dbInternalObjectSize[kind] : ((const dbRecord *)(bytes.data() + e))->size;
            end = std::max<size_t>(end, e - kind + size);
        }
    }
    return (end + dbPageSize - 1) / dbPageSize * dbPageSize;
}

// Trying a cut opens a database of the same tables: only when no other is open.
void writeSeeds()
{
    std::string scratch = work + "/scratch.ovd";
    for (auto &[name, bytes] : seeds) {
        if (bytes.size() > sizeof(dbFileHeader)) {
            std::string cut = bytes.substr(0, std::min(bytes.size(), objectsEnd(bytes)));
            dbFileHeader *h = (dbFileHeader *)cut.data();
            if (h->dirty == 0)
                h->size = (uint32_t)cut.size();
            writeFile(scratch, cut);
            if (cut.size() < bytes.size() && fuzz::useDatabaseFile(scratch))
                bytes = cut;
        }
        writeFile(folder + "/" + name, bytes);
        std::printf("%s: %zu bytes\n", name.c_str(), bytes.size());
    }
}

class SeedDatabase : public dbDatabase {
public:
    SeedDatabase() : dbDatabase(dbReadWrite, fuzz::initSize, fuzz::extensionQuantum, fuzz::indexSize, 1) {}
};

std::vector<dbReference<FuzzProduct>> addProducts(int n)
{
    std::vector<dbReference<FuzzProduct>> refs;
    for (int i = 0; i < n; i++) {
        std::string name = "product " + std::to_string(i);
        refs.push_back(insert(FuzzProduct{name.c_str(), 100 + i}));
    }
    return refs;
}

void addOrders(const std::vector<dbReference<FuzzProduct>> &products, int from, int n)
{
    for (int i = from; i < from + n; i++) {
        FuzzOrder o;
        o.transDate.stamp = fuzz::firstDate + 60 * i;
        o.number = 2024000 + i;
        o.product = products[i % products.size()];
        std::string remark = "order " + std::to_string(i);
        o.remark = remark.c_str();
        o.lines = dbArray<dbReference<FuzzProduct>>(products.data(), i % products.size());
        insert(o);
    }
}

void removeEveryThirdOrder()
{
    dbCursor<FuzzOrder> c(dbCursorForUpdate);
    if (c.select() == 0)
        return;
    int i = 0;
    std::vector<dbReference<FuzzOrder>> doomed;
    do {
        if (i++ % 3 == 0)
            doomed.push_back(c.currentReference());
    } while (c.next() != nullptr);
    for (const auto &ref : doomed) {
        c.goTo(ref);
        c.remove();
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    folder = argv[1];
    std::filesystem::create_directories(folder);
    char workTemplate[] = "/tmp/stockora-seeds-XXXXXX";
    if (mkdtemp(workTemplate) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    work = workTemplate;
    std::string path = work + "/seeds.ovd";

    keep("empty.ovd", "");
    {
        std::filesystem::remove(path);
        SeedDatabase db;
        if (!db.open("seeds", path.c_str()))
            return 1;
        db.close();
        keep("new-clean.ovd", readFile(path));
    }
    {
        std::filesystem::remove(path);
        SeedDatabase db;
        if (!db.open("seeds", path.c_str()))
            return 1;
        auto products = addProducts(6);
        addOrders(products, 0, 24);
        db.commit();
        removeEveryThirdOrder();
        db.commit();
        keep("records-dirty.ovd", readFile(path));
        // A transaction in progress: an insert, an update and a removal.
        addOrders(products, 24, 3);
        {
            dbCursor<FuzzOrder> c(dbCursorForUpdate);
            if (c.select() > 0) {
                c->number += 1;
                c.update();
                c.next();
                c.remove();
            }
        }
        keep("records-unfinished.ovd", readFile(path));
        db.rollback();
        db.close();
        keep("records-clean.ovd", readFile(path));
    }
    writeSeeds();
    std::filesystem::remove_all(work);
    return 0;
}
