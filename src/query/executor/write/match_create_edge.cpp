#include "query/executor/write/match_create_edge.h"

#include <optional>
#include <utility>

#include "graph/model/hash.h"
#include "graph/store.h"
#include "query/executor/eval/evaluator.h"

namespace tavrisk::executor {

namespace {

const Name& edge_binding_name() {
  static const Name name("_edge");
  return name;
}

ExecutionError bad_end(const std::string& name, const Value& value) {
  std::string text = "CREATE cannot use `" + name + "` as the end of a relationship: ";
  if (value.is_null()) return ExecutionError::runtime(text + "it is null");
  text += "it is not a node, got ";
  value.append_debug(text);
  return ExecutionError::type(std::move(text));
}

}  // namespace

MatchCreateEdgeOperator::MatchCreateEdgeOperator(OperatorPtr input, std::vector<NodeToCreate> nodes,
                                                 std::vector<EdgeToCreate> edges, std::vector<PathToCreate> paths)
    : input_(std::move(input)), nodes_(std::move(nodes)), edges_(std::move(edges)), paths_(std::move(paths)) {
  StringSet created;
  node_names_.reserve(nodes_.size());
  for (const NodeToCreate& spec : nodes_) {
    node_names_.push_back(spec.variable ? Name(*spec.variable) : Name());
    if (spec.variable) created.insert(*spec.variable);
  }
  edge_names_.reserve(edges_.size());
  supplied_ends_.reserve(edges_.size());
  for (const EdgeToCreate& spec : edges_) {
    edge_names_.push_back(spec.variable ? Name(*spec.variable) : Name());
    supplied_ends_.emplace_back(!created.contains(spec.source), !created.contains(spec.target));
  }
  path_names_.reserve(paths_.size());
  for (const PathToCreate& spec : paths_) path_names_.emplace_back(spec.variable);
}

// The rows written so far, buffered as chunks, and how far they have been
// handed out.
struct MatchCreateEdgeOperator::State : WriterState {
  using WriterState::WriterState;
  std::vector<Chunk> rows;
  std::vector<EdgeId> created_edges;  // the current row's, by spec
  // A chunk's nodes, created together (writes_by_chunk).
  std::vector<NodeId> created_nodes;
  // A chunk's relationships, written together (writes_by_chunk).
  std::vector<graph::EdgeEnds> ends;
  // A chunk's relationships' values, relationship after relationship
  // (writes_by_chunk).
  std::vector<std::pair<const std::string*, PropertyValue>> values;
  // A chunk's nodes' values, node after node (writes_by_chunk).
  std::vector<std::pair<const std::string*, PropertyValue>> node_values;
  std::size_t next_chunk = 0;
  std::size_t next_row = 0;  // within rows[next_chunk], when handed out a row at a time
  bool consumed = false;
};

StatePtr MatchCreateEdgeOperator::make_state() const { return std::make_unique<State>(*input_); }

std::vector<ColumnType> MatchCreateEdgeOperator::output_column_types() const {
  std::vector<ColumnType> types = input_->column_types();
  types.resize(schema().size(), ColumnType::Value);
  return types;
}

void MatchCreateEdgeOperator::compile(const GraphStore& store) const {
  if (compiled_) return;
  Schema scope = input_->schema();
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    node_properties_.push_back(compile_properties(nodes_[i].property_exprs, scope, store));
    node_scopes_.push_back(scope);
    if (nodes_[i].variable) scope.bind(node_names_[i]);
  }
  for (std::size_t i = 0; i < edges_.size(); ++i) {
    edge_properties_.push_back(compile_properties(edges_[i].property_exprs, scope, store));
    edge_scopes_.push_back(scope);
    if (edges_[i].variable) scope.bind(edge_names_[i]);
    scope.bind(edge_binding_name());
  }
  compiled_ = true;
}

ExecResult<void> MatchCreateEdgeOperator::check_ends(const RowRef& row) const {
  const Schema& in = input_->schema();
  Value scratch;
  for (std::size_t i = 0; i < edges_.size(); ++i) {
    const auto [source, target] = supplied_ends_[i];
    for (const std::string* name : {source ? &edges_[i].source : nullptr, target ? &edges_[i].target : nullptr}) {
      if (name == nullptr) continue;
      const Slot slot = in.find(*name);
      const Value* bound = slot == kNoSlot ? nullptr : row.get(slot, in.name(slot), scratch);
      if (bound == nullptr) return std::unexpected(ExecutionError::variable_not_found(*name));
      if (!bound->node_id()) return std::unexpected(bad_end(*name, *bound));
    }
  }
  return {};
}

