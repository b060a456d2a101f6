/*
 * Attaches field descriptors to every record type declared in query_records.h, listing the fields
 * in the same order as their structs. Only PO has a key, transDate, which is indexed as a tree.
 * Probe's two Key fields are described as raw binary.
 */
#include "query_records.h"

// Supplier and Product are the targets of the dbReference fields in Product, SiteProduct and PO.
DB_TABLE(Supplier, DB_FIELD(name), DB_FIELD(contact))
DB_TABLE(Package, DB_FIELD(name))
DB_TABLE(Product, DB_FIELD(package), DB_FIELD(supplier), DB_FIELD(name), DB_FIELD(askPrice),
         DB_FIELD(price), DB_FIELD(remark))
DB_TABLE(SiteContact, DB_FIELD(name), DB_FIELD(tel))
DB_TABLE(SiteProduct, DB_FIELD(product), DB_FIELD(color), DB_FIELD(price), DB_FIELD(quantity))
DB_TABLE(Site, DB_FIELD(name), DB_FIELD(company), DB_FIELD(siteContacts),
         DB_FIELD(siteProducts), DB_FIELD(remark), DB_FIELD(transDate))
DB_TABLE(Company, DB_FIELD(name))
DB_TABLE(PI, DB_FIELD(product), DB_FIELD(color), DB_FIELD(price), DB_FIELD(quantity))
DB_TABLE(PO, DB_KEY(transDate, IndexTree), DB_FIELD(id), DB_FIELD(supplier), DB_FIELD(site),
         DB_FIELD(siteContact), DB_FIELD(company), DB_FIELD(items), DB_FIELD(remark))
DB_TABLE(ColWidth, DB_FIELD(type), DB_FIELD(col), DB_FIELD(width))
DB_TABLE(Probe, DB_FIELD(flag), DB_FIELD(tiny), DB_FIELD(small), DB_FIELD(count), DB_FIELD(big),
         DB_FIELD(ratio), DB_FIELD(amount), DB_FIELD(label), DB_FIELD(owner), DB_FIELD(others),
         DB_FIELD(codes), DB_FIELD(tags), DB_FIELD(reals), DB_FIELD(bits), DB_FIELD(lines),
         DB_FIELD(when), DB_RAWBINARY(key, nullptr), DB_RAWBINARY(key2, nullptr), DB_FIELD(line))
