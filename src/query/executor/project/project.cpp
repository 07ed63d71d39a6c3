#include "query/executor/project/project.h"

#include "graph/model/hash.h"
#include "graph/store.h"
#include "query/executor/eval/bound.h"
#include "query/executor/eval/chunk_eval.h"
#include "query/executor/eval/comprehensions.h"
#include "query/executor/eval/evaluator.h"
#include "query/executor/eval/expression_text.h"
#include "query/executor/eval/functions.h"
#include "query/executor/eval/property_read.h"
#include "query/executor/eval/structural.h"

namespace tavrisk::executor {

ProjectOperator::ProjectOperator(OperatorPtr input, std::vector<std::pair<query::Expression, std::string>> projections)
    : input_(std::move(input)), projections_(std::move(projections)) {
  aliases_.reserve(projections_.size());
  for (const auto& p : projections_) aliases_.emplace_back(p.second);
  const Schema names(aliases_);
  slots_.reserve(aliases_.size());
  for (const Name& alias : aliases_) slots_.push_back(names.find(alias.view()));
}

namespace {

ExecutionError node_gone(NodeId id) { return ExecutionError::runtime("Node " + id.to_string() + " not found"); }
ExecutionError edge_gone(EdgeId id) { return ExecutionError::runtime("Edge " + id.to_string() + " not found"); }

// Whether the store holds every node and relationship that `value` names
// by reference, inside lists, maps and paths too (in the order they are
// written); else the error the first one missing gives when it is itself
// materialised. A node or relationship copied earlier is what it was.
ExecResult<void> still_held(const Value& value, const GraphStore& store) {
  switch (value.kind()) {
    case Value::Kind::NodeRef:
      if (!store.node_exists(value.as_node_ref()->id)) return std::unexpected(node_gone(value.as_node_ref()->id));
      return {};
    case Value::Kind::EdgeRef:
      if (!store.edge_exists(value.as_edge_ref()->id)) return std::unexpected(edge_gone(value.as_edge_ref()->id));
      return {};
    case Value::Kind::Path: {
      const PathValue& path = *value.as_path();
      for (std::size_t i = 0; i < path.nodes.size(); ++i) {
        if (!store.node_exists(path.nodes[i])) return std::unexpected(node_gone(path.nodes[i]));
        if (i < path.edges.size() && !store.edge_exists(path.edges[i])) {
          return std::unexpected(edge_gone(path.edges[i]));
        }
      }
      return {};
    }
    case Value::Kind::List:
      for (const Value& item : *value.as_list()) {
        if (auto held = still_held(item, store); !held) return held;
      }
      return {};
    case Value::Kind::Map:
      for (const auto& entry : value.as_map()->entries()) {
        if (auto held = still_held(entry.second, store); !held) return held;
      }
      return {};
    default:
      return {};
  }
}

}  // namespace

ExecResult<Value> ProjectOperator::materialize(const Value& value, const GraphStore& store) {
  if (const NodeRef* ref = value.as_node_ref()) {
    const graph::Node* node = store.get_node(ref->id);
    if (node == nullptr) return std::unexpected(node_gone(ref->id));
    return Value::node(ref->id, *node);
  }
  if (const EdgeRef* ref = value.as_edge_ref()) {
    std::optional<graph::Edge> edge = store.get_edge_at_version(ref->id, GraphStore::current_version);
    if (!edge) return std::unexpected(edge_gone(ref->id));
    return Value::edge(ref->id, std::move(*edge));
  }
  return value;
}

ExecResult<Value> ProjectOperator::evaluate_expression(const BoundExpr& expr, const RowRef& record,
                                                       const GraphStore& store, bool copy_references) {
  // An unbound name fails; nodes and relationships are materialised, except
  // in a path variable and where only their reference is read.
  auto leaf = [&record, &store, copy_references](const BoundExpr& e) -> ExecResult<Value> {
    if (e.kind == BoundKind::Property) return eval_property(e, record, store);
    Value cell;
    const Value* v = e.bound_in(record, cell);
    if (v == nullptr) return std::unexpected(ExecutionError::variable_not_found(e.name.str()));
    if (e.path || e.reference || !copy_references) return v == &cell ? std::move(cell) : *v;
    return materialize(*v, store);
  };
  LeafEvaluator<decltype(leaf)> ev{record, store, leaf};
  auto value = ev.eval(expr);
  // Where the store may have changed under the rows, a node or relationship
  // in a list, a map or a path converts as it does alone: one deleted fails
  // there too, as it does returned by itself. The references are kept: the
  // result reads them once the statement's writes are over.
  if (value && copy_references) {
    if (auto held = still_held(*value, store); !held) return std::unexpected(std::move(held.error()));
  }
  return value;
}

ExecResult<Value> ProjectOperator::evaluate_expression(const query::Expression& expr, const Record& record,
                                                       const GraphStore& store) {
  return evaluate_expression(compile_expression(expr, Schema{}, &store), record, store);
}

void ProjectOperator::compile(const GraphStore& store) const {
  if (!bound_.empty() || projections_.empty()) return;
  const Schema& input = input_->schema();
  bound_.reserve(projections_.size());
  for (const auto& p : projections_) bound_.push_back(compile_expression(p.first, input, &store));
}

std::vector<ColumnType> ProjectOperator::output_column_types() const {
  std::vector<ColumnType> types(schema().size(), ColumnType::Value);
  id_sources_.assign(projections_.size(), kNoSlot);
  if (!pass_references_) return types;
  const Schema& input = input_->schema();
  const std::vector<ColumnType>& input_types = input_->column_types();
  for (std::size_t i = 0; i < projections_.size(); ++i) {
    const auto* var = projections_[i].first.as<query::Expression::Variable>();
    const Slot from = var != nullptr ? input.find(var->name) : kNoSlot;
    const bool ids = from != kNoSlot && from < input_types.size() && input_types[from] == ColumnType::NodeId;
    id_sources_[i] = ids ? from : kNoSlot;
  }
  // An alias given twice is one column: ids only when every item of it hands ids.
  for (std::size_t i = 0; i < projections_.size(); ++i) {
    if (id_sources_[i] != kNoSlot) types[slots_[i]] = ColumnType::NodeId;
  }
  for (std::size_t i = 0; i < projections_.size(); ++i) {
    if (id_sources_[i] == kNoSlot) types[slots_[i]] = ColumnType::Value;
  }
  for (std::size_t i = 0; i < projections_.size(); ++i) {
    if (types[slots_[i]] != ColumnType::NodeId) id_sources_[i] = kNoSlot;
  }
  return types;
}

struct ProjectOperator::State : UnaryState {
  using UnaryState::UnaryState;
  std::optional<ExecutionError> error;
  // The items evaluated a chunk at a time where they can be.
  ChunkExpressions chunk_items;
  std::vector<ChunkValues*> item_values;
};

StatePtr ProjectOperator::make_state() const { return std::make_unique<State>(*input_); }

ExecResult<bool> ProjectOperator::pull(ExecContext& ctx, OperatorState& state, Chunk& out) const {
  auto& st = static_cast<State&>(state);
  out.clear();
  if (auto held = take_held(st.error)) return std::unexpected(std::move(*held));
  compile(ctx.store);
  auto more = input_->pull(ctx, *st.input_state, st.in);
  if (!more || !*more) return more;
  const Schema& names = input_->schema();
  const std::size_t n = st.in.selection().count(st.in.size());
  out.reserve(n);
  (void)column_types();  // works out id_sources_
  const bool by_chunk = n >= kChunkEvalMinRows;
  if (by_chunk && !st.chunk_items.compiled) {
    st.chunk_items.compile(bound_, input_->column_types());
    for (std::size_t i = 0; i < bound_.size(); ++i) {
      if (id_sources_[i] != kNoSlot) st.chunk_items.items[i].reset();
    }
  }
  // Items with a chunk form first, for every row; should one leave the
  // chunk to the rows, every item goes row by row, so that a failing row
  // fails where it does row by row.
  st.item_values.assign(bound_.size(), nullptr);
  if (by_chunk && st.chunk_items.any_usable()) {
    for (std::size_t i = 0; i < bound_.size(); ++i) {
      auto& item = st.chunk_items.items[i];
      if (!item || item->given_up()) continue;
      st.item_values[i] = item->evaluate(st.in, ctx.store);
      if (!st.item_values[i]) {
        st.item_values.assign(bound_.size(), nullptr);
        break;
      }
    }
  }
  for (std::size_t o = 0; o < n; ++o) {
    const std::size_t r = st.in.selection().row(o);
    const RowRef row(st.in, r, names);
    for (std::size_t i = 0; i < bound_.size(); ++i) {
      if (id_sources_[i] != kNoSlot) {
        copy_cell(st.in, id_sources_[i], r, out, slots_[i], o);
        continue;
      }
      if (ChunkValues* values = st.item_values[i]) {
        out.column<ValueColumn>(slots_[i])[o] = values->take(o);
        continue;
      }
      auto v = evaluate_expression(bound_[i], row, ctx.store, !pass_references_);
      // The rows projected before the failing one go up first.
      if (!v) return hold_after(o, std::move(v.error()), st.error, out);
      out.column<ValueColumn>(slots_[i])[o] = std::move(*v);
    }
  }
  out.set_size(n);
  return true;
}

std::optional<std::size_t> ProjectOperator::rows_after(const OperatorState& state) const {
  return input_->rows_after(*static_cast<const State&>(state).input_state);
}

OperatorDescription ProjectOperator::describe() const {
  std::string details;
  for (std::size_t i = 0; i < projections_.size(); ++i) {
    if (i > 0) details += ", ";
    const std::string text = format_expression(projections_[i].first);
    if (text == projections_[i].second) {
      details += text;
    } else {
      details += text + " AS " + projections_[i].second;
    }
  }
  OperatorDescription d{"Project", std::move(details), {}};
  d.children.push_back(input_->describe());
  return d;
}

}  // namespace tavrisk::executor
