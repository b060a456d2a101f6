// Binding of table descriptors to the open database.
#include "database.h"

// Until the descriptors exist no table can be bound.
dbTableDescriptor *dbDatabase::lookupTable(dbTableDescriptor *) { return nullptr; }

void dbDatabase::linkTable(dbTableDescriptor *, oid_t)
{
    dbAssertText(false, "Table can be used only in one database");
}

void dbDatabase::unbindTables() { tables = nullptr; }
