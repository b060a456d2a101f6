/*
 * Keeps the windows' stores in one static set, filled from the database stores on first use. A
 * ScopedStores swaps in others and puts the previous set back when it ends.
 */
#include "masterdata/stores.h"

#include "masterdata/db_stores.h"

namespace masterdata {

namespace {

Stores &current()
{
    static Stores installed = appDatabaseStores();
    return installed;
}

} // namespace

const Stores &stores()
{
    return current();
}

ScopedStores::ScopedStores(const Stores &replacement) : previous_(current())
{
    current() = replacement;
}

ScopedStores::~ScopedStores()
{
    current() = previous_;
}

} // namespace masterdata
