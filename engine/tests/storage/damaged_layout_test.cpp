// Opening files whose records or definitions lie inside their bounds but not
// where the writer puts their parts: an array shortened, moved or off its
// alignment, a string moved or cut short by a NUL, a name laid over the tail
// of another. Each is refused with its bytes unchanged: otherwise a selection
// on a length or an element reads other values than were stored, a string
// reads shorter than stored, an update reads elements misaligned, and a
// field whose name reads as another is taken for one the program removed,
// its values dropped from every row. The files every path of the writer
// leaves (inserts, updates that grow and shrink strings and arrays, a
// conversion of the layout at open) open whole.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "child_processes.h"
#include "class.h"
#include "cursor.h"
#include "damage_cases.h"
#include "database.h"
#include "db_checker.h"
#include "db_fixture.h"
#include "file_image.h"

using namespace stockora::test;

namespace {

// An element with a string and an array of 8-byte numbers: 16 bytes aligned
// to 4, so that its numbers are aligned from the element's start.
struct Note {
    const char *text;
    dbArray<int64_t> marks;
};
struct Place {
    int32_t code;
    const char *town;
};
struct Sheet {
    int32_t number;
    const char *title;
    dbArray<int32_t> counts;
    Place place;
    dbArray<Note> notes;
    dbArray<int8_t> bytes;
    dbArray<int64_t> wide;
    const char *remark;
};
// Sheet as a later program declares it: a number and an array of strings
// more, so that every record is converted at open.
struct SheetLater {
    int32_t number;
    const char *title;
    dbArray<int32_t> counts;
    Place place;
    int16_t grade;
    dbArray<Note> notes;
    dbArray<int8_t> bytes;
    dbArray<int64_t> wide;
    const char *remark;
    dbArray<const char *> tags;
};

DB_STRUCT(Note, DB_FIELD(text), DB_FIELD(marks))
DB_STRUCT(Place, DB_FIELD(code), DB_FIELD(town))

dbFieldDescriptor *describeSheet()
{
    typedef Sheet dbRecordType;
    return &(DB_KEY(number, IndexHash), DB_FIELD(title), DB_FIELD(counts), DB_FIELD(place), DB_FIELD(notes),
             DB_FIELD(bytes), DB_FIELD(wide), DB_FIELD(remark));
}
dbFieldDescriptor *describeSheetLater()
{
    typedef SheetLater dbRecordType;
    return &(DB_KEY(number, IndexHash), DB_FIELD(title), DB_FIELD(counts), DB_FIELD(place), DB_FIELD(grade),
             DB_FIELD(notes), DB_FIELD(bytes), DB_FIELD(wide), DB_FIELD(remark), DB_FIELD(tags));
}

constexpr int sheetCount = 8;

using Recorder = SmallOpenErrorRecorder;

// Sheet i's contents; `changed` as an update made them, some parts longer
// and some shorter.
struct Contents {
    std::string title, town, remark;
    std::vector<int32_t> counts;
    std::vector<std::string> texts;
    std::vector<std::vector<int64_t>> marks;
    std::vector<int8_t> bytes;
    std::vector<int64_t> wide;

    static Contents of(int i, bool changed)
    {
        Contents c;
        const int n = changed ? (i * 3 + 2) % 5 : i % 4;
        c.title = changed ? "sheet " + std::to_string(i) + (i % 2 ? " retitled at length" : "")
                          : "sheet " + std::to_string(i);
        c.town = i % 3 == 0 ? "" : "town " + std::to_string(i * 7);
        c.remark = changed && i % 2 == 0 ? "" : "remark " + std::string(size_t(i), 'r');
        for (int k = 0; k < n; k++) {
            c.counts.push_back(i * 100 + k);
            c.texts.push_back(std::string(size_t(k + i % 3), 't'));
            c.marks.push_back(std::vector<int64_t>(size_t((k + i) % 3), int64_t(i) << 40 | k));
            c.bytes.push_back(int8_t(k + i));
        }
        c.wide.assign(size_t(changed ? i % 2 : (i + 1) % 3), int64_t(i) * 1000000007);
        return c;
    }
};

// The application's record of some contents, pointing into them.
struct SheetRecord {
    Sheet sheet{};
    std::vector<Note> notes;

