/*
 * Takes the properties and labels named by REMOVE off the entities a row binds. RemoveItems keeps
 * the two kinds in separate lists with a slot list beside each, so compile must run before apply,
 * which indexes both by item number. RemovePropertyOperator pulls a chunk from its input, then
 * applies its items to the selected rows in place.
 */
#include "query/executor/write/remove_property.h"

#include <variant>

#include "graph/store.h"
#include "query/executor/write/set_items.h"

namespace tavrisk::executor {

RemoveItems RemoveItems::of_clauses(std::span<const query::RemoveClause> clauses) {
  std::vector<PropertyRemoval> properties;
  std::vector<LabelChange> labels;
  for (const query::RemoveClause& clause : clauses) {
    for (const query::RemoveItem& item : clause.items) {
      if (const auto* p = std::get_if<query::RemoveProperty>(&item)) {
        properties.emplace_back(p->variable, p->key);
      } else if (const auto* l = std::get_if<query::RemoveLabel>(&item)) {
        labels.emplace_back(l->variable, l->label);
      }
    }
  }
  return RemoveItems(std::move(properties), std::move(labels));
}

void RemoveItems::compile(const Schema& schema) {
  if (compiled_) return;
  compiled_ = true;
  for (const auto& item : properties_) property_slots_.push_back(schema.find(item.first));
  for (const auto& item : labels_) label_slots_.push_back(schema.find(item.first));
}

ExecResult<void> RemoveItems::apply(GraphStore& store, std::string_view tenant, const RowRef& row) const {
  static const Name unused;
  // A record row is searched by name, a chunk row is read by its compiled slot; kNoSlot gives a
  // null pointer, which the property loop skips.
  auto bound_at = [&](Slot slot, const std::string& variable, Value& scratch) -> const Value* {
    if (!row.in_chunk()) return row.record()->get(variable);
    return slot == kNoSlot ? nullptr : row.get(slot, unused, scratch);
  };
  Value cell;
  for (std::size_t k = 0; k < properties_.size(); ++k) {
    const Value* bound = bound_at(property_slots_[k], properties_[k].first, cell);
    if (bound == nullptr) continue;
    if (auto id = bound->node_id()) {
      store.remove_node_property(tenant, *id, properties_[k].second);
    } else if (auto edge = bound->edge_id()) {
      store.remove_edge_property(*edge, properties_[k].second);
    }
  }
  // The property removals are done by now, so a label item that fails leaves them in place.
  return write_labels(store, tenant, false, labels_, [&](std::size_t k, Value& scratch) {
    return bound_at(label_slots_[k], labels_[k].first, scratch);
  });
}

// The empty label list limits apply to its property loop, which has no failing path; pull relies
// on this when it drops the result.
RemovePropertyOperator::RemovePropertyOperator(OperatorPtr input, std::vector<PropertyRemoval> items)
    : input_(std::move(input)), items_(std::move(items), {}) {}

ExecResult<bool> RemovePropertyOperator::pull(ExecContext& ctx, OperatorState& state, Chunk& out) const {
  items_.compile(input_->schema());
  // The input's rows are this operator's rows: pulled straight into `out`.
  auto more = input_->pull(ctx, state, out);
  // A read-only run passes the rows through and changes nothing.
  if (!more || !*more || !ctx.can_write()) return more;
  const Schema& names = input_->schema();
  // Only selected rows are changed: with rows 1 and 4 of five selected, n is 2 and row(i) yields
  // 1, then 4.
  const std::size_t n = out.selection().count(out.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Property removals cannot fail.
    (void)items_.apply(*ctx.mutable_store, ctx.tenant, RowRef(out, out.selection().row(i), names));
  }
  return true;
}

OperatorDescription RemovePropertyOperator::describe() const {
  OperatorDescription d{"RemoveProperty", {}, {}};
  for (const auto& [variable, key] : items_.properties()) {
    if (!d.details.empty()) d.details += ", ";
    d.details += variable + "." + key;
  }
  d.children.push_back(input_->describe());
  return d;
}

}  // namespace tavrisk::executor
