// Inverse references of a damaged file: the upkeep follows and writes a link
// read from the file only when it names a sound row of the table the inverse
// field belongs to, and bounds an array by its record before it reads or
// grows it. Damage is reported as such; nothing is written through it, and
// the file goes on opening.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <initializer_list>
#include <unistd.h>

#include "child_processes.h"
#include "class.h"
#include "database.h"
#include "db_checker.h"
#include "db_fixture.h"
#include "file_image.h"

using namespace stockora::test;

struct Shelf;
struct Book;
struct Mate;
DB_TABLE_DECLARE(Shelf);
DB_TABLE_DECLARE(Book);
DB_TABLE_DECLARE(Mate);

// A shelf's books and each book's shelf point at each other; a shelf goes
// with its last book.
struct Shelf {
    char const *name;
    dbArray<dbReference<Book>> books;
    dbArray<int64_t> marks; // 8-byte elements right behind the books, as the writer aligns them
    char const *note;       // after the arrays, so that a growing array repacks the record
};
struct Book {
    char const *title;
    dbReference<Shelf> shelf;
};
// A field that is its own inverse: mates name each other.
struct Mate {
    int32_t no;
    dbReference<Mate> partner;
};

DB_TABLE(Shelf, DB_FIELD(name), DB_RELATION(books, "shelf", 0), DB_FIELD(marks), DB_FIELD(note))
DB_TABLE(Book, DB_KEY(title, IndexHash | IndexTree), DB_RELATION(shelf, "books", CascadeDelete))
DB_TABLE(Mate, DB_FIELD(no), DB_RELATION(partner, "partner", 0))

namespace {

// Reports of damaged inverse references and of refused opens, recorded.
class Recording : public dbDatabase {
public:
    Recording() : dbDatabase(dbReadWrite, 1048576, 4194304, dbFirstUserId, 1) {}
    void handleError(dbErrorClass error, const char *msg, int arg) override
    {
        if (error == InconsistentInverseReference || error == DatabaseOpenError) {
            (error == DatabaseOpenError ? refusals : reports).push_back(msg != nullptr ? msg : "");
            return;
        }
        dbDatabase::handleError(error, msg, arg);
    }
    std::vector<std::string> reports, refusals;
};

dbTableDescriptor *shelves() { return dbTableOf<Shelf>(); }
dbTableDescriptor *books() { return dbTableOf<Book>(); }
dbTableDescriptor *mates()
{
    return dbTableOf<Mate>();
}
size_t slotOf(dbTableDescriptor *t, int column)
{
    dbFieldDescriptor *fd = t->columns;
    while (column-- > 0)
        fd = fd->next;
    return fd->storedOffset;
}

// The ids of the file's records, in the order they were made.
struct Made {
    oid_t a, b, c;      // shelves: A with three books, B with one, C with none
    oid_t a1, a2, a3, b1; // books
    oid_t gone;           // a book removed again: its id is free
    // Shelf D, stored with its books d1 to d3 in the writer's order, has
    // lost d2 in place: a gap behind its books.
    oid_t d, d1, d3;
    oid_t x, y, z; // mates: x and y each other's, z alone
};

// A file image with the records of shelves and books, damaged in place.
struct Image : FileImage {
    dbVarPart &part(oid_t id, size_t slot) { return *(dbVarPart *)(object(id) + slot); }
    oid_t &link(oid_t id, size_t at) { return *(oid_t *)(object(id) + at); }
    // Element i of shelf s's books.
    oid_t &book(oid_t s, uint32_t i) { return link(s, part(s, slotOf(shelves(), 1)).offs + 4 * i); }
    // Shelf s's marks and note moved back by `by` bytes, their bytes with them.
    void pullBack(oid_t s, uint32_t by)
    {
        dbVarPart &marks = part(s, slotOf(shelves(), 2)), &note = part(s, slotOf(shelves(), 3));
        char *rec = object(s);
        memmove(rec + marks.offs - by, rec + marks.offs, ((dbRecord *)rec)->size - marks.offs);
        marks.offs -= by;
        note.offs -= by;
    }
};

class DamagedInverse : public ::testing::Test {
protected:
    template<class T>
    static oid_t put(dbDatabase &db, const T &record)
    {
        dbAnyReference ref;
        db.insertRecord(dbTableOf<T>(), &ref, &record);
        return ref.objectId();
    }
    static Shelf shelf(const char *name, std::initializer_list<oid_t> books = {})
    {
        static const int64_t marks[] = {int64_t(1) << 40, -7};
        Shelf s{};
        s.name = name;
        s.marks = dbArray<int64_t>(marks, 2);
        s.note = "note";
        for (oid_t b : books)
            s.books.append(dbReference<Book>(b));
        return s;
    }

