// Substitution of parameter values into a query before planning. Works on the
// caller's own copy of the query; stateless.
#pragma once

#include "graph/model/property.h"
#include "query/executor/record/execution_error.h"
#include "query/parser/ast.h"

namespace tavrisk::executor {

using ParamMap = graph::PropertyValue::Map;

// Replaces the parameters of the WHERE predicate, the RETURN items, the WITH
// items and WITH predicate, the ORDER BY items and the SET item values by
// literals. An unknown parameter fails with "Unresolved parameter: $name",
// except inside list and map literals, where it is left for evaluation; a
// list or map literal whose items have all become literals becomes one
// literal itself.
std::expected<void, ExecutionError> substitute_params(query::Query& query, const ParamMap& params);
// The same for one expression and everything beneath it, the patterns of
// EXISTS and of pattern comprehensions included (see substitute_pattern). A
// list or map literal whose items have all become literals becomes a single
// literal, as if the values had been written.
std::expected<void, ExecutionError> substitute_expr(query::Expression& expr, const ParamMap& params);
// The parameters of a pattern's property maps; an entry that has become a
// literal moves to the literal map.
std::expected<void, ExecutionError> substitute_pattern(query::Pattern& pattern, const ParamMap& params);

}  // namespace tavrisk::executor
