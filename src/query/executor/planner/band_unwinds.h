// Range conditions between the rows of a pipeline and an independent set of
// elements they pair with (an UNWIND of a list that reads nothing of the
// row, or the left side of a Cartesian product), answered by a search over
// the elements' intervals (unwind/band_unwind.h, join/band_join.h) instead
// of a test of every pair.
//
// A pass over a finished plan; no state, no locks.
#pragma once

#include "query/executor/operator/physical_operator.h"

namespace tavrisk::executor {

// Every Filter standing on an Unwind whose list reads no name of the row:
// conjuncts that do not read the element move below the Unwind; of the
// rest, those `p OP b` (OP one of < <= > >=; b reading the element and
// nothing else of the row, p not reading it; the sides either way round)
// of the probe p that most of them share make the Unwind a BandUnwind,
// under a Filter of the others (if any). Every Filter standing on a
// CartesianProduct with such conjuncts, b reading the left row and p the
// right row, makes the product a BandJoin the same way.
void fuse_band_unwinds(OperatorPtr& root);

}  // namespace tavrisk::executor
