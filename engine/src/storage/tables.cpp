// Binding of table descriptors to the open database.
#include "class.h"
#include "database.h"

// Keeps the database's table descriptors on a list threaded through nextInDatabase, newest first:
// linkTable pushes one, lookupTable finds a descriptor or the copy made from it, and unbindTables
// empties the list, deleting copies and resetting the rest.
dbTableDescriptor *dbDatabase::lookupTable(dbTableDescriptor *desc)
{
    for (dbTableDescriptor *t = tables; t != nullptr; t = t->nextInDatabase) {
        if (t == desc || t->copiedFrom == desc)
            return t;
    }
    return nullptr;
}

void dbDatabase::linkTable(dbTableDescriptor *table, oid_t tableId)
{
    // unbindTables sets tableId back to 0, so a descriptor can be linked again afterwards.
    dbAssertText(table->tableId == 0, "((void)\"Table can be used only in one database\", table->tableId == 0)");
    table->db = this;
    table->tableId = tableId;
    table->nextInDatabase = tables;
    tables = table;
}

void dbDatabase::unbindTables()
{
    dbTableDescriptor *next;
    for (dbTableDescriptor *t = tables; t != nullptr; t = next) {
        // Read before the descriptor may be deleted below.
        next = t->nextInDatabase;
        t->tableId = 0;
        t->nextInDatabase = nullptr;
        if (t->copiedFrom != nullptr) {
            delete t; // this database's own copy
            continue;
        }
        t->restoreDeclaredIndices(); // indices kept from this file only
        if (!t->boundAtRegistration)
            t->db = nullptr;
    }
    tables = nullptr;
}
