// Random records and random conditions: a table with indices and one without
// give the records a plain evaluation by the test gives, in the asked order.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>

#include "select_fixture.h"

// Every field except n has a hash index, a T-tree or both: 12 index structures in all. Plain has
// the same fields with no index, so each condition is answered once through indices and once by a
// scan.
struct Keyed {
    int32_t n;
    signed char i1;
    int16_t i2;
    int32_t i4;
    long long i8;
    float r4;
    double r8;
    char const *s;
    dbReference<Keyed> ref;
};

struct Plain {
    int32_t n;
    signed char i1;
    int16_t i2;
    int32_t i4;
    long long i8;
    float r4;
    double r8;
    char const *s;
    dbReference<Plain> ref;
};

DB_TABLE_DECLARE(Keyed);
DB_TABLE_DECLARE(Plain);
DB_TABLE(Keyed, DB_FIELD(n), DB_KEY(i1, IndexTree), DB_KEY(i2, IndexHash), DB_KEY(i4, IndexHash | IndexTree),
         DB_KEY(i8, IndexTree), DB_KEY(r4, IndexTree | IndexHash), DB_KEY(r8, IndexTree | IndexHash), DB_KEY(s, IndexHash | IndexTree),
         DB_KEY(ref, IndexHash))
DB_TABLE(Plain, DB_FIELD(n), DB_FIELD(i1), DB_FIELD(i2), DB_FIELD(i4), DB_FIELD(i8), DB_FIELD(r4), DB_FIELD(r8),
         DB_FIELD(s), DB_FIELD(ref))

using namespace stockora::test;

namespace {

// The model of one record. ref is a position in the model vector rather than an object id.
struct Rec {
    int32_t n;
    signed char i1;
    int16_t i2;
    int32_t i4;
    long long i8;
    float r4;
    double r8;
    std::string s;
    int ref; // record number
};

// Includes the empty string, strings that are prefixes of one another, bytes at or above 0x80 that
// must order as unsigned, and literal '_' and '%' for LIKE.
char const *const strings[] = {"", "a", "ab", "abc", "abd", "abcd", "ab\xff", "ab\xff\xff", "ab\xff" "c", "ac",
                               "b", "ba", "a_b", "a%b", "\xa4\xa4"};
// Values beyond 32 bits of both signs, plus one close to the int64 maximum.
long long const bigs[] = {-5000000000LL, -1, 0, 7, 5000000000LL, 9000000000000000000LL};
// Stored reals: besides the constants the conditions name, both zeros and
// NaN, which no comparison holds for.
float const stored4[] = {0.5f, 1.25f, -2.0f, 0.1f, 3.0f, 0.0f, -0.0f, std::numeric_limits<float>::quiet_NaN()};
// Holds 1e100, which only double can store; stored4 uses 3.0f in its place.
double const stored8[] = {0.5, 1.25, -2.0, 0.1, 1e100, 0.0, -0.0, std::numeric_limits<double>::quiet_NaN()};

// LIKE written independently of the engine: % any run, _ one byte, the escape
// character makes the next byte literal.
bool like(char const *s, char const *p, int escape)
{
    // An empty pattern matches only an empty subject.
    if (*p == '\0')
        return *s == '\0';
    // % tries every suffix of s, the empty one included, before failing. "%b" against "ab" fails
    // at "ab" and matches at "b".
    if (*p == '%') {
        for (char const *t = s;; t++) {
            if (like(t, p + 1, escape))
                return true;
            if (*t == '\0')
                return false;
        }
    }
    // Every pattern byte other than % needs a subject byte.
    if (*s == '\0')
        return false;
    // The escaped byte must equal the subject byte exactly, so "a!%b" matches only "a%b". An
    // escape at the end of the pattern fails, because p[1] is the terminator and *s is not.
    if (escape >= 0 && *p == char(escape))
        return p[1] == *s && like(s + 1, p + 2, escape);
    if (*p == '_' || *p == *s)
        return like(s + 1, p + 1, escape);
    return false;
}

// Pairs the text handed to the engine with the model's own evaluation, which gets the whole model
// so that ref can be followed.
struct Cond {
    std::string text;
    std::function<bool(Rec const &, std::vector<Rec> const &)> eval;
};

class Generator {
public:
    // All randomness comes from this one engine, so a given seed reproduces the same records and
    // conditions.
    explicit Generator(unsigned seed) : rng(seed) {}
    std::mt19937 rng;

    // Uniform in [0, n-1]; n must be at least 1.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

