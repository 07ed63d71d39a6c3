// The graph functions of the function library: id, elementId, labels,
// hasLabels, type, properties, keys, startNode, endNode, nodes and
// relationships. Each takes its evaluated arguments (the dispatch has already
// answered null arguments) and the store, or nullptr for a caller without
// graph context. They only read; the caller holds the store's lock.
#pragma once

#include <span>

#include "query/executor/record/execution_error.h"
#include "query/executor/record/value.h"

namespace tavrisk::graph {
class GraphStore;
}

namespace tavrisk::executor {

ExecResult<Value> fn_id(std::span<const Value> args, const graph::GraphStore* store);
ExecResult<Value> fn_element_id(std::span<const Value> args, const graph::GraphStore* store);
ExecResult<Value> fn_labels(std::span<const Value> args, const graph::GraphStore* store);
// The label test `x:A:B` arrives here as hasLabels(x, ['A', 'B']).
ExecResult<Value> fn_has_labels(std::span<const Value> args, const graph::GraphStore* store);
ExecResult<Value> fn_type(std::span<const Value> args, const graph::GraphStore* store);
ExecResult<Value> fn_properties(std::span<const Value> args, const graph::GraphStore* store);
ExecResult<Value> fn_keys(std::span<const Value> args, const graph::GraphStore* store);
ExecResult<Value> fn_start_node(std::span<const Value> args, const graph::GraphStore* store);
ExecResult<Value> fn_end_node(std::span<const Value> args, const graph::GraphStore* store);
ExecResult<Value> fn_nodes(std::span<const Value> args, const graph::GraphStore* store);
ExecResult<Value> fn_relationships(std::span<const Value> args, const graph::GraphStore* store);

}  // namespace tavrisk::executor
