// Planning of MERGE, REMOVE and FOREACH over the rows of the clauses before
// them (one empty row when nothing precedes them).
//
// Pure functions of the clause and the plan built so far; no state, no locks.
#pragma once

#include <span>

#include "query/executor/operator/physical_operator.h"
#include "query/parser/ast.h"

namespace tavrisk::executor {

// MERGE for every row of `current`. When every relationship of the pattern
// joins two nodes the rows bind (and the pattern has nothing else: no other
// node, no path variable, no label items), one MatchMergeEdgeOperator merges
// each relationship on its own; otherwise one MergeOperator merges the
// pattern whole.
OperatorPtr plan_merge(const query::MergeClause& clause, OperatorPtr current);

// The items of the REMOVE clauses in written order: the property removals in
// one RemovePropertyOperator, then the label removals in one
// LabelMutationOperator above it.
OperatorPtr plan_remove_clauses(std::span<const query::RemoveClause> clauses, OperatorPtr current);

// FOREACH for every row of `current`: one ForeachOperator with the SET,
// REMOVE, DELETE and CREATE clauses of its body.
OperatorPtr plan_foreach(const query::ForeachClause& clause, OperatorPtr current);

}  // namespace tavrisk::executor
