/*
 * Joins the nodes its input hands up with new edges and gives one row holding nodes, edges and
 * paths. pull drains the input into row 0 first, then creates the edges between the nodes found
 * there, and builds the paths last because they need both. Each step reads what the one before
 * left in row 0, so the order is fixed; done then ends later pulls.
 */
#include "query/parser/made_names.h"
#include "query/executor/write/create_nodes_and_edges.h"

#include "graph/store.h"

namespace tavrisk::executor {

CreateNodesAndEdgesOperator::CreateNodesAndEdgesOperator(OperatorPtr input, std::vector<EdgeToCreate> edges,
                                                         std::vector<PathToCreate> paths)
    : input_(std::move(input)), edges_(std::move(edges)), paths_(std::move(paths)) {}

namespace {

struct CreateEdgesState : WriterState {
  using WriterState::WriterState;
  bool done = false;
};

}  // namespace

StatePtr CreateNodesAndEdgesOperator::make_state() const { return std::make_unique<CreateEdgesState>(*input_); }

ExecResult<void> CreateNodesAndEdgesOperator::take_nodes(ExecContext& ctx, WriterState& st, Chunk& out) const {
  const std::size_t width = input_->schema().size();
  const bool one_row = input_->writes();
  // However many rows the input gives, they all fold into row 0: column c takes the last node seen
  // in it, and other values are ignored. An input with no rows leaves the columns as pull filled
  // them.
  for (;;) {
    auto row = next_input_row(ctx, *input_, st, st.cursor, one_row);
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return {};
    for (std::size_t c = 0; c < width; ++c) {
      Value value = chunk_value(st.in, c, **row);
      if (value.is(Value::Kind::Node)) put_value(out, c, 0, std::move(value));
    }
  }
}

ExecResult<void> CreateNodesAndEdgesOperator::create_edges(GraphStore& store, Chunk& out,
                                                           std::vector<EdgeId>& created) const {
  const Schema& nodes = input_->schema();
  // Property expressions see the nodes this CREATE made, under their names.
  const RowRef nodes_row(out, 0, nodes);
  // A name missing from the input's schema and a column holding no node both give nullopt, which
  // the loop below turns into variable_not_found.
  auto node_named = [&](const std::string& name) -> std::optional<NodeId> {
    const Slot slot = nodes.find(name);
    if (slot == kNoSlot) return std::nullopt;
    const Value& v = out.column<ValueColumn>(slot)[0];
    return v.is(Value::Kind::Node) ? v.node_id() : std::nullopt;
  };
  for (std::size_t i = 0; i < edges_.size(); ++i) {
    const EdgeToCreate& spec = edges_[i];
    const std::optional<NodeId> source = node_named(spec.source);
    if (!source) return std::unexpected(ExecutionError::variable_not_found(spec.source));
    const std::optional<NodeId> target = node_named(spec.target);
    if (!target) return std::unexpected(ExecutionError::variable_not_found(spec.target));

    std::vector<std::pair<const std::string*, PropertyValue>> evaluated;
    evaluated.reserve(properties_[i].size());
    // Evaluated before this edge is made but after the earlier ones; nodes_row carries only the
    // input's names, so an expression cannot reach an edge made here.
    for (const auto& [key, expr] : properties_[i]) {
      auto value = create_only_property(*key, expr, nodes_row, store);
      if (!value) return std::unexpected(std::move(value.error()));
      evaluated.emplace_back(key, std::move(*value));
    }

    auto edge = store.create_edge(*source, *target, spec.edge_type);
    if (!edge) return std::unexpected(ExecutionError::graph(edge.error()));
    // Added before the read-back can skip the rest, so created[i] stays the id of edges_[i] in the
    // list created_path is given.
    created.push_back(*edge);
    for (const auto& [key, value] : spec.properties) store.set_edge_property(*edge, key, value);
    for (auto& [key, value] : evaluated) store.set_edge_property(*edge, *key, std::move(value));

    std::optional<graph::Edge> stored = store.get_edge_at_version(*edge, GraphStore::current_version);
    if (!stored) continue;
    const Name name(spec.variable ? *spec.variable : query::made_name("__created_edge_", i));
    put_value(out, schema().find(name.view()), 0, Value::edge(*edge, std::move(*stored)));
  }
  return {};
}

ExecResult<bool> CreateNodesAndEdgesOperator::pull(ExecContext& ctx, OperatorState& state, Chunk& out) const {
  out.clear();
  if (!ctx.can_write()) return std::unexpected(mutable_access_error(kReadOnlyMessage));
  auto& st = static_cast<CreateEdgesState&>(state);
  if (st.done) return false;
  GraphStore& store = *ctx.mutable_store;
  if (!compiled_) {
    for (const EdgeToCreate& spec : edges_) {
      properties_.push_back(compile_properties(spec.property_exprs, input_->schema(), store));
    }
    compiled_ = true;
  }
  out.reserve(1);
  // take_nodes writes only nodes, and an edge not read back writes nothing, so row 0 needs a value
  // in every column beforehand.
  for (std::size_t c = 0; c < out.column_count(); ++c) put_value(out, c, 0, Value());
  if (auto taken = take_nodes(ctx, st, out); !taken) return std::unexpected(std::move(taken.error()));
  std::vector<EdgeId> created;
  created.reserve(edges_.size());
  if (auto made = create_edges(store, out, created); !made) return std::unexpected(std::move(made.error()));
  st.done = true;
  const Schema& names = schema();
  for (const PathToCreate& path : paths_) {
    Value value = created_path(path, RowRef(out, 0, names), names, created);
    put_value(out, names.find(path.variable), 0, std::move(value));
  }
  out.set_size(1);
  return true;
}

Schema CreateNodesAndEdgesOperator::output_schema() const {
  // Starting from the input's schema keeps its slots in place: take_nodes writes input column c to
  // output column c, and create_edges looks up nodes in the output by input slot.
  Schema out = input_->schema();
  for (std::size_t i = 0; i < edges_.size(); ++i) {
    out.bind(edges_[i].variable ? *edges_[i].variable : query::made_name("__created_edge_", i));
  }
  for (const PathToCreate& path : paths_) out.bind(path.variable);
  return out;
}

}  // namespace tavrisk::executor
