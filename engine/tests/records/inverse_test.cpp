// Inverse references kept by insert, update and remove, with cascades.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <cstring>
#include <string>
#include <vector>

#include "bind_tables.h"
#include "class.h"
#include "database.h"
#include "db_checker.h"
#include "db_fixture.h"

using namespace stockora::test;

struct Keeper;
struct Animal;
struct Twin;
struct Boss;
struct Worker;
DB_TABLE_DECLARE(Keeper);
DB_TABLE_DECLARE(Animal);
DB_TABLE_DECLARE(Twin);
DB_TABLE_DECLARE(Boss);
DB_TABLE_DECLARE(Worker);

// A keeper's animals and each animal's keeper point at each other.
struct Keeper {
    char const *name;
    dbArray<dbReference<Animal>> animals;
    char const *note; // a string after the array, so appends must repack
};
struct Animal {
    char const *name;
    dbReference<Keeper> keeper;
};
// Partners of one table, removed together.
struct Twin {
    int32_t no;
    dbReference<Twin> partner;
};
// A worker removed with the last reference to it gone, and a boss that goes
// when its last worker goes.
struct Boss {
    char const *name;
    dbArray<dbReference<Worker>> staff;
};
struct Worker {
    char const *name;
    dbReference<Boss> boss;
};

DB_TABLE(Keeper, DB_FIELD(name), DB_RELATION(animals, "keeper", 0), DB_FIELD(note))
DB_TABLE(Animal, DB_FIELD(name), DB_RELATION(keeper, "animals", 0))
DB_TABLE(Twin, DB_FIELD(no), DB_RELATION(partner, "partner", CascadeDelete))
DB_TABLE(Boss, DB_FIELD(name), DB_RELATION(staff, "boss", 0))
DB_TABLE(Worker, DB_FIELD(name), DB_RELATION(boss, "staff", CascadeDelete))

namespace {

class Recording : public dbDatabase {
public:
    Recording() : dbDatabase(dbReadWrite, 1048576, 4194304, 65536, 1) {}
    void handleError(dbErrorClass error, const char *msg, int arg) override
    {
        if (error == InconsistentInverseReference) {
            errors.push_back(msg != nullptr ? msg : "");
            return;
        }
        dbDatabase::handleError(error, msg, arg);
    }
    std::vector<std::string> errors;
};

class Inverse : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(db.open("i", dir.file("i.db").c_str()));
        bindTables(db, {dbTableOf<Keeper>(), dbTableOf<Animal>(), dbTableOf<Twin>(), dbTableOf<Boss>(),
                        dbTableOf<Worker>()});
    }
    void TearDown() override
    {
        if (db.isOpen())
            db.close();
    }

    template<class T>
    oid_t put(T &record)
    {
        dbAnyReference ref;
        db.insertRecord(dbTableOf<T>(), &ref, &record);
        return ref.objectId();
    }
    oid_t keeper(const char *name, std::vector<oid_t> animals = {})
    {
        Keeper k{};
        k.name = name;
        k.note = "note";
        for (oid_t a : animals)
            k.animals.append(a);
        return put(k);
    }
    oid_t animal(const char *name, oid_t keeperId)
    {
        Animal a{};
        a.name = name;
        a.keeper = keeperId;
        return put(a);
    }
    template<class T>
    T get(oid_t id)
    {
        T r{};
        dbFieldDescriptor::fetchRecordFields(dbTableOf<T>()->columns, (uint8_t *)&r, (const uint8_t *)db.getObject(id));
        return r;
    }
    std::vector<oid_t> animalsOf(oid_t k)
    {
        Keeper r = get<Keeper>(k);
        std::vector<oid_t> out;
        for (size_t i = 0; i < r.animals.length(); i++)
            out.push_back(r.animals[i].objectId());
        EXPECT_STREQ(r.note, "note"); // the other parts survive repacking
        return out;
    }
    bool live(oid_t id) { return db.isLiveRecord(id); }
    void commitAndCheck()
    {
        db.commit();
        EXPECT_EQ(checkDatabase(db), "");
        db.lock();
    }

    TempDir dir;
    Recording db;
};

TEST_F(Inverse, ReferencesAddBackReferencesToAnArray)
{
    oid_t k = keeper("k");
    oid_t a = animal("a", k);
    oid_t b = animal("b", k);
    EXPECT_EQ(animalsOf(k), (std::vector<oid_t>{a, b}));
    commitAndCheck();
    for (int i = 0; i < 40; i++) // grows in place and by moving, across commits
        animal("x", k);
    EXPECT_EQ(animalsOf(k).size(), 42u);
    commitAndCheck();
    EXPECT_EQ(animalsOf(k).size(), 42u);
}

