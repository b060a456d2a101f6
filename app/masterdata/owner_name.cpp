/*
 * Returns one fixed company title, the same text on every call.
 */
#include "masterdata/owner_name.h"

namespace masterdata {

QString ownerCompanyTitle()
{
    return QStringLiteral("雲朗坊有限公司");
}

} // namespace masterdata