    // The ranges are i1 -5..5, i2 0..20 and i4 -50..50. build calls record(i, i), so record 0
    // refers to itself and every later record refers to a random earlier one.
    Rec record(int n, int count)
    {
        Rec r;
        r.n = n;
        r.i1 = (signed char)(pick(11) - 5);
        r.i2 = int16_t(pick(21));
        r.i4 = pick(101) - 50;
        r.i8 = bigs[pick(6)];
        r.r4 = stored4[pick(8)];
        r.r8 = stored8[pick(8)];
        r.s = strings[pick(15)];
        r.ref = count == 0 ? n : pick(count);
        return r;
    }

    static std::string quote(std::string const &s) { return "'" + s + "'"; }

    // Draws one of six operators, and the model applies the same one in C++. A NaN field therefore
    // satisfies only "<>", and -0.0 equals 0.
    template<class V, class F>
    Cond compare(char const *field, std::string const &constant, V value, F get)
    {
        static char const *const ops[] = {"=", "<>", ">", ">=", "<", "<="};
        int op = pick(6);
        Cond c;
        c.text = std::string(field) + " " + ops[op] + " " + constant;
        c.eval = [op, value, get](Rec const &r, std::vector<Rec> const &all) {
            auto x = get(r, all);
            switch (op) {
            case 0: return x == value;
            case 1: return x != value;
            case 2: return x > value;
            case 3: return x >= value;
            case 4: return x < value;
            default: return x <= value;
            }
        };
        return c;
    }

    Cond atom()
    {
        switch (pick(12)) {
        case 0: {
            // One constant in four is 300 or -300, beyond the range of int1, so the engine must
            // not cut the key to the field's width. The others lie in -6..6, one beyond each
            // stored end.
            int v = pick(4) == 0 ? (pick(2) ? 300 : -300) : pick(13) - 6; // beyond int1 at times
            return compare("i1", std::to_string(v), (long long)v,
                           [](Rec const &r, auto &) { return (long long)r.i1; });
        }
        case 1: {
            // 70000 does not fit int16; the other constants span -1..21, one past each end of the
            // stored range.
            int v = pick(4) == 0 ? 70000 : pick(23) - 1;
            return compare("i2", std::to_string(v), (long long)v,
                           [](Rec const &r, auto &) { return (long long)r.i2; });
        }
        case 2: {
            // -55..55 reaches a little beyond the stored -50..50.
            int v = pick(111) - 55;
            return compare("i4", std::to_string(v), (long long)v,
                           [](Rec const &r, auto &) { return (long long)r.i4; });
        }
        case 3: {
            long long v = bigs[pick(6)];
            return compare("i8", std::to_string(v), v, [](Rec const &r, auto &) { return r.i8; });
        }
        case 4: {
            // r4 is widened to double before the comparison, so "0.1" matches no stored 0.1f,
            // whose float value differs from the double 0.1.
            static char const *const texts[] = {"0.5", "1.25", "-2", "0.1", "3", "2.5", "0", "-0.0"};
            static double const values[] = {0.5, 1.25, -2, 0.1, 3, 2.5, 0, -0.0};
            int k = pick(8);
            return compare("r4", texts[k], values[k], [](Rec const &r, auto &) { return double(r.r4); });
        }
        case 5: {
            static char const *const texts[] = {"0.5", "1.25", "-2", "0.1", "1e100", "0.0", "-0.0"};
            static double const values[] = {0.5, 1.25, -2, 0.1, 1e100, 0.0, -0.0};
            int k = pick(7);
            return compare("r8", texts[k], values[k], [](Rec const &r, auto &) { return r.r8; });
        }
        case 6: {
            std::string v = strings[pick(15)];
            return compare("s", quote(v), v, [](Rec const &r, auto &) { return r.s; });
        }
        case 7: {
            // 19 patterns, drawn with pick(19).
            static char const *const patterns[] = {"ab%", "a%", "ab_", "%b", "%", "_", "ab\xff%", "abc",
                                                   "ab", "a_%", "ab%d", "\xa4%", "b%", "%b%", "%a%b",
                                                   "a%b%", "%_b", "%\xff%", "%c"};
            std::string p = patterns[pick(19)];
            Cond c;
            c.text = "s like " + quote(p);
            c.eval = [p](Rec const &r, auto &) { return like(r.s.c_str(), p.c_str(), -1); };
            return c;
        }
        case 8: {
            // '!' is the escape character. No model string contains '!', so "a!!" matches nothing.
            static char const *const patterns[] = {"a!%%", "a!_b", "a!%b", "ab!%", "a!!"};
            std::string p = patterns[pick(5)];
            Cond c;
            c.text = "s like " + quote(p) + " escape '!'";
            c.eval = [p](Rec const &r, auto &) { return like(r.s.c_str(), p.c_str(), '!'); };
            return c;
        }
        case 9: {
            // hi ranges from lo - 5 to lo + 34, so an empty range with hi below lo also occurs.
            int lo = pick(61) - 30, hi = lo + pick(40) - 5;
            Cond c;
            c.text = "i4 between " + std::to_string(lo) + " and " + std::to_string(hi);
            c.eval = [lo, hi](Rec const &r, auto &) { return r.i4 >= lo && r.i4 <= hi; };
            return c;
        }
        case 10: {
            std::string lo = strings[pick(15)], hi = strings[pick(15)];
            Cond c;
            c.text = "s between " + quote(lo) + " and " + quote(hi);
            c.eval = [lo, hi](Rec const &r, auto &) {
                // strcmp compares bytes as unsigned char, so the model orders high bytes after
                // ASCII, as the stored-value order does.
                return std::strcmp(r.s.c_str(), lo.c_str()) >= 0 && std::strcmp(r.s.c_str(), hi.c_str()) <= 0;
            };
            return c;
        }
        default: {
            int v = pick(101) - 50;
            Cond c;
            if (pick(2)) {
                c.text = "ref.i4 = " + std::to_string(v);
                // Follows the reference through the model: all[r.ref] is the record that r refers
                // to.
                c.eval = [v](Rec const &r, std::vector<Rec> const &all) { return all[r.ref].i4 == v; };
            } else {
                std::string s = strings[pick(15)];
                c.text = "ref.s = " + quote(s);
                c.eval = [s](Rec const &r, std::vector<Rec> const &all) { return all[r.ref].s == s; };
            }
            return c;
        }
        }
    }

