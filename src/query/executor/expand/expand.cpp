#include "query/executor/expand/expand.h"

#include <algorithm>

#include "query/executor/operator/any_label.h"
#include "query/executor/operator/input_rows.h"

namespace tavrisk::executor {

using query::Direction;

namespace {

// Lists this short are read whole: a binary search would cost about as much.
constexpr std::size_t kRangedListMin = 16;

}  // namespace

ExpandOperator::ExpandOperator(OperatorPtr input, std::string source_var, std::string target_var,
                               std::optional<std::string> edge_var, std::vector<std::string> edge_types,
                               Direction direction)
    : input_(std::move(input)),
      source_var_(source_var),
      target_var_(target_var),
      edge_types_(std::move(edge_types)),
      direction_(direction) {
  if (edge_var) edge_var_.emplace(*edge_var);
}

ExpandOperator& ExpandOperator::with_target_props(std::vector<std::pair<std::string, graph::PropertyValue>> props) {
  target_props_ = std::move(props);
  return *this;
}

ExpandOperator& ExpandOperator::with_target_bound_var(std::string var) {
  target_bound_var_.emplace(var);
  return *this;
}

ExpandOperator& ExpandOperator::with_target_equal_var(std::string var) {
  target_bound_var_.emplace(var);
  pin_nodes_only_ = true;
  return *this;
}

ExpandOperator& ExpandOperator::set_target_labels(std::vector<graph::Label> labels) {
  target_labels_ = std::move(labels);
  return *this;
}

ExpandOperator& ExpandOperator::set_path_var(std::optional<std::string> var) {
  path_var_.reset();
  if (var) path_var_.emplace(*var);
  return *this;
}

ExpandOperator& ExpandOperator::set_target_candidates(std::optional<graph::NodeIdSet> candidates) {
  target_candidates_ = std::move(candidates);
  return *this;
}

ExpandOperator& ExpandOperator::set_track_edges(bool track, bool reset) {
  track_edges_ = track;
  reset_edges_ = reset;
  return *this;
}

struct ExpandOperator::State : UnaryState {
  explicit State(const PhysicalOperator& input) : UnaryState(input) {}
  // Input slots read and output slots written, fixed for the run.
  Slot source = kNoSlot;
  Slot pin = kNoSlot;
  Slot target = kNoSlot;
  Slot edge = kNoSlot;
  Slot path = kNoSlot;
  std::size_t in_width = 0;

  std::size_t position = 0;  // next index into the input chunk's selection
  std::size_t row = 0;       // the input row whose hops are buffered
  NodeId source_id;
  std::vector<Hop> hops;
  std::size_t hop_pos = 0;
  std::size_t examined = 0;  // adjacency entries the last load looked at
  // An input or row error met after rows of the chunk were written: handed
  // up at the next pull, after those rows.
  std::optional<ExecutionError> error;

