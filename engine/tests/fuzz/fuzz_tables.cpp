/*
 * Registers the four fuzzer tables and their indices; owner and part name each other as inverse
 * fields, and only the part side has CascadeDelete.
 */
#include "fuzz_tables.h"

DB_TABLE(FuzzProduct, DB_KEY(name, IndexHash), DB_FIELD(price), DB_FIELD(font))
DB_TABLE(FuzzOrder, DB_KEY(transDate, IndexTree), DB_KEY(number, IndexHash), DB_FIELD(product),
         DB_KEY(remark, IndexTree), DB_FIELD(lines))
DB_TABLE(FuzzOwner, DB_FIELD(name), DB_RELATION(parts, "owner", 0), DB_FIELD(note))
DB_TABLE(FuzzPart, DB_FIELD(name), DB_RELATION(owner, "parts", CascadeDelete))
