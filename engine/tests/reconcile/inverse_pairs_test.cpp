// A program that declares inverse references on tables whose records were
// stored without them, one that takes them away again, and one that declares
// only one side. Open proves every pair the stored definitions name, so the
// open that writes such a definition makes both sides answer each other, a
// table that loses its inverse arrays has its records laid out again in the
// writer's order, and a side without its partner is left as the program
// stores it. Each file opens again afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <vector>

#include "db_checker.h"
#include "reconcile_support.h"

using namespace stockora::test;

namespace {

struct Crew;
struct Hand;
struct Pal;

// Each descriptor lies in storage of its own, whose address the references
// of the other table name before either is built.
alignas(dbTableDescriptor) unsigned char crewStorage[sizeof(dbTableDescriptor)];
alignas(dbTableDescriptor) unsigned char handStorage[sizeof(dbTableDescriptor)];
dbTableDescriptor *const crewTable = reinterpret_cast<dbTableDescriptor *>(crewStorage);
dbTableDescriptor *const handTable = reinterpret_cast<dbTableDescriptor *>(handStorage);
alignas(dbTableDescriptor) unsigned char palStorage[sizeof(dbTableDescriptor)];
dbTableDescriptor *const palTable = reinterpret_cast<dbTableDescriptor *>(palStorage);

dbTableDescriptor *dbGetTableDescriptor(const Crew *)
{
    return crewTable;
}
dbTableDescriptor *dbGetTableDescriptor(const Hand *)
{
    return handTable;
}
dbTableDescriptor *dbGetTableDescriptor(const Pal *)
{
    return palTable;
}

struct Crew {
    const char *name;
    dbArray<dbReference<Hand>> hands;
    const char *motto; // behind the array: a growing array moves behind it
};
struct Hand {
    const char *name;
    dbReference<Crew> crew;
};
// One field that a later program makes its own inverse.
struct Pal {
    int32_t no;
    dbReference<Pal> partner;
};

dbFieldDescriptor *describeCrew()
{
    typedef Crew dbRecordType;
    return &(DB_FIELD(name), DB_FIELD(hands), DB_FIELD(motto));
}
dbFieldDescriptor *describeCrewPaired()
{
    typedef Crew dbRecordType;
    return &(DB_FIELD(name), DB_RELATION(hands, "crew", 0), DB_FIELD(motto));
}
dbFieldDescriptor *describeHand()
{
    typedef Hand dbRecordType;
    return &(DB_FIELD(name), DB_FIELD(crew));
}
dbFieldDescriptor *describeHandPaired()
{
    typedef Hand dbRecordType;
    return &(DB_FIELD(name), DB_RELATION(crew, "hands", 0));
}

dbFieldDescriptor *describePal()
{
    typedef Pal dbRecordType;
    return &(DB_FIELD(no), DB_FIELD(partner));
}
dbFieldDescriptor *describePalPaired()
{
    typedef Pal dbRecordType;
    return &(DB_FIELD(no), DB_RELATION(partner, "partner", 0));
}

// Crew and Hand as one program declares them, registered while it lives.
struct Program {
    Program(dbDescribeFunction crew, dbDescribeFunction hand)
    {
        new (crewStorage) dbTableDescriptor("Crew", nullptr, sizeof(Crew), crew);
        new (handStorage) dbTableDescriptor("Hand", nullptr, sizeof(Hand), hand);
    }
    ~Program()
    {
        handTable->~dbTableDescriptor();
        crewTable->~dbTableDescriptor();
    }
};
// Pal alone, likewise.
struct PalProgram {
    explicit PalProgram(dbDescribeFunction pal)
    {
        new (palStorage) dbTableDescriptor("Pal", nullptr, sizeof(Pal), pal);
    }
    ~PalProgram() { palTable->~dbTableDescriptor(); }
};

class InversePairs : public ::testing::Test {
protected:
    oid_t crew(dbDatabase &db, const char *name, std::vector<oid_t> hands)
    {
        Crew c{};
        c.name = name;
        c.motto = "ahoy";
        for (oid_t h : hands)
            c.hands.append(dbReference<Hand>(h));
        return storeRecord(db, *crewTable, &c);
    }
    oid_t hand(dbDatabase &db, const char *name, oid_t crewId)
    {
        Hand h{};
        h.name = name;
        h.crew = dbReference<Crew>(crewId);
        return storeRecord(db, *handTable, &h);
    }
    std::vector<oid_t> handsOf(dbDatabase &db, oid_t c)
    {
        Crew r{};
        fetchRecord(db, *crewTable, c, &r);
        EXPECT_STREQ(r.motto, "ahoy");
        std::vector<oid_t> out;
        for (size_t i = 0; i < r.hands.length(); i++)
            out.push_back(r.hands[i].objectId());
        return out;
    }
    oid_t crewOf(dbDatabase &db, oid_t h)
    {
        Hand r{};
        fetchRecord(db, *handTable, h, &r);
        return r.crew.objectId();
    }
    // Opens the file, checks that it opened without a report but those
    // expected, and leaves it open in a transaction.
    void open(RecordingDatabase &db, size_t reports = 0)
    {
        ASSERT_TRUE(db.open("t", path.c_str())) << db.lastText();
        EXPECT_EQ(db.reports.size(), reports) << db.lastText();
        db.beginTransaction(dbDatabase::dbExclusiveLock);
    }
    void close(RecordingDatabase &db)
    {
        db.commit();
        db.close();
        EXPECT_EQ(checkDatabaseFile(path), "");
    }