  TypeCodeCache type_codes;
  TypeNameCache type_names;
  // The target labels' sets, reused between rows.
  AnyLabel target_labels;
  // Input rows whose relationships all fail the tests hand nothing up; the
  // deadline is consulted per input row and relationship looked at.
  DeadlineTicker ticker;
};

StatePtr ExpandOperator::make_state() const {
  auto st = std::make_unique<State>(*input_);
  const Schema& in = input_->schema();
  const Schema& out = schema();
  st->source = in.find(source_var_.view());
  if (target_bound_var_) st->pin = in.find(target_bound_var_->view());
  st->target = out.find(target_var_.view());
  if (edge_var_) st->edge = out.find(edge_var_->view());
  if (path_var_) st->path = out.find(path_var_->view());
  st->in_width = in.size();
  return st;
}

std::vector<ColumnType> ExpandOperator::output_column_types() const {
  std::vector<ColumnType> types = input_->column_types();
  const Schema& out = schema();
  types.resize(out.size(), ColumnType::Value);
  // A far end bound under a new name alone is an id column; a name shared
  // with the relationship or the path holds what is bound last.
  const Slot target = out.slot_of(target_var_.view());
  const bool shared = (edge_var_ && *edge_var_ == target_var_) || (path_var_ && *path_var_ == target_var_);
  if (target >= input_->schema().size() && !shared) types[target] = ColumnType::NodeId;
  if (edge_var_) types[out.slot_of(edge_var_->view())] = ColumnType::Value;
  if (path_var_) types[out.slot_of(path_var_->view())] = ColumnType::Value;
  return types;
}

std::expected<void, ExecutionError> ExpandOperator::load_edges(State& st, std::size_t row,
                                                               const GraphStore& store) const {
  st.hops.clear();
  st.hop_pos = 0;
  st.examined = 0;
  st.row = row;
  const RowRef in(st.in, row, input_->schema());
  Value cell;
  const Value* source = in.get(st.source, source_var_, cell);
  if (source == nullptr) return std::unexpected(ExecutionError::variable_not_found(source_var_.str()));
  // A source that is null or not a node at all matches no relationship.
  const std::optional<NodeId> source_id = source->node_id();
  if (!source_id) return {};
  st.source_id = *source_id;
  const NodeId source_node = *source_id;

  // A target variable that is already bound pins the far end to its node; one
  // bound to null (an optional match that found nothing) or to anything but
  // a node is matched by no node at all.
  std::optional<NodeId> pin;
  if (st.pin != kNoSlot) {
    Value pin_cell;
    if (const Value* bound = in.get(st.pin, *target_bound_var_, pin_cell)) {
      pin = bound->node_id();
      if (!pin && !pin_nodes_only_) return {};
    }
  }

  st.target_labels.resolve(target_labels_, store);
  if (!st.target_labels.possible()) return {};

  std::span<const std::uint64_t> matched;
  if (track_edges_ && !reset_edges_) matched = st.in.matched_of(row);

  const graph::TypeCodeFilter filter = st.type_codes.resolve(edge_types_, store);
  const bool plain = matched.empty() && !target_candidates_ && !st.target_labels.restricts() && target_props_.empty();

  auto accept = [&](NodeId neighbour, EdgeId edge) {
    if (plain) return true;
    if (!matched.empty() && std::find(matched.begin(), matched.end(), edge.value) != matched.end()) return false;
    if (target_candidates_ && !target_candidates_->contains(neighbour)) return false;
    if (!st.target_labels.matches(neighbour)) return false;
    if (!target_props_.empty()) {
      const graph::Node* node = store.get_node(neighbour);
      if (node == nullptr || node->properties.empty()) return false;
      for (const auto& [key, value] : target_props_) {
        auto it = node->properties.find(key);
        if (it == node->properties.end() || !(it->second == value)) return false;
      }
    }
    return true;
  };

  // Lists are sorted by neighbour, so a pinned far end is found by binary
  // search instead of a walk over the whole list.
  // A labelled far end lies between the lowest and highest ids its labels'
  // nodes have: a long list (a node with many relationships of other kinds
  // to other nodes) is read only there.
  const bool ranged = !pin && st.target_labels.restricts();
  const NodeId low = ranged ? st.target_labels.low() : NodeId(0);
  const NodeId high = ranged ? st.target_labels.high() : NodeId(~std::uint64_t{0});
  auto walk = [&](std::span<const graph::AdjEntry> list, bool outgoing, bool skip_self) {
    std::size_t i = pin                                      ? graph::AdjacencyList::lower_bound(list, *pin)
                    : ranged && list.size() > kRangedListMin ? graph::AdjacencyList::lower_bound(list, low)
                                                             : 0;
    st.examined += pin ? 1 : list.size() - i;
    for (; i < list.size(); ++i) {
      const graph::AdjEntry& entry = list[i];
      const NodeId neighbour = entry.neighbor();
      if (pin && neighbour != *pin) break;
      if (neighbour.value > high.value) break;
      if (filter) {
        const std::uint16_t code = entry.type_code();
        if (std::find(filter->begin(), filter->end(), code) == filter->end()) continue;
      }
      if (skip_self && neighbour == source_node) continue;
      if (!accept(neighbour, entry.edge())) continue;
      if (outgoing) {
        st.hops.push_back(Hop{entry.edge(), source_node, neighbour, entry.type_code()});
      } else {
        st.hops.push_back(Hop{entry.edge(), neighbour, source_node, entry.type_code()});
      }
    }
  };

  // A self-loop walked both ways is listed once, from the outgoing side.
  walk_adjacency(store, source_node, direction_, walk);
  return {};
}

void ExpandOperator::emit(State& st, std::size_t from, std::size_t n, Chunk& out, std::size_t at,
                          const GraphStore& store) const {
  out.reserve(at + n);
  // The input row's columns (and the relationships its path has used), repeated by index.
  repeat_row(st.in, st.row, st.in_width, out, at, n);
  for (std::size_t k = 0; k < n; ++k) {
    const Hop& hop = st.hops[from + k];
    const std::size_t o = at + k;
    NodeId far;
    switch (direction_) {
      case Direction::Outgoing:
        far = hop.target;
        break;
      case Direction::Incoming:
        far = hop.source;
        break;
      default:
        far = hop.source == st.source_id ? hop.target : hop.source;
        break;
    }
    if (out.type(st.target) == ColumnType::NodeId) {
      out.column<NodeColumn>(st.target).set(o, far);
    } else {
      out.column<ValueColumn>(st.target)[o] = Value::node_ref(far);
    }
    if (edge_var_) {
      // The type code rides in the adjacency entry: no trip to the edge tables.
      out.column<ValueColumn>(st.edge)[o] =
          Value::edge_ref(hop.edge, hop.source, hop.target, st.type_names.name_of(hop.type_code, store));
    }
    if (path_var_) {
      ValueColumn& paths = out.column<ValueColumn>(st.path);
      const Value* existing = st.path < st.in_width ? &paths[o] : nullptr;
      paths[o] = extend_path(existing, st.source_id, far, hop.edge);
    }
    if (track_edges_) {
      out.set_matched(o, reset_edges_ ? std::span<const std::uint64_t>() : st.in.matched_of(st.row),
                      std::span<const EdgeId>(&hop.edge, 1));
    }
  }
}

void ExpandOperator::prefetch(const State& st, std::size_t position, const GraphStore& store) const {
  const std::size_t selected = st.in.selection().count(st.in.size());
  if (position >= selected || st.source >= st.in.column_count() || st.in.type(st.source) != ColumnType::NodeId) return;
  const NodeColumn& ids = st.in.column<NodeColumn>(st.source);
  const std::size_t r = st.in.selection().row(position);
  if (!ids.valid(r)) return;
  if (direction_ != Direction::Incoming) __builtin_prefetch(store.outgoing(ids[r]).data());
  if (direction_ != Direction::Outgoing) __builtin_prefetch(store.incoming(ids[r]).data());
}

ExecResult<bool> ExpandOperator::pull(ExecContext& ctx, OperatorState& state, Chunk& out) const {
  auto& st = static_cast<State&>(state);
  out.clear();
  if (auto held = take_held(st.error)) return std::unexpected(std::move(*held));
  const GraphStore& store = ctx.store;
  return pull_expansions(
      ctx, *input_, st, st.position, st.error, out, [&] { return st.hops.size() - st.hop_pos; },
      [&](std::size_t n, std::size_t at) {
        emit(st, st.hop_pos, n, out, at, store);
        st.hop_pos += n;
      },
      [&](std::size_t row) -> std::expected<void, ExecutionError> {
        // Load the adjacency of the rows ahead while this one is expanded
        // (all of a fresh chunk's first rows at once).
        if (st.position == 1) {
          for (std::size_t i = 1; i < kLookahead; ++i) prefetch(st, i, store);
        }
        prefetch(st, st.position - 1 + kLookahead, store);
        if (auto loaded = load_edges(st, row, store); !loaded) return loaded;
        return st.ticker.tick(1 + st.examined);
      });
}

OperatorDescription ExpandOperator::describe() const {
  std::string types;
  if (edge_types_.empty()) {
    types = "*";
  } else {
    for (std::size_t i = 0; i < edge_types_.size(); ++i) {
      if (i > 0) types += '|';
      types += edge_types_[i];
    }
  }
  const std::string source(source_var_.view());
  const std::string target(target_var_.view());
  std::string details;
  switch (direction_) {
    case Direction::Outgoing:
      details = "(" + source + ")-[:" + types + "]->(" + target + ")";
      break;
    case Direction::Incoming:
      details = "(" + source + ")<-[:" + types + "]-(" + target + ")";
      break;
    case Direction::Both:
      details = "(" + source + ")--[:" + types + "]--(" + target + ")";
      break;
  }
  OperatorDescription d{"Expand", std::move(details), {}};
  d.children.push_back(input_->describe());
  return d;
}

}  // namespace tavrisk::executor
