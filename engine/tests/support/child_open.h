#pragma once
// What the children of tests on several processes share: an open that
// reports itself and waits for its signal, a commit stopped at a crash
// point, and a one-record transaction of a process of its own.

#include <memory>
#include <string>

#include "child_processes.h"
#include "database.h"

namespace stockora::test {

// Exit codes of such children, beside the tests' own.
enum ChildExit : int { childOk = 0, childOpenFailed = 1, childNoGo = 2 };

// A child's open of path, the application's construction of the type given:
// says 'o' on toParent once open, then waits for `go` on `from`. Null where
// either fails, with the child's exit code in `failed`.
std::unique_ptr<dbDatabase> openAndAwait(const std::string &path, unsigned timeoutMs, dbDatabase::dbAccessType type,
                                         const Pipe &toParent, const Pipe &from, char go, int &failed);

// From now on the process stops at the named crash point: says 'c' on
// report there and waits to be killed.
void stopAtCrashPoint(const char *point, const Pipe &report);

// Opens path, appends value to a test table under the write lock, commits
// and closes; the exit code.
int appendAndCommit(const std::string &path, oid_t table, uint32_t value, unsigned timeoutMs = dbWaitForever);

} // namespace stockora::test