namespace {

using KeyedValues = std::vector<std::pair<const std::string*, PropertyValue>>;

// `row.key` where the row binds a map, as the rows of a bulk load do: the
// entry, or null where the map has none (what the evaluator gives); nullptr
// for any other expression or binding. Spares the general evaluation, which
// first looks for a node behind the name, per value of every loaded row.
const PropertyValue* map_entry(const BoundExpr& expr, const RowRef& row) {
  if (expr.kind != BoundKind::Property) return nullptr;
  Value scratch;
  const Value* bound = expr.bound_in(row, scratch);
  const PropertyValue* map = bound == nullptr ? nullptr : bound->as_property();
  if (map == nullptr || !map->is(graph::PropertyKind::Map)) return nullptr;
  static const PropertyValue kAbsent = PropertyValue::null();
  const auto entry = map->as_map().find(expr.key.text());
  return entry == map->as_map().end() ? &kAbsent : &entry->second;
}

// Appends the values of a spec's compiled property expressions for the row.
ExecResult<void> append_properties(const CompiledProperties& exprs, const RowRef& row, const GraphStore& store,
                                   KeyedValues& out) {
  for (const auto& [key, expr] : exprs) {
    if (const PropertyValue* entry = map_entry(expr, row)) {
      out.emplace_back(key, *entry);
      continue;
    }
    auto value = eval_bound(expr, row, store);
    if (!value) return std::unexpected(std::move(value.error()));
    auto stored = storable_property(*key, std::move(*value));
    if (!stored) return std::unexpected(std::move(stored.error()));
    out.emplace_back(key, std::move(*stored));
  }
  return {};
}

// Evaluates a spec's compiled property expressions against the row.
ExecResult<KeyedValues> evaluate_properties(const CompiledProperties& exprs, const RowRef& row,
                                            const GraphStore& store) {
  KeyedValues out;
  out.reserve(exprs.size());
  if (auto appended = append_properties(exprs, row, store, out); !appended) {
    return std::unexpected(std::move(appended.error()));
  }
  return out;
}

// Binds `value` (a node or relationship) in a cell: a node into an id column
// as its id.
void bind_cell(Chunk& chunk, Slot slot, std::size_t row, Value value) {
  if (chunk.type(slot) == ColumnType::NodeId) {
    chunk.column<NodeColumn>(slot).set(row, *value.node_id());
    return;
  }
  chunk.column<ValueColumn>(slot)[row] = std::move(value);
}

}  // namespace

