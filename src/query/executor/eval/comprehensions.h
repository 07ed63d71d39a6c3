// Expressions evaluated row by row against the store: pattern predicates,
// pattern comprehensions, list comprehensions, quantifiers and reduce.
// Read-only over the row and the store; stateless.
#pragma once

#include <string_view>

#include "query/executor/operator/execution_error.h"
#include "query/executor/record/record.h"
#include "query/executor/record/value.h"
#include "query/parser/ast.h"

namespace tavrisk::graph {
class GraphStore;
}

namespace tavrisk::executor {

// EXISTS { pattern WHERE ... } and a bare pattern used as a predicate.
ExecResult<Value> eval_exists_subquery(const query::Pattern& pattern, const query::Expression* where,
                                       const Record& record, const graph::GraphStore& store);
// [pattern WHERE filter | projection]
ExecResult<Value> eval_pattern_comprehension(const query::Pattern& pattern, const query::Expression* filter,
                                             const query::Expression& projection, const Record& record,
                                             const graph::GraphStore& store);
// [variable IN list WHERE filter | map]
ExecResult<Value> eval_list_comprehension(std::string_view variable, const query::Expression& list_expr,
                                          const query::Expression* filter, const query::Expression& map_expr,
                                          const Record& record, const graph::GraphStore& store);
// all / any / none / single (variable IN list WHERE predicate)
ExecResult<Value> eval_predicate_function(std::string_view name, std::string_view variable,
                                          const query::Expression& list_expr, const query::Expression& predicate,
                                          const Record& record, const graph::GraphStore& store);
// reduce(accumulator = init, variable IN list | expression)
ExecResult<Value> eval_reduce(std::string_view accumulator, const query::Expression& init, std::string_view variable,
                              const query::Expression& list_expr, const query::Expression& expression,
                              const Record& record, const graph::GraphStore& store);

}  // namespace tavrisk::executor
