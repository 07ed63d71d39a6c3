/*
 * Turns the items of SET clauses or MERGE actions into two lists, assignments and label changes,
 * and writes them to the store one row at a time. compile must come before apply: it fills slot
 * and expression vectors that run parallel to those lists, and apply indexes them by item number.
 * For a row, apply evaluates the property values into the caller's scratch, then walks the
 * assignments again to write, handing whole-entity items to apply_entity, and ends with the
 * labels. An error returns at once, and these methods undo nothing already written.
 */
#include "query/executor/write/set_items.h"

#include <optional>
#include <utility>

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
    // A reference whose relationship is no longer stored counts as an empty map, not an error: +=
    // then writes nothing and = clears the target.
    return stored ? std::move(stored->properties) : graph::PropertyMap{};
  }
  // An empty map and nullopt differ: null gives the empty map, so SET n = null removes all of n's
  // properties, while a non-map value such as a number gives nullopt, which apply_entity turns
  // into a type error.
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
      // One entry that cannot be stored rejects the whole map; apply_entity calls this before its
      // first write, so the item has changed nothing yet.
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

SetItems::SetItems(std::vector<SetAssignment> assignments, std::vector<LabelChange> labels)
    : assignments_(std::move(assignments)), labels_(std::move(labels)) {}

// Property and entity items share one list and labels go to another, so labels lose their place
// among the assignments. For SET n.a = 1, n:L, n.b = 2 the order Property, Label, Property takes
// items[0], label_items[0], items[1], giving two assignments and one label change.
SetItems SetItems::of_clauses(std::span<const query::SetClause> clauses) {
  std::vector<SetAssignment> assignments;
  std::vector<LabelChange> labels;
  for (const query::SetClause& clause : clauses) {
    std::size_t item = 0;
    std::size_t entity = 0;
    std::size_t label = 0;
    auto take = [&](query::SetEntryKind kind) {
      switch (kind) {
        case query::SetEntryKind::Property: {
          const query::SetItem& s = clause.items[item++];
          assignments.push_back(SetAssignment::property_item(s.variable, s.property, s.value));
          break;
        }
        case query::SetEntryKind::Entity: {
          const query::SetEntityItem& s = clause.entity_items[entity++];
          assignments.push_back(SetAssignment::entity_item(s.variable, s.value, s.merge));
          break;
        }
        case query::SetEntryKind::Label: {
          const query::SetLabelItem& s = clause.label_items[label++];
          for (const std::string& l : s.labels) labels.emplace_back(s.variable, l);
          break;
        }
      }
    };
    // The recorded order serves when it accounts for every entry.
    std::size_t counts[3] = {0, 0, 0};
    for (query::SetEntryKind kind : clause.order) ++counts[static_cast<std::size_t>(kind)];
    // take does no bounds check, so the order is followed only when its counts match the three
    // lists exactly. The comparisons need Property, Label and Entity to have the values 0, 1 and
    // 2. With two property items but a single Property entry in the order, counts[0] is 1 and the
    // fallback reads the lists whole: properties, entities, labels.
    const bool complete = counts[0] == clause.items.size() && counts[1] == clause.label_items.size() &&
                          counts[2] == clause.entity_items.size();
    if (complete) {
      for (query::SetEntryKind kind : clause.order) take(kind);
    } else {
      for (std::size_t i = 0; i < clause.items.size(); ++i) take(query::SetEntryKind::Property);
      for (std::size_t i = 0; i < clause.entity_items.size(); ++i) take(query::SetEntryKind::Entity);
      for (std::size_t i = 0; i < clause.label_items.size(); ++i) take(query::SetEntryKind::Label);
    }
  }
  return SetItems(std::move(assignments), std::move(labels));
}

// No order between the three lists is passed in, so property items are placed ahead of entity
// items.
SetItems SetItems::of_merge_action(const std::vector<query::SetItem>& items,
                                   const std::vector<query::SetEntityItem>& entities,
                                   const std::vector<query::SetLabelItem>& labels) {
  std::vector<SetAssignment> assignments;
  assignments.reserve(items.size() + entities.size());
  for (const query::SetItem& s : items) assignments.push_back(SetAssignment::property_item(s.variable, s.property, s.value));
  for (const query::SetEntityItem& s : entities) {
    assignments.push_back(SetAssignment::entity_item(s.variable, s.value, s.merge));
  }
  std::vector<LabelChange> changes;
  for (const query::SetLabelItem& s : labels) {
    for (const std::string& l : s.labels) changes.emplace_back(s.variable, l);
  }
  return SetItems(std::move(assignments), std::move(changes));
}

void SetItems::compile(const Schema& schema, const GraphStore* store) {
  if (compiled_) return;
  compiled_ = true;
  bound_.reserve(assignments_.size());
  assignment_slots_.reserve(assignments_.size());
  for (const SetAssignment& item : assignments_) {
    bound_.push_back(compile_expression(item.value, schema, store));
    assignment_slots_.push_back(schema.find(item.variable));
  }
  label_slots_.reserve(labels_.size());
  for (const LabelChange& change : labels_) label_slots_.push_back(schema.find(change.first));
}

const Value* SetItems::target(const RowRef& row, Slot slot, const std::string& variable, Value& scratch,
                              Alias alias) {
  // The alias is tried before the row and wins over a row binding of the same name; a null
  // alias.value, the default, turns it off.
  if (alias.value != nullptr && variable == alias.name) return alias.value;
  if (!row.in_chunk()) return row.record()->get(variable);
  if (slot == kNoSlot) return nullptr;
  // A chunk row is read by slot alone.
  static const Name unused;
  return row.get(slot, unused, scratch);
}

