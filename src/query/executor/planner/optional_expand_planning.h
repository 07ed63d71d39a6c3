// The planning of an OPTIONAL MATCH clause as an optional expand: a chain
// from a node the rows so far already bind is matched per row
// (expand/optional_expand.h) instead of over the whole graph and joined.
//
// Pure planning; no state, no locks.
#pragma once

#include <cstdint>
#include <vector>

#include "query/executor/operator/physical_operator.h"
#include "query/executor/planner/query_planner.h"
#include "query/executor/planner/run_planning.h"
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

// An OPTIONAL MATCH clause over `current` (rows binding `bound`; none: the
// statement opens with it and still yields its one row of nulls when nothing
// matches), the cheapest way that keeps every row: an optional expand (with
// the planner's shortcuts), an optional apply when its variable-length hops
// or shortest paths start at bound nodes, else a left outer join with the
// clause matched alone. A plain path that meets the rows at two nodes or more
// is walked per row (an optional apply too) where the estimates for `rows`
// rows say so. `own` and `join` as for plan_optional_expand (taken).
// `bound` gains the clause's names.
ExecResult<void> plan_optional_clause(const QueryPlanner& planner, const query::MatchClause& clause,
                                      const VarSet& clause_vars, std::vector<query::Expression>& own,
                                      std::vector<query::Expression>& join, OperatorPtr& current, VarSet& bound,
                                      std::uint64_t& path_counter, const GraphStore& store,
                                      double rows = kUnknownRows);

}  // namespace tavrisk::executor
