#include "fuzz_tables.h"

DB_TABLE(FuzzProduct, DB_FIELD(name), DB_FIELD(price))
DB_TABLE(FuzzOrder, DB_KEY(transDate, IndexTree), DB_FIELD(number), DB_FIELD(product), DB_FIELD(remark),
         DB_FIELD(lines))