ExecResult<void> MatchCreateEdgeOperator::process(GraphStore& store, std::string_view tenant, State& st,
                                                  std::size_t in_row) const {
  const Schema& names = schema();
  if (st.rows.empty() || st.rows.back().size() == kChunkCapacity) {
    st.rows.push_back(make_chunk());
    st.rows.back().clear();
  }
  Chunk& chunk = st.rows.back();
  const std::size_t at = chunk.size();
  chunk.reserve(at + 1);
  const std::size_t width = input_->schema().size();
  repeat_row(st.in, in_row, width, chunk, at, 1);
  for (std::size_t c = width; c < chunk.column_count(); ++c) chunk.column<ValueColumn>(c)[at] = Value();
  const RowRef row(chunk, at, names);

  // Nothing of the row is written before its ends are known to be nodes.
  if (auto ends = check_ends(row); !ends) return ends;
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    const NodeToCreate& spec = nodes_[i];
    // Evaluated before the node exists, so a failure leaves none behind; what
    // the statement wrote before is taken back by its rollback.
    auto evaluated = evaluate_properties(node_properties_[i], RowRef(chunk, at, node_scopes_[i]), store);
    if (!evaluated) return std::unexpected(std::move(evaluated.error()));
    if (auto in_time = tick_created_labels(spec.labels.size()); !in_time) return in_time;
    const NodeId id = store.create_node_with_labels(spec.labels);
    auto undo = [&](const graph::GraphError& error) {
      (void)store.delete_node(tenant, id);
      return std::unexpected(ExecutionError::graph(error));
    };
    for (const auto& [key, value] : spec.properties) {
      if (auto written = store.set_node_property(tenant, id, key, value); !written) return undo(written.error());
    }
    for (auto& [key, value] : *evaluated) {
      if (auto written = store.set_node_property(tenant, id, *key, std::move(value)); !written) {
        return undo(written.error());
      }
    }
    if (!spec.variable) continue;
    if (const Node* node = store.get_node(id)) bind_cell(chunk, names.find(node_names_[i].view()), at, Value::node(id, *node));
  }

  st.created_edges.clear();
  Value scratch;
  for (std::size_t i = 0; i < edges_.size(); ++i) {
    const EdgeToCreate& spec = edges_[i];
    const Slot source_slot = names.find(spec.source);
    const Slot target_slot = names.find(spec.target);
    const std::optional<NodeId> source =
        source_slot == kNoSlot ? std::nullopt : node_of(row.get(source_slot, names.name(source_slot), scratch));
    if (!source) return std::unexpected(ExecutionError::variable_not_found(spec.source));
    const std::optional<NodeId> target =
        target_slot == kNoSlot ? std::nullopt : node_of(row.get(target_slot, names.name(target_slot), scratch));
    if (!target) return std::unexpected(ExecutionError::variable_not_found(spec.target));
    // Evaluated before the relationship exists, so a failure leaves none behind.
    auto evaluated = evaluate_properties(edge_properties_[i], RowRef(chunk, at, edge_scopes_[i]), store);
    if (!evaluated) return std::unexpected(std::move(evaluated.error()));
    auto edge = store.create_edge(*source, *target, spec.edge_type);
    if (!edge) return std::unexpected(ExecutionError::graph(edge.error()));
    st.created_edges.push_back(*edge);
    for (const auto& [key, value] : spec.properties) store.set_edge_property(*edge, key, value);
    for (auto& [key, value] : *evaluated) store.set_edge_property(*edge, *key, std::move(value));

    if (std::optional<graph::Edge> stored = store.get_edge_at_version(*edge, GraphStore::current_version)) {
      Value value = Value::edge(*edge, std::move(*stored));
      if (spec.variable) bind_cell(chunk, names.find(edge_names_[i].view()), at, value);
      bind_cell(chunk, names.find(edge_binding_name().view()), at, std::move(value));
    }
  }
  for (std::size_t i = 0; i < paths_.size(); ++i) {
    bind_cell(chunk, names.find(path_names_[i].view()), at, created_path(paths_[i], row, names, st.created_edges));
  }
  chunk.set_size(at + 1);
  return {};
}

bool MatchCreateEdgeOperator::writes_by_chunk() const noexcept {
  // With one spec its expressions see exactly the input's names, so the
  // input row serves as the row they are evaluated against.
  return rows_unread_ && paths_.empty() && nodes_.size() + edges_.size() == 1 && !input_->writes();
}

ExecResult<void> MatchCreateEdgeOperator::write_chunk(GraphStore& store, std::string_view /*tenant*/, State& st) const {
  const Schema& in = input_->schema();
  const SelectionVector& selection = st.in.selection();
  const std::size_t count = selection.count(st.in.size());
  if (!nodes_.empty()) {
    const NodeToCreate& spec = nodes_.front();
    const CompiledProperties& exprs = node_properties_.front();
    // Every row's values first, each row's literal ones and then its
    // evaluated ones side by side, then the chunk's nodes by one store call.
    // A row that fails to evaluate ends the chunk there: the rows before it
    // are still written, so that a failing write among them is reported as
    // it would be row by row.
    const std::size_t first = st.cursor;
    std::optional<ExecutionError> failed;
    st.node_values.clear();
    if (!exprs.empty() || !spec.properties.empty()) {
      st.node_values.reserve((count - first) * (spec.properties.size() + exprs.size()));
      for (; st.cursor < count; ++st.cursor) {
        const std::size_t start = st.node_values.size();
        for (const auto& [key, value] : spec.properties) st.node_values.emplace_back(&key, value);
        const RowRef row(st.in, selection.row(st.cursor), in);
        if (auto appended = append_properties(exprs, row, store, st.node_values); !appended) {
          st.node_values.resize(start);
          failed = std::move(appended.error());
          break;
        }
      }
    } else {
      st.cursor = count;
    }
    st.created_nodes.resize(st.cursor - first);
    if (auto in_time = tick_created_labels(spec.labels.size(), st.created_nodes.size()); !in_time) {
      return std::unexpected(std::move(in_time.error()));
    }
    store.create_nodes_with_labels(spec.labels, st.created_nodes, spec.properties.size() + exprs.size());
    // The statement's rollback takes the nodes back with everything else.
    if (auto written = store.set_created_node_properties(st.created_nodes, st.node_values); !written) {
      return std::unexpected(ExecutionError::graph(written.error()));
    }
    if (failed) return std::unexpected(std::move(*failed));
    return {};
  }
  const EdgeToCreate& spec = edges_.front();
  const Slot source_slot = in.find(spec.source);
  const Slot target_slot = in.find(spec.target);
  if (source_slot == kNoSlot) return std::unexpected(ExecutionError::variable_not_found(spec.source));
  if (target_slot == kNoSlot) return std::unexpected(ExecutionError::variable_not_found(spec.target));
  const CompiledProperties& exprs = edge_properties_.front();
  const bool with_values = !exprs.empty() || !spec.properties.empty();
  st.ends.clear();
  st.values.clear();
  Value scratch;
  // Every row's ends and values first, each row's literal values and then its
  // evaluated ones side by side: a failing row fails before any of the chunk
  // is written.
  for (; st.cursor < count; ++st.cursor) {
    const RowRef row(st.in, selection.row(st.cursor), in);
    if (auto ends = check_ends(row); !ends) return ends;
    const std::optional<NodeId> source = node_of(row.get(source_slot, in.name(source_slot), scratch));
    const std::optional<NodeId> target = node_of(row.get(target_slot, in.name(target_slot), scratch));
    if (!source) return std::unexpected(ExecutionError::variable_not_found(spec.source));
    if (!target) return std::unexpected(ExecutionError::variable_not_found(spec.target));
    if (with_values) {
      for (const auto& [key, value] : spec.properties) st.values.emplace_back(&key, value);
      if (auto appended = append_properties(exprs, row, store, st.values); !appended) return appended;
    }
    st.ends.push_back(graph::EdgeEnds{*source, *target});
  }
  st.created_edges.clear();
  if (auto made = store.create_edges(st.ends, spec.edge_type, with_values ? &st.created_edges : nullptr); !made) {
    return std::unexpected(ExecutionError::graph(made.error()));
  }
  // The statement's rollback takes the relationships back with their values.
  store.set_created_edge_properties(st.created_edges, st.values);
  return {};
}

