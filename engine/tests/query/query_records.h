/*
 * The types link to one another through dbReference fields and arrays of references. PO refers to
 * a Supplier, a Site, a Company and an array of PI items, and a Site holds arrays of contacts and
 * products. Probe points back at itself through owner and others. Line, described with DB_STRUCT
 * rather than as a table, is embedded in Probe both directly and as an array element.
 */
#pragma once
// Record types for the compiler tests: the application's tables that its
// queries run on, and one table with a field of every kind.

#include "class.h"

// Adds nothing but a type of its own, and inherits every constructor of dbDateTime.
class AppDate : public dbDateTime {
public:
    using dbDateTime::dbDateTime;
};

struct Supplier {
    char const* name;
    char const* contact;
};

struct Package {
    char const* name;
};

struct Product {
    dbReference<Package> package;
    dbReference<Supplier> supplier;
    char const* name;
    float askPrice;
    float price;
    char const* remark;
};

struct SiteContact {
    char const* name;
    char const* tel;
};

struct SiteProduct {
    dbReference<Product> product;
    char const* color;
    float price;
    int32_t quantity;
};

struct Site {
    char const* name;
    char const* company;
    dbArray<dbReference<SiteContact>> siteContacts;
    dbArray<dbReference<SiteProduct>> siteProducts;
    char const* remark;
    AppDate transDate;
};

struct Company {
    char const* name;
};

struct PI {
    dbReference<Product> product;
    char const* color;
    float price;
    int32_t quantity;
};

struct PO {
    AppDate transDate;
    int32_t id;
    dbReference<Supplier> supplier;
    dbReference<Site> site;
    int8_t siteContact;
    dbReference<Company> company;
    dbArray<dbReference<PI>> items;
    char const* remark;
};

struct ColWidth {
    int8_t type;
    int8_t col;
    int16_t width;
};

// A fixed eight-byte value that query_records.cpp registers as raw binary, once as key and once as
// key2.
struct Key {
    char bytes[8];
};

// Not a table: it is only ever stored inside Probe, as line and as each element of lines.
struct Line {
    int32_t qty;
    char const* note;
};

// A field of every kind the compiler distinguishes.
struct Probe {
    bool flag;
    int8_t tiny;
    int16_t small;
    int32_t count;
    long long big;
    float ratio;
    double amount;
    char const* label;
    dbReference<Probe> owner;
    dbArray<dbReference<Probe>> others;
    dbArray<int32_t> codes;
    dbArray<char const*> tags;
    dbArray<double> reals;
    dbArray<bool> bits;
    dbArray<Line> lines;
    dbDateTime when;
    Key key;
    Key key2;
    Line line;
};

// Line is described here in the header, ahead of the table declarations, as a nested structure
// rather than a table.
DB_STRUCT(Line, DB_FIELD(qty), DB_FIELD(note))

DB_TABLE_DECLARE(Supplier);
DB_TABLE_DECLARE(Package);
DB_TABLE_DECLARE(Product);
DB_TABLE_DECLARE(SiteContact);
DB_TABLE_DECLARE(SiteProduct);
DB_TABLE_DECLARE(Site);
DB_TABLE_DECLARE(Company);
DB_TABLE_DECLARE(PI);
DB_TABLE_DECLARE(PO);
DB_TABLE_DECLARE(ColWidth);
DB_TABLE_DECLARE(Probe);
