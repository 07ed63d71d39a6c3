// The logical rewrites of graph-native planning, each a full rewrite of a
// candidate plan: filters moved below an expansion that they do not need,
// expansions between two bound nodes turned into closing checks, and a
// closing check over the expansion that bound one of its ends merged into a
// trie join (a worst-case-optimal join over sorted adjacency).
//
// Pure functions over plan values; no state, no locks.
#pragma once

#include "query/executor/planner/logical_plan.h"

namespace tavrisk::executor {

// Adds the variables the expression mentions. With `into_scopes`, also
// those inside subqueries, comprehensions, predicate functions and reduce
// (the names these declare for themselves included); without, only the
// names read through properties, operators, calls, indexing and CASE.
void collect_plan_vars(const query::Expression& expr, VarSet& out, bool into_scopes);
// collect_plan_vars into every scope: what decides whether a filter may
// move below an expansion.
void collect_vars_recursive(const query::Expression& expr, VarSet& out);

LogicalPlanNode push_filters_down(LogicalPlanNode plan);
LogicalPlanNode insert_expand_into(LogicalPlanNode plan);
LogicalPlanNode merge_cyclic_to_trie_join(LogicalPlanNode plan);

}  // namespace tavrisk::executor
