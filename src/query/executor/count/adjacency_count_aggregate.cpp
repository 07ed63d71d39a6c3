#include "query/executor/count/adjacency_count_aggregate.h"

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <absl/hash/hash.h>

#include <span>
#include <utility>

#include "graph/model/label_members.h"
#include "graph/model/property.h"
#include "graph/model/property_column.h"
#include "graph/store.h"
#include "query/executor/operator/deadline.h"

namespace tavrisk::executor {

namespace {

// What counting needs from the store, looked up once per run.
struct Counter {
  std::optional<std::uint16_t> code;             // absent: the type is unknown, nothing counts
  const graph::LabelMembers* target = nullptr;   // the far end's label entry, when one is asked
  bool label_test = false;
  query::Direction direction = query::Direction::Outgoing;

  bool counts(NodeId far) const { return !label_test || (target != nullptr && target->contains(far)); }

  // Relationships of the type from `id` in the direction (a self-loop counts
  // twice both ways), only to labelled far ends when a label is asked.
  std::uint64_t degree(const GraphStore& store, NodeId id) const {
    if (!code || (label_test && target == nullptr)) return 0;
    const std::uint16_t c = *code;
    const graph::TypeCodeFilter filter{std::span<const std::uint16_t>(&c, 1)};
    std::uint64_t n = 0;
    auto visit = [&](NodeId far, EdgeId) { n += counts(far) ? 1 : 0; };
    if (direction != query::Direction::Incoming) store.for_each_outgoing_neighbor(id, filter, visit);
    if (direction != query::Direction::Outgoing) store.for_each_incoming_neighbor(id, filter, visit);
    return n;
  }

  // degree() of each of `ids` into `out`. A node's count is its list's
  // entries of the code (to labelled far ends when a label is asked), and
  // the lists of the nodes a few places ahead are loaded while one is
  // counted: the lists lie apart in memory, so counting them one after
  // another waits on each.
  void degrees(const GraphStore& store, std::span<const NodeId> ids, std::vector<std::uint64_t>& out) const {
    out.resize(ids.size());
    if (!code || (label_test && target == nullptr)) {
      std::fill(out.begin(), out.end(), 0);
      return;
    }
    constexpr std::size_t kAhead = 8;
    const std::uint16_t c = *code;
    auto load = [&](NodeId id) {
      if (direction != query::Direction::Incoming) prefetch(store.outgoing(id));
      if (direction != query::Direction::Outgoing) prefetch(store.incoming(id));
    };
    for (std::size_t i = 0; i < std::min(kAhead, ids.size()); ++i) load(ids[i]);
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (i + kAhead < ids.size()) load(ids[i + kAhead]);
      std::uint64_t n = 0;
      if (direction != query::Direction::Incoming) n += of_code(store.outgoing(ids[i]), c);
      if (direction != query::Direction::Outgoing) n += of_code(store.incoming(ids[i]), c);
      out[i] = n;
    }
  }

  std::uint64_t of_code(std::span<const graph::AdjEntry> list, std::uint16_t c) const {
    std::uint64_t n = 0;
    if (label_test) {
      for (const graph::AdjEntry& e : list) n += e.type_code() == c && target->contains(e.neighbor()) ? 1 : 0;
      return n;
    }
    for (const graph::AdjEntry& e : list) n += e.type_code() == c ? 1 : 0;
    return n;
  }

  // The first lines of a list (four entries a line).
  static void prefetch(std::span<const graph::AdjEntry> list) {
    const graph::AdjEntry* p = list.data();
    const std::size_t n = list.size();
    if (n == 0) return;
    __builtin_prefetch(p);
    if (n > 4) __builtin_prefetch(p + 4);
    if (n > 8) __builtin_prefetch(p + 8);
  }

  // The far ends of those relationships into `out`.
  void far_ends(const GraphStore& store, NodeId id, absl::flat_hash_set<NodeId>& out) const {
    if (!code || (label_test && target == nullptr)) return;
    const std::uint16_t c = *code;
    const graph::TypeCodeFilter filter{std::span<const std::uint16_t>(&c, 1)};
    auto visit = [&](NodeId far, EdgeId) {
      if (counts(far)) out.insert(far);
    };
    if (direction != query::Direction::Incoming) store.for_each_outgoing_neighbor(id, filter, visit);
    if (direction != query::Direction::Outgoing) store.for_each_incoming_neighbor(id, filter, visit);
  }
};

struct Group {
  NodeId first;
  std::uint64_t count = 0;
  absl::flat_hash_set<NodeId> far;  // distinct mode only
};

}  // namespace

