#include "query/executor/write/remove_property.h"

#include "graph/store.h"
#include "query/executor/write/mutating_access.h"

namespace tavrisk::executor {

RemovePropertyOperator::RemovePropertyOperator(OperatorPtr input, std::vector<PropertyRemoval> items)
    : input_(std::move(input)), items_(std::move(items)) {}

ExecResult<bool> RemovePropertyOperator::pull(ExecContext& ctx, OperatorState& state, Chunk& out) const {
  if (slots_.size() != items_.size()) {
    for (const auto& item : items_) slots_.push_back(input_->schema().find(item.first));
  }
  // The input's rows are this operator's rows: pulled straight into `out`.
  auto more = input_->pull(ctx, state, out);
  if (!more || !*more) return more;
  GraphStore& store = mutable_store(ctx);
  const std::string_view tenant = tenant_of(ctx);
  const Schema& names = input_->schema();
  static const Name unused;
  const std::size_t n = out.selection().count(out.size());
  Value cell;
  for (std::size_t i = 0; i < n; ++i) {
    const RowRef row(out, out.selection().row(i), names);
    for (std::size_t k = 0; k < items_.size(); ++k) {
      if (slots_[k] == kNoSlot) continue;
      const Value* bound = row.get(slots_[k], unused, cell);
      if (bound == nullptr) continue;
      if (auto id = bound->node_id()) {
        store.remove_node_property(tenant, *id, items_[k].second);
      } else if (auto edge = bound->edge_id()) {
        store.remove_edge_property(*edge, items_[k].second);
      }
    }
  }
  return true;
}

OperatorDescription RemovePropertyOperator::describe() const {
  OperatorDescription d{"RemoveProperty", {}, {}};
  for (const auto& [variable, key] : items_) {
    if (!d.details.empty()) d.details += ", ";
    d.details += variable + "." + key;
  }
  d.children.push_back(input_->describe());
  return d;
}

}  // namespace tavrisk::executor
