#pragma once
// The one database object of the program and the owner's company name.

#include "engine.h"

#include <QString>

// Read and write, 1 MiB initial file, 4 MiB growth, 65536 object ids, one thread.
extern orvaneDatabase appDatabase;

// The owner's company name: the main window's title and the first heading line of the
// printed lists.
extern QString ownerCompanyName;

// The database name; the file is this name with ".ovd" in the data folder.
inline constexpr const char *appDatabaseName = "Stockora";
