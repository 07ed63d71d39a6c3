#include "query/executor/expand/optional_expand.h"

#include <algorithm>

#include "graph/store.h"
#include "query/executor/eval/edge_types.h"
#include "query/executor/eval/evaluator.h"
#include "query/executor/filter/filter_eval.h"
#include "query/executor/operator/any_label.h"
#include "query/executor/operator/deadline.h"
#include "query/executor/operator/input_rows.h"

namespace tavrisk::executor {

using query::Direction;

// One relationship walked at a hop.
struct OptionalExpandOperator::Step {
  EdgeId edge;
  NodeId source;  // the relationship's own source
  NodeId target;  // and target
  NodeId far;     // the node it reaches
  std::uint16_t type_code;
};

struct OptionalExpandOperator::State : UnaryState {
  explicit State(const PhysicalOperator& input) : UnaryState(input) {}
  std::size_t in_width = 0;
  // Output slots of each hop's node and relationship (kNoSlot: unnamed).
  std::vector<Slot> target_slots;
  std::vector<Slot> edge_slots;

  std::size_t position = 0;  // next index into the input chunk's selection
  std::size_t row = 0;       // the input row being matched
  bool active = false;       // a row is being matched
  bool matched = false;      // it has produced a row
  NodeId start;
  // Per hop: the relationships found from the node reached before it, and
  // the next one to take; the one taken last is the match's at that hop.
  std::vector<std::vector<Step>> levels;
  std::vector<std::size_t> next;
  std::size_t depth = 0;

