// Range conditions between an UNWIND of a list that reads nothing of the
// row and the rows it pairs with, answered by a search over the elements'
// intervals (unwind/band_unwind.h) instead of a test of every pair.
//
// A pass over a finished plan; no state, no locks.
#pragma once

#include "query/executor/operator/physical_operator.h"

namespace tavrisk::executor {

// Every Filter standing on an Unwind whose list reads no name of the row,
// with conjuncts `p OP b` (OP one of < <= > >=; p reading no element, b
// reading the element and nothing else of the row; the two sides either
// way round), becomes a BandUnwind over the conjuncts of the probe p that
// most of them share, under a Filter of the rest (if any).
void fuse_band_unwinds(OperatorPtr& root);

}  // namespace tavrisk::executor