struct AdjacencyCountAggregateOperator::State : UnaryState {
  using UnaryState::UnaryState;
  Counter counter;
  bool initialized = false;
  // Grouping modes: groups in the order first met, then handed out.
  bool grouped = false;
  std::vector<Group> groups;
  // Groups by property values: each group's values side by side in `keys`,
  // found through the hash of its values; groups of one hash are chained.
  std::vector<graph::PropertyValue> keys;
  absl::flat_hash_map<std::uint64_t, std::uint32_t> by_hash;
  std::vector<std::uint32_t> same_hash;
  absl::flat_hash_map<NodeId, std::size_t> by_node;
  // The group properties of the chunk's source nodes, one column a property.
  std::vector<graph::PropertyColumn> key_columns;
  // The source nodes of the input chunk's rows that bind one, and their counts.
  std::vector<NodeId> ids;
  std::vector<std::uint64_t> counts;
  std::size_t position = 0;
  DeadlineTicker ticker;
};

AdjacencyCountAggregateOperator::AdjacencyCountAggregateOperator(OperatorPtr input, std::string source_var,
                                                                 std::string count_alias, std::string edge_type,
                                                                 std::vector<std::string> group_keys,
                                                                 std::optional<std::string> target_label,
                                                                 bool distinct, query::Direction direction)
    : input_(std::move(input)),
      source_var_(std::move(source_var)),
      count_alias_(std::move(count_alias)),
      edge_type_(std::move(edge_type)),
      group_keys_(std::move(group_keys)),
      target_label_(std::move(target_label)),
      distinct_(distinct),
      direction_(direction) {}

StatePtr AdjacencyCountAggregateOperator::make_state() const { return std::make_unique<State>(*input_); }

namespace {

// The node of the source slot in row `row`, if the cell holds one.
std::optional<NodeId> source_of(const Chunk& in, Slot slot, std::size_t row) {
  if (slot == kNoSlot) return std::nullopt;
  return chunk_value(in, slot, row).node_id();
}

// The source nodes of the selected rows of `in` that bind one.
void gather_sources(const Chunk& in, Slot slot, std::vector<NodeId>& ids) {
  ids.clear();
  const std::size_t n = in.selection().count(in.size());
  if (slot != kNoSlot && in.type(slot) == ColumnType::NodeId) {
    const NodeColumn& column = in.column<NodeColumn>(slot);
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t row = in.selection().row(i);
      if (column.valid(row)) ids.push_back(column[row]);
    }
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (const auto id = source_of(in, slot, in.selection().row(i))) ids.push_back(*id);
  }
}

void put_row(Chunk& out, std::size_t row, NodeId id, std::uint64_t count) {
  NodeColumn& ids = out.column<NodeColumn>(0);
  ids.data()[row] = id;
  out.column<ValueColumn>(1)[row] = Value(graph::PropertyValue::integer(static_cast<std::int64_t>(count)));
}

}  // namespace

std::size_t AdjacencyCountAggregateOperator::key_group(State& st, std::size_t i, NodeId id) const {
  constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  const std::size_t width = st.key_columns.size();
  std::uint64_t h = width;
  for (const graph::PropertyColumn& column : st.key_columns) h = absl::HashOf(h, column.get(i));
  auto [it, fresh] = st.by_hash.try_emplace(h, kNone);
  for (std::uint32_t g = it->second; g != kNone; g = st.same_hash[g]) {
    const graph::PropertyValue* key = st.keys.data() + g * width;
    bool same = true;
    for (std::size_t k = 0; k < width && same; ++k) same = key[k] == st.key_columns[k].get(i);
    if (same) return g;
  }
  const auto g = static_cast<std::uint32_t>(st.groups.size());
  for (const graph::PropertyColumn& column : st.key_columns) st.keys.push_back(column.get(i));
  st.same_hash.push_back(it->second);
  it->second = g;
  st.groups.push_back(Group{id, 0, {}});
  return g;
}

