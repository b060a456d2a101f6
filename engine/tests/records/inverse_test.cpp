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
struct Team;
struct Member;
struct Owner;
struct Pet;
struct Staff;
struct Course;
struct Student;
DB_TABLE_DECLARE(Keeper);
DB_TABLE_DECLARE(Animal);
DB_TABLE_DECLARE(Twin);
DB_TABLE_DECLARE(Boss);
DB_TABLE_DECLARE(Worker);
DB_TABLE_DECLARE(Team);
DB_TABLE_DECLARE(Member);
DB_TABLE_DECLARE(Owner);
DB_TABLE_DECLARE(Pet);
DB_TABLE_DECLARE(Staff);
DB_TABLE_DECLARE(Course);
DB_TABLE_DECLARE(Student);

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

// Two links between the same records: a team goes with its last member.
struct Team {
    char const *name;
    dbArray<dbReference<Member>> members;
    dbReference<Member> captain;
};
struct Member {
    char const *name;
    dbReference<Team> team;
    dbReference<Team> captainOf;
};
// A pet's owner is indexed: the upkeep keeps the index as it changes it.
struct Owner {
    char const *name;
    dbArray<dbReference<Pet>> pets;
};
struct Pet {
    char const *name;
    dbReference<Owner> owner;
};
// Two fields of one table that are each other's inverse; a manager goes
// when its last report leaves it.
struct Staff {
    const char *name;
    dbReference<Staff> manager;
    dbArray<dbReference<Staff>> reports;
};
// Arrays on both sides.
struct Course {
    const char *name;
    dbArray<dbReference<Student>> students;
};
struct Student {
    const char *name;
    dbArray<dbReference<Course>> courses;
};

