#pragma once
// The one database object of the program and the owner's company name.

#include "engine.h"

#include <QString>

#include <functional>

// The program's database: told by the engine, before the process ends, of an error it
// cannot go on from, so that the user learns why the program ends.
class AppDatabase : public orvaneDatabase {
public:
    using orvaneDatabase::orvaneDatabase;
    // Given the engine's reason; none: the program ends with the reason on the error
    // stream only.
    std::function<void(const QString &reason)> fatalErrorNotice;

protected:
    void beforeFatalStop(const std::string &text) override;
};

// Read and write, 1 MiB initial file, 4 MiB growth, 65536 object ids, one thread.
extern AppDatabase appDatabase;

// The owner's company name: the main window's title and the first heading line of the
// printed lists.
extern QString ownerCompanyName;

// The database name; the file is this name with ".ovd" in the data folder.
inline constexpr const char *appDatabaseName = "Stockora";
