// The planning of an OPTIONAL MATCH clause as an optional expand: a chain
// from a node the rows so far already bind is matched per row
// (expand/optional_expand.h) instead of over the whole graph and joined.
//
// Pure planning; no state, no locks.
#pragma once

#include <vector>

#include "query/executor/operator/physical_operator.h"
#include "query/executor/planner/query_planner.h"
#include "query/parser/ast.h"

namespace tavrisk::executor {

// The OPTIONAL MATCH clause over `current` (whose rows bind `bound`) as an
// optional expand, or nullptr, `current` untouched, when the clause is not a
// chain it can match so: one path, without a path variable or variable-length
// relationship, from a bound start (or to a bound end, walked backward),
// every other name in it new and written once, no relationship property map,
// no property map on an unnamed node. `own` are the conjuncts over the
// clause's names (tested as a filter inside the pattern), `join` those that
// also read earlier names (tested as the left outer join tests its
// predicate); a conjunct reading a name neither binds declines too.
OperatorPtr plan_optional_expand(const query::MatchClause& clause, const VarSet& bound,
                                 const std::vector<query::Expression>& own,
                                 const std::vector<query::Expression>& join, OperatorPtr& current);

}  // namespace tavrisk::executor
