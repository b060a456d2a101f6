// The error handler: one row per error class.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "database.h"

namespace {

struct ErrorCase {
    const char *name;
    dbDatabase::dbErrorClass error;
    const char *msg;
    int arg;
    const char *output; // on standard error
    bool stops;
};

const ErrorCase cases[] = {
    {"query", dbDatabase::QueryError, "Unknown field", 12, "Unknown field in position 12\n", false},
    {"arithmetic", dbDatabase::ArithmeticError, "Division by zero", 0, "Division by zero\n", true},
    {"indexOutOfRange", dbDatabase::IndexOutOfRangeError, nullptr, 7, "Index 7 is out of range\n", true},
    {"open", dbDatabase::DatabaseOpenError, "Failed to open database monitor", 0, "Failed to open database monitor\n",
     false},
    {"file", dbDatabase::FileError, "Failed to extend file", ENOSPC, "Failed to extend file: No space left on device\n",
     true},
    {"outOfMemory", dbDatabase::OutOfMemoryError, nullptr, 4096, "Not enough memory: failed to allocate 4096 bytes\n",
     true},
    {"deadlock", dbDatabase::Deadlock, nullptr, 0, "Deadlock is caused by upgrading shared locks to exclusive", true},
    {"nullReference", dbDatabase::NullReferenceError, nullptr, 0, "Null object reference is accessed\n", true},
    {"lockRevoked", dbDatabase::LockRevoked, nullptr, 0, "Lock is revoked by some other client", true},
    {"fileLimit", dbDatabase::FileLimitExeeded, nullptr, 0, "", false},
    {"inverseReference", dbDatabase::InconsistentInverseReference, "Failed to locate inverse reference field", 0,
     "Failed to locate inverse reference field\n", false},
    {"readOnly", dbDatabase::DatabaseReadOnly, nullptr, 0, "Attempt to modify readonly database", true},
    {"other", (dbDatabase::dbErrorClass)15, "ignored", 0, "", false}, // no class, within the range of the type
};

// Tells of the error that stops the process as an application would, on the
// error stream after the handler's own line.
class TellingDatabase : public dbDatabase {
public:
    using dbDatabase::fatalError;
    void beforeFatalStop(const std::string &text) override
    {
        fprintf(stderr, "told: %s|\n", text.c_str());
        if (alsoFails)
            handleError(OutOfMemoryError, nullptr, 2);
    }
    bool alsoFails = false;
};

// The text as a pattern that matches it literally.
std::string literally(const std::string &text)
{
    std::string pattern;
    for (char ch : text) {
        if (strchr("\\^$.|?*+()[]{}", ch))
            pattern += '\\';
        pattern += ch;
    }
    return pattern;
}

std::string withoutLineEnd(std::string text)
{
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

class HandleError : public ::testing::TestWithParam<ErrorCase> {};

// What it writes is also what the application can read back, and what a stop
// tells it.
TEST_P(HandleError, WritesItsTextThenReturnsOrStops)
{
    const ErrorCase &c = GetParam();
    TellingDatabase db;
    const std::string text = withoutLineEnd(c.output);
    if (c.stops) {
        EXPECT_DEATH(db.handleError(c.error, c.msg, c.arg), literally(text) + "\n?told: " + literally(text) + "\\|");
    } else {
        testing::internal::CaptureStderr();
        db.handleError(c.error, c.msg, c.arg);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.output);
        EXPECT_EQ(db.lastErrorText(), text);
    }
}

INSTANTIATE_TEST_SUITE_P(Classes, HandleError, ::testing::ValuesIn(cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Lines without an ending are written exactly so.
TEST(HandleError, ClassesWithoutLineEnd)
{
    for (auto error : {dbDatabase::Deadlock, dbDatabase::LockRevoked, dbDatabase::DatabaseReadOnly}) {
        EXPECT_EXIT(
            {
                dbDatabase db;
                db.handleError(error);
            },
            testing::KilledBySignal(SIGABRT), "[a-z]$");
    }
}

// A class that writes nothing leaves the last text as it was.
TEST(HandleError, LastTextStaysThroughAClassThatWritesNothing)
{
    dbDatabase db;
    EXPECT_EQ(db.lastErrorText(), "");
    testing::internal::CaptureStderr();
    db.handleError(dbDatabase::DatabaseOpenError, "Database file was corrupted: invalid root index");
    db.handleError(dbDatabase::FileLimitExeeded);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(db.lastErrorText(), "Database file was corrupted: invalid root index");
}

// A handler that returns from a fatal class does not keep the process alive,
// and the application is told all the same.
TEST(HandleError, AHandlerThatReturnsFromAFatalErrorStillStopsAfterTelling)
{
    struct Quiet : TellingDatabase {
        void handleError(dbErrorClass, const char *, int) override {}
    };
    EXPECT_EXIT(
        {
            Quiet db;
            db.fatalError(dbDatabase::OutOfMemoryError, nullptr, 4096);
        },
        testing::KilledBySignal(SIGABRT), "^told: Not enough memory: failed to allocate 4096 bytes\\|\n$");
}

// An error while the application tells of one ends the process at once: told
// once, not again and again until the stack runs out.
TEST(HandleError, AnErrorWhileTellingStopsAtOnce)
{
    EXPECT_EXIT(
        {
            TellingDatabase db;
            db.alsoFails = true;
            db.handleError(dbDatabase::OutOfMemoryError, nullptr, 1);
        },
        testing::KilledBySignal(SIGABRT),
        "^Not enough memory: failed to allocate 1 bytes\n"
        "told: Not enough memory: failed to allocate 1 bytes\\|\n"
        "Not enough memory: failed to allocate 2 bytes\n$");
}

} // namespace