    Cond condition(int depth = 0)
    {
        // From depth 2 the shape is always an atom, which bounds the nesting; shapes 0 and 5 give
        // an atom at any depth.
        int shape = depth > 1 ? 0 : pick(6);
        switch (shape) {
        case 1: {
            Cond a = atom(), b = condition(depth + 1);
            return Cond{a.text + " and (" + b.text + ")",
                        [a, b](Rec const &r, auto &all) { return a.eval(r, all) && b.eval(r, all); }};
        }
        case 2: {
            Cond a = atom(), b = condition(depth + 1);
            // b sometimes stays unparenthesised, which relies on "and" binding tighter than "or".
            // "a or x and (y)" means a || (x && y), as the model evaluates it.
            return Cond{a.text + " or " + (pick(2) ? b.text : "(" + b.text + ")"),
                        [a, b](Rec const &r, auto &all) { return a.eval(r, all) || b.eval(r, all); }};
        }
        case 3: {
            Cond a = atom();
            return Cond{"not " + a.text, [a](Rec const &r, auto &all) { return !a.eval(r, all); }};
        }
        case 4: {
            Cond a = atom(), b = atom(), c = atom();
            return Cond{"(" + a.text + " or " + b.text + ") and " + c.text, [a, b, c](Rec const &r, auto &all) {
                            return (a.eval(r, all) || b.eval(r, all)) && c.eval(r, all);
                        }};
        }
        default:
            return atom();
        }
    }
};

// text is appended to the condition. A null compare accepts the results in any order.
struct Order {
    char const *text;
    std::function<int(Rec const &, Rec const &)> compare; // null: any order
};

int cmp3(long long a, long long b) { return a < b ? -1 : a > b ? 1 : 0; }

// "s desc, n" breaks ties by n, so that order is total. The random test draws only from the first
// six entries.
Order const orders[] = {
    {"", nullptr},
    {" order by i4", [](Rec const &a, Rec const &b) { return cmp3(a.i4, b.i4); }},
    {" order by i4 desc", [](Rec const &a, Rec const &b) { return -cmp3(a.i4, b.i4); }},
    {" order by s", [](Rec const &a, Rec const &b) { return std::strcmp(a.s.c_str(), b.s.c_str()); }},
    {" order by s desc, n", [](Rec const &a, Rec const &b) {
         int c = -std::strcmp(a.s.c_str(), b.s.c_str());
         return c != 0 ? c : cmp3(a.n, b.n);
     }},
    {" order by i2", [](Rec const &a, Rec const &b) { return cmp3(a.i2, b.i2); }},
};

template<class T>
T stored(Rec const &r, std::vector<oid_t> const &ids)
{
    T t;
    t.n = r.n;
    t.i1 = r.i1;
    t.i2 = r.i2;
    t.i4 = r.i4;
    t.i8 = r.i8;
    t.r4 = r.r4;
    t.r8 = r.r8;
    t.s = r.s.c_str();
    t.ref = dbReference<T>(ids.empty() || size_t(r.ref) >= ids.size() ? 0 : ids[r.ref]);
    return t;
}

class Differential : public SelectTest {
protected:
    std::vector<Rec> model;