// Makes two passes over the assignments. In SET n = {a: 1}, n.b = n.a on a node with a = 5, the
// first pass puts 5 in scratch; the second replaces the properties with {a: 1}, then writes b = 5,
// because property values are taken before the entity item runs.
ExecResult<void> SetItems::apply(GraphStore& store, std::string_view tenant, const RowRef& row,
                                 std::vector<PropertyValue>& scratch, Alias alias) const {
  scratch.clear();
  for (std::size_t i = 0; i < assignments_.size(); ++i) {
    const SetAssignment& item = assignments_[i];
    if (!item.property) continue;
    auto value = eval_bound(bound_[i], row, store);
    if (!value) return std::unexpected(std::move(value.error()));
    auto stored = storable_property(*item.property, std::move(*value));
    if (!stored) return std::unexpected(std::move(stored.error()));
    scratch.push_back(std::move(*stored));
  }
  std::size_t next_value = 0;
  Value cell;
  for (std::size_t i = 0; i < assignments_.size(); ++i) {
    const SetAssignment& item = assignments_[i];
    const Value* bound = target(row, assignment_slots_[i], item.variable, cell, alias);
    if (!item.property) {
      // Tested before apply_entity, so the expression of an entity item with a null or unbound
      // target is not evaluated.
      if (bound == nullptr || bound->is_null()) continue;
      // The entity item may evaluate anything; the target is read again
      // afterwards from a copy.
      const Value held = *bound;
      if (auto applied = apply_entity(store, tenant, row, i, held); !applied) return applied;
      continue;
    }
    // Taken before the null check so that next_value keeps step with the first pass: if the first
    // property item is skipped, the second must still read scratch[1].
    PropertyValue& value = scratch[next_value++];
    // Null (an OPTIONAL MATCH that found nothing) sets nothing, as does a
    // name the row lacks (validation refuses names the query never binds).
    if (bound == nullptr || bound->is_null()) continue;
    if (auto id = bound->node_id()) {
      if (auto written = store.set_node_property(tenant, *id, *item.property, std::move(value)); !written) {
        return std::unexpected(ExecutionError::graph(written.error()));
      }
    } else if (auto edge = bound->edge_id()) {
      // No result of set_edge_property is checked here, so a deleted relationship has to be caught
      // first.
      auto live = live_edge(store, *edge);
      if (!live) return std::unexpected(std::move(live.error()));
      store.set_edge_property(*edge, *item.property, std::move(value));
    } else {
      return std::unexpected(not_an_entity(item.variable, *bound));
    }
  }
  // The inner scratch is a Value for the looked-up target and hides the vector parameter of the
  // same name.
  return write_labels(store, tenant, true, labels_, [&](std::size_t i, Value& scratch) {
    return target(row, label_slots_[i], labels_[i].first, scratch, alias);
  });
}

// Evaluates the item, turns it into a property map, then brings the target in line. With {a: 1, b:
// 2} on the target and {b: 3, c: 4} as the value, = removes a and writes b and c; += skips the
// removal and ends with a = 1, b = 3, c = 4.
ExecResult<void> SetItems::apply_entity(GraphStore& store, std::string_view tenant, const RowRef& row,
                                        std::size_t index, const Value& target) const {
  const SetAssignment& item = assignments_[index];
  auto value = eval_bound(bound_[index], row, store);
  if (!value) return std::unexpected(std::move(value.error()));
  auto source = source_map(*value, store);
  if (!source) return std::unexpected(std::move(source.error()));
  if (!*source) {
    return std::unexpected(ExecutionError::type("SET <entity> = expects a map or another entity, got " + value->debug()));
  }
  graph::PropertyMap& properties = **source;
  if (auto id = target.node_id()) {
    // Checked ahead of the removals, and needed for an empty map too, where no set_node_property
    // call would report the missing node.
    if (!store.get_node(*id)) return std::unexpected(ExecutionError::graph(graph::GraphError::node_not_found(*id)));
    if (!item.merge) {
      for (const auto& [key, old] : store.node_properties_full(*id)) {
        // Only keys the new map lacks are removed, since the loop below overwrites the others.
        if (!properties.contains(key)) store.remove_node_property(tenant, *id, key);
      }
    }
    for (auto& [key, v] : properties) {
      if (auto written = store.set_node_property(tenant, *id, key.str(), std::move(v)); !written) {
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
    for (auto& [key, v] : properties) store.set_edge_property(*edge, key.str(), std::move(v));
  } else {
    return std::unexpected(not_an_entity(item.variable, target));
  }
  return {};
}

std::string SetItems::describe() const {
  std::string out;
  auto append = [&](const SetAssignment& item) {
    if (!out.empty()) out += ", ";
    out += item.variable;
    if (item.property) {
      out += '.';
      out += *item.property;
      out += " = ";
    } else {
      out += item.merge ? " += " : " = ";
    }
    out += format_expression(item.value);
  };
  // Entity items are listed after property items whatever their written order, so the text is not
  // the order of execution: SET a = b, a.x = 1 reads "a.x = 1, a = b".
  for (const SetAssignment& item : assignments_) {
    if (item.property) append(item);
  }
  for (const SetAssignment& item : assignments_) {
    if (!item.property) append(item);
  }
  for (const auto& [variable, label] : labels_) {
    if (!out.empty()) out += ", ";
    out += variable + ":" + label;
  }
  return out;
}

}  // namespace tavrisk::executor
