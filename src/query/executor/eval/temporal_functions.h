// The temporal functions of the function library: date, time, localtime,
// datetime, localdatetime, timestamp, duration and duration.between. Each
// takes its evaluated arguments (the dispatch has already answered null
// arguments) and reads no store. Stateless; safe on any thread.
#pragma once

#include <span>

#include "query/executor/record/execution_error.h"
#include "query/executor/record/value.h"

namespace tavrisk::graph {
class GraphStore;
}

namespace tavrisk::executor {

ExecResult<Value> fn_date(std::span<const Value> args, const graph::GraphStore* store);
ExecResult<Value> fn_datetime(std::span<const Value> args, const graph::GraphStore* store);
ExecResult<Value> fn_localdatetime(std::span<const Value> args, const graph::GraphStore* store);
ExecResult<Value> fn_time(std::span<const Value> args, const graph::GraphStore* store);
ExecResult<Value> fn_localtime(std::span<const Value> args, const graph::GraphStore* store);
ExecResult<Value> fn_timestamp(std::span<const Value> args, const graph::GraphStore* store);
ExecResult<Value> fn_duration(std::span<const Value> args, const graph::GraphStore* store);
ExecResult<Value> fn_duration_between(std::span<const Value> args, const graph::GraphStore* store);

}  // namespace tavrisk::executor
