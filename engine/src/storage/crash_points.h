#pragma once
// Named points inside commit where a crash test may end the process.
// Null in production; a test sets it in a forked child.
extern void (*dbCrashPoint)(const char *name);
