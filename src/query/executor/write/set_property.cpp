#include "query/executor/write/set_property.h"

#include <cstdint>

#include "graph/store.h"
#include "query/executor/eval/evaluator.h"
#include "query/executor/eval/expression_text.h"

namespace tavrisk::executor {

namespace {

// The properties a SET <entity> = value item copies, nothing when the value
// is of a kind that holds none, or the error of an entry that cannot be
// stored.
ExecResult<std::optional<graph::PropertyMap>> source_map(const Value& value, const GraphStore& store) {
  if (auto id = value.node_id()) return store.node_properties_full(*id);
  if (const EdgeValue* e = value.as_edge()) return e->edge.properties;
  if (const EdgeRef* e = value.as_edge_ref()) {
    std::optional<graph::Edge> stored = store.get_edge_at_version(e->id, GraphStore::current_version);
    return stored ? std::move(stored->properties) : graph::PropertyMap{};
  }
  if (const PropertyValue* p = value.as_property()) {
    if (p->is_null()) return graph::PropertyMap{};
    if (p->is(graph::PropertyKind::Map)) return p->as_map();
    return std::nullopt;
  }
  // A map written with expressions in it: its entries stored like the value
  // of a variable.property item.
  if (const ValueMap* m = value.as_map()) {
    graph::PropertyMap out;
    out.reserve(m->size());
    for (const auto& [key, entry] : m->entries()) {
      auto stored = storable_property(key, entry);
      if (!stored) return std::unexpected(std::move(stored.error()));
      out.insert_or_assign(key, std::move(*stored));
    }
    return out;
  }
  return std::nullopt;
}

// A SET item's target that is neither null, a node nor a relationship.
ExecutionError not_an_entity(const std::string& variable, const Value& target) {
  std::string text = "SET cannot change the properties of `" + variable + "`: it is not a node or relationship, got ";
  target.append_debug(text);
  return ExecutionError::type(std::move(text));
}

// The relationship a write is about to change, or the store's not-found
// error when it was deleted (a node in that state fails in the store).
ExecResult<EdgeId> live_edge(const GraphStore& store, EdgeId id) {
  if (!store.edge_exists(id)) return std::unexpected(ExecutionError::graph(graph::GraphError::edge_not_found(id)));
  return id;
}

}  // namespace

SetPropertyOperator::SetPropertyOperator(OperatorPtr input, std::vector<SetAssignment> assignments)
    : input_(std::move(input)), assignments_(std::move(assignments)) {}

void SetPropertyOperator::compile(const GraphStore& store) const {
  if (compiled_) return;
  const Schema& in = input_->schema();
  for (const SetAssignment& item : assignments_) {
    bound_values_.push_back(compile_expression(item.value, in, &store));
    targets_.push_back(in.find(item.variable));
  }
  compiled_ = true;
}

ExecResult<bool> SetPropertyOperator::pull(ExecContext& ctx, OperatorState& state, Chunk& out) const {
  auto& st = static_cast<WriterState&>(state);
  if (!ctx.can_write()) return pass_input_through(ctx, *input_, st, out);
  GraphStore& store = *ctx.mutable_store;
  compile(store);
  std::vector<PropertyValue> values;
  return write_each_row(
      ctx, *input_, st, out, [&](const RowRef& row, Chunk&, std::size_t) { return apply(store, ctx.tenant, row, values); },
      [] { return ExecResult<void>(); });
}

ExecResult<void> SetPropertyOperator::apply(GraphStore& store, std::string_view tenant, const RowRef& row,
                                            std::vector<PropertyValue>& values) const {
  values.clear();
  for (std::size_t i = 0; i < assignments_.size(); ++i) {
    const SetAssignment& item = assignments_[i];
    if (!item.property) continue;
    auto value = eval_bound(bound_values_[i], row, store);
    if (!value) return std::unexpected(std::move(value.error()));
    auto stored = storable_property(*item.property, std::move(*value));
    if (!stored) return std::unexpected(std::move(stored.error()));
    values.push_back(std::move(*stored));
  }
  std::size_t next_value = 0;
  Value scratch;
  for (std::size_t i = 0; i < assignments_.size(); ++i) {
    const SetAssignment& item = assignments_[i];
    const Value* target = targets_[i] == kNoSlot ? nullptr : row.get(targets_[i], input_->schema().name(targets_[i]), scratch);
    if (!item.property) {
      if (target == nullptr || target->is_null()) continue;
      if (auto applied = apply_entity(store, tenant, row, item, bound_values_[i], *target); !applied) return applied;
      continue;
    }
    PropertyValue& value = values[next_value++];
    // Null (an OPTIONAL MATCH that found nothing) sets nothing, as does a
    // name the row lacks (validation refuses names the query never binds).
    if (target == nullptr || target->is_null()) continue;
    if (auto id = target->node_id()) {
      if (auto written = store.set_node_property(tenant, *id, *item.property, std::move(value)); !written) {
        return std::unexpected(ExecutionError::graph(written.error()));
      }
    } else if (auto edge = target->edge_id()) {
      auto live = live_edge(store, *edge);
      if (!live) return std::unexpected(std::move(live.error()));
      store.set_edge_property(*edge, *item.property, std::move(value));
    } else {
      return std::unexpected(not_an_entity(item.variable, *target));
    }
  }
  return {};
}

ExecResult<void> SetPropertyOperator::apply_entity(GraphStore& store, std::string_view tenant, const RowRef& row,
                                                   const SetAssignment& item, const BoundExpr& value_expr,
                                                   const Value& target) const {
  auto value = eval_bound(value_expr, row, store);
  if (!value) return std::unexpected(std::move(value.error()));
  auto source = source_map(*value, store);
  if (!source) return std::unexpected(std::move(source.error()));
  if (!*source) {
    return std::unexpected(
        ExecutionError::type("SET <entity> = expects a map or another entity, got " + value->debug()));
  }
  graph::PropertyMap& properties = **source;
  if (auto id = target.node_id()) {
    if (!store.get_node(*id)) return std::unexpected(ExecutionError::graph(graph::GraphError::node_not_found(*id)));
    if (!item.merge) {
      for (const auto& [key, old] : store.node_properties_full(*id)) {
        if (!properties.contains(key)) store.remove_node_property(tenant, *id, key);
      }
    }
    for (auto& [key, v] : properties) {
      if (auto written = store.set_node_property(tenant, *id, key, std::move(v)); !written) {
        return std::unexpected(ExecutionError::graph(written.error()));
      }
    }
  } else if (auto edge = target.edge_id()) {
    auto live = live_edge(store, *edge);
    if (!live) return std::unexpected(std::move(live.error()));
    if (!item.merge) {
      if (std::optional<graph::Edge> stored = store.get_edge_at_version(*edge, GraphStore::current_version)) {
        for (const auto& [key, old] : stored->properties) {
          if (!properties.contains(key)) store.remove_edge_property(*edge, key);
        }
      }
    }
    for (auto& [key, v] : properties) store.set_edge_property(*edge, key, std::move(v));
  } else {
    return std::unexpected(not_an_entity(item.variable, target));
  }
  return {};
}

OperatorDescription SetPropertyOperator::describe() const {
  OperatorDescription d{"SetProperty", {}, {}};
  auto append = [&](const SetAssignment& item) {
    if (!d.details.empty()) d.details += ", ";
    d.details += item.variable;
    if (item.property) {
      d.details += '.';
      d.details += *item.property;
      d.details += " = ";
    } else {
      d.details += item.merge ? " += " : " = ";
    }
    d.details += format_expression(item.value);
  };
  for (const SetAssignment& item : assignments_) {
    if (item.property) append(item);
  }
  for (const SetAssignment& item : assignments_) {
    if (!item.property) append(item);
  }
  d.children.push_back(input_->describe());
  return d;
}

}  // namespace tavrisk::executor