    // Clean: closed. Dirty: the process ends inside a further transaction
    // that added a book to C and removed B's.
    void make(bool clean)
    {
        std::remove(path.c_str());
        Processes children;
        const int child = children.wait(children.spawn([&] {
            Recording db;
            if (!db.open("t", path.c_str()))
                return 1;
            Made m{};
            m.a = put(db, shelf("A"));
            m.b = put(db, shelf("B"));
            m.c = put(db, shelf("C"));
            m.a1 = put(db, Book{"a1", m.a});
            m.a2 = put(db, Book{"a2", m.a});
            m.a3 = put(db, Book{"a3", m.a});
            m.b1 = put(db, Book{"b1", m.b});
            m.d1 = put(db, Book{"d1", dbReference<Shelf>()});
            const oid_t d2 = put(db, Book{"d2", dbReference<Shelf>()});
            m.d3 = put(db, Book{"d3", dbReference<Shelf>()});
            m.d = put(db, shelf("D", {m.d1, d2, m.d3}));
            m.x = put(db, Mate{1, dbReference<Mate>()});
            m.y = put(db, Mate{2, dbReference<Mate>(m.x)});
            m.z = put(db, Mate{3, dbReference<Mate>()});
            m.gone = put(db, Book{"gone", dbReference<Shelf>()});
            db.remove(books(), d2);
            db.remove(books(), m.gone);
            db.commit();
            if (!db.reports.empty() || write(fd[1], &m, sizeof m) != sizeof m)
                return 2;
            if (clean) {
                db.close();
                return 0;
            }
            db.beginTransaction(dbDatabase::dbExclusiveLock);
            put(db, Book{"c1", m.c});
            db.remove(books(), m.b1);
            return 0;
        }));
        ASSERT_EQ(child, 0);
        ASSERT_EQ(read(fd[0], &made, sizeof made), (ssize_t)sizeof made);
        original = readFile(path);
    }

    template<class T>
    T get(dbDatabase &db, oid_t id)
    {
        T r{};
        dbFieldDescriptor::fetchRecordFields(dbTableOf<T>()->columns, (uint8_t *)&r,
                                             (const uint8_t *)db.getObject(id));
        return r;
    }
    static uint32_t rows(dbDatabase &db, dbTableDescriptor *t)
    {
        uint32_t n;
        memcpy(&n, db.getObject(t->tableId) + tableRows, 4);
        return n;
    }

    // Ordinary work that reaches every upkeep path through shelf A: a book
    // put on it, one moved from it to B, one removed, then A removed.
    void work(Recording &db)
    {
        db.beginTransaction(dbDatabase::dbExclusiveLock);
        added = put(db, Book{"new", made.a});
        Book moved = get<Book>(db, made.a2);
        moved.shelf = made.b;
        db.update(made.a2, books(), &moved);
        db.remove(books(), made.a3);
        db.remove(shelves(), made.a);
        db.commit();
    }

