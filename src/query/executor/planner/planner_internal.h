// Stages of planning shared between the planner's files: the RETURN end,
// the write-clause stage and the limit push-down, and the tests they rely on.
//
// Functions of one planning call; no state, no locks.
#pragma once

#include <string>
#include <vector>

#include "query/executor/operator/execution_error.h"
#include "query/executor/operator/physical_operator.h"
#include "query/parser/ast.h"

namespace tavrisk::executor {

// Whether the expression holds an aggregate call where aggregation would
// extract it (not inside an index, slice, EXISTS, reduce or the body of a
// comprehension).
bool contains_aggregate(const query::Expression& expr);

// Whether the query changes the store: CREATE, DELETE, FOREACH or MERGE
// present, or any SET or REMOVE clause.
bool query_writes(const query::Query& query);

// The write clauses stacked on the rows of the reading clauses, in the order
// CREATE, DELETE, SET, REMOVE, FOREACH, MERGE.
ExecResult<OperatorPtr> plan_write_clauses(const query::Query& query, OperatorPtr current);

// The RETURN end over `current`: projection (or, without RETURN, the
// matched node variables as columns, then the CALL's YIELD names or, without
// YIELD items, `call_columns`, the procedure's own), ORDER BY, DISTINCT,
// SKIP and LIMIT.
struct ReturnEnd {
  OperatorPtr op;
  std::vector<std::string> columns;
};
ExecResult<ReturnEnd> plan_return_end(const query::Query& query, OperatorPtr current,
                                      const std::vector<std::string>& call_columns = {});

// Offers LIMIT plus SKIP to the top Limit (`root`) when the query has a LIMIT.
void push_down_limit(const query::Query& query, PhysicalOperator& root);

// The same stage for a WITH over rows that need no barrier (a projection of
// one row): items projected, then WHERE, DISTINCT, ORDER BY, SKIP, LIMIT.
ExecResult<OperatorPtr> plan_simple_with(const query::WithClause& with, OperatorPtr current);

}  // namespace tavrisk::executor
