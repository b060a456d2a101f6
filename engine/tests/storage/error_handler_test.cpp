// The error handler: one row per error class.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>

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
    {"other", (dbDatabase::dbErrorClass)99, "ignored", 0, "", false},
};

class HandleError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(HandleError, WritesItsTextThenReturnsOrStops)
{
    const ErrorCase &c = GetParam();
    dbDatabase db;
    if (c.stops) {
        std::string pattern;
        for (const char *p = c.output; *p; p++) { // the text, literally
            if (strchr("\\^$.|?*+()[]{}", *p))
                pattern += '\\';
            if (*p != '\n')
                pattern += *p;
        }
        EXPECT_DEATH(db.handleError(c.error, c.msg, c.arg), pattern);
    } else {
        testing::internal::CaptureStderr();
        db.handleError(c.error, c.msg, c.arg);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.output);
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

} // namespace
