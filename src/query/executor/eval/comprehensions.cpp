#include "query/executor/eval/comprehensions.h"

#include <string>

namespace tavrisk::executor {

namespace {

ExecutionError unsupported(std::string_view what) {
  return ExecutionError::runtime("Unsupported expression: " + std::string(what));
}

}  // namespace

ExecResult<Value> eval_exists_subquery(const query::Pattern&, const query::Expression*, const Record&,
                                       const graph::GraphStore&) {
  return std::unexpected(unsupported("pattern predicate"));
}

ExecResult<Value> eval_pattern_comprehension(const query::Pattern&, const query::Expression*,
                                             const query::Expression&, const Record&, const graph::GraphStore&) {
  return std::unexpected(unsupported("pattern comprehension"));
}

ExecResult<Value> eval_list_comprehension(std::string_view, const query::Expression&, const query::Expression*,
                                          const query::Expression&, const Record&, const graph::GraphStore&) {
  return std::unexpected(unsupported("list comprehension"));
}

ExecResult<Value> eval_predicate_function(std::string_view name, std::string_view, const query::Expression&,
                                          const query::Expression&, const Record&, const graph::GraphStore&) {
  return std::unexpected(unsupported(name));
}

ExecResult<Value> eval_reduce(std::string_view, const query::Expression&, std::string_view,
                              const query::Expression&, const query::Expression&, const Record&,
                              const graph::GraphStore&) {
  return std::unexpected(unsupported("reduce"));
}

}  // namespace tavrisk::executor
