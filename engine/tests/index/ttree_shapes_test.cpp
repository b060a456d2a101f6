// Every balanced tree shape up to height 4, built page by page, then changed
// by one insert or remove at each page's ends: random workloads seldom reach
// the double rotations, these shapes reach all of them.
#include <algorithm>
#include <functional>
#include <memory>
#include <random>

#include "index_fixture.h"

using namespace stockora::test;

namespace {

// A node of an abstract tree shape, with height 1 for a leaf; subtrees are held by shared
// pointers, so the shapes shapesOfHeight returns share their lower parts rather than copying them.
struct Shape {
    std::shared_ptr<Shape> left, right;
    int height = 1;
};
using ShapePtr = std::shared_ptr<Shape>;

// Returns every shape of exactly height h whose children differ in height by at most one. h = 0
// gives the single empty subtree (a null) and h = 1 a single leaf. Counts: h = 2 gives 1·1 + 1·1 +
// 1·1 = 3, h = 3 gives 3·3 + 3·1 + 1·3 = 15 and h = 4 gives 15·15 + 15·3 + 3·15 = 315, which the
// test checks.
std::vector<ShapePtr> shapesOfHeight(int h)
{
    std::vector<ShapePtr> out;
    if (h == 0)
        return {nullptr};
    if (h == 1)
        return {std::make_shared<Shape>()};
    std::vector<ShapePtr> tall = shapesOfHeight(h - 1), low = shapesOfHeight(h - 2);
    auto join = [&](const std::vector<ShapePtr> &ls, const std::vector<ShapePtr> &rs) {
        for (const ShapePtr &l : ls)
            for (const ShapePtr &r : rs) {
                ShapePtr s = std::make_shared<Shape>();
                s->left = l;
                s->right = r;
                s->height = h;
                out.push_back(s);
            }
    };
    // Both children tall give balance 0, a low right child gives -1 and a low left child gives +1.
    join(tall, tall);
    join(tall, low);
    join(low, tall);
    return out;
}

class TreeShapes : public IndexTest {
protected:
    static constexpr int poolSize = 1700; // enough for 13 full pages

    void SetUp() override
    {
        IndexTest::SetUp();
        write();
        for (int i = 0; i < poolSize; i++) {
            oid_t id = newRecord();
            // Keys are 10, 20, …, 17000, so pool order is key order. The spacing of 10 lets a key
            // 5 below or above a page's end fall strictly between two stored keys.
            setValue(id, int4Key, (int32_t)(10 * (i + 1)));
            pool.push_back(id);
        }
        // Committing the records lets every later rollback keep them.
        commitAndCheck();
    }

    // Builds the shape's pages in key order from the pool; returns the page and its height.
    oid_t build(const ShapePtr &s, size_t &next, std::mt19937 &rng)
    {
        // A null subtree is page id 0, which build stores as "no child".
        if (!s)
            return 0;
        // The left subtree is built first so that it takes the lower pool entries, keeping left
        // keys < page keys < right keys.
        oid_t left = build(s->left, next, rng);
        bool leaf = !s->left && !s->right;
        // Fills sit at the extremes (1, 2 and 123 to 125 items), so a single insert or remove
        // meets a page at its smallest or largest fills.
        static const int leafFill[] = {1, 2, 124, 125}, innerFill[] = {1, 2, 123, 125};
        int n = leaf ? leafFill[rng() % 4] : innerFill[rng() % 4];
        oid_t pageId = dbTreePage::allocate(db.get(), pool[next]);
        dbTreePage *pg = (dbTreePage *)db->putInternalObject(pageId);
        for (int i = 0; i < n; i++)
            pg->items[i] = pool[next++];
        pg->nItems = (uint16_t)n;
        oid_t right = build(s->right, next, rng);
        // The page is fetched again after the recursive build, rather than reusing the pointer
        // taken before it.
        pg = (dbTreePage *)db->putInternalObject(pageId);
        pg->left = left;
        pg->right = right;
        // Balance is right height minus left height; for example, a leaf on the left and no right
        // child gives 0 - 1 = -1.
        pg->balance = (int8_t)((s->right ? s->right->height : 0) - (s->left ? s->left->height : 0));
        return pageId;
    }

    void insert(oid_t id) { dbTreeIndex::insert(db.get(), tree, id, int4Key.type, 4, &dbRawBinaryCompare, int4Key.offset); }
    void remove(oid_t id) { dbTreeIndex::remove(db.get(), tree, id, int4Key.type, 4, &dbRawBinaryCompare, int4Key.offset); }

