#pragma once
// Named points inside open and commit where a test may stop or end the
// process.
// Null in production; a test sets it in a forked child.
extern void (*dbCrashPoint)(const char *name);
