// One predicate for one row, outside any plan: the test a filter applies,
// usable from a worker thread of the data-parallel pool. Stateless.
#pragma once

#include "query/executor/record/execution_error.h"
#include "query/executor/record/record.h"
#include "query/parser/ast.h"

namespace tavrisk::graph {
class GraphStore;
}

namespace tavrisk::executor {

// What FilterOperator::evaluate_predicate gives for the row: true, false
// (also for null), or the evaluation's error.
ExecResult<bool> eval_predicate_standalone(const query::Expression& predicate, const Record& record,
                                           const graph::GraphStore& store);

}  // namespace tavrisk::executor