    explicit SheetRecord(int i, Contents &c)
    {
        sheet.number = i;
        sheet.title = c.title.c_str();
        sheet.place.code = i * 11;
        sheet.place.town = c.town.empty() ? nullptr : c.town.c_str();
        sheet.remark = c.remark.c_str();
        sheet.counts = dbArray<int32_t>(c.counts.data(), c.counts.size());
        for (size_t k = 0; k < c.texts.size(); k++)
            notes.push_back(Note{c.texts[k].c_str(), dbArray<int64_t>(c.marks[k].data(), c.marks[k].size())});
        sheet.notes = dbArray<Note>(notes.data(), notes.size());
        sheet.bytes = dbArray<int8_t>(c.bytes.data(), c.bytes.size());
        sheet.wide = dbArray<int64_t>(c.wide.data(), c.wide.size());
    }
};

// The file image, with a sheet's parts found by field name.
struct Image : FileImage {
    size_t entry(const char *field)
    {
        const oid_t t = table("Sheet");
        for (uint32_t i = 0, n = word(t, 20); i < n; i++) {
            const size_t e = this->field("Sheet", i);
            if (strcmp(object(t) + e + word(t, e + 4), field) == 0)
                return e;
        }
        ADD_FAILURE() << field;
        return 0;
    }
    // The size and offset words of a sheet's top-level string or array.
    size_t slot(const char *field) { return word(table("Sheet"), entry(field) + 28); }
    oid_t sheet(int i) { return rows("Sheet")[size_t(i)]; }
    uint32_t count(int i, const char *field) { return word(sheet(i), slot(field)); }
    uint32_t offs(int i, const char *field) { return word(sheet(i), slot(field) + 4); }
    void setCount(int i, const char *field, uint32_t v) { setWord(sheet(i), slot(field), v); }
    void setOffs(int i, const char *field, uint32_t v) { setWord(sheet(i), slot(field) + 4, v); }
    // Note k of sheet i, where its own offsets count from.
    size_t note(int i, uint32_t k) { return offs(i, "notes") + 16 * k; }
    // The bytes of a sheet's top-level string, and of note k's text.
    char *text(int i, const char *field) { return object(sheet(i)) + offs(i, field); }
    char *noteText(int i, uint32_t k) { return object(sheet(i)) + note(i, k) + word(sheet(i), note(i, k) + 4); }
};

class DamagedLayout : public ::testing::Test {
protected:
    void SetUp() override { declare(false); }

    void declare(bool later)
    {
        tables.clear();
        tables.push_back(
            later ? std::make_unique<dbTableDescriptor>("Sheet", nullptr, sizeof(SheetLater), &describeSheetLater)
                  : std::make_unique<dbTableDescriptor>("Sheet", nullptr, sizeof(Sheet), &describeSheet));
    }
    dbTableDescriptor *sheets() { return tables[0].get(); }

    // Every sheet inserted, the odd ones updated (their parts grown or
    // shrunk) and the last one removed, committed. Clean: closed. Dirty: the
    // process ends inside a further transaction that changed them again.
    void make(bool clean)
    {
        std::filesystem::remove(path);
        Processes children;
        const int rc = children.wait(children.spawn([&]() -> int {
            Recorder db;
            if (!db.open("t", path.c_str()))
                return 1;
            std::vector<oid_t> ids;
            for (int i = 0; i < sheetCount + 1; i++) {
                Contents c = Contents::of(i, false);
                SheetRecord r(i, c);
                dbAnyReference ref;
                db.insertRecord(sheets(), &ref, &r.sheet);
                ids.push_back(ref.objectId());
            }
            db.commit();
            for (int i = 1; i < sheetCount; i += 2) {
                Contents c = Contents::of(i, true);
                SheetRecord r(i, c);
                db.update(ids[size_t(i)], sheets(), &r.sheet);
            }
            db.remove(sheets(), ids.back());
            db.commit();
            if (clean) {
                db.close();
                return 0;
            }
            db.beginTransaction(dbDatabase::dbExclusiveLock);
            for (int i = 0; i < sheetCount; i += 3) {
                Contents c = Contents::of(i + 1, true);
                SheetRecord r(i, c);
                db.update(ids[size_t(i)], sheets(), &r.sheet);
            }
            _exit(0); // a dirty file: nothing closes it
        }));
        ASSERT_EQ(rc, 0);
        original = readFile(path);
    }

