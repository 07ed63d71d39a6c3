// What the write operators share: the records of the nodes and relationships
// a CREATE makes, the read-only-pull refusal, and the lookups of the entities
// a row binds.
//
// Plain data and free functions; no state, no lock. The write operators run
// on the query's thread under the store's write lock, which the mutating
// executor holds for the whole query.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graph/model/property.h"
#include "graph/model/types.h"

namespace tavrisk::graph {
class GraphStore;
}
#include "query/executor/operator/execution_error.h"
#include "query/executor/record/record.h"
#include "query/parser/ast.h"

namespace tavrisk::executor {

// Literal properties as (key, value) pairs: written in list order, copied
// without hashing.
using PropertyList = std::vector<std::pair<std::string, PropertyValue>>;

// One node of a CREATE pattern.
struct NodeToCreate {
  // In the order written.
  std::vector<graph::Label> labels;
  // The properties written as literals.
  PropertyList properties;
  // The name the node is bound under; the planner names every node.
  std::optional<std::string> variable;
  // The properties whose values are expressions; absent when there are none.
  std::optional<query::ExpressionMap> property_exprs;
};

// One relationship of a CREATE pattern, between two nodes named in the row.
struct EdgeToCreate {
  std::string source;
  std::string target;
  graph::EdgeType edge_type;
  PropertyList properties;
  std::optional<std::string> variable;
  std::optional<query::ExpressionMap> property_exprs;
};

// A path variable of a CREATE pattern (p = (a)-[:R]->(b)): the names of its
// nodes in path order and the positions of its relationships among the
// relationships of the pattern.
struct PathToCreate {
  std::string variable;
  std::vector<std::string> nodes;
  std::vector<std::size_t> edges;
};

// The path `spec` names, with its nodes as `row` binds them and its
// relationships taken by position from `edges` (the pattern's relationships
// as created).
Value created_path(const PathToCreate& spec, const Record& row, const std::vector<EdgeId>& edges);

// The failure of a read-only pull of an operator that only works with write
// access; `message` is the operator's fixed text.
inline ExecutionError mutable_access_error(std::string_view message) {
  return ExecutionError::runtime(std::string(message));
}

// Binds each entry in order as Record::bind would (a name met again keeps
// its first position and takes the later value), without a linear search per
// entry on long lists.
void bind_all(Record& row, const Bindings& bindings);

// The node identifier a value holds (whole or by reference).
inline std::optional<NodeId> node_of(const Value* value) noexcept {
  return value ? value->node_id() : std::nullopt;
}

// The relationship identifier a value holds (whole or by reference).
inline std::optional<EdgeId> edge_of(const Value* value) noexcept {
  return value ? value->edge_id() : std::nullopt;
}

// The value a write stores in a property: a property value as it is, null as
// Null, a list or map as an Array or Map of its entries converted the same
// way, at any depth. A node, relationship or path, or a list or map holding
// one, cannot be stored: the unstorable-property type error.
ExecResult<PropertyValue> storable_property(std::string_view key, Value value);

// "property `{key}` must be a scalar or a list or map of scalars, got
// {value}": a write met a value that no property can hold.
ExecutionError unstorable_property_error(std::string_view key, const Value& value);

// The value of a property expression of a CREATE without reading clauses,
// evaluated against `row` (the nodes that CREATE made so far, or nothing),
// made storable. A variable the row does not bind fails with "CREATE property
// `{key}` refers to variable `{name}`, which is not bound here; bind it first
// with MATCH, WITH or UNWIND"; any other failure is the evaluation's own.
ExecResult<PropertyValue> create_only_property(std::string_view key, const query::Expression& expr,
                                               const Record& row, const graph::GraphStore& store);

}  // namespace tavrisk::executor