    template<class T>
    void fill()
    {
        std::vector<oid_t> ids;
        for (Rec const &r : model) {
            T t = stored<T>(r, ids);
            oid_t id = insert(t).objectId();
            ids.push_back(id);
            // The object id is known only after the insert, so a self-reference is patched through
            // an update cursor.
            if (r.ref == r.n) { // refers to itself
                dbCursor<T> c(dbCursorForUpdate);
                c.goTo(dbReference<T>(id));
                c->ref = dbReference<T>(id);
                c.update();
            }
        }
    }

    // Inserts the same model into both tables in the same order and commits, then counts the index
    // structures that the open built on Keyed.
    void build(int count, unsigned seed)
    {
        Generator g(seed);
        for (int i = 0; i < count; i++)
            model.push_back(g.record(i, i));
        fill<Keyed>();
        fill<Plain>();
        db->commit();
        int indexed = 0;
        // The column list is circular, so the walk stops on coming back to the first column.
        dbFieldDescriptor *first = dbTableOf<Keyed>()->columns, *fd = first;
        do {
            indexed += (fd->hashTable != 0) + (fd->tTree != 0);
            fd = fd->next;
        } while (fd != first);
        ASSERT_EQ(indexed, 12); // the open built every declared index
    }

    template<class T>
    std::vector<int> run(std::string const &text, bool &failed)
    {
        // Returns the n of each row in the cursor's order, and sets failed when select returns -1.
        dbCursor<T> c;
        int n = c.select(text.c_str());
        failed = n < 0;
        std::vector<int> numbers;
        if (n > 0) {
            do {
                numbers.push_back(c->n);
            } while (c.next() != nullptr);
        }
        return numbers;
    }

