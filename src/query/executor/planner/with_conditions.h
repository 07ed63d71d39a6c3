// A WITH that only passes names on, in a reading plan: its WHERE is tested
// before the WITH and meets the filters and products below it
// (band_unwinds.h, constant_items.h), and the WITH hands its rows on a chunk
// at a time (with/pass_on.h) instead of holding them all as a barrier; one
// that passes on every name of its input in its order has nothing left to
// do and is dropped.
//
// A pass over a finished plan; no state, no locks.
#pragma once

#include "query/executor/operator/physical_operator.h"

namespace tavrisk::executor {

// Every WithBarrier of a reading plan that neither aggregates, orders,
// pages nor drops duplicates, whose items are names passed on under the
// same name: a WHERE becomes a Filter under it (by the WITH's own rules);
// the barrier becomes a PassOn, or goes when its items are its input's
// names in order (one without a WHERE then stays as planned).
void lower_with_conditions(OperatorPtr& root);

}  // namespace tavrisk::executor