TEST_F(Inverse, AnArrayThatIsTheLastPartGrowsInPlace)
{
    Boss boss{};
    boss.name = "b";
    oid_t b = put(boss);
    std::vector<oid_t> workers;
    Worker w{};
    w.name = "w";
    w.boss = b;
    for (int i = 0; i < 9; i++)
        workers.push_back(put(w));
    commitAndCheck();
    workers.push_back(put(w)); // the committed record is copied, then appended in place
    offs_t pos = db.getPos(b);
    workers.push_back(put(w));
    Boss r = get<Boss>(b);
    std::vector<oid_t> staff;
    for (size_t i = 0; i < r.staff.length(); i++)
        staff.push_back(r.staff[i].objectId());
    EXPECT_EQ(staff, workers);
    EXPECT_STREQ(r.name, "b");
    EXPECT_EQ(db.getPos(b), pos);
    commitAndCheck();
}

TEST_F(Inverse, AnArrayGivesEachTargetItsSingleBackReference)
{
    oid_t a = animal("a", 0), b = animal("b", 0);
    oid_t k = keeper("k", {a, b});
    EXPECT_EQ(get<Animal>(a).keeper.objectId(), k);
    EXPECT_EQ(get<Animal>(b).keeper.objectId(), k);
    commitAndCheck();
}

TEST_F(Inverse, RemovingOneReferrerLeavesTheOther)
{
    oid_t k = keeper("k");
    oid_t a = animal("a", k), b = animal("b", k);
    commitAndCheck();
    db.remove(dbTableOf<Animal>(), a);
    EXPECT_EQ(animalsOf(k), (std::vector<oid_t>{b}));
    commitAndCheck();
    db.remove(dbTableOf<Keeper>(), k);
    EXPECT_EQ(get<Animal>(b).keeper.objectId(), 0u);
    commitAndCheck();
}

TEST_F(Inverse, ASelfReferenceGetsNoBackReference)
{
    Twin t{};
    t.no = 1;
    oid_t id = put(t);
    Twin self = get<Twin>(id);
    self.partner = id;
    db.update(id, dbTableOf<Twin>(), &self);
    EXPECT_EQ(get<Twin>(id).partner.objectId(), id);
    db.remove(dbTableOf<Twin>(), id); // no endless cascade into itself
    EXPECT_FALSE(live(id));
    commitAndCheck();
}

TEST_F(Inverse, ACycleIsRemovedOnceThroughTheVisitChain)
{
    Twin t{};
    t.no = 1;
    oid_t x = put(t);
    t.no = 2;
    t.partner = x;
    oid_t y = put(t);
    EXPECT_EQ(get<Twin>(x).partner.objectId(), y);
    commitAndCheck();
    db.remove(dbTableOf<Twin>(), x);
    EXPECT_FALSE(live(x));
    EXPECT_FALSE(live(y));
    commitAndCheck();
}

TEST_F(Inverse, CascadeRemovesATargetLeftWithoutReferrers)
{
    Boss boss{};
    boss.name = "alone";
    oid_t lonely = put(boss);
    boss.name = "busy";
    oid_t busy = put(boss);
    Worker w{};
    w.name = "w1";
    w.boss = lonely;
    oid_t w1 = put(w);
    w.boss = busy;
    oid_t w2 = put(w);
    oid_t w3 = put(w);
    commitAndCheck();
    db.remove(dbTableOf<Worker>(), w1);
    EXPECT_FALSE(live(lonely));
    db.remove(dbTableOf<Worker>(), w2);
    ASSERT_TRUE(live(busy));
    Boss left = get<Boss>(busy);
    ASSERT_EQ(left.staff.length(), 1u);
    EXPECT_EQ(left.staff[0].objectId(), w3);
    commitAndCheck();
}

struct ArrayUpdate {
    const char *name;
    std::vector<int> before, after; // indices of animals
};

class InverseArrays : public Inverse, public ::testing::WithParamInterface<ArrayUpdate> {};

TEST_P(InverseArrays, UpdateChangesOnlyWhatDiffers)
{
    const ArrayUpdate &u = GetParam();
    auto in = [](const std::vector<int> &v, int i) { return std::find(v.begin(), v.end(), i) != v.end(); };
    oid_t animals[3] = {animal("x", 0), animal("y", 0), animal("z", 0)};
    std::vector<oid_t> before;
    for (int i : u.before)
        before.push_back(animals[i]);
    oid_t k = keeper("k", before);
    commitAndCheck();
    // Back references the update must leave alone are marked with another id.
    oid_t stranger = keeper("stranger");
    size_t keeperOffset = dbTableOf<Animal>()->find(dbTableOf<Animal>()->columns->next->name)->storedOffset;
    for (int i = 0; i < 3; i++) {
        if (in(u.before, i) && in(u.after, i))
            std::memcpy(db.getObjectForUpdate(animals[i]) + keeperOffset, &stranger, 4);
    }
    Keeper r = get<Keeper>(k);
    r.animals.clear();
    for (int i : u.after)
        r.animals.append(animals[i]);
    db.update(k, dbTableOf<Keeper>(), &r);
    for (int i = 0; i < 3; i++) {
        oid_t expected = in(u.before, i) && in(u.after, i) ? stranger : in(u.after, i) ? k : 0;
        EXPECT_EQ(get<Animal>(animals[i]).keeper.objectId(), expected) << u.name << " animal " << i;
    }
    commitAndCheck();
}

