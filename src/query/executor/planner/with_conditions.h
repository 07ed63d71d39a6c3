// The WHERE of a WITH that only passes names on, tested before the WITH
// holds its rows: the barrier then keeps only the rows that pass, and the
// condition meets the filters and products below it (band_unwinds.h,
// constant_items.h). Such a WITH that passes on every name of its input, in
// its order, has nothing left to do and is dropped.
//
// A pass over a finished plan; no state, no locks.
#pragma once

#include "query/executor/operator/physical_operator.h"

namespace tavrisk::executor {

// Every WithBarrier of a reading plan that neither aggregates, orders,
// pages nor drops duplicates, whose items are names passed on under the
// same name, with a WHERE: the WHERE becomes a Filter under it (by the
// WITH's own rules), and the barrier goes when its items are its input's
// names in order.
void lower_with_conditions(OperatorPtr& root);

}  // namespace tavrisk::executor