DB_TABLE(Team, DB_FIELD(name), DB_RELATION(members, "team", 0), DB_RELATION(captain, "captainOf", 0))
DB_TABLE(Member, DB_FIELD(name), DB_RELATION(team, "members", CascadeDelete), DB_RELATION(captainOf, "captain", 0))
DB_TABLE(Owner, DB_FIELD(name), DB_RELATION(pets, "owner", 0))
DB_TABLE(Pet, DB_FIELD(name), DB_RELATION(owner, "pets", IndexHash | IndexTree))
DB_TABLE(Keeper, DB_FIELD(name), DB_RELATION(animals, "keeper", 0), DB_FIELD(note))
DB_TABLE(Animal, DB_FIELD(name), DB_RELATION(keeper, "animals", 0))
DB_TABLE(Twin, DB_FIELD(no), DB_RELATION(partner, "partner", CascadeDelete))
DB_TABLE(Boss, DB_FIELD(name), DB_RELATION(staff, "boss", 0))
DB_TABLE(Worker, DB_FIELD(name), DB_RELATION(boss, "staff", CascadeDelete))
DB_TABLE(Staff, DB_FIELD(name), DB_RELATION(manager, "reports", CascadeDelete), DB_RELATION(reports, "manager", 0))
DB_TABLE(Course, DB_FIELD(name), DB_RELATION(students, "courses", 0))
DB_TABLE(Student, DB_FIELD(name), DB_RELATION(courses, "students", 0))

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
                        dbTableOf<Worker>(), dbTableOf<Team>(), dbTableOf<Member>(), dbTableOf<Owner>(),
                        dbTableOf<Pet>(), dbTableOf<Staff>(), dbTableOf<Course>(), dbTableOf<Student>()});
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
    oid_t staff(const char *name, oid_t manager, std::vector<oid_t> reports = {})
    {
        Staff s{};
        s.name = name;
        s.manager = manager;
        for (oid_t r : reports)
            s.reports.append(r);
        return put(s);
    }
    template<class T, class E>
    oid_t withLinks(const char *name, dbArray<E> T::*field, std::vector<oid_t> ids)
    {
        T r{};
        r.name = name;
        for (oid_t id : ids)
            (r.*field).append(id);
        return put(r);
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
    // Commits, closes and opens the file again: open proves every pair of
    // inverse references it holds.
    void reopen()
    {
        db.commit();
        db.close();
        ASSERT_TRUE(db.open("i", dir.file("i.db").c_str()));
        EXPECT_EQ(checkDatabase(db), "");
        db.lock();
    }
    template<class T, class E>
    static std::vector<oid_t> idsOf(const dbArray<E> &array)
    {
        std::vector<oid_t> out;
        for (size_t i = 0; i < array.length(); i++)
            out.push_back(array[i].objectId());
        return out;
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

// A reference the other side could not answer is not stored: the record is
// refused whole, so that the file keeps both sides of every link (open
// proves them).
TEST_F(Inverse, AReferenceToNoRecordOfTheTableIsReportedAndNotStored)
{
    oid_t k = keeper("k"), other = keeper("other");
    oid_t a = animal("a", k);
    commitAndCheck();
    db.remove(dbTableOf<Keeper>(), k);
    db.remove(dbTableOf<Keeper>(), other); // the next new record takes this id, k stays free
    EXPECT_EQ(animal("b", k), 0u);
    ASSERT_EQ(db.errors.size(), 1u);
    EXPECT_NE(db.errors[0].find("is not stored"), std::string::npos) << db.errors[0];
    EXPECT_FALSE(live(k));
    oid_t internal = db.allocateId(); // nor is an internal object a target
    db.setPos(internal, db.allocate(dbInternalObjectSize[dbTtreeMarker]) | dbTtreeMarker);
    EXPECT_EQ(animal("c", internal), 0u);
    EXPECT_EQ(animal("d", dbTableOf<Animal>()->tableId), 0u); // nor a table's definition
    EXPECT_EQ(animal("e", a), 0u);                            // nor a row of another table
    EXPECT_EQ(db.errors.size(), 4u);
    // An update is refused as whole: the record keeps what it held.
    Animal r = get<Animal>(a);
    r.name = "renamed";
    r.keeper = internal;
    db.update(a, dbTableOf<Animal>(), &r);
    EXPECT_EQ(db.errors.size(), 5u);
    EXPECT_STREQ(get<Animal>(a).name, "a");
    EXPECT_EQ(get<Animal>(a).keeper.objectId(), 0u); // its keeper went
    Keeper bad{};
    bad.name = "bad";
    bad.note = "note";
    bad.animals.append(a);
    bad.animals.append(internal);
    EXPECT_EQ(put(bad), 0u);
    EXPECT_EQ(get<Animal>(a).keeper.objectId(), 0u);
    EXPECT_EQ(db.errors.size(), 6u);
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

// A record put on an array of another takes its single reference along:
// the array that named it before lets it go.
TEST_F(Inverse, AnArrayTakingARecordFromAnotherTakesItsReferenceAlong)
{
    oid_t k1 = keeper("k1"), k2 = keeper("k2");
    oid_t a = animal("a", k1), b = animal("b", k1);
    commitAndCheck();
    Keeper r = get<Keeper>(k2);
    r.animals.append(a);
    db.update(k2, dbTableOf<Keeper>(), &r);
    EXPECT_EQ(get<Animal>(a).keeper.objectId(), k2);
    EXPECT_EQ(animalsOf(k1), (std::vector<oid_t>{b}));
    EXPECT_EQ(animalsOf(k2), (std::vector<oid_t>{a}));
    // A new keeper naming b takes it likewise.
    oid_t k3 = keeper("k3", {b});
    EXPECT_TRUE(animalsOf(k1).empty());
    EXPECT_EQ(get<Animal>(b).keeper.objectId(), k3);
    reopen();
    EXPECT_TRUE(db.errors.empty());
}

// An array that names a record twice: its back reference is one, and it
// goes whole when the record leaves.
TEST_F(Inverse, ARecordNamedTwiceIsAnsweredOnceAndLeavesWhole)
{
    oid_t a = animal("a", 0);
    oid_t k1 = keeper("k1", {a, a}), k2 = keeper("k2");
    EXPECT_EQ(get<Animal>(a).keeper.objectId(), k1);
    reopen();
    Animal r = get<Animal>(a);
    r.keeper = k2;
    db.update(a, dbTableOf<Animal>(), &r);
    EXPECT_TRUE(animalsOf(k1).empty());
    EXPECT_EQ(animalsOf(k2), (std::vector<oid_t>{a}));
    // A back reference appended where the record already stands is not repeated.
    Keeper k = get<Keeper>(k2);
    k.animals.append(a);
    db.update(k2, dbTableOf<Keeper>(), &k);
    r = get<Animal>(a);
    db.update(a, dbTableOf<Animal>(), &r);
    db.remove(dbTableOf<Animal>(), a);
    EXPECT_TRUE(animalsOf(k2).empty());
    reopen();
    EXPECT_TRUE(db.errors.empty());
}

// The cascade of an update removes a record that a second link of the
// updated record names: that link goes too instead of naming a free id.
TEST_F(Inverse, ACascadeOfAnUpdateTakesTheOtherLinkToTheRemovedRecord)
{
    Team t{};
    t.name = "t";
    oid_t team = put(t);
    Member m{};
    m.name = "m";
    m.team = team;
    m.captainOf = team;
    oid_t member = put(m);
    ASSERT_EQ(get<Team>(team).captain.objectId(), member);
    reopen();
    Member left = get<Member>(member);
    left.team = 0; // its team's last member: the team goes
    db.update(member, dbTableOf<Member>(), &left);
    EXPECT_FALSE(live(team));
    EXPECT_EQ(get<Member>(member).captainOf.objectId(), 0u);
    reopen();
    EXPECT_TRUE(db.errors.empty());
}

// A record that is its own manager, or one of its own reports: a link of a
// row to itself gets no answer in the other field, and the file holding it
// opens again.
TEST_F(Inverse, ARowNamingItselfThroughEitherFieldOfAPairOpensAgain)
{
    oid_t x = staff("x", 0), y = staff("y", 0), z = staff("z", 0);
    Staff r = get<Staff>(x);
    r.manager = x;
    db.update(x, dbTableOf<Staff>(), &r);
    r = get<Staff>(y);
    r.reports.append(y);
    r.reports.append(z);
    db.update(y, dbTableOf<Staff>(), &r);
    EXPECT_EQ(get<Staff>(x).manager.objectId(), x);
    EXPECT_TRUE(idsOf<Staff>(get<Staff>(x).reports).empty());
    EXPECT_EQ(idsOf<Staff>(get<Staff>(y).reports), (std::vector<oid_t>{y, z}));
    EXPECT_EQ(get<Staff>(y).manager.objectId(), 0u);
    EXPECT_EQ(get<Staff>(z).manager.objectId(), y);
    ASSERT_NO_FATAL_FAILURE(reopen());
    db.remove(dbTableOf<Staff>(), z); // y keeps itself
    EXPECT_EQ(idsOf<Staff>(get<Staff>(y).reports), (std::vector<oid_t>{y}));
    ASSERT_NO_FATAL_FAILURE(reopen());
    EXPECT_TRUE(db.errors.empty());
}

// A change whose upkeep removes a record by a cascade, in a field kept up
// before another field of the same change that names that record: the
// second link is passed over without a report and stored as null. Here the
// reports taken on take t from o, whose last report it was, so that o goes
// (the fields are kept up from the last declared), while the manager names o.
class InverseCascadeInTheChange : public Inverse, public ::testing::WithParamInterface<bool> {};

TEST_P(InverseCascadeInTheChange, LeavesANullAndNoReport)
{
    const bool insert = GetParam();
    oid_t o = staff("o", 0);
    oid_t t = staff("t", o);
    oid_t n = insert ? 0 : staff("n", 0);
    ASSERT_NO_FATAL_FAILURE(reopen());
    if (insert) {
        n = staff("n", o, {t});
        ASSERT_NE(n, 0u);
    } else {
        Staff r = get<Staff>(n);
        r.manager = o;
        r.reports.append(t);
        db.update(n, dbTableOf<Staff>(), &r);
    }
    EXPECT_EQ(db.errors, std::vector<std::string>{});
    EXPECT_FALSE(live(o));
    EXPECT_EQ(get<Staff>(n).manager.objectId(), 0u);
    EXPECT_EQ(idsOf<Staff>(get<Staff>(n).reports), (std::vector<oid_t>{t}));
    EXPECT_EQ(get<Staff>(t).manager.objectId(), n);
    ASSERT_NO_FATAL_FAILURE(reopen());
    EXPECT_EQ(get<Staff>(n).manager.objectId(), 0u);
    EXPECT_EQ(db.errors, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, InverseCascadeInTheChange, ::testing::Bool(),
                         [](const auto &info) { return std::string(info.param ? "insert" : "update"); });

// Arrays on both sides: a record named twice by one side is named once by
// the other, whichever side is stored, and goes whole when it leaves.
TEST_F(Inverse, AManyToManyRecordNamedTwiceIsAnsweredOnce)
{
    oid_t c = withLinks("c", &Course::students, {});
    oid_t s = withLinks("s", &Student::courses, {c, c});
    EXPECT_EQ(idsOf<Student>(get<Course>(c).students), (std::vector<oid_t>{s}));
    oid_t d = withLinks("d", &Course::students, {s, s});
    EXPECT_EQ(idsOf<Course>(get<Student>(s).courses), (std::vector<oid_t>{c, c, d}));
    ASSERT_NO_FATAL_FAILURE(reopen());
    Student r = get<Student>(s);
    r.courses.clear();
    r.courses.append(d);
    db.update(s, dbTableOf<Student>(), &r);
    EXPECT_TRUE(idsOf<Student>(get<Course>(c).students).empty());
    EXPECT_EQ(idsOf<Student>(get<Course>(d).students), (std::vector<oid_t>{s, s}));
    ASSERT_NO_FATAL_FAILURE(reopen());
    db.remove(dbTableOf<Student>(), s);
    EXPECT_TRUE(idsOf<Student>(get<Course>(d).students).empty());
    ASSERT_NO_FATAL_FAILURE(reopen());
    EXPECT_EQ(db.errors, std::vector<std::string>{});
}

// The upkeep writes a pet's indexed owner: its hash table and T-tree follow,
// so that the next open finds each pet under the owner it holds.
TEST_F(Inverse, AnIndexedReferenceWrittenByTheUpkeepKeepsItsIndices)
{
    Pet p{};
    p.name = "p";
    oid_t p1 = put(p), p2 = put(p), p3 = put(p);
    Owner o{};
    o.name = "o";
    o.pets.append(p1);
    o.pets.append(p2);
    oid_t owner = put(o);
    EXPECT_EQ(get<Pet>(p2).owner.objectId(), owner);
    reopen();
    Owner r = get<Owner>(owner);
    r.pets.clear();
    r.pets.append(p2);
    r.pets.append(p3);
    db.update(owner, dbTableOf<Owner>(), &r);
    EXPECT_EQ(get<Pet>(p1).owner.objectId(), 0u);
    EXPECT_EQ(get<Pet>(p3).owner.objectId(), owner);
    reopen();
    db.remove(dbTableOf<Owner>(), owner);
    EXPECT_EQ(get<Pet>(p2).owner.objectId(), 0u);
    reopen();
    EXPECT_TRUE(db.errors.empty());
}

// A link that names an id freed earlier in the transaction is passed over:
// nothing is reported, nothing written through it.
TEST_F(Inverse, ALinkToAFreedIdIsPassedOverInSilence)
{
    oid_t k = keeper("k");
    oid_t a = animal("a", k), b = animal("b", k);
    oid_t gone = animal("gone", 0);
    commitAndCheck();
    db.remove(dbTableOf<Animal>(), gone);
    const offs_t entry = db.getPos(gone);
    ASSERT_TRUE(entry & dbFreeHandleMarker);
    // The first element names the freed id instead of a.
    char *rec = db.getObjectForUpdate(k);
    dbVarPart vp;
    memcpy(&vp, rec + dbTableOf<Keeper>()->columns->next->storedOffset, sizeof vp);
    memcpy(rec + vp.offs, &gone, sizeof gone);
    db.remove(dbTableOf<Keeper>(), k);
    EXPECT_EQ(db.errors, std::vector<std::string>{});
    EXPECT_EQ(db.getPos(gone), entry);
    EXPECT_EQ(get<Animal>(b).keeper.objectId(), 0u);
    EXPECT_EQ(get<Animal>(a).keeper.objectId(), k); // not in the array any more: left alone
    db.rollback();
}

// Random changes through either side of each pair, cascades and a record
// that is its own partner among them: after every round each side answers
// the other, and every file the changes leave opens again.
TEST_F(Inverse, BothSidesAnswerEachOtherUnderRandomChangesToEither)
{
    std::mt19937 rng(40);
    std::vector<oid_t> keepers, animals, bosses, workers;
    auto pick = [&](std::vector<oid_t> &v) { return v.empty() || rng() % 5 == 0 ? 0 : v[rng() % v.size()]; };
    auto prune = [&](std::vector<oid_t> &v) {
        v.erase(std::remove_if(v.begin(), v.end(), [&](oid_t id) { return !live(id); }), v.end());
    };
    auto check = [&] {
        for (oid_t a : animals) {
            const oid_t k = get<Animal>(a).keeper.objectId();
            if (k != 0) {
                std::vector<oid_t> listed = animalsOf(k);
                EXPECT_NE(std::find(listed.begin(), listed.end(), a), listed.end()) << a;
            }
        }
        for (oid_t k : keepers) {
            for (oid_t a : animalsOf(k)) {
                if (a != 0) { // an application may store nulls
                    EXPECT_EQ(get<Animal>(a).keeper.objectId(), k) << k;
                }
            }
        }
        for (oid_t w : workers) {
            const oid_t b = get<Worker>(w).boss.objectId();
            if (b != 0) {
                std::vector<oid_t> staff = idsOf<Worker>(get<Boss>(b).staff);
                EXPECT_NE(std::find(staff.begin(), staff.end(), w), staff.end()) << w;
            }
        }
        for (oid_t b : bosses) {
            for (oid_t w : idsOf<Worker>(get<Boss>(b).staff)) {
                if (w != 0) {
                    EXPECT_EQ(get<Worker>(w).boss.objectId(), b) << b;
                }
            }
        }
    };
    for (int round = 0; round < 12; round++) {
        for (int op = 0; op < 40; op++) {
            switch (rng() % 9) {
            case 0: {
                std::vector<oid_t> some;
                for (int i = rng() % 4; i > 0; i--)
                    some.push_back(pick(animals));
                keepers.push_back(keeper("k", some));
                break;
            }
            case 1:
                animals.push_back(animal("a", pick(keepers)));
                break;
            case 2:
                if (oid_t a = pick(animals)) {
                    Animal r = get<Animal>(a);
                    r.keeper = pick(keepers);
                    db.update(a, dbTableOf<Animal>(), &r);
                }
                break;
            case 3:
                if (oid_t k = pick(keepers)) {
                    Keeper r = get<Keeper>(k);
                    r.animals.clear();
                    for (int i = rng() % 5; i > 0; i--)
                        r.animals.append(pick(animals));
                    db.update(k, dbTableOf<Keeper>(), &r);
                }
                break;
            case 4: {
                Boss b{};
                b.name = rng() % 2 ? "boss" : "a boss with a longer name";
                bosses.push_back(put(b));
                Worker w{};
                w.name = "w";
                w.boss = bosses.back();
                workers.push_back(put(w));
                break;
            }
            case 5:
                if (oid_t w = pick(workers)) {
                    Worker r = get<Worker>(w);
                    r.boss = pick(bosses);
                    db.update(w, dbTableOf<Worker>(), &r);
                }
                break;
            case 6:
                if (oid_t b = pick(bosses)) {
                    Boss r = get<Boss>(b);
                    r.staff.clear();
                    for (int i = rng() % 3; i > 0; i--)
                        r.staff.append(pick(workers));
                    db.update(b, dbTableOf<Boss>(), &r);
                }
                break;
            case 7:
                if (oid_t a = pick(animals))
                    db.remove(dbTableOf<Animal>(), a);
                if (oid_t w = pick(workers))
                    db.remove(dbTableOf<Worker>(), w);
                break;
            default:
                if (oid_t k = pick(keepers))
                    db.remove(dbTableOf<Keeper>(), k);
                if (oid_t b = pick(bosses))
                    db.remove(dbTableOf<Boss>(), b);
                break;
            }
            for (std::vector<oid_t> *v : {&keepers, &animals, &bosses, &workers})
                prune(*v);
        }
        check();
        reopen();
        check();
    }
    EXPECT_EQ(db.errors, std::vector<std::string>{});
}

} // namespace
