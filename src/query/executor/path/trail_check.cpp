#include "query/executor/path/trail_check.h"

#include <algorithm>
#include <utility>

#include "query/executor/eval/edge_types.h"
#include "query/executor/operator/deadline.h"

namespace tavrisk::executor {

TrailCheckOperator::TrailCheckOperator(Config config)
    : input_(std::move(config.input)),
      search_(std::move(config.search)),
      source_var_(config.source_var),
      target_var_(config.target_var),
      trail_var_(config.trail_var),
      path_offset_(config.path_offset),
      row_relationships_(config.row_relationships) {
  if (config.path_var) path_var_.emplace(*config.path_var);
  others_.reserve(config.others.size());
  for (const std::string& name : config.others) others_.emplace_back(name);
}

struct TrailCheckOperator::State : UnaryState {
  explicit State(const PhysicalOperator& input, const VarLengthExpandOperator& search)
      : UnaryState(input), search_state(search.make_state()) {}
  Slot source = kNoSlot;
  Slot target = kNoSlot;
  Slot trail = kNoSlot;
  Slot path = kNoSlot;
  std::vector<Slot> others;
  // The twin's search memory, kept from row to row.
  StatePtr search_state;
  TypeNameCache type_names;
  // The row's trail and its other relationships (sorted), and a trail
  // found in place of the first.
  std::vector<std::uint64_t> trail_edges;
  std::vector<std::uint64_t> used;
  std::vector<NodeId> nodes;
  std::vector<EdgeId> edges;
  // Chunks rejected whole hand nothing up, so the deadline is consulted as
  // their rows are read.
  DeadlineTicker ticker;
};

StatePtr TrailCheckOperator::make_state() const {
  auto st = std::make_unique<State>(*input_, *search_);
  const Schema& in = input_->schema();
  st->source = in.find(source_var_.view());
  st->target = in.find(target_var_.view());
  st->trail = in.find(trail_var_.view());
  if (path_var_) st->path = in.find(path_var_->view());
  st->others.reserve(others_.size());
  for (const Name& name : others_) st->others.push_back(in.find(name.view()));
  return st;
}

namespace {

// The relationships a cell holds: one, or a list of them; nothing for a
// null, an unbound name or any other value.
void add_relationships(const Chunk& chunk, Slot slot, std::size_t row, std::vector<std::uint64_t>& to) {
  if (slot == kNoSlot || slot >= chunk.column_count()) return;
  if (chunk.type(slot) == ColumnType::EdgeId) {
    const auto& ids = chunk.column<runtime::EdgeIdVector>(slot);
    if (ids.valid(row)) to.push_back(ids[row].value);
    return;
  }
  if (chunk.type(slot) != ColumnType::Value) return;
  const Value& v = chunk.column<ValueColumn>(slot)[row];
  if (const Value::List* list = v.as_list()) {
    for (const Value& item : *list) {
      if (std::optional<EdgeId> id = item.edge_id()) to.push_back(id->value);
    }
  } else if (std::optional<EdgeId> id = v.edge_id()) {
    to.push_back(id->value);
  }
}

std::optional<NodeId> node_at(const Chunk& chunk, const Schema& schema, Slot slot, const Name& name,
                              std::size_t row) {
  const RowRef ref(chunk, row, schema);
  if (std::optional<NodeId> fast = ref.node_id(slot)) return fast;
  Value cell;
  const Value* v = ref.get(slot, name, cell);
  return v != nullptr ? v->node_id() : std::nullopt;
}

}  // namespace

ExecResult<bool> TrailCheckOperator::check(State& st, Chunk& chunk, std::size_t row, const GraphStore& store) const {
  if (st.trail == kNoSlot || st.trail >= chunk.column_count() || chunk.type(st.trail) != ColumnType::Value) {
    return true;
  }
  st.trail_edges.clear();
  add_relationships(chunk, st.trail, row, st.trail_edges);
  if (st.trail_edges.empty()) return true;
  st.used.clear();
  if (row_relationships_) {
    const std::span<const std::uint64_t> matched = chunk.matched_of(row);
    st.used.assign(matched.begin(), matched.end());
  }
  for (Slot slot : st.others) add_relationships(chunk, slot, row, st.used);
  std::sort(st.used.begin(), st.used.end());
  const bool apart = std::none_of(st.trail_edges.begin(), st.trail_edges.end(), [&](std::uint64_t e) {
    return std::binary_search(st.used.begin(), st.used.end(), e);
  });
  if (apart) return true;

  const Schema& schema = input_->schema();
  const std::optional<NodeId> source = node_at(chunk, schema, st.source, source_var_, row);
  const std::optional<NodeId> target = node_at(chunk, schema, st.target, target_var_, row);
  if (!source || !target) return false;
  st.used.erase(std::unique(st.used.begin(), st.used.end()), st.used.end());
  auto found = search_->find_trail(*st.search_state, *source, *target, st.used, store, st.nodes, st.edges);
  if (!found || !*found) return found;

  Value::List refs;
  refs.reserve(st.edges.size());
  for (EdgeId e : st.edges) {
    std::optional<Value> ref = st.type_names.edge_ref(e, store);
    refs.push_back(ref ? std::move(*ref) : Value::null());
  }
  chunk.column<ValueColumn>(st.trail)[row] = Value(std::move(refs));
  if (st.path != kNoSlot && st.path < chunk.column_count() && chunk.type(st.path) == ColumnType::Value) {
    Value& cell = chunk.column<ValueColumn>(st.path)[row];
    const PathValue* old = cell.as_path();
    const std::size_t length = st.trail_edges.size();
    if (old != nullptr && old->nodes.size() == old->edges.size() + 1 && path_offset_ + length <= old->edges.size()) {
      // The path's stretch from relationship `path_offset_` is the trail.
      PathValue path;
      const auto offset = static_cast<std::ptrdiff_t>(path_offset_);
      const auto after = static_cast<std::ptrdiff_t>(path_offset_ + length);
      path.nodes.reserve(old->nodes.size() - length + st.edges.size());
      path.edges.reserve(old->edges.size() - length + st.edges.size());
      path.nodes.assign(old->nodes.begin(), old->nodes.begin() + offset);
      path.nodes.insert(path.nodes.end(), st.nodes.begin(), st.nodes.end());
      path.nodes.insert(path.nodes.end(), old->nodes.begin() + after + 1, old->nodes.end());
      path.edges.assign(old->edges.begin(), old->edges.begin() + offset);
      path.edges.insert(path.edges.end(), st.edges.begin(), st.edges.end());
      path.edges.insert(path.edges.end(), old->edges.begin() + after, old->edges.end());
      cell = Value(std::move(path));
    }
  }
  return true;
}

ExecResult<bool> TrailCheckOperator::pull(ExecContext& ctx, OperatorState& state, Chunk& out) const {
  auto& st = static_cast<State&>(state);
  while (true) {
    auto more = input_->pull(ctx, *st.input_state, out);
    if (!more || !*more) return more;
    const std::size_t read = out.selection().count(out.size());
    std::optional<ExecutionError> error;
    out.selection().refine(out.size(), [&](std::size_t r) {
      if (error) return false;
      auto kept = check(st, out, r, ctx.store);
      if (!kept) {
        error = std::move(kept.error());
        return false;
      }
      return *kept;
    });
    if (error) return std::unexpected(std::move(*error));
    if (out.selection().count(out.size()) > 0) return true;
    if (auto s = st.ticker.tick(read); !s) return std::unexpected(std::move(s.error()));
  }
}

OperatorDescription TrailCheckOperator::describe() const {
  // The trail, then what it is kept apart from.
  std::string details(trail_var_.view());
  details += " (";
  details += source_var_.view();
  details += ")..(";
  details += target_var_.view();
  details += ')';
  if (row_relationships_ || !others_.empty()) details += " apart from";
  if (row_relationships_) details += " the path";
  for (std::size_t i = 0; i < others_.size(); ++i) {
    details += i == 0 && !row_relationships_ ? " " : ", ";
    details += others_[i].view();
  }
  OperatorDescription d{"TrailCheck", std::move(details), {}};
  d.children.push_back(input_->describe());
  return d;
}

}  // namespace tavrisk::executor
