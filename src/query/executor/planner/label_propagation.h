// Labels and inline properties shared between the occurrences of one node
// variable in the leading MATCH clauses, so that every occurrence is planned
// with what any of them writes.
//
// A pure function over copies of the clauses; no state, no locks.
#pragma once

#include <vector>

#include "query/parser/ast.h"

namespace tavrisk::executor {

// Copies of the clauses in which every occurrence of a named node written
// without labels carries the first label list written for the variable, and
// every occurrence carries each inline property written for it (the first
// value per name; its own values win). What an OPTIONAL clause writes stays
// inside that clause: it reaches the clause's own occurrences only, never
// those of another clause.
std::vector<query::MatchClause> propagate_shared_variable_labels(const std::vector<query::MatchClause>& clauses);

}  // namespace tavrisk::executor