INSTANTIATE_TEST_SUITE_P(Cases, InverseArrays,
                         ::testing::Values(ArrayUpdate{"swapped", {0, 1}, {1, 0}},
                                           ArrayUpdate{"shifted", {0, 1}, {1, 2}},
                                           ArrayUpdate{"emptied", {0, 1}, {}},
                                           ArrayUpdate{"filled", {}, {2, 0}},
                                           ArrayUpdate{"repeated", {0, 0, 1}, {1, 0}}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Inverse, UpdateOfASingleReferenceMovesTheBackReference)
{
    oid_t k1 = keeper("k1"), k2 = keeper("k2");
    oid_t a = animal("a", k1);
    commitAndCheck();
    Animal r = get<Animal>(a);
    r.keeper = k2;
    db.update(a, dbTableOf<Animal>(), &r);
    EXPECT_TRUE(animalsOf(k1).empty());
    EXPECT_EQ(animalsOf(k2), (std::vector<oid_t>{a}));
    commitAndCheck();
}

TEST_F(Inverse, AReferenceToARecordThatIsGoneIsReportedAndRefused)
{
    oid_t k = keeper("k"), other = keeper("other");
    commitAndCheck();
    db.remove(dbTableOf<Keeper>(), k);
    db.remove(dbTableOf<Keeper>(), other); // the next new record takes this id, k stays free
    oid_t a = animal("a", k);
    ASSERT_NE(a, k);
    ASSERT_EQ(db.errors.size(), 1u);
    EXPECT_NE(db.errors[0].find("no live record"), std::string::npos);
    EXPECT_TRUE(live(a));
    EXPECT_FALSE(live(k));
    oid_t internal = db.allocateId(); // nor is an internal object a target
    db.setPos(internal, db.allocate(dbInternalObjectSize[dbTtreeMarker]) | dbTtreeMarker);
    animal("b", internal);
    EXPECT_EQ(db.errors.size(), 2u);
    db.freeInternalObject(internal);
    commitAndCheck();
}

TEST_F(Inverse, EmptyingATableRemovesItsReferences)
{
    oid_t k = keeper("k");
    oid_t a = animal("a", k), b = animal("b", k);
    commitAndCheck();
    db.emptyTable(dbTableOf<Animal>());
    EXPECT_TRUE(animalsOf(k).empty());
    EXPECT_FALSE(live(a));
    EXPECT_FALSE(live(b));
    commitAndCheck();
}

TEST_F(Inverse, RollbackRestoresBackReferences)
{
    oid_t k = keeper("k");
    oid_t a = animal("a", k);
    commitAndCheck();
    animal("b", k);
    db.remove(dbTableOf<Animal>(), a);
    db.rollback();
    db.lock();
    EXPECT_EQ(animalsOf(k), (std::vector<oid_t>{a}));
    db.commit();
    EXPECT_EQ(checkDatabase(db), "");
}

// Random changes on the single-reference side; every keeper's array must list
// exactly the animals that name it, after commits and rollbacks alike.
TEST_F(Inverse, BothSidesAgreeUnderRandomChanges)
{
    std::mt19937 rng(99);
    std::vector<oid_t> keepers, animals;
    auto check = [&] {
        std::map<oid_t, std::multiset<oid_t>> expected;
        for (oid_t k : keepers)
            expected[k];
        for (oid_t a : animals) {
            oid_t k = get<Animal>(a).keeper.objectId();
            if (k != 0)
                expected[k].insert(a);
        }
        for (oid_t k : keepers) {
            std::vector<oid_t> listed = animalsOf(k);
            ASSERT_EQ(std::multiset<oid_t>(listed.begin(), listed.end()), expected[k]) << "keeper " << k;
        }
    };
    std::vector<oid_t> committedKeepers, committedAnimals;
    for (int round = 0; round < 20; round++) {
        for (int op = 0; op < 30; op++) {
            unsigned kind = rng() % 10;
            if (kind < 2 || keepers.empty()) {
                keepers.push_back(keeper("k"));
            } else if (kind < 5 || animals.empty()) {
                animals.push_back(animal("a", keepers[rng() % keepers.size()]));
            } else if (kind < 8) {
                oid_t a = animals[rng() % animals.size()];
                Animal r = get<Animal>(a);
                r.keeper = rng() % 4 == 0 ? 0 : keepers[rng() % keepers.size()];
                db.update(a, dbTableOf<Animal>(), &r);
            } else if (kind == 8) {
                size_t i = rng() % animals.size();
                db.remove(dbTableOf<Animal>(), animals[i]);
                animals.erase(animals.begin() + i);
            } else {
                size_t i = rng() % keepers.size();
                db.remove(dbTableOf<Keeper>(), keepers[i]);
                keepers.erase(keepers.begin() + i);
            }
        }
        check();
        if (round % 4 == 3) {
            db.rollback();
            keepers = committedKeepers;
            animals = committedAnimals;
            db.lock();
            check();
        } else {
            commitAndCheck();
            committedKeepers = keepers;
            committedAnimals = animals;
        }
    }
    EXPECT_TRUE(db.errors.empty());
}

} // namespace
