// The search of graph-native planning: one candidate logical plan per named
// node of the pattern (the start variable), each built by a breadth-first
// expansion from its start with the predicates applied as soon as their
// variables are bound, rewritten by the logical optimizer and priced by the
// cost model; the candidates come back cheapest first.
//
// Reads the store's catalog and property-index registry (an index's lock
// only for one lookup); no state between calls.
#pragma once

#include <cstddef>
#include <set>
#include <vector>

#include "graph/store.h"
#include "query/executor/planner/logical_plan.h"

namespace tavrisk::executor {

// The candidates, cheapest first (equal costs keep the order of their start
// variables), at most `max_plans`. Empty when the pattern has no named node,
// when the cap is 0, or when a start's expansion does not reach every
// relationship of the pattern (a disconnected pattern).
std::vector<CandidatePlan> enumerate_plans(const PatternGraph& pattern, const query::Expression* predicate,
                                           const graph::GraphStore& store, std::size_t max_plans);

// Adds the variables of the expression that the enumerator places by: the
// names read directly, not those inside subqueries or comprehensions.
void collect_vars_inner(const query::Expression& expr, VarSet& out);

// Wraps the plan in a Filter for every predicate not yet applied whose
// variables the plan binds (all of them, and at least one); their positions
// join `applied`.
LogicalPlanNode push_applicable_predicates(LogicalPlanNode plan, const std::vector<query::Expression>& predicates,
                                           std::set<std::size_t>& applied);

}  // namespace tavrisk::executor
