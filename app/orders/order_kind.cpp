/*
 * Defines the preparation and purchase order kinds whose flags and texts parameterise the shared
 * order windows.
 */
#include "orders/order_store.h"

namespace orders {

const OrderKind prepareKind = {
    false, "備貨單列表", "備貨單", "備貨材料:", "列印備貨單 F10", "取消備貨單通知", "Prepare", 7, 8,
};

const OrderKind purchaseKind = {
    true, "訂貨品列表", "訂貨單", "訂購材料:", "列印訂貨單 F10", "取消訂貨單通知", "PO", 5, 6,
};

} // namespace orders
