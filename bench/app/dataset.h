#pragma once
// A firm's ten years of data, built through the program's own record types and order
// store from one seed, so that every run measures the same database.

#include <QString>

#include <cstdint>
#include <map>

class dbDatabase;

namespace appbench {

struct DatasetSize {
    int suppliers = 150;
    int products = 8000;
    int sites = 400;
    int minLines = 20; // budget lines per site
    int maxLines = 200;
    int purchaseOrders = 80000;
    int prepareNotes = 30000;
    std::uint32_t seed = 20160101;
};

// What the timed operations need to find in the data, and what was built.
struct DatasetFacts {
    std::uint32_t busiestSite = 0;     // the site with the most orders
    std::uint32_t busiestSupplier = 0; // its supplier with the most budget lines there
    std::uint32_t order30 = 0;         // a purchase order of 30 items at that site
    int firstYear = 2015;              // orders from 1 January of this year
    int lastYear = 2024;               // to 31 December of this one
    std::map<QString, QString> counts; // name -> number, for the report
};

// Builds the data set into the open, empty database and commits.
DatasetFacts buildDataset(dbDatabase &db, const DatasetSize &size);

// The facts kept beside the database file, one "key value" per line.
bool writeFacts(const QString &fileName, const DatasetFacts &facts);
bool readFacts(const QString &fileName, DatasetFacts &facts);

} // namespace appbench
