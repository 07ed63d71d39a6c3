// The built-in function library's entry point. Stateless.
#pragma once

#include <span>
#include <string_view>

#include "query/executor/operator/execution_error.h"
#include "query/executor/record/value.h"

namespace tavrisk::graph {
class GraphStore;
}

namespace tavrisk::executor {

// Calls the function `name` (as written; matched without regard to letter
// case) with evaluated arguments. `store` is null for callers without graph
// context. A null argument makes the result null (except for coalesce and
// exists) before the name is looked up; an unknown name fails with
// "Unknown function: " and the name as written.
ExecResult<Value> eval_function(std::string_view name, std::span<const Value> args, const graph::GraphStore* store);

// Argument extraction shared by the functions.
ExecResult<std::int64_t> extract_int(const Value& value);
ExecResult<double> extract_float(const Value& value);
ExecResult<std::string> extract_string(const Value& value);

}  // namespace tavrisk::executor
