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

// The OPTIONAL MATCH clause over `current` as an optional apply: its paths
// hold a variable-length hop or a shortest path and can each be searched
// from a node the rows bind (or an earlier path of the clause binds), so
// the clause is matched per row from those nodes (join/optional_apply.h)
// instead of over the whole graph and joined. False, `current` untouched,
// when it cannot be matched so, or when `join` (conjuncts that also read
// earlier names) is not empty: those keep the left outer join's test. `own`
// is consumed when it is planned.
ExecResult<bool> plan_optional_apply(const query::MatchClause& clause, const VarSet& bound,
                                     std::vector<query::Expression>& own, const std::vector<query::Expression>& join,
                                     OperatorPtr& current, std::uint64_t& path_counter, const GraphStore& store);

}  // namespace tavrisk::executor
