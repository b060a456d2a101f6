// How a select answers: whole table, ordering by reversing, sorting or walking
// a T-tree, OR chains, searches through references and their inverses, and
// START FROM ... FOLLOW BY.
#include "select_fixture.h"

// Shows the ways a select answers, using three keepers, five animals and three pens. These include
// the whole table with no condition and order taken from a T-tree walked either way or from
// sorting. They also include OR chains and conditions on a referenced keeper answered through
// indices and the inverse relation. Finally, START FROM ... FOLLOW BY walks a graph of Nodes that
// contains cycles. Keeper.animals and Animal.keeper are declared inverses, while Pen.keeper has
// only a hash index. run returns ids in cursor order, or sorted when the order is not under test.
struct Keeper;
struct Animal {
    char const *name;
    int32_t legs;
    dbReference<Keeper> keeper;
};
struct Keeper {
    char const *name;
    int32_t age;
    dbArray<dbReference<Animal>> animals;
};
struct Node {
    int32_t no;
    int32_t weight;
    dbReference<Node> left;
    dbArray<dbReference<Node>> children;
};
struct Pen {
    char const *label;
    dbReference<Keeper> keeper;
};

DB_TABLE_DECLARE(Keeper);
DB_TABLE_DECLARE(Animal);
DB_TABLE_DECLARE(Node);
DB_TABLE_DECLARE(Pen);
DB_TABLE(Keeper, DB_KEY(name, IndexHash | IndexTree), DB_KEY(age, IndexTree), DB_RELATION(animals, "keeper", 0))
DB_TABLE(Animal, DB_KEY(name, IndexTree), DB_FIELD(legs), DB_RELATION(keeper, "animals", 0))
DB_TABLE(Node, DB_KEY(no, IndexHash | IndexTree), DB_FIELD(weight), DB_FIELD(left), DB_FIELD(children))
DB_TABLE(Pen, DB_FIELD(label), DB_KEY(keeper, IndexHash))

using namespace stockora::test;

namespace {

class Paths : public SelectTest {
protected:
    dbReference<Keeper> ann, bob, cat;
    // Insertion order: 0 lion, 1 eagle, 2 snake, 3 zebra, 4 ant. animalIds maps these positions to
    // object ids.
    std::vector<dbReference<Animal>> animals;
    std::vector<dbReference<Pen>> pens;

    void SetUp() override
    {
        SelectTest::SetUp();
        ann = insert(Keeper{"Ann", 40, {}});
        bob = insert(Keeper{"Bob", 30, {}});
        cat = insert(Keeper{"Cat", 50, {}});
        struct {
            char const *name;
            int legs;
            dbReference<Keeper> keeper;
        } rows[] = {{"lion", 4, ann}, {"eagle", 2, bob}, {"snake", 0, ann}, {"zebra", 4, cat}, {"ant", 6, bob}};
        for (auto &r : rows)
            animals.push_back(insert(Animal{r.name, r.legs, r.keeper}));
        pens.push_back(insert(Pen{"north", ann}));
        pens.push_back(insert(Pen{"south", bob}));
        pens.push_back(insert(Pen{"east", ann}));
        db->commit();
    }

