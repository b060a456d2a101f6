#pragma once
// Helpers of the compiler tests: queries from a compact text with parameter
// markers, a caught error handler, and trees rendered as operation codes.

#include <string>
#include <vector>

#include "compiler.h"
#include "query_records.h"

namespace qtest {

struct Reported {
    int errorClass = 0;
    std::string message;
    int position = -1;
    int count = 0;
};

void catchError(void* context, int errorClass, char const* message, int position);

// Variables the markers bind.
struct Params {
    dbReference<Supplier> supplier{3};
    dbReference<Product> product{4};
    dbReference<Site> site{5};
    dbReference<PO> po{6};
    dbReference<Probe> probe{7};
    dbReference<SiteContact> contact{8};
    dbReference<Company> company{9};
    dbArray<dbReference<Probe>> probes;
    dbArray<dbReference<Probe>>* probesPointer = &probes;
    char color[16] = "red";
    int4 number = 1;
    double real = 2.5;
    bool flag = true;
    Key key{};
};

// Builds the chain: every "%x" marker is one parameter element, the text
// between markers is one text element each.
//   %S supplier, %P product, %T site, %O order, %R probe, %C consignee,
//   %M company (references)
//   %s string, %i int4, %d real8, %b bool, %x raw binary,
//   %a array of probe references, %A pointer to it; %% is a percent sign
void build(dbQuery& q, char const* text, Params& p);

// Operation codes in prefix form: 78(122(28:supplier,63),...).
std::string shape(dbExprNode const* node);

} // namespace qtest