  std::vector<TypeCodeCache> type_codes;
  TypeNameCache type_names;
  // Per hop, the labels its node must carry one of (resolved per row).
  std::vector<AnyLabel> label_sets;
  AnyLabel start_labels;
  std::size_t examined = 0;
  std::optional<ExecutionError> error;
  DeadlineTicker ticker;
  // far_filter_'s chunk of candidates and its buffers.
  std::optional<Chunk> candidates;
  ColumnPredicate::Scratch scratch;
};

OptionalExpandOperator::OptionalExpandOperator(OperatorPtr input, std::string start_var,
                                               std::vector<graph::Label> start_labels, std::vector<OptionalHop> hops,
                                               std::optional<query::Expression> filter,
                                               std::optional<query::Expression> join)
    : input_(std::move(input)),
      start_var_(start_var),
      start_labels_(std::move(start_labels)),
      hops_(std::move(hops)),
      filter_(std::move(filter)),
      join_(std::move(join)) {}

Schema OptionalExpandOperator::output_schema() const {
  Schema out = input_->schema();
  for (const OptionalHop& hop : hops_) {
    if (hop.target_var) out.bind(Name(*hop.target_var));
    if (hop.edge_var) out.bind(Name(*hop.edge_var));
  }
  return out;
}

std::vector<ColumnType> OptionalExpandOperator::output_column_types() const {
  std::vector<ColumnType> types = input_->column_types();
  types.resize(schema().size(), ColumnType::Value);
  // The planner gives the chain only names the input does not bind, so each
  // reached node has an id column of its own (null in a padded row).
  for (const OptionalHop& hop : hops_) {
    if (hop.target_var) types[schema().slot_of(*hop.target_var)] = ColumnType::NodeId;
  }
  return types;
}

StatePtr OptionalExpandOperator::make_state() const {
  auto st = std::make_unique<State>(*input_);
  const Schema& out = schema();
  st->in_width = input_->schema().size();
  for (const OptionalHop& hop : hops_) {
    st->target_slots.push_back(hop.target_var ? out.find(*hop.target_var) : kNoSlot);
    st->edge_slots.push_back(hop.edge_var ? out.find(*hop.edge_var) : kNoSlot);
  }
  st->levels.resize(hops_.size());
  st->next.resize(hops_.size(), 0);
  st->type_codes.resize(hops_.size());
  st->label_sets.resize(hops_.size());
  return st;
}

template <class Visit>
void OptionalExpandOperator::walk_hop(State& st, std::size_t k, NodeId from, const GraphStore& store,
                                      Visit&& visit) const {
  st.levels[k].clear();
  st.next[k] = 0;
  const OptionalHop& hop = hops_[k];
  // Resolved here, not once per input row: a row's walk goes on over later
  // pulls, between which the statement's writes above may add or drop
  // labels and move the store's member sets.
  AnyLabel& labels = st.label_sets[k];
  labels.resolve(hop.target_labels, store);
  if (!labels.possible()) return;
  const graph::TypeCodeFilter filter = st.type_codes[k].resolve(hop.edge_types, store);
  bool stopped = false;
  auto walk = [&](std::span<const graph::AdjEntry> list, bool outgoing, bool skip_self) {
    for (const graph::AdjEntry& entry : list) {
      if (stopped) return;
      ++st.examined;
      const NodeId neighbour = entry.neighbor();
      if (filter && std::find(filter->begin(), filter->end(), entry.type_code()) == filter->end()) continue;
      // A self-loop walked both ways is one relationship, listed once.
      if (skip_self && neighbour == from) continue;
      if (!labels.matches(neighbour)) continue;
      stopped = visit(outgoing ? Step{entry.edge(), from, neighbour, neighbour, entry.type_code()}
                               : Step{entry.edge(), neighbour, from, neighbour, entry.type_code()});
    }
  };
  walk_adjacency(store, from, hop.direction, walk);
}

void OptionalExpandOperator::load_level(State& st, std::size_t k, NodeId from, const GraphStore& store) const {
  walk_hop(st, k, from, store, [&](const Step& step) {
    st.levels[k].push_back(step);
    return false;
  });
}

ExecResult<bool> OptionalExpandOperator::begin_row(State& st, std::size_t row, const GraphStore& store) const {
  st.row = row;
  st.matched = false;
  st.depth = 0;
  st.examined = 0;
  const RowRef in(st.in, row, input_->schema());
  Value cell;
  const Value* start = in.get(input_->schema().find(start_var_.view()), start_var_, cell);
  if (start == nullptr) return std::unexpected(ExecutionError::variable_not_found(start_var_.str()));
  // A start that is null (an earlier optional part found nothing) or not a
  // node matches nothing: the row comes out padded.
  const std::optional<NodeId> id = start->node_id();
  if (!id || !store.node_exists(*id)) return false;
  st.start_labels.resolve(start_labels_, store);
  if (!st.start_labels.matches(*id)) return false;
  st.start = *id;
  return true;
}

ExecResult<bool> OptionalExpandOperator::first_match(State& st, NodeId from, Chunk& out, std::size_t at,
                                                     const GraphStore& store) const {
  const std::size_t k = hops_.size() - 1;
  bool found = false;
  bool written = false;
  std::optional<ExecutionError> error;
  walk_hop(st, k, from, store, [&](const Step& step) {
    // No relationship twice in one match.
    for (std::size_t j = 0; j < k; ++j) {
      if (st.levels[j][st.next[j] - 1].edge == step.edge) return false;
    }
    st.levels[k].assign(1, step);
    st.next[k] = 1;
    // The input row's cells are written for the first candidate; the next
    // ones change only the chain's.
    auto accepted = accepts(st, out, at, store, written);
    written = true;
    if (!accepted) {
      error = std::move(accepted.error());
      return true;
    }
    found = *accepted;
    return found;
  });
  st.levels[k].clear();
  st.next[k] = 0;
  if (error) return std::unexpected(std::move(*error));
  return found;
}

std::optional<bool> OptionalExpandOperator::first_match_by_columns(State& st, NodeId from,
                                                                  const GraphStore& store) const {
  if (!st.candidates) {
    st.candidates.emplace(far_types_);
    st.candidates->reserve(kChunkCapacity);
  }
  Chunk& chunk = *st.candidates;
  const Slot slot = st.target_slots[0];
  std::size_t n = 0;
  bool found = false;
  bool undecided = false;
  // The candidates gathered so far, tested; true when one holds.
  auto test = [&] {
    chunk.clear();
    chunk.set_size(n);
    n = 0;
    if (!far_filter_->apply(chunk, store, st.scratch)) {
      undecided = true;
      return true;
    }
    return chunk.selection().count(chunk.size()) > 0;
  };
  walk_hop(st, 0, from, store, [&](const Step& step) {
    chunk.column<NodeColumn>(slot).set(n++, step.far);
    if (n < kChunkCapacity) return false;
    found = test();
    return found;
  });
  if (!found && !undecided && n > 0) found = test();
  st.levels[0].clear();
  st.next[0] = 0;
  if (undecided) return std::nullopt;
  return found;
}

ExecResult<bool> OptionalExpandOperator::accepts(State& st, Chunk& out, std::size_t at, const GraphStore& store,
                                                 bool row_written) const {
  if (row_written) {
    write_hops(st, out, at, false, store);
  } else {
    write_row(st, out, at, false, store);
  }
  const RowRef candidate(out, at, schema());
  if (bound_filter_) {
    auto keep = filter_eval::evaluate_predicate(*bound_filter_, candidate, store);
    if (!keep) return std::unexpected(std::move(keep.error()));
    if (!*keep) return false;
  }
  if (bound_join_) {
    auto v = eval_bound(*bound_join_, candidate, store);
    if (!v) return std::unexpected(std::move(v.error()));
    const graph::PropertyValue* p = v->as_property();
    if (!p || !p->is(graph::PropertyKind::Boolean) || !p->as_bool()) return false;
  }
  return true;
}

void OptionalExpandOperator::write_row(State& st, Chunk& out, std::size_t at, bool padded,
                                       const GraphStore& store) const {
  repeat_row(st.in, st.row, st.in_width, out, at, 1);
  write_hops(st, out, at, padded, store);
}

void OptionalExpandOperator::write_hops(State& st, Chunk& out, std::size_t at, bool padded,
                                        const GraphStore& store) const {
  for (std::size_t k = 0; k < hops_.size(); ++k) {
    const Slot target = st.target_slots[k];
    const Slot edge = st.edge_slots[k];
    if (padded) {
      if (target != kNoSlot) out.column<NodeColumn>(target).set_null(at);
      if (edge != kNoSlot) out.column<ValueColumn>(edge)[at] = Value::null();
      continue;
    }
    const Step& step = st.levels[k][st.next[k] - 1];
    if (target != kNoSlot) out.column<NodeColumn>(target).set(at, step.far);
    if (edge != kNoSlot) {
      out.column<ValueColumn>(edge)[at] =
          Value::edge_ref(step.edge, step.source, step.target, st.type_names.name_of(step.type_code, store));
    }
  }
}

ExecResult<bool> OptionalExpandOperator::load(State& st, std::size_t k, NodeId from, Chunk& out, std::size_t at,
                                              const GraphStore& store) const {
  // Only whether the row has a match counts: the last hop stops at the
  // first relationship that makes one.
  if (unmatched_only_ && k + 1 == hops_.size()) {
    if (far_filter_) {
      if (const std::optional<bool> found = first_match_by_columns(st, from, store)) return *found;
    }
    return first_match(st, from, out, at, store);
  }
  load_level(st, k, from, store);
  return false;
}

ExecResult<bool> OptionalExpandOperator::pull(ExecContext& ctx, OperatorState& state, Chunk& out) const {
  auto& st = static_cast<State&>(state);
  out.clear();
  if (auto held = take_held(st.error)) return std::unexpected(std::move(*held));
  const GraphStore& store = ctx.store;
  if (!compiled_) {
    if (filter_) bound_filter_.emplace(compile_expression(*filter_, schema(), &store));
    if (join_) bound_join_.emplace(compile_expression(*join_, schema(), &store));
    if (unmatched_only_ && hops_.size() == 1 && hops_[0].target_var && bound_filter_ && !bound_join_) {
      // Every column but the reached node's is unreadable to the column
      // predicate, so one that compiles reads that node alone.
      far_types_.assign(schema().size(), ColumnType::Int64);
      far_types_[schema().slot_of(*hops_[0].target_var)] = ColumnType::NodeId;
      far_filter_ = ColumnPredicate::compile(*bound_filter_, far_types_);
    }
    compiled_ = true;
  }
  out.reserve(kChunkCapacity);
  std::size_t at = 0;
  auto stop = [&](ExecutionError error) { return hold_after(at, std::move(error), st.error, out); };
  const std::size_t last = hops_.size() - 1;
  while (at < kChunkCapacity) {
    if (!st.active) {
      auto row = next_input_row(ctx, *input_, st, st.position);
      if (!row) return stop(std::move(row.error()));
      if (!*row) break;
      auto begun = begin_row(st, **row, store);
      if (!begun) return stop(std::move(begun.error()));
      if (!*begun) {
        write_row(st, out, at++, true, store);
        continue;
      }
      st.active = true;
      auto found = load(st, 0, st.start, out, at, store);
      if (!found) return stop(std::move(found.error()));
      if (*found) {
        st.active = false;
        if (auto in_time = st.ticker.tick(1 + st.examined); !in_time) return stop(std::move(in_time.error()));
        continue;
      }
    }
    // The walk: take the next relationship at the deepest hop, or go back
    // one hop when it has none left.
    const std::size_t k = st.depth;
    if (st.next[k] == st.levels[k].size()) {
      if (k > 0) {
        --st.depth;
        continue;
      }
      st.active = false;
      if (auto in_time = st.ticker.tick(1 + st.examined); !in_time) return stop(std::move(in_time.error()));
      if (!st.matched) write_row(st, out, at++, true, store);
      continue;
    }
    const Step& step = st.levels[k][st.next[k]++];
    // No relationship twice in one match.
    bool used = false;
    for (std::size_t j = 0; j < k && !used; ++j) used = st.levels[j][st.next[j] - 1].edge == step.edge;
    if (used) continue;
    if (k < last) {
      auto found = load(st, k + 1, step.far, out, at, store);
      if (!found) return stop(std::move(found.error()));
      if (*found) {
        st.active = false;
        if (auto in_time = st.ticker.tick(1 + st.examined); !in_time) return stop(std::move(in_time.error()));
        continue;
      }
      st.depth = k + 1;
      if (st.examined >= DeadlineTicker::kStride) {
        if (auto in_time = st.ticker.tick(st.examined); !in_time) return stop(std::move(in_time.error()));
        st.examined = 0;
      }
      continue;
    }
    // A whole match: written in place and tested there; a rejected one is
    // overwritten by the next.
    auto accepted = accepts(st, out, at, store);
    if (!accepted) return stop(std::move(accepted.error()));
    if (!*accepted) continue;
    st.matched = true;
    ++at;
  }
  out.set_size(at);
  return at > 0;
}

OperatorDescription OptionalExpandOperator::describe() const {
  std::string details = "(" + start_var_.str();
  for (const graph::Label& label : start_labels_) details += ":" + label;
  details += ")";
  for (const OptionalHop& hop : hops_) {
    std::string types;
    for (std::size_t i = 0; i < hop.edge_types.size(); ++i) types += (i == 0 ? ":" : "|") + hop.edge_types[i];
    const std::string rel = "[" + hop.edge_var.value_or("") + types + "]";
    std::string node = "(" + hop.target_var.value_or("");
    for (const graph::Label& label : hop.target_labels) node += ":" + label;
    node += ")";
    switch (hop.direction) {
      case Direction::Outgoing:
        details += "-" + rel + "->" + node;
        break;
      case Direction::Incoming:
        details += "<-" + rel + "-" + node;
        break;
      case Direction::Both:
        details += "-" + rel + "-" + node;
        break;
    }
  }
  if (unmatched_only_) details += ", unmatched rows only";
  OperatorDescription d{"OptionalExpand", std::move(details), {}};
  d.children.push_back(input_->describe());
  return d;
}

}  // namespace tavrisk::executor