    // What each sheet holds, read back through a cursor.
    static std::string summary(const Sheet &s)
    {
        auto text = [](const char *p) { return std::string(p != nullptr ? p : ""); };
        std::string out = std::to_string(s.number) + "|" + text(s.title) + "|" + std::to_string(s.place.code) + "|" +
                          text(s.place.town) + "|" + text(s.remark) + "|";
        for (size_t k = 0; k < s.counts.length(); k++)
            out += std::to_string(s.counts[k]) + ",";
        for (size_t k = 0; k < s.notes.length(); k++) {
            out += text(s.notes[k].text) + ":";
            for (size_t m = 0; m < s.notes[k].marks.length(); m++)
                out += std::to_string(s.notes[k].marks[m]) + ",";
        }
        for (size_t k = 0; k < s.bytes.length(); k++)
            out += std::to_string(s.bytes[k]) + ",";
        for (size_t k = 0; k < s.wide.length(); k++)
            out += std::to_string(s.wide[k]) + ",";
        return out;
    }
    static std::string expected(int i, bool changed)
    {
        Contents c = Contents::of(i, changed);
        SheetRecord r(i, c);
        return summary(r.sheet);
    }
    std::vector<std::string> read(dbDatabase &)
    {
        std::vector<std::string> out;
        Sheet s;
        dbAnyCursor c(*sheets(), dbCursorViewOnly, &s);
        if (c.select() > 0) {
            do
                out.push_back(summary(s));
            while (c.gotoNext() && c.fetch());
        }
        return out;
    }
    std::vector<std::string> asMade() const
    {
        std::vector<std::string> out;
        for (int i = 0; i < sheetCount; i++)
            out.push_back(expected(i, i % 2 == 1));
        return out;
    }

    // The refusal's message, or "" after the sheets read as made, took an
    // insert, an update and a removal through their index, and the file
    // opened again with them.
    std::string openAndUse()
    {
        std::vector<std::string> sheetsNow = asMade();
        return openAndUseTwice(path, [&](dbDatabase &db, int pass) {
            db.setFieldRemovalAllowed(true);
            EXPECT_EQ(read(db), sheetsNow) << "pass " << pass;
            if (pass == 1)
                return;
            Contents added = Contents::of(20, true);
            SheetRecord a(20, added);
            dbAnyReference ref;
            db.insertRecord(sheets(), &ref, &a.sheet);
            Sheet s;
            dbAnyCursor c(*sheets(), dbCursorForUpdate, &s);
            if (c.select("number = 3") == 1) {
                Contents grown = Contents::of(5, false);
                SheetRecord g(3, grown);
                db.update(c.currId, sheets(), &g.sheet);
                sheetsNow[3] = summary(g.sheet);
            }
            if (c.select("number = 4") == 1)
                c.remove();
            sheetsNow.erase(sheetsNow.begin() + 4);
            sheetsNow.push_back(expected(20, true));
        });
    }

