// What the write operators share: the records of the nodes and relationships
// a CREATE makes, the read-only-pull refusal, the lookups of the entities a
// row binds, and how a writer reads its input.
//
// Plain data and free functions; the run state of a writer is its own. The write operators run
// on the query's thread under the store's write lock, which the mutating
// executor holds for the whole query.
#pragma once

#include <algorithm>
#include <cstddef>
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
#include "query/executor/eval/bound.h"
#include "query/executor/operator/input_rows.h"
#include "query/executor/operator/physical_operator.h"
#include "query/executor/record/chunk.h"
#include "query/executor/record/execution_error.h"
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

// The path `spec` names, with its nodes as `row` binds them (under
// `schema`) and its relationships taken by position from `edges` (the
// pattern's relationships as created).
Value created_path(const PathToCreate& spec, const RowRef& row, const Schema& schema,
                   const std::vector<EdgeId>& edges);

// The clock is read by the labels of the nodes a writer creates: the store
// takes each label in turn, so a node of a million labels is as much work
// as a million rows.
inline ExecResult<void> tick_created_labels(std::size_t labels, std::size_t nodes = 1) {
  return tick_expression(static_cast<std::uint64_t>(labels) * nodes);
}

// The failure of a read-only pull of an operator that only works with write
// access; `message` is the operator's fixed text.
inline ExecutionError mutable_access_error(std::string_view message) {
  return ExecutionError::runtime(std::string(message));
}

// The run state of a writer with one input: the input chunk being written
// and the next of its selected rows (`cursor`, for next_input_row in
// operator/input_rows.h, which a writer calls with one_row =
// input.writes(): an input that writes too is pulled one row at a time); an
// error met after rows of the output went up.
struct WriterState : UnaryState {
  using UnaryState::UnaryState;
  std::size_t cursor = 0;
  std::optional<ExecutionError> error;
};

// How many rows a writer's pull may hand up: one when the writer above it
// asked for one row at a time, else a chunk's worth.
inline std::size_t writer_room(ExecContext& ctx) noexcept { return ctx.take_one_row() ? 1 : kChunkCapacity; }

// The mutating pull of a writer that hands each input row up after writing
// for it: the row is copied into `out`, then `apply(row, out, at)` writes
// for it (reading the input row, and free to change the copy at `at`). Once
// the input is used up, `finish()` runs once (what the writer left for the
// end). A failure ends the pull; the rows before it go up first.
template <class Apply, class Finish>
ExecResult<bool> write_each_row(ExecContext& ctx, const PhysicalOperator& input, WriterState& st, Chunk& out,
                                Apply&& apply, Finish&& finish) {
  out.clear();
  if (auto held = take_held(st.error)) return std::unexpected(std::move(*held));
  const std::size_t room = writer_room(ctx);
  const Schema& schema = input.schema();
  const std::size_t width = std::min(schema.size(), out.column_count());
  const bool one_row = input.writes();
  std::size_t n = 0;
  while (n < room) {
    const bool was_done = st.input_done;
    auto row = next_input_row(ctx, input, st, st.cursor, one_row);
    if (!row) return hold_after(n, std::move(row.error()), st.error, out);
    if (!*row) {
      if (!was_done) {
        if (auto finished = finish(); !finished) return hold_after(n, std::move(finished.error()), st.error, out);
      }
      break;
    }
    out.reserve(n + 1);
    repeat_row(st.in, **row, width, out, n, 1);
    if (auto applied = apply(RowRef(st.in, **row, schema), out, n); !applied) {
      return hold_after(n, std::move(applied.error()), st.error, out);
    }
    ++n;
  }
  out.set_size(n);
  return n > 0;
}

// The read-only pull of a writer whose read-only pull writes nothing and
// hands up its input's rows: the input's next chunk, copied cell by cell into
// `out` (whose column types may differ).
ExecResult<bool> pass_input_through(ExecContext& ctx, const PhysicalOperator& input, WriterState& st, Chunk& out);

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

// The value of a property expression of a CREATE without reading clauses
// (compiled against the names bound where it stands), evaluated against `row`
// (the nodes that CREATE made so far, or nothing), made storable. A variable
// the row does not bind fails with "CREATE property `{key}` refers to
// variable `{name}`, which is not bound here; bind it first with MATCH, WITH
// or UNWIND"; any other failure is the evaluation's own.
ExecResult<PropertyValue> create_only_property(std::string_view key, const BoundExpr& expr, const RowRef& row,
                                               const graph::GraphStore& store);

// A created node's or relationship's property expressions, each with its
// key, compiled against the names bound where its pattern stands.
using CompiledProperties = std::vector<std::pair<const std::string*, BoundExpr>>;
CompiledProperties compile_properties(const std::optional<query::ExpressionMap>& exprs, const Schema& scope,
                                      const graph::GraphStore& store);

}  // namespace tavrisk::executor
