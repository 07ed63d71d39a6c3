// Conditions on names that a WITH binds to literals (`WITH $lo AS lo, $hi AS
// hi MATCH ... WHERE p.age >= lo AND p.age < hi`), tested on the rows of
// the MATCH before they are paired with the WITH's rows instead of on every
// pair.
//
// A pass over a finished plan; no state, no locks.
#pragma once

#include "query/executor/operator/physical_operator.h"

namespace tavrisk::executor {

// Every Filter standing on a CartesianProduct whose left input is a WITH
// (not aggregating) with literal items: each conjunct has those names
// written as their literals (every row of the WITH holds them), and the
// conjuncts that then read only the right input's names are tested on the
// right input, merged with a Filter already standing there.
void push_constant_items(OperatorPtr& root);

}  // namespace tavrisk::executor