    // The refusal's message, or "" after the file opened, took the work and
    // a commit, and opened again whole and sound. `reports` gets what the
    // work reported.
    std::string openAndUse(std::vector<std::string> &reports)
    {
        {
            Recording db;
            if (!db.open("t", path.c_str()))
                return db.refusals.empty() ? "refused without a message" : db.refusals[0];
            work(db);
            reports = db.reports;
            db.close();
        }
        EXPECT_EQ(checkDatabaseFile(path), "");
        Recording db;
        EXPECT_TRUE(db.open("t", path.c_str())) << (db.refusals.empty() ? "" : db.refusals[0]);
        if (!db.isOpen())
            return "";
        db.beginTransaction(dbDatabase::dbSharedLock);
        // B, C and D stay; every book but the one removed.
        EXPECT_EQ(rows(db, shelves()), 3u);
        EXPECT_EQ(rows(db, books()), 6u);
        for (oid_t id : {made.b, made.c, made.d, made.a1, made.a2, made.b1, made.d1, made.d3, added})
            EXPECT_TRUE(db.isLiveRecord(id)) << id;
        db.close();
        return "";
    }

    TempDir dir;
    std::string path = dir.file("t.db");
    std::string original;
    Made made{};
    oid_t added = 0;
    int fd[2] = {-1, -1};