ExecResult<bool> MatchCreateEdgeOperator::pull(ExecContext& ctx, OperatorState& state, Chunk& out) const {
  out.clear();
  if (!ctx.can_write()) return std::unexpected(mutable_access_error(kReadOnlyMessage));
  auto& st = static_cast<State&>(state);
  const bool one_row = ctx.take_one_row();
  GraphStore& store = *ctx.mutable_store;
  compile(store);
  const bool input_writes = input_->writes();
  if (writes_by_chunk()) {
    // Each input chunk is written whole; no row goes up.
    for (;;) {
      if (auto written = write_chunk(store, ctx.tenant, st); !written) return std::unexpected(std::move(written.error()));
      if (st.input_done) return false;
      auto more = input_->pull(ctx, *st.input_state, st.in);
      if (!more) return std::unexpected(std::move(more.error()));
      st.cursor = 0;
      if (!*more) {
        st.input_done = true;
        return false;
      }
    }
  }
  while (!st.consumed) {
    auto row = next_input_row(ctx, *input_, st, st.cursor, input_writes);
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) {
      st.consumed = true;
      break;
    }
    if (auto done = process(store, ctx.tenant, st, **row); !done) return std::unexpected(std::move(done.error()));
  }
  while (st.next_chunk < st.rows.size() && st.next_row >= st.rows[st.next_chunk].size()) {
    ++st.next_chunk;
    st.next_row = 0;
  }
  if (st.next_chunk >= st.rows.size()) return false;
  Chunk& rows = st.rows[st.next_chunk];
  if (one_row) {
    out.reserve(1);
    repeat_row(rows, st.next_row++, rows.column_count(), out, 0, 1);
    out.set_size(1);
    return true;
  }
  // Handed out once: the chunk goes up whole (the rest of it, after rows
  // handed out one at a time).
  if (st.next_row == 0) {
    std::swap(out, rows);
  } else {
    const std::size_t n = rows.size() - st.next_row;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) repeat_row(rows, st.next_row + i, rows.column_count(), out, i, 1);
    out.set_size(n);
  }
  ++st.next_chunk;
  st.next_row = 0;
  return true;
}

Schema MatchCreateEdgeOperator::output_schema() const {
  Schema out = input_->schema();
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    if (nodes_[i].variable) out.bind(node_names_[i]);
  }
  for (std::size_t i = 0; i < edges_.size(); ++i) {
    if (edges_[i].variable) out.bind(edge_names_[i]);
    out.bind(edge_binding_name());
  }
  for (const Name& name : path_names_) out.bind(name);
  return out;
}

}  // namespace tavrisk::executor
