/*
 * Turns the values of property expressions into something the store can hold, builds the path
 * value of a created pattern, and forwards input rows for a read-only pull. create_only_property
 * evaluates an expression and hands the result to storable_property, whose failures take their
 * text from unstorable_property_error. State between calls lives only in the WriterState given to
 * pass_input_through.
 */
#include "query/executor/write/write_common.h"

#include <algorithm>
#include <string>

#include "query/executor/eval/binary.h"
#include "query/executor/eval/evaluator.h"

namespace tavrisk::executor {

ExecResult<PropertyValue> create_only_property(std::string_view key, const BoundExpr& expr, const RowRef& row,
                                               const graph::GraphStore& store) {
  auto value = eval_bound(expr, row, store);
  if (!value) {
    // Only an unbound variable is reworded, and its message() goes into the text as the bare
    // variable name; other errors move up unchanged.
    if (value.error().kind() != ExecutionError::Kind::VariableNotFound) return std::unexpected(std::move(value.error()));
    std::string text = "CREATE property `";
    text += key;
    text += "` refers to variable `";
    text += value.error().message();
    text += "`, which is not bound here; bind it first with MATCH, WITH or UNWIND";
    return std::unexpected(ExecutionError::runtime(std::move(text)));
  }
  return storable_property(key, std::move(*value));
}

CompiledProperties compile_properties(const std::optional<query::ExpressionMap>& exprs, const Schema& scope,
                                      const graph::GraphStore& store) {
  CompiledProperties out;
  if (!exprs) return out;
  out.reserve(exprs->size());
  // Each pair holds the address of the key inside `exprs`, not a copy, so the map must outlive the
  // result and stay unmodified.
  for (const auto& [key, expr] : *exprs) out.emplace_back(&key, compile_expression(expr, scope, &store));
  return out;
}

Value created_path(const PathToCreate& spec, const RowRef& row, const Schema& schema,
                   const std::vector<EdgeId>& edges) {
  std::vector<NodeId> nodes;
  nodes.reserve(spec.nodes.size());
  Value scratch;
  for (const std::string& name : spec.nodes) {
    const Slot slot = schema.find(name);
    // Names without a slot and values that hold no node are skipped, so the path can have fewer
    // nodes than `spec` names.
    if (slot == kNoSlot) continue;
    if (std::optional<NodeId> id = node_of(row.get(slot, schema.name(slot), scratch))) nodes.push_back(*id);
  }
  std::vector<EdgeId> path_edges;
  path_edges.reserve(spec.edges.size());
  for (std::size_t i : spec.edges) {
    // Positions past the end are dropped: with two created edges, positions 0 and 2 yield only the
    // first edge.
    if (i < edges.size()) path_edges.push_back(edges[i]);
  }
  return Value::path(std::move(nodes), std::move(path_edges));
}

ExecResult<bool> pass_input_through(ExecContext& ctx, const PhysicalOperator& input, WriterState& st, Chunk& out) {
  out.clear();
  auto more = input.pull(ctx, *st.input_state, st.in);
  // A failure and the end of input both go up as they came, with `out` left empty.
  if (!more || !*more) return more;
  const std::size_t n = st.in.selection().count(st.in.size());
  const std::size_t width = std::min(st.in.column_count(), out.column_count());
  out.reserve(n);
  // Selected rows are packed without gaps: if rows 2 and 5 are selected, they land at 0 and 1 of
  // `out`.
  for (std::size_t i = 0; i < n; ++i) repeat_row(st.in, st.in.selection().row(i), width, out, i, 1);
  out.set_size(n);
  return true;
}

ExecutionError unstorable_property_error(std::string_view key, const Value& value) {
  std::string text = "property `";
  text += key;
  text += "` must be a scalar or a list or map of scalars, got ";
  value.append_debug(text);
  return ExecutionError::type(std::move(text));
}

ExecResult<PropertyValue> storable_property(std::string_view key, Value value) {
  if (PropertyValue* p = value.as_property()) return std::move(*p);
  if (std::optional<PropertyValue> stored = to_property_value(value)) return std::move(*stored);
  // `value` is still whole here, since only the successful as_property branch moves from it, so
  // the error can show it.
  return std::unexpected(unstorable_property_error(key, value));
}

}  // namespace tavrisk::executor
