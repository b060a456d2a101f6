#pragma once
// The application's database class and its text buffer for record fields.

#include <cstdint>
#include <string>

#include "database.h"

class orvaneDatabase : public dbDatabase {
public:
    orvaneDatabase(dbAccessType type = dbReadWrite, size_t dbInitSize = dbDefaultInitDatabaseSize,
                   size_t dbExtensionQuantum = dbDefaultExtensionQuantum,
                   size_t dbInitIndexSize = dbDefaultInitIndexSize, int nThreads = 1);
    ~orvaneDatabase() override;

    // Opens "<name>.ovd" in the data folder (the current folder at the first
    // open); refuses a data folder on a network or optical file system.
    bool open(const char *databaseName, const char *fileName = nullptr,
              unsigned waitLockTimeoutMsec = dbWaitForever, unsigned commitDelaySec = 0);
    // Processes that have this database open, this one included.
    int userCount() const;

    const std::string &getDataFolder() const { return dataFolder; }
    const std::string &getDatabaseName() const { return orvDatabaseName; }

    // Whether a folder lies on a file system the data may live on.
    static bool isSuitableFolder(const char *folder);
    // Network and optical file systems (statfs f_type) are refused.
    static bool isRefusedFileSystemType(unsigned long type);

private:
    std::string dataFolder;
    std::string orvDatabaseName;
};

// Growable store of texts that keeps the copies at fixed addresses until the
// buffer is destroyed.
class orvaneBuffer {
public:
    orvaneBuffer();
    ~orvaneBuffer();
    orvaneBuffer(const orvaneBuffer &) = delete;
    orvaneBuffer &operator=(const orvaneBuffer &) = delete;

    const char *put(const char *text);

    struct OrvBlock {
        char *data;
        uint32_t size;
        OrvBlock *next;
    };
    uint32_t getUsed() const { return used; }
    const OrvBlock *getFirst() const { return first; }
    const OrvBlock *getCurrent() const { return current; }

private:
    uint32_t used;
    OrvBlock *first;
    OrvBlock *current;
};
