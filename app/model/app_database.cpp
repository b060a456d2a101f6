/*
 * Builds the database object; fatal engine text reaches fatalErrorNotice, decoded from the local
 * code page.
 */
#include "model/app_database.h"

AppDatabase appDatabase(dbDatabase::dbReadWrite, 1048576, 4194304, 65536, 1);

void AppDatabase::beforeFatalStop(const std::string &text)
{
    if (fatalErrorNotice)
        fatalErrorNotice(QString::fromLocal8Bit(text));
}