    // expected comes out in model order, which is ascending n. The order of got is checked pair by
    // pair before sorting, and then the two are compared with duplicates counted; model[got[i]]
    // works because n equals the model index.
    void check(Cond const &cond, Order const &order)
    {
        std::string text = cond.text + order.text;
        std::vector<int> expected;
        for (Rec const &r : model) {
            if (cond.eval(r, model))
                expected.push_back(r.n);
        }
        for (int table = 0; table < 2; table++) {
            bool failed = false;
            std::vector<int> got = table == 0 ? run<Keyed>(text, failed) : run<Plain>(text, failed);
            ASSERT_FALSE(failed) << text;
            if (order.compare) {
                for (size_t i = 1; i < got.size(); i++) {
                    ASSERT_LE(order.compare(model[got[i - 1]], model[got[i]]), 0)
                        << (table == 0 ? "indexed: " : "plain: ") << text;
                }
            }
            std::sort(got.begin(), got.end());
            ASSERT_EQ(got, expected) << (table == 0 ? "indexed: " : "plain: ") << text;
        }
    }
};

TEST_F(Differential, RandomConditionsWithAndWithoutIndices)
{
    // 300 records and 600 conditions; the loop stops at the first fatal failure so that one fault
    // does not repeat 600 times.
    build(300, 20261215);
    Generator g(4242);
    for (int i = 0; i < 600; i++) {
        Cond c = g.condition();
        check(c, orders[g.pick(6)]);
        if (HasFatalFailure())
            return;
    }
    db->commit();
}

// Keys an index cannot hold exactly: a value beyond the field's width matches
// nothing, a real that single precision cannot hold is found by a scan.
TEST_F(Differential, KeysBeyondTheFieldWidth)
{
    build(60, 7);
    Generator g(1);
    // i1 can never equal 300 or -300, every i1 lies between them, and "between -300 and 0" reduces
    // to i1 <= 0. "r4 = 0.1" matches nothing, because no float equals the double 0.1.
    Cond rows[] = {
        {"i1 = 300", [](Rec const &, auto &) { return false; }},
        {"i1 = -300", [](Rec const &, auto &) { return false; }},
        {"i1 < 300", [](Rec const &, auto &) { return true; }},
        {"i1 > -300", [](Rec const &, auto &) { return true; }},
        {"i1 > 300", [](Rec const &, auto &) { return false; }},
        {"i1 between -300 and 0", [](Rec const &r, auto &) { return r.i1 <= 0; }},
        {"i2 = 70000", [](Rec const &, auto &) { return false; }},
        {"r4 = 0.1", [](Rec const &r, auto &) { return double(r.r4) == 0.1; }},
        {"r4 < 0.1", [](Rec const &r, auto &) { return double(r.r4) < 0.1; }},
        {"r4 = 1.25", [](Rec const &r, auto &) { return r.r4 == 1.25f; }},
        {"s like 'ab\xff%'", [](Rec const &r, auto &) { return like(r.s.c_str(), "ab\xff%", -1); }},
        {"s like 'ab%'", [](Rec const &r, auto &) { return like(r.s.c_str(), "ab%", -1); }},
    };
    // Each row is checked unordered and ordered by i4.
    for (Cond const &c : rows) {
        check(c, orders[0]);
        check(c, orders[1]);
    }
    db->commit();
}

// Reals in the order an index keeps: NaN above every number, NaNs alike.
int cmpReal(double a, double b)
{
    // Any NaN compares above any number, and two NaNs compare equal; for example cmpReal(NaN,
    // 1e100) is 1 - 0 = 1.
    if (std::isnan(a) || std::isnan(b))
        return int(std::isnan(a)) - int(std::isnan(b));
    // -0.0 and 0.0 give 0 here, so either order of the two zeros passes.
    return a < b ? -1 : a > b ? 1 : 0;
}

// The order of each numeric type: the indexed table's answer follows its
// T-tree, the plain table's is sorted, and both give the model's order.
TEST_F(Differential, TreesAndSortsOrderEveryNumericTypeAlike)
{
    build(300, 31);
    const Order typed[] = {
        {" order by i1", [](const Rec &a, const Rec &b) { return cmp3(a.i1, b.i1); }},
        {" order by i1 desc", [](const Rec &a, const Rec &b) { return -cmp3(a.i1, b.i1); }},
        {" order by i8", [](const Rec &a, const Rec &b) { return cmp3(a.i8, b.i8); }},
        {" order by i8 desc", [](const Rec &a, const Rec &b) { return -cmp3(a.i8, b.i8); }},
        {" order by r4", [](const Rec &a, const Rec &b) { return cmpReal(a.r4, b.r4); }},
        {" order by r4 desc", [](const Rec &a, const Rec &b) { return -cmpReal(a.r4, b.r4); }},
        {" order by r8", [](const Rec &a, const Rec &b) { return cmpReal(a.r8, b.r8); }},
        {" order by r8 desc", [](const Rec &a, const Rec &b) { return -cmpReal(a.r8, b.r8); }},
    };
    // No index answers the condition: the order alone picks the tree.
    const Cond all{"n >= 0", [](const Rec &, auto &) { return true; }};
    // With every row selected, only the orders are tested: NaN comes last ascending and first
    // descending, for both real widths.
    for (const Order &o : typed)
        check(all, o);
    db->commit();
}

class ParallelScan : public Differential {
protected:
    // The same tests on a database opened with these constructor arguments. The condition size and
    // the 1500 rows below are chosen so that scans run on four threads.
    std::unique_ptr<dbDatabase> makeDatabase() override
    {
        return std::make_unique<dbDatabase>(dbDatabase::dbReadWrite, 1048576, 4194304, 65536, 4);
    }
};

// Scans on four threads give what one thread gives, ordered when asked.
TEST_F(ParallelScan, SharesMergeToTheSequentialResult)
{
    build(1500, 99);
    Generator g(5);
    // No index answers these conditions, so each one is a scan. "i8 + 1 > 0" does not overflow,
    // since the largest stored i8 is 9e18.
    Cond rows[] = {
        {"n >= 0", [](Rec const &, auto &) { return true; }},
        {"not i2 = 3", [](Rec const &r, auto &) { return r.i2 != 3; }},
        {"i8 + 1 > 0", [](Rec const &r, auto &) { return r.i8 + 1 > 0; }},
        {"n - n = 1", [](Rec const &, auto &) { return false; }},
    };
    // Each condition runs with every order, including the multi-key sort.
    for (Cond const &c : rows) {
        for (Order const &o : orders)
            check(c, o);
    }
    dbCursor<Plain> c;
    testing::internal::CaptureStderr();
    // Division by zero on every row fails the whole select with -1 and an empty cursor. Only the
    // first 16 characters of stderr, the message itself, are compared.
    EXPECT_EQ(c.select("n / (n - n) = 1"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr().substr(0, 16), "Division by zero");
    EXPECT_EQ(c.selectedCount(), 0u);
    db->commit();
}

} // namespace
