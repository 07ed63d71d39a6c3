#include "query/executor/write/set_property.h"

#include <cstdint>

#include "graph/store.h"
#include "query/executor/eval/evaluator.h"
#include "query/executor/eval/expression_text.h"

namespace tavrisk::executor {

namespace {

PropertyValue id_value(std::uint64_t id) { return PropertyValue::integer(static_cast<std::int64_t>(id)); }

// The element rule: one level of nesting is kept, deeper lists and maps and
// paths become Null.
PropertyValue element_to_property(const Value& value) {
  if (const PropertyValue* p = value.as_property()) return *p;
  if (auto id = value.node_id()) return id_value(id->value);
  if (auto id = value.edge_id()) return id_value(id->value);
  return PropertyValue::null();
}

// The properties a SET <entity> = value item copies, or nothing when the
// value is of a kind that holds none.
std::optional<graph::PropertyMap> source_map(const Value& value, const GraphStore& store) {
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
  // A map written with expressions in it: its entries converted like the
  // value of a variable.property item.
  if (const ValueMap* m = value.as_map()) {
    graph::PropertyMap out;
    out.reserve(m->size());
    for (const auto& [key, entry] : m->entries()) out.insert_or_assign(key, SetPropertyOperator::to_property(entry));
    return out;
  }
  return std::nullopt;
}

}  // namespace

SetPropertyOperator::SetPropertyOperator(OperatorPtr input, std::vector<SetAssignment> assignments)
    : input_(std::move(input)), assignments_(std::move(assignments)) {}

PropertyValue SetPropertyOperator::to_property(const Value& value) {
  if (const PropertyValue* p = value.as_property()) return *p;
  if (auto id = value.node_id()) return id_value(id->value);
  if (auto id = value.edge_id()) return id_value(id->value);
  if (const Value::List* items = value.as_list()) {
    PropertyValue::Array out;
    out.reserve(items->size());
    for (const Value& item : *items) out.push_back(element_to_property(item));
    return PropertyValue::array(std::move(out));
  }
  if (const ValueMap* m = value.as_map()) {
    PropertyValue::Map out;
    out.reserve(m->size());
    for (const auto& [key, entry] : m->entries()) out.insert_or_assign(key, element_to_property(entry));
    return PropertyValue::map(std::move(out));
  }
  return PropertyValue::null();
}

RecordResult SetPropertyOperator::next_mut(GraphStore& store, std::string_view tenant) {
  RecordResult in = input_->next_mut(store, tenant);
  if (!in || !*in) return in;
  if (auto applied = apply(store, tenant, **in); !applied) return std::unexpected(std::move(applied.error()));
  return in;
}

ExecResult<void> SetPropertyOperator::apply(GraphStore& store, std::string_view tenant, const Record& row) {
  values_.clear();
  for (const SetAssignment& item : assignments_) {
    if (!item.property) continue;
    auto value = eval_expression(item.value, row, store);
    if (!value) return std::unexpected(std::move(value.error()));
    values_.push_back(to_property(*value));
  }
  std::size_t next_value = 0;
  for (const SetAssignment& item : assignments_) {
    const Value* target = row.get(item.variable);
    if (!item.property) {
      if (target == nullptr) continue;
      if (auto applied = apply_entity(store, tenant, row, item, *target); !applied) return applied;
      continue;
    }
    PropertyValue& value = values_[next_value++];
    if (target == nullptr) continue;
    if (auto id = target->node_id()) {
      if (auto written = store.set_node_property(tenant, *id, *item.property, std::move(value)); !written) {
        return std::unexpected(ExecutionError::graph(written.error()));
      }
    } else if (auto edge = target->edge_id()) {
      store.set_edge_property(*edge, *item.property, std::move(value));
    }
  }
  return {};
}

ExecResult<void> SetPropertyOperator::apply_entity(GraphStore& store, std::string_view tenant, const Record& row,
                                                   const SetAssignment& item, const Value& target) {
  auto value = eval_expression(item.value, row, store);
  if (!value) return std::unexpected(std::move(value.error()));
  std::optional<graph::PropertyMap> source = source_map(*value, store);
  if (!source) {
    return std::unexpected(
        ExecutionError::type("SET <entity> = expects a map or another entity, got " + value->debug()));
  }
  if (auto id = target.node_id()) {
    if (!item.merge) {
      for (const auto& [key, old] : store.node_properties_full(*id)) {
        if (!source->contains(key)) store.remove_node_property(tenant, *id, key);
      }
    }
    for (auto& [key, v] : *source) {
      if (auto written = store.set_node_property(tenant, *id, key, std::move(v)); !written) {
        return std::unexpected(ExecutionError::graph(written.error()));
      }
    }
  } else if (auto edge = target.edge_id()) {
    if (!item.merge) {
      if (std::optional<graph::Edge> stored = store.get_edge_at_version(*edge, GraphStore::current_version)) {
        for (const auto& [key, old] : stored->properties) {
          if (!source->contains(key)) store.remove_edge_property(*edge, key);
        }
      }
    }
    for (auto& [key, v] : *source) store.set_edge_property(*edge, key, std::move(v));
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
