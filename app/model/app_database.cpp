#include "model/app_database.h"

orvaneDatabase appDatabase(dbDatabase::dbReadWrite, 1048576, 4194304, 65536, 1);
