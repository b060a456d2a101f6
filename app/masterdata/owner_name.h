#pragma once
// The owner's company name that heads the printed lists.

#include <QString>

namespace masterdata {
QString ownerCompanyTitle();
}