    template<class T>
    std::vector<oid_t> run(char const *text, bool keepOrder = true)
    {
        dbCursor<T> c;
        int n = c.select(text);
        EXPECT_GE(n, 0) << text;
        std::vector<oid_t> v = selectedIds(c);
        // Sorting lets a condition without order by be compared whatever path answered it.
        return keepOrder ? v : sorted(v);
    }
    template<class T>
    std::vector<oid_t> run(dbQuery &q)
    {
        dbCursor<T> c;
        EXPECT_GE(c.select(q), 0);
        return selectedIds(c);
    }
    std::vector<oid_t> animalIds(std::initializer_list<int> which)
    {
        std::vector<oid_t> v;
        for (int i : which)
            v.push_back(animals[i].objectId());
        return v;
    }
};

TEST_F(Paths, NoConditionIsTheWholeTable)
{
    dbCursor<Animal> c;
    EXPECT_EQ(c.select(""), 5);
    EXPECT_TRUE(c.wholeTable);
    EXPECT_EQ(selectedIds(c), animalIds({0, 1, 2, 3, 4}));
    // Snake, with 0 legs, comes first and ant, with 6, comes last. Lion and zebra tie at 4, so
    // only the ends are checked.
    EXPECT_EQ(c.select("order by legs"), 5); // no T-tree: every record, sorted
    EXPECT_FALSE(c.wholeTable);
    std::vector<oid_t> got = selectedIds(c);
    EXPECT_EQ(got.front(), animals[2].objectId());
    EXPECT_EQ(got.back(), animals[4].objectId());
    db->commit();
}

TEST_F(Paths, OrderingFromTheIndex)
{
    // The name T-tree gives ant, eagle, lion, snake, zebra, which are positions 4, 1, 0, 2, 3.
    EXPECT_EQ(run<Animal>("order by name"), animalIds({4, 1, 0, 2, 3}));
    EXPECT_EQ(run<Animal>("order by name desc"), animalIds({3, 2, 0, 1, 4}));
    EXPECT_EQ(run<Animal>("name > 'b' order by name desc"), animalIds({3, 2, 0, 1}));
    EXPECT_EQ(run<Animal>("name >= 'eagle' and legs = 4 order by name"), animalIds({0, 3}));
    EXPECT_EQ(run<Animal>("legs = 4 order by name desc"), animalIds({3, 0}));
    EXPECT_EQ(run<Animal>("name like 'l%' or name like 'a%' order by name"), animalIds({4, 0}));
    EXPECT_EQ(run<Animal>("name = 'zebra' or name = 'ant' or name = 'lion' order by name"),
              animalIds({4, 0, 3}));
    // an OR chain partly answered by the index, the rest by the ordered walk
    EXPECT_EQ(run<Animal>("name = 'zebra' or legs = 2 order by name"), animalIds({1, 3}));
    // The repeated term must not select zebra twice, and legs > 3 adds lion and ant. Descending
    // gives zebra, lion, ant.
    EXPECT_EQ(run<Animal>("name = 'zebra' or name = 'zebra' or legs > 3 order by name desc"),
              animalIds({3, 0, 4}));
    db->commit();
}

TEST_F(Paths, SearchThroughAReferenceAndItsInverse)
{
    // owner.name on an indexed field of the keeper, followed back through "animals"
    EXPECT_EQ(run<Animal>("keeper.name = 'Ann'", false), sorted(animalIds({0, 2})));
    // Ann (40) and Cat (50) are over 35 and keep lion, snake and zebra. legs > 0 drops snake.
    EXPECT_EQ(run<Animal>("keeper.age > 35 and legs > 0", false), sorted(animalIds({0, 3})));
    EXPECT_EQ(run<Animal>("keeper.age > 35 order by name", true), animalIds({0, 2, 3}));
    // through the hash of a reference field without an inverse
    EXPECT_EQ(run<Pen>("keeper.name = 'Ann'", false), sorted(ids({pens[0], pens[2]})));
    // Ann and Bob are under 45 and hold north, south and east, which by label run east, north,
    // south.
    EXPECT_EQ(run<Pen>("keeper.age < 45 order by label", true), ids({pens[2], pens[0], pens[1]}));
    EXPECT_EQ(run<Pen>("keeper.name = 'Dan'"), std::vector<oid_t>{});
    // records without a keeper are never dereferenced: the indices answered
    insert(Animal{"yak", 4, {}});
    insert(Pen{"west", {}});
    EXPECT_EQ(run<Animal>("keeper.name = 'Ann'", false), sorted(animalIds({0, 2})));
    EXPECT_EQ(run<Pen>("keeper.name = 'Ann'", false), sorted(ids({pens[0], pens[2]})));
    dbCursor<Pen> scanned;
    testing::internal::CaptureStderr();
    // Combined with a condition on label, each pen is tested in turn, and west's null keeper stops
    // the select.
    EXPECT_EQ(scanned.select("label = 'x' or keeper.name = 'Ann'"), -1); // a scan meets the null
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Null object reference is accessed\n");
    // The rollback discards yak and west.
    db->rollback();
}

TEST_F(Paths, FollowByEndsOnCyclesAndSelectsEachOnce)
{
    dbReference<Node> a = insert(Node{1, 5, {}, {}});
    dbReference<Node> b = insert(Node{2, 3, {}, {}});
    dbReference<Node> c = insert(Node{3, 9, {}, {}});
    {
        dbCursor<Node> u(dbCursorForUpdate);
        u.goTo(a);
        u->left = b;
        u->children.append(c);
        u->children.append(b);
        u.update();
        u.goTo(b);
        // a and b point at each other through left, and c's children lead back to a.
        u->left = a; // a cycle
        u.update();
        u.goTo(c);
        u->children.append(a);
        u.update();
    }
    db->commit();
    dbReference<Node> start = a;
    dbQuery q;
    q = "start from", start, "follow by children";
    // From a, the children are c then b. c's child a is already selected, so the result stays a,
    // c, b.
    EXPECT_EQ(run<Node>(q), ids({a, c, b}));
    dbQuery both;
    both = "weight > 4 start from", start, "follow by left, children";
    // b, with weight 3, is left out but still followed. a (5) and c (9) pass.
    EXPECT_EQ(sorted(run<Node>(both)), sorted(ids({a, c})));
    dbQuery ordered;
    ordered = "start from", start, "follow by left, children order by weight";
    // By weight: b 3, a 5, c 9.
    EXPECT_EQ(run<Node>(ordered), ids({b, a, c}));
    dbQuery fromLast("start from last follow by left");
    // Only c is selected, since c has no left reference to follow.
    EXPECT_EQ(run<Node>(fromLast), ids({c}));
    dbArray<dbReference<Node>> roots;
    roots.append(c);
    roots.append(b);
    dbQuery fromArray;
    fromArray = "start from";
    // Roots c and b. c has no left, and b's left adds a, giving c, b, a.
    fromArray.append(dbQueryElement::referenceArrayParameter, &roots, dbTableOf<Node>());
    fromArray, "follow by left";
    EXPECT_EQ(run<Node>(fromArray), ids({c, b, a}));
    db->commit();
}

} // namespace