    TempDir dir;
    std::string path = dir.file("t.db");
    // The records of the first file: crews c1 to c3, hands h1 to h5.
    oid_t c[4] = {}, h[6] = {};

    // Records stored without inverse references, which do not answer each
    // other: c1 names h1 and h2, c2 names h3 and a crew gone since; h2
    // names c2, h3 no crew, h4 c3 (which does not name it), h5 a free id.
    void storeUnpaired()
    {
        Program p(&describeCrew, &describeHand);
        RecordingDatabase db;
        open(db);
        oid_t gone = crew(db, "gone", {});
        h[1] = hand(db, "h1", 0);
        h[2] = hand(db, "h2", 0);
        h[3] = hand(db, "h3", 0);
        c[1] = crew(db, "c1", {h[1], h[2]});
        c[2] = crew(db, "c2", {h[3], gone});
        c[3] = crew(db, "c3", {});
        Hand r{};
        for (int i : {1, 2}) {
            fetchRecord(db, *handTable, h[i], &r);
            r.crew = dbReference<Crew>(i == 1 ? c[1] : c[2]);
            db.update(h[i], handTable, &r);
        }
        h[4] = hand(db, "h4", c[3]);
        h[5] = hand(db, "h5", gone);
        db.remove(crewTable, gone);
        close(db);
    }
};

TEST_F(InversePairs, DeclaringThePairMakesBothSidesAnswerEachOther)
{
    storeUnpaired();
    {
        Program p(&describeCrewPaired, &describeHandPaired);
        RecordingDatabase db;
        open(db);
        // What names no row goes; a single reference that answers a crew
        // keeps it, and the crew that named the hand lets it go.
        EXPECT_EQ(handsOf(db, c[1]), (std::vector<oid_t>{h[1]}));
        EXPECT_EQ(handsOf(db, c[2]), (std::vector<oid_t>{h[3], h[2]}));
        EXPECT_EQ(handsOf(db, c[3]), (std::vector<oid_t>{h[4]}));
        EXPECT_EQ(crewOf(db, h[1]), c[1]);
        EXPECT_EQ(crewOf(db, h[2]), c[2]);
        EXPECT_EQ(crewOf(db, h[3]), c[2]);
        EXPECT_EQ(crewOf(db, h[5]), 0u);
        close(db);
    }
    {
        // The next open proves the pair and the upkeep keeps it.
        Program p(&describeCrewPaired, &describeHandPaired);
        RecordingDatabase db;
        open(db);
        Hand r{};
        fetchRecord(db, *handTable, h[1], &r);
        r.crew = dbReference<Crew>(c[3]);
        db.update(h[1], handTable, &r);
        db.remove(crewTable, c[2]);
        EXPECT_EQ(crewOf(db, h[3]), 0u);
        EXPECT_EQ(handsOf(db, c[3]), (std::vector<oid_t>{h[4], h[1]}));
        close(db);
    }
    Program p(&describeCrewPaired, &describeHandPaired);
    RecordingDatabase db;
    open(db);
    EXPECT_TRUE(handsOf(db, c[1]).empty());
    close(db);
}

// The upkeep leaves gaps in an inverse array and moves it behind the other
// parts; a program without the pair has every such record laid out again.
TEST_F(InversePairs, TakingThePairAwayLaysTheRecordsOutAgain)
{
    {
        Program p(&describeCrewPaired, &describeHandPaired);
        RecordingDatabase db;
        open(db);
        c[1] = crew(db, "c1", {});
        for (int i = 1; i <= 5; i++)
            h[i] = hand(db, "h", c[1]); // c1's array grows behind its motto
        db.remove(handTable, h[2]);     // and loses an element in place
        close(db);
    }
    for (int pass = 0; pass < 2; pass++) {
        Program p(&describeCrew, &describeHand);
        RecordingDatabase db;
        open(db);
        EXPECT_EQ(handsOf(db, c[1]), (std::vector<oid_t>{h[1], h[3], h[4], h[5]}));
        close(db);
    }
}

// A field whose partner does not name it back is reported, and not kept
// up: the side the program stores is left as it stores it.
TEST_F(InversePairs, OneSideAloneIsReportedAndLeftAsStored)
{
    for (int pass = 0; pass < 2; pass++) {
        Program p(&describeCrew, &describeHandPaired);
        RecordingDatabase db;
        open(db, 1);
        EXPECT_EQ(db.reports[0].error, dbDatabase::InconsistentInverseReference);
        EXPECT_NE(db.reports[0].text.find("Hand.crew"), std::string::npos) << db.reports[0].text;
        if (pass == 0) {
            c[1] = crew(db, "c1", {});
            h[1] = hand(db, "h1", c[1]);
        }
        EXPECT_TRUE(handsOf(db, c[1]).empty());
        EXPECT_EQ(crewOf(db, h[1]), c[1]);
        close(db);
    }
}

// A field made its own inverse over stored records: a record named by one
// that it does not name comes to name it back, where it names no other;
// one that names another already keeps it, and the link it can not answer
// goes. A record naming itself stays so. The file opens again.
TEST_F(InversePairs, DeclaringAFieldItsOwnInverseMakesPartnersNameEachOther)
{
    oid_t p[7] = {};
    auto partnerOf = [](dbDatabase &db, oid_t id) {
        Pal r{};
        fetchRecord(db, *palTable, id, &r);
        return r.partner.objectId();
    };
    {
        PalProgram program(&describePal);
        RecordingDatabase db;
        open(db);
        for (int i = 1; i <= 6; i++) {
            const Pal r{i, {}};
            p[i] = storeRecord(db, *palTable, &r);
        }
        // 2 names 1; 3 names 4, which names 5; 6 names itself.
        const std::pair<int, int> links[] = {{2, 1}, {3, 4}, {4, 5}, {6, 6}};
        for (auto [from, to] : links) {
            Pal r{from, dbReference<Pal>(p[to])};
            db.update(p[from], palTable, &r);
        }
        close(db);
    }
    for (int pass = 0; pass < 2; pass++) {
        SCOPED_TRACE(pass);
        PalProgram program(&describePalPaired);
        RecordingDatabase db;
        ASSERT_NO_FATAL_FAILURE(open(db));
        const oid_t expected[] = {0, p[2], p[1], 0, p[5], p[4], p[6]};
        for (int i = 1; i <= 6; i++)
            EXPECT_EQ(partnerOf(db, p[i]), expected[i]) << "pal " << i;
        close(db);
    }
}

} // namespace