    TempDir dir;
    std::string path = dir.file("t.db");
    std::string original;
    std::vector<std::unique_ptr<dbTableDescriptor>> tables;
};

using Damage = ImageDamage<Image>;

void PrintTo(const Damage &d, std::ostream *os)
{
    *os << d.name;
}

const char *const invalidRecord = "Database file was corrupted: invalid record";
const char *const invalidDefinition = "Database file was corrupted: invalid table definition";

const std::vector<Damage> damages = {
    // An array shortened: a selection on its length or its elements reads
    // other values, and the parts behind it are read from the wrong place.
    {"arrayOneElementShorter", [](Image &im) { im.setCount(2, "counts", im.count(2, "counts") - 1); }, invalidRecord},
    {"arrayEmptied", [](Image &im) { im.setCount(3, "bytes", 0); }, invalidRecord},
    {"wideArrayOneElementShorter", [](Image &im) { im.setCount(4, "wide", im.count(4, "wide") - 1); }, invalidRecord},
    // Moved inside the record, aligned or not.
    {"arrayMovedByOneElement", [](Image &im) { im.setOffs(2, "counts", im.offs(2, "counts") + 4); }, invalidRecord},
    {"arrayMovedBackOntoTheStringBeforeIt", [](Image &im) { im.setOffs(3, "counts", im.offs(3, "counts") - 4); },
     invalidRecord},
    {"arrayOffItsAlignment", [](Image &im) { im.setOffs(2, "counts", im.offs(2, "counts") + 1); }, invalidRecord},
    {"wideArrayOffItsAlignment", [](Image &im) { im.setOffs(4, "wide", im.offs(4, "wide") + 4); }, invalidRecord},
    {"emptyArrayAtAnotherOffset",
     [](Image &im) {
         ASSERT_EQ(im.count(0, "counts"), 0u);
         im.setOffs(0, "counts", im.offs(0, "counts") + 4);
     },
     invalidRecord},
    // Inside an element, whose offsets count from the element.
    {"elementsArrayMoved",
     [](Image &im) {
         const oid_t row = im.sheet(6);
         ASSERT_EQ(im.count(6, "notes"), 2u);
         const size_t marks = im.note(6, 1) + 8;
         ASSERT_EQ(im.word(row, marks), 1u);
         im.setWord(row, marks + 4, im.word(row, marks + 4) + 8);
     },
     invalidRecord},
    {"elementsArrayOffItsAlignment",
     [](Image &im) {
         const oid_t row = im.sheet(6);
         const size_t marks = im.note(6, 1) + 8;
         ASSERT_EQ(im.word(row, marks), 1u);
         im.setWord(row, marks + 4, im.word(row, marks + 4) + 4);
     },
     invalidRecord},
    {"elementsStringMoved",
     [](Image &im) {
         const oid_t row = im.sheet(2);
         const size_t text = im.note(2, 1);
         im.setWord(row, text + 4, im.word(row, text + 4) + 1);
         im.setWord(row, text, im.word(row, text) - 1);
     },
     invalidRecord},
    // A string that starts on its own second byte reads one byte shorter.
    {"stringMovedOntoItsTail",
     [](Image &im) {
         im.setOffs(5, "title", im.offs(5, "title") + 1);
         im.setCount(5, "title", im.count(5, "title") - 1);
     },
     invalidRecord},
    // A NUL before a string's last byte, where the writer never puts one:
    // the string would read shorter than stored, or empty.
    {"stringWithANulInside",
     [](Image &im) {
         ASSERT_STREQ(im.text(5, "title"), "sheet 5 retitled at length");
         im.text(5, "title")[3] = 0;
     },
     invalidRecord},
    {"stringWithANulAtItsFirstByte",
     [](Image &im) {
         ASSERT_STREQ(im.text(7, "remark"), "remark rrrrrrr");
         im.text(7, "remark")[0] = 0;
     },
     invalidRecord},
    {"structuresStringWithANulJustBeforeItsEnd",
     [](Image &im) {
         ASSERT_STREQ(im.text(4, "place.town"), "town 28");
         im.text(4, "place.town")[6] = 0;
     },
     invalidRecord},
    {"elementsStringWithANulInside",
     [](Image &im) {
         ASSERT_STREQ(im.noteText(2, 1), "ttt");
         im.noteText(2, 1)[1] = 0;
     },
     invalidRecord},
    // A record ends with its last part.
    {"recordSizeBeyondItsLastPart", [](Image &im) { im.record(im.sheet(1)).size += 8; }, invalidRecord},
    // A definition's name moved onto the tail of another ("tle" of "title"):
    // "remark" would read as a field the program removed, and every
    // sheet's remark would go.
    {"fieldNameOnTheTailOfAnother",
     [](Image &im) {
         const oid_t t = im.table("Sheet");
         const size_t title = im.entry("title"), remark = im.entry("remark");
         const size_t tail = title + im.word(t, title + 4) + 2; // "tle" and its NUL
         im.setWord(t, remark, 4);
         im.setWord(t, remark + 4, uint32_t(tail - remark));
     },
     invalidDefinition},
    {"tableNameOnItsOwnTail",
     [](Image &im) {
         const oid_t t = im.table("Sheet");
         im.setWord(t, 12, im.word(t, 12) - 1);
         im.setWord(t, 16, im.word(t, 16) + 1); // "heet"
     },
     invalidDefinition},
};

class LayoutDamage : public DamageCases<DamagedLayout, Image> {};

TEST_P(LayoutDamage, IsRefusedAndTheFileStaysAsItWas) { expectRefusedAsItWas(); }

INSTANTIATE_TEST_SUITE_P(Table, LayoutDamage, ::testing::Combine(::testing::ValuesIn(damages), ::testing::Bool()),
                         cleanOrDirtyName<Damage>);

// The controls: what inserts and growing and shrinking updates wrote opens
// whole, clean or dirty, and takes further changes.
TEST_F(DamagedLayout, SoundFilesOpenWhole)
{
    for (bool clean : {true, false}) {
        SCOPED_TRACE(clean ? "clean" : "dirty");
        make(clean);
        EXPECT_EQ(openAndUse(), "");
    }
}

// A later program's layout: every record converted at open, in the
// writer's order, opens again whole and takes changes.
TEST_F(DamagedLayout, ConvertedFilesOpenWhole)
{
    for (bool clean : {true, false}) {
        SCOPED_TRACE(clean ? "clean" : "dirty");
        make(clean);
        declare(true);
        for (int pass = 0; pass < 3; pass++) {
            Recorder db;
            ASSERT_TRUE(db.open("t", path.c_str())) << (db.messages.empty() ? "" : db.messages[0]);
            db.beginTransaction(dbDatabase::dbExclusiveLock);
            SheetLater s;
            dbAnyCursor c(*sheets(), dbCursorForUpdate, &s);
            ASSERT_EQ(c.select(), pass < 2 ? sheetCount : sheetCount - 1);
            if (pass == 1) {
                ASSERT_EQ(c.select("number = 2"), 1);
                const char *tags[] = {"a", "bb"};
                s.tags = dbArray<const char *>(tags, 2);
                s.grade = 7;
                c.update();
                ASSERT_EQ(c.select("number = 5"), 1);
                c.remove();
                EXPECT_EQ(c.select(), sheetCount - 1);
            }
            if (pass == 2) {
                ASSERT_EQ(c.select("number = 2"), 1);
                ASSERT_EQ(s.tags.length(), 2u);
                EXPECT_STREQ(s.tags[1], "bb");
                EXPECT_EQ(s.grade, 7);
            }
            db.commit();
            db.close();
            EXPECT_EQ(checkDatabaseFile(path), "");
        }
        declare(false);
    }
}

// Two definitions of one name: the search for the table would take either,
// and the other's rows would be out of sight. The names are compared
// whatever the definitions' places in the metatable: here the first and
// the last of three, which have no definition between them.
struct Value {
    int32_t v;
};
dbFieldDescriptor *describeValue()
{
    typedef Value dbRecordType;
    return &(DB_FIELD(v));
}

TEST(DuplicateDefinitions, TheFirstAndTheLastOfOneNameAreRefused)
{
    TempDir dir;
    const std::string path = dir.file("t.db");
    {
        std::vector<std::unique_ptr<dbTableDescriptor>> tables;
        for (const char *name : {"Ann", "Bob", "Cat"})
            tables.push_back(std::make_unique<dbTableDescriptor>(name, nullptr, sizeof(Value), &describeValue));
        Recorder db;
        ASSERT_TRUE(db.open("t", path.c_str()));
        dbAnyReference ref;
        for (auto &t : tables) {
            Value v{7};
            db.insertRecord(t.get(), &ref, &v);
        }
        db.close();
    }
    std::string bytes = readFile(path);
    FileImage im{bytes};
    std::vector<oid_t> definitions;
    for (oid_t id = im.word(dbMetaTableId, tableFirstRow); id != 0; id = im.record(id).next)
        definitions.push_back(id);
    ASSERT_EQ(definitions.size(), 3u);
    auto nameOf = [&](oid_t def) { return im.object(def) + im.word(def, tableNameSlot + 4); };
    memcpy(nameOf(definitions.back()), nameOf(definitions.front()), 3);
    writeFile(path, bytes);
    Recorder db;
    EXPECT_FALSE(db.open("t", path.c_str()));
    EXPECT_EQ(db.messages, std::vector<std::string>{invalidDefinition});
    EXPECT_TRUE(readFile(path) == bytes);
}

} // namespace
