#include "query/executor/filter/relationship_uniqueness.h"

#include <algorithm>

namespace tavrisk::executor {

RelationshipUniquenessOperator::RelationshipUniquenessOperator(OperatorPtr input,
                                                               const std::vector<std::vector<std::string>>& paths)
    : input_(std::move(input)) {
  for (std::size_t i = 0; i < paths.size(); ++i) {
    for (const std::string& name : paths[i]) names_.emplace_back(Name(name), i);
  }
}

struct RelationshipUniquenessOperator::State : UnaryState {
  explicit State(const PhysicalOperator& input) : UnaryState(input) {}
  // The input slot of each relationship variable (kNoSlot when the rows do
  // not bind it) with its path's index, in the order of names_.
  std::vector<std::pair<Slot, std::size_t>> slots;
  // (relationship id, path index) of the row being tested.
  std::vector<std::pair<std::uint64_t, std::size_t>> seen;
  // Chunks rejected whole hand nothing up, so the deadline is consulted as
  // their rows are read.
  DeadlineTicker ticker;
};

StatePtr RelationshipUniquenessOperator::make_state() const {
  auto st = std::make_unique<State>(*input_);
  const Schema& in = input_->schema();
  st->slots.reserve(names_.size());
  for (const auto& [name, path] : names_) st->slots.emplace_back(in.find(name.view()), path);
  return st;
}

bool RelationshipUniquenessOperator::unique(State& st, const Chunk& chunk, std::size_t row) const {
  st.seen.clear();
  auto add = [&](const Value& v, std::size_t path) {
    if (std::optional<EdgeId> id = v.edge_id()) st.seen.emplace_back(id->value, path);
  };
  for (const auto& [slot, path] : st.slots) {
    if (slot == kNoSlot || slot >= chunk.column_count()) continue;
    if (chunk.type(slot) == ColumnType::EdgeId) {
      const auto& ids = chunk.column<runtime::EdgeIdVector>(slot);
      if (ids.valid(row)) st.seen.emplace_back(ids[row].value, path);
      continue;
    }
    // Node ids and typed scalars are no relationships.
    if (chunk.type(slot) != ColumnType::Value) continue;
    const Value& v = chunk.column<ValueColumn>(slot)[row];
    if (const Value::List* list = v.as_list()) {
      for (const Value& item : *list) add(item, path);
    } else {
      add(v, path);
    }
  }
  std::sort(st.seen.begin(), st.seen.end());
  for (std::size_t i = 1; i < st.seen.size(); ++i) {
    if (st.seen[i].first == st.seen[i - 1].first && st.seen[i].second != st.seen[i - 1].second) return false;
  }
  return true;
}

ExecResult<bool> RelationshipUniquenessOperator::pull(ExecContext& ctx, OperatorState& state, Chunk& out) const {
  auto& st = static_cast<State&>(state);
  while (true) {
    auto more = input_->pull(ctx, *st.input_state, out);
    if (!more || !*more) return more;
    const std::size_t read = out.selection().count(out.size());
    out.selection().refine(out.size(), [&](std::size_t r) { return unique(st, out, r); });
    if (out.selection().count(out.size()) > 0) return true;
    if (auto s = st.ticker.tick(read); !s) return std::unexpected(std::move(s.error()));
  }
}

OperatorDescription RelationshipUniquenessOperator::describe() const {
  // The paths' variables, the paths apart by "; ".
  std::string details;
  std::size_t path = names_.empty() ? 0 : names_.front().second;
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (i > 0) details += names_[i].second == path ? ", " : "; ";
    path = names_[i].second;
    details += names_[i].first.view();
  }
  OperatorDescription d{"RelationshipUniqueness", std::move(details), {}};
  d.children.push_back(input_->describe());
  return d;
}

}  // namespace tavrisk::executor