ExecResult<void> AdjacencyCountAggregateOperator::build_groups(ExecContext& ctx, State& st) const {
  const GraphStore& store = ctx.store;
  const Slot slot = input_->schema().find(source_var_);
  while (true) {
    auto more = input_->pull(ctx, *st.input_state, st.in);
    if (!more) {
      st.groups.clear();
      return std::unexpected(std::move(more.error()));
    }
    if (!*more) break;
    const std::size_t n = st.in.selection().count(st.in.size());
    gather_sources(st.in, slot, st.ids);
    if (!distinct_) st.counter.degrees(store, st.ids, st.counts);
    st.key_columns.resize(group_keys_.size());
    for (std::size_t k = 0; k < group_keys_.size(); ++k) store.read_node_property(group_keys_[k], st.ids, st.key_columns[k]);
    for (std::size_t i = 0; i < st.ids.size(); ++i) {
      const NodeId id = st.ids[i];
      std::size_t g = st.groups.size();
      if (group_keys_.empty()) {
        auto [it, fresh] = st.by_node.try_emplace(id, g);
        g = it->second;
        if (fresh) st.groups.push_back(Group{id, 0, {}});
      } else {
        g = key_group(st, i, id);
      }
      Group& group = st.groups[g];
      if (distinct_) {
        st.counter.far_ends(store, id, group.far);
      } else {
        group.count += st.counts[i];
      }
    }
    if (auto s = st.ticker.tick(n); !s) return std::unexpected(std::move(s.error()));
  }
  // Only groups that counted something give a row, as counting expanded rows would.
  std::size_t kept = 0;
  for (Group& g : st.groups) {
    if (distinct_) g.count = g.far.size();
    g.far = {};
    if (g.count > 0) st.groups[kept++] = std::move(g);
  }
  st.groups.resize(kept);
  st.keys = {};
  st.by_hash = {};
  st.same_hash = {};
  st.by_node.clear();
  return {};
}

ExecResult<bool> AdjacencyCountAggregateOperator::pull(ExecContext& ctx, OperatorState& state, Chunk& out) const {
  auto& st = static_cast<State&>(state);
  out.clear();
  if (!st.initialized) {
    st.initialized = true;
    st.counter.code = ctx.store.edge_type_code(edge_type_);
    st.counter.label_test = target_label_.has_value();
    if (target_label_) st.counter.target = ctx.store.nodes_with_label(*target_label_);
    st.counter.direction = direction_;
  }
  if (!streaming()) {
    if (!st.grouped) {
      if (auto built = build_groups(ctx, st); !built) return std::unexpected(std::move(built.error()));
      st.grouped = true;
    }
    const std::size_t n = std::min(kChunkCapacity, st.groups.size() - st.position);
    if (n == 0) return false;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) put_row(out, i, st.groups[st.position + i].first, st.groups[st.position + i].count);
    out.column<NodeColumn>(0).validity().set_first_valid(n);
    st.position += n;
    out.set_size(n);
    return true;
  }
  const Slot slot = input_->schema().find(source_var_);
  while (true) {
    auto more = input_->pull(ctx, *st.input_state, st.in);
    if (!more || !*more) return more;
    const std::size_t n = st.in.selection().count(st.in.size());
    out.reserve(n);
    gather_sources(st.in, slot, st.ids);
    st.counter.degrees(ctx.store, st.ids, st.counts);
    std::size_t written = 0;
    for (std::size_t i = 0; i < st.ids.size(); ++i) {
      if (st.counts[i] == 0) continue;
      put_row(out, written++, st.ids[i], st.counts[i]);
    }
    if (written > 0) {
      out.column<NodeColumn>(0).validity().set_first_valid(written);
      out.set_size(written);
      return true;
    }
    if (auto s = st.ticker.tick(n); !s) return std::unexpected(std::move(s.error()));
  }
}

OperatorDescription AdjacencyCountAggregateOperator::describe() const {
  const char* arrow = direction_ == query::Direction::Outgoing   ? "->"
                      : direction_ == query::Direction::Incoming ? "<-"
                                                                 : "--";
  OperatorDescription d{"AdjacencyCountAggregate",
                        "(" + source_var_ + ")" + arrow + "[:" + edge_type_ + "]" + arrow + " count AS " + count_alias_,
                        {}};
  d.children.push_back(input_->describe());
  return d;
}

}  // namespace tavrisk::executor