    void SetUp() override { ASSERT_EQ(pipe(fd), 0); }
    void TearDown() override
    {
        close(fd[0]);
        close(fd[1]);
    }
};

struct Damage {
    const char *name;
    std::function<void(Image &, const Made &)> apply;
    const char *message; // the refusal, or the kind of a link's refusal (noRow, noMirror); null: opens
    // The whole refusal of a link, which names it.
    std::function<std::string(Image &, const Made &)> exact = nullptr;
};

void PrintTo(const Damage &d, std::ostream *os)
{
    *os << d.name;
}

const char *const invalidRecord = "Database file was corrupted: invalid record";
// The refusals of inverse links, which name the link.
const char *const noRow = ", which is no row of ";
const char *const noMirror = " does not name it back";

std::string linkText(const char *field, oid_t from, oid_t to)
{
    return "Database file was corrupted: " + std::string(field) + " of record " + std::to_string(from) + " names " +
           std::to_string(to);
}
std::string namesNoRow(const char *field, oid_t from, oid_t to, const char *table)
{
    return linkText(field, from, to) + noRow + table;
}
std::string notNamedBack(const char *field, oid_t from, oid_t to, const char *otherField)
{
    return linkText(field, from, to) + ", whose " + otherField + noMirror;
}

// Where Book's indices are: their ids name a hash table and a T-tree.
oid_t bookIndex(Image &im, size_t at)
{
    return im.word(im.table("Book"), im.field("Book", 0) + at);
}

// What a link of the file may name instead of the record it names: each is
// refused at open, before the upkeep of a change could meet it.
struct Wrong {
    const char *name;
    std::function<oid_t(Image &, const Made &)> id;
    const char *message;
};
const Wrong wrongForAnElement[] = {
    {"ARowOfAnotherTable", [](Image &, const Made &m) { return m.c; }, noRow},
    {"AWrongRowOfItsTable", [](Image &, const Made &m) { return m.b1; }, noMirror},
    {"ATableDefinition", [](Image &im, const Made &) { return im.table("Book"); }, noRow},
    {"TheMetatable", [](Image &, const Made &) { return oid_t(dbMetaTableId); }, noRow},
    {"ATree", [](Image &im, const Made &) { return bookIndex(im, 40); }, noRow},
    {"AHashTable", [](Image &im, const Made &) { return bookIndex(im, 36); }, noRow},
    {"AFreeId", [](Image &, const Made &m) { return m.gone; }, noRow},
    {"AnIdPastTheUsedOnes", [](Image &im, const Made &) { return im.used() + 5; }, noRow},
    {"Null", [](Image &, const Made &) { return oid_t(0); }, noMirror},
};
const Wrong wrongForAReference[] = {
    {"ARowOfAnotherTable", [](Image &, const Made &m) { return m.b1; }, noRow},
    {"AWrongRowOfItsTable", [](Image &, const Made &m) { return m.b; }, noMirror},
    {"ATableDefinition", [](Image &im, const Made &) { return im.table("Shelf"); }, noRow},
    {"TheMetatable", [](Image &, const Made &) { return oid_t(dbMetaTableId); }, noRow},
    {"ATree", [](Image &im, const Made &) { return bookIndex(im, 40); }, noRow},
    {"AHashTable", [](Image &im, const Made &) { return bookIndex(im, 36); }, noRow},
    {"AFreeId", [](Image &, const Made &m) { return m.gone; }, noRow},
    {"AnIdPastTheUsedOnes", [](Image &im, const Made &) { return im.used() + 5; }, noRow},
    {"Null", [](Image &, const Made &) { return oid_t(0); }, noMirror},
};

std::vector<Damage> allDamages()
{
    std::vector<Damage> d = {
        // Counts and offsets that would take the upkeep outside the record,
        // or read the elements off their alignment.
        {"arrayCountAllOnes", [](Image &im, const Made &m) { im.part(m.a, slotOf(shelves(), 1)).size = 0xffffffffu; },
         invalidRecord},
        {"arrayCountOf2To28", [](Image &im, const Made &m) { im.part(m.a, slotOf(shelves(), 1)).size = 1u << 28; },
         invalidRecord},
        {"arrayPastTheRecord",
         [](Image &im, const Made &m) { im.part(m.a, slotOf(shelves(), 1)).offs = ((dbRecord *)im.object(m.a))->size; },
         invalidRecord},
        // Behind the other parts, with room after it: one element more than
        // the room runs 4 bytes past the record.
        {"arrayOneElementPastTheRecord",
         [](Image &im, const Made &m) {
             dbVarPart &books = im.part(m.a, slotOf(shelves(), 1));
             books.size = (((dbRecord *)im.object(m.a))->size - books.offs) / 4 + 1;
         },
         invalidRecord},
        {"arrayOffItsAlignment", [](Image &im, const Made &m) { im.part(m.a, slotOf(shelves(), 1)).offs += 1; },
         invalidRecord},
        {"arrayMovedOntoTheStringBeforeIt",
         [](Image &im, const Made &m) {
             im.part(m.a, slotOf(shelves(), 1)).offs = im.part(m.a, slotOf(shelves(), 0)).offs;
         },
         invalidRecord},
        {"nameOffsetBitFlipped", [](Image &im, const Made &m) { im.part(m.a, slotOf(shelves(), 0)).offs ^= 0x400; },
         invalidRecord},
        // An array shortened or moved by an element reads other books: the
        // books' own references tell.
        {"arrayOneShorter", [](Image &im, const Made &m) { im.part(m.a, slotOf(shelves(), 1)).size -= 1; }, noMirror,
         [](Image &, const Made &m) { return notNamedBack("Book.shelf", m.a3, m.a, "Shelf.books"); }},
        {"arrayMovedOnByAnElement",
         [](Image &im, const Made &m) {
             dbVarPart &books = im.part(m.a, slotOf(shelves(), 1));
             books.offs += 4;
             books.size -= 1;
         },
         noMirror, [](Image &, const Made &m) { return notNamedBack("Book.shelf", m.a1, m.a, "Shelf.books"); }},
        // Two elements swapped: the same set of books, as the upkeep may order them.
        {"elementsSwapped", [](Image &im, const Made &m) { std::swap(im.book(m.a, 0), im.book(m.a, 2)); }, nullptr},
        // Behind D's books, whose removal left a gap, the marks and the note
        // pulled back by half an element: every mark read 4 bytes off its
        // alignment, though the parts still follow one another.
        {"arrayBehindTheInverseArrayOffItsAlignment",
         [](Image &im, const Made &m) {
             const dbVarPart books = im.part(m.d, slotOf(shelves(), 1)), marks = im.part(m.d, slotOf(shelves(), 2));
             ASSERT_EQ(books.size, 2u);
             ASSERT_EQ(marks.offs % 8, 0u);
             ASSERT_GE(marks.offs, books.offs + 4 * 3); // room of the removed book
             im.pullBack(m.d, 4);
         },
         invalidRecord},
        // A field that is its own inverse is proven as any pair.
        {"partnerNamesAThirdRecord", [](Image &im, const Made &m) { im.link(m.x, slotOf(mates(), 1)) = m.z; }, noMirror,
         [](Image &, const Made &m) { return notNamedBack("Mate.partner", m.y, m.x, "Mate.partner"); }},
        {"partnerNamesARowOfAnotherTable", [](Image &im, const Made &m) { im.link(m.x, slotOf(mates(), 1)) = m.a; },
         noRow, [](Image &, const Made &m) { return namesNoRow("Mate.partner", m.x, m.a, "Mate"); }},
    };
    static std::deque<std::string> names; // the cases' names live as long as the cases
    // A wrong row of its table, or null, in place of a2 in A's books or of A
    // in a2's shelf: the link the other side keeps goes unanswered.
    for (const Wrong &w : wrongForAnElement) {
        names.push_back(std::string("elementNames") + w.name);
        Damage damage{names.back().c_str(), [w](Image &im, const Made &m) { im.book(m.a, 1) = w.id(im, m); },
                      w.message};
        if (w.message == noRow)
            damage.exact = [w](Image &im, const Made &m) {
                return namesNoRow("Shelf.books", m.a, w.id(im, m), "Book");
            };
        else
            damage.exact = [](Image &, const Made &m) { return notNamedBack("Book.shelf", m.a2, m.a, "Shelf.books"); };
        d.push_back(damage);
    }
    for (const Wrong &w : wrongForAReference) {
        names.push_back(std::string("referenceNames") + w.name);
        Damage damage{names.back().c_str(),
                      [w](Image &im, const Made &m) { im.link(m.a2, slotOf(books(), 1)) = w.id(im, m); }, w.message};
        if (w.message == noRow)
            damage.exact = [w](Image &im, const Made &m) {
                return namesNoRow("Book.shelf", m.a2, w.id(im, m), "Shelf");
            };
        else
            damage.exact = [](Image &, const Made &m) { return notNamedBack("Shelf.books", m.a, m.a2, "Book.shelf"); };
        d.push_back(damage);
    }
    return d;
}

class InverseDamage : public DamagedInverse, public ::testing::WithParamInterface<std::tuple<Damage, bool>> {};

TEST_P(InverseDamage, IsRefusedAndTheFileStaysAsItWas)
{
    const auto &[damage, clean] = GetParam();
    make(clean);
    std::string bytes = original;
    Image image{bytes};
    damage.apply(image, made);
    ASSERT_NE(bytes, original);
    writeFile(path, bytes);
    std::vector<std::string> reports;
    const std::string refusal = openAndUse(reports);
    if (damage.exact != nullptr) {
        EXPECT_EQ(refusal, damage.exact(image, made));
    } else {
        EXPECT_EQ(refusal, damage.message != nullptr ? damage.message : "");
    }
    if (damage.message != nullptr) {
        EXPECT_TRUE(readFile(path) == bytes); // not a byte changed
    } else {
        EXPECT_EQ(reports, std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(Table, InverseDamage, ::testing::Combine(::testing::ValuesIn(allDamages()), ::testing::Bool()),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "Clean" : "Dirty");
                         });

// The sound file takes the same work without a report, and keeps both sides
// of every reference.
TEST_F(DamagedInverse, SoundFilesTakeTheWork)
{
    for (bool clean : {true, false}) {
        SCOPED_TRACE(clean ? "clean" : "dirty");
        make(clean);
        std::vector<std::string> reports;
        EXPECT_EQ(openAndUse(reports), "");
        EXPECT_EQ(reports, std::vector<std::string>{});
        Recording db;
        ASSERT_TRUE(db.open("t", path.c_str()));
        db.beginTransaction(dbDatabase::dbSharedLock);
        Shelf b = get<Shelf>(db, made.b);
        ASSERT_EQ(b.books.length(), 2u);
        EXPECT_EQ(b.books[0].objectId(), made.b1);
        EXPECT_EQ(b.books[1].objectId(), made.a2);
        EXPECT_EQ(get<Book>(db, made.a1).shelf.objectId(), 0u); // its shelf is gone
        EXPECT_EQ(get<Book>(db, added).shelf.objectId(), 0u);
        Shelf d = get<Shelf>(db, made.d); // d2 taken out in place
        ASSERT_EQ(d.books.length(), 2u);
        EXPECT_EQ(d.books[1].objectId(), made.d3);
        ASSERT_EQ(d.marks.length(), 2u);
        EXPECT_EQ(d.marks[0], int64_t(1) << 40);
        EXPECT_EQ(get<Mate>(db, made.y).partner.objectId(), made.x);
        EXPECT_EQ(get<Mate>(db, made.x).partner.objectId(), made.y);
        db.close();
    }
}

} // namespace

namespace {

// The same bounds when the damage meets the upkeep in the middle of a
// transaction, whatever open proved: each operation on shelf A reports it
// and leaves A's bytes as they are.
struct InPlaceDamage {
    const char *name;
    std::function<void(dbVarPart &name, dbVarPart &books, uint32_t size)> apply;
};
struct Operation {
    const char *name;
    std::function<void(dbDatabase &, const Made &)> run;
};

void PrintTo(const InPlaceDamage &d, std::ostream *os)
{
    *os << d.name;
}
void PrintTo(const Operation &o, std::ostream *os)
{
    *os << o.name;
}

const InPlaceDamage inPlaceDamages[] = {
    {"arrayCountAllOnes", [](dbVarPart &, dbVarPart &books, uint32_t) { books.size = 0xffffffffu; }},
    {"arrayPastTheRecord", [](dbVarPart &, dbVarPart &books, uint32_t size) { books.offs = size - 4; }},
    {"nameOffsetPastTheRecord", [](dbVarPart &name, dbVarPart &, uint32_t size) { name.offs = size; }},
};
const Operation operations[] = {
    {"bookAdded",
     [](dbDatabase &db, const Made &m) {
         Book b{"new", m.a};
         dbAnyReference ref;
         db.insertRecord(books(), &ref, &b);
     }},
    {"bookRemoved", [](dbDatabase &db, const Made &m) { db.remove(books(), m.a1); }},
    {"shelfRemoved", [](dbDatabase &db, const Made &m) { db.remove(shelves(), m.a); }},
};

class InverseDamageInPlace : public DamagedInverse,
                             public ::testing::WithParamInterface<std::tuple<InPlaceDamage, Operation>> {};

TEST_P(InverseDamageInPlace, IsReportedAndNotWrittenThrough)
{
    const auto &[damage, operation] = GetParam();
    make(true);
    Recording db;
    ASSERT_TRUE(db.open("t", path.c_str()));
    db.beginTransaction(dbDatabase::dbExclusiveLock);
    char *a = db.getObjectForUpdate(made.a);
    const uint32_t size = ((const dbRecord *)a)->size;
    damage.apply(*(dbVarPart *)(a + slotOf(shelves(), 0)), *(dbVarPart *)(a + slotOf(shelves(), 1)), size);
    const offs_t at = db.getPos(made.a);
    const std::string before(db.baseAddress() + at, size);
    operation.run(db, made);
    ASSERT_FALSE(db.reports.empty());
    // A new book naming the damaged shelf is not stored at all.
    const std::string &report = db.reports[0];
    EXPECT_TRUE(report.rfind("Database file was corrupted: ", 0) == 0 ||
                report.find("is not stored") != std::string::npos)
        << report;
    if (db.isLiveRecord(made.a)) {
        EXPECT_EQ(db.getPos(made.a), at);
        EXPECT_TRUE(std::string(db.baseAddress() + at, size) == before);
    }
    db.rollback();
    EXPECT_EQ(checkDatabase(db), "");
    db.close();
}

INSTANTIATE_TEST_SUITE_P(Table, InverseDamageInPlace,
                         ::testing::Combine(::testing::ValuesIn(inPlaceDamages), ::testing::ValuesIn(operations)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

} // namespace