    // Takes the vector by value and sorts the copy, so equal multisets of ids compare equal in any
    // order.
    std::vector<oid_t> sorted(std::vector<oid_t> v)
    {
        std::sort(v.begin(), v.end());
        return v;
    }

    std::vector<oid_t> pool;
    // The tree that insert and remove act on; the test sets it before each shape's changes.
    oid_t tree = 0;
};

TEST_F(TreeShapes, OneChangeToEveryShapeKeepsTheTreeSound)
{
    std::vector<ShapePtr> shapes;
    for (int h = 1; h <= 4; h++) {
        std::vector<ShapePtr> s = shapesOfHeight(h);
        shapes.insert(shapes.end(), s.begin(), s.end());
    }
    ASSERT_EQ(shapes.size(), 1u + 3 + 15 + 315);
    std::mt19937 rng(4);
    int changes = 0;
    // The second pass continues the same generator, so it draws other fills for the same shapes.
    for (int pass = 0; pass < 2; pass++) { // two draws of page fills
        // One tree per shape, all committed at once (the records are shared).
        std::vector<oid_t> trees;
        std::vector<TreeShape> built;
        write();
        for (const ShapePtr &s : shapes) {
            oid_t t = dbTreeIndex::create(db.get());
            // used restarts at 0, so every tree takes its records from the start of the same pool.
            // The trees therefore share records and are committed together.
            size_t used = 0;
            ((dbTreeRoot *)db->putInternalObject(t))->root = build(s, used, rng);
            trees.push_back(t);
            built.push_back(inspectTree(*db, t, int4Key));
            ASSERT_EQ(built.back().problems, "");
            ASSERT_EQ(built.back().height, s->height);
        }
        // After this commit, each change is rolled back to the trees as built here.
        db->commit();
        for (size_t k = 0; k < shapes.size(); k++) {
            tree = trees[k];
            const TreeShape &before = built[k];
            // The changes: remove a page's first, middle and last id; insert a
            // key just below and above its ends, and keys equal to them.
            std::vector<std::function<std::vector<oid_t>()>> ops;
            for (oid_t pageId : before.pages) {
                const dbTreePage pg = *(const dbTreePage *)db->getInternalObject(pageId);
                // For a page of 1 item the three positions coincide, and for 2 items they are 0, 1
                // and 1. The repeats do no harm because each change is undone before the next one.
                for (int at : {0, pg.nItems / 2, pg.nItems - 1}) {
                    oid_t victim = pg.items[at];
                    ops.push_back([=, this, &before] {
                        remove(victim);
                        std::vector<oid_t> expected = before.ids;
                        // before.ids holds each id once, so erasing the first match removes
                        // exactly the victim.
                        expected.erase(std::find(expected.begin(), expected.end(), victim));
                        return expected;
                    });
                }
                int32_t first = value<int32_t>(pg.items[0], int4Key);
                int32_t last = value<int32_t>(pg.items[pg.nItems - 1], int4Key);
                // With keys 10 apart, first - 5 lands between the previous page's last key and
                // this page's first key. first and last add a duplicate at each end.
                for (int32_t key : {first - 5, first, last, last + 5}) {
                    ops.push_back([=, this, &before] {
                        oid_t id = newRecord();
                        setValue(id, int4Key, key);
                        insert(id);
                        std::vector<oid_t> expected = before.ids;
                        expected.push_back(id);
                        return expected;
                    });
                }
            }
            // Each change runs in its own write transaction and is rolled back, so every change
            // starts from the tree as built.
            for (auto &op : ops) {
                write();
                std::vector<oid_t> expected = op();
                TreeShape after = inspectTree(*db, tree, int4Key);
                ASSERT_EQ(after.problems, "") << "shape " << k << " change " << (&op - &ops[0]);
                // The new id is appended at the end of expected but sits in key order in the tree,
                // so both sides are sorted before comparing.
                ASSERT_EQ(sorted(after.ids), sorted(expected));
                db->rollback();
                changes++;
            }
        }
        write();
        for (oid_t t : trees)
            dbTreeIndex::drop(db.get(), t);
        commitAndCheck();
    }
    // Guards against the loops running far fewer changes than the shapes produce.
    EXPECT_GT(changes, 10000);
    EXPECT_EQ(checkDatabase(*db), "");
}

} // namespace
