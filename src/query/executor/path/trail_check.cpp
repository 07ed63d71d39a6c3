#include "query/executor/path/trail_check.h"

#include <algorithm>
#include <utility>

#include "query/executor/eval/edge_types.h"
#include "query/executor/eval/expression_text.h"
#include "query/executor/filter/filter_eval.h"
#include "query/executor/operator/deadline.h"
#include "query/parser/made_names.h"

namespace tavrisk::executor {

TrailCheckOperator::TrailCheckOperator(Config config)
    : input_(std::move(config.input)),
      row_relationships_(config.row_relationships),
      predicate_(std::move(config.predicate)),
      rebind_(config.rebind),
      keep_unserved_(config.keep_unserved) {
  hops_.reserve(config.hops.size());
  for (Hop& hop : config.hops) {
    hops_.push_back(HopNames{std::move(hop.search), Name(hop.source_var), Name(hop.target_var), Name(hop.trail_var)});
  }
  paths_.reserve(config.paths.size());
  for (NamedPath& path : config.paths) paths_.push_back(PathNames{Name(path.var), std::move(path.segments)});
  others_.reserve(config.others.size());
  for (const std::string& name : config.others) others_.emplace_back(name);
}

struct TrailCheckOperator::State : UnaryState {
  explicit State(const PhysicalOperator& input) : UnaryState(input) {}
  struct Hop {
    Slot source = kNoSlot;
    Slot target = kNoSlot;
    Slot trail = kNoSlot;
    // The twin's search memory, made at the first search and kept from row
    // to row.
    StatePtr search_state;
    // The row's two nodes of the hop.
    NodeId from;
    NodeId to;
    // The trail the row holds, and the length of the stretch of it the
    // row's named path holds.
    std::vector<std::uint64_t> held;
    std::size_t bound_length = 0;
    // The trail chosen by the search.
    std::vector<NodeId> nodes;
    std::vector<EdgeId> edges;
    // A last hop that only asks for one free trail has asked.
    bool asked = false;
    // Whether its trail shares a relationship with another of the row's;
    // whether the search seeks it again (else it keeps its trail).
    bool shares = false;
    bool sought = false;
  };
  std::vector<Hop> hops;
  std::vector<Slot> paths;
  std::vector<Slot> others;
  TypeNameCache type_names;
  // The row's single relationships, sorted; every relationship of the row
  // (scratch); the relationships the search keeps the next hop off, sorted.
  std::vector<std::uint64_t> single;
  std::vector<std::uint64_t> blocked;
  // Each relationship of the row with its hop (kSingle for a single one),
  // sorted; the hops a search seeks again, in the order it takes them.
  std::vector<std::pair<std::uint64_t, std::size_t>> owners;
  std::vector<std::size_t> order;
  // The row's own trails kept every relationship apart (and failed the
  // predicate): the search need not try them again.
  bool held_apart = false;
  // A check that keeps every row: the row's trail and path cells as they
  // came, put back when no trail serves.
  std::vector<Value> kept_cells;
  std::vector<Slot> trail_slots;
  // Chunks rejected whole hand nothing up, so the deadline is consulted as
  // their rows are read.
  DeadlineTicker ticker;
};

StatePtr TrailCheckOperator::make_state() const {
  auto st = std::make_unique<State>(*input_);
  const Schema& in = input_->schema();
  st->hops.resize(hops_.size());
  for (std::size_t h = 0; h < hops_.size(); ++h) {
    State::Hop& hop = st->hops[h];
    hop.source = in.find(hops_[h].source.view());
    hop.target = in.find(hops_[h].target.view());
    hop.trail = in.find(hops_[h].trail.view());
  }
  st->paths.reserve(paths_.size());
  for (const PathNames& path : paths_) st->paths.push_back(in.find(path.var.view()));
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

// The node a trail (relationships in the written order) reaches from
// `start`, walked backward from its end when `backward`; nothing when a
// relationship does not touch the node the walk stands on.
std::optional<NodeId> walk_held(const std::vector<std::uint64_t>& trail, NodeId start, bool backward,
                                const GraphStore& store) {
  NodeId at = start;
  for (std::size_t k = 0; k < trail.size(); ++k) {
    const std::uint64_t id = backward ? trail[trail.size() - 1 - k] : trail[k];
    const std::optional<graph::EdgeEnds> ends = store.edge_endpoints(EdgeId{id});
    if (!ends) return std::nullopt;
    if (ends->source == at) {
      at = ends->target;
    } else if (ends->target == at) {
      at = ends->source;
    } else {
      return std::nullopt;
    }
  }
  return at;
}

// Where a trail (relationships in the written order, walked in
// `direction`) starts, when neither end is bound any more: nothing for the
// empty trail. Walked either way, a trail of one relationship is read from
// its source (its reverse is the same trail read back).
std::optional<NodeId> held_start(const std::vector<std::uint64_t>& trail, query::Direction direction,
                                 const GraphStore& store) {
  if (trail.empty()) return std::nullopt;
  const std::optional<graph::EdgeEnds> first = store.edge_endpoints(EdgeId{trail.front()});
  if (!first) return std::nullopt;
  if (direction == query::Direction::Outgoing) return first->source;
  if (direction == query::Direction::Incoming) return first->target;
  if (trail.size() == 1) return first->source;
  const std::optional<graph::EdgeEnds> second = store.edge_endpoints(EdgeId{trail[1]});
  if (!second) return std::nullopt;
  // The first relationship's end the second does not touch.
  const auto touches = [&](NodeId n) { return second->source == n || second->target == n; };
  return touches(first->source) && !touches(first->target) ? first->target : first->source;
}

constexpr std::size_t kSingle = static_cast<std::size_t>(-1);

bool has_repeat(const std::vector<std::uint64_t>& sorted) {
  return std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
}

// Sorted-set insertion and removal of a trail's relationships.
void block(std::vector<std::uint64_t>& blocked, const std::vector<EdgeId>& edges) {
  for (EdgeId e : edges) blocked.insert(std::lower_bound(blocked.begin(), blocked.end(), e.value), e.value);
}
void unblock(std::vector<std::uint64_t>& blocked, const std::vector<EdgeId>& edges) {
  for (EdgeId e : edges) {
    auto it = std::lower_bound(blocked.begin(), blocked.end(), e.value);
    if (it != blocked.end() && *it == e.value) blocked.erase(it);
  }
}

}  // namespace

bool TrailCheckOperator::checks_trail(std::string_view list) const {
  return std::any_of(hops_.begin(), hops_.end(), [&](const HopNames& h) { return h.trail.view() == list; });
}

std::vector<TrailCheckOperator::Hop> TrailCheckOperator::hop_configs() const {
  std::vector<Hop> out;
  out.reserve(hops_.size());
  for (const HopNames& h : hops_) out.push_back(Hop{h.search, h.source.str(), h.target.str(), h.trail.str()});
  return out;
}

std::vector<TrailCheckOperator::NamedPath> TrailCheckOperator::path_configs() const {
  std::vector<NamedPath> out;
  out.reserve(paths_.size());
  for (const PathNames& p : paths_) out.push_back(NamedPath{p.var.str(), p.segments});
  return out;
}

std::vector<std::string> TrailCheckOperator::other_names() const {
  std::vector<std::string> out;
  out.reserve(others_.size());
  for (const Name& n : others_) out.push_back(n.str());
  return out;
}

bool TrailCheckOperator::settles_by_condition(std::string_view list) const {
  return checks_trail(list) && (predicate_.has_value() || hops_.size() > 1);
}

bool TrailCheckOperator::apart_from(std::vector<std::string>& out) const {
  if (row_relationships_) return false;
  for (const Name& name : others_) out.push_back(name.str());
  return true;
}

ExecResult<bool> TrailCheckOperator::holds(Chunk& chunk, std::size_t row, const GraphStore& store) const {
  if (!bound_) return true;
  return filter_eval::evaluate_predicate(*bound_, RowRef(chunk, row, input_->schema()), store);
}

ExecResult<bool> TrailCheckOperator::check(State& st, Chunk& chunk, std::size_t row, const GraphStore& store) const {
  st.single.clear();
  if (row_relationships_) {
    const std::span<const std::uint64_t> matched = chunk.matched_of(row);
    st.single.assign(matched.begin(), matched.end());
  }
  for (Slot slot : st.others) add_relationships(chunk, slot, row, st.single);
  std::sort(st.single.begin(), st.single.end());
  // Two single relationships that are one: no trail can mend that.
  if (has_repeat(st.single)) return false;

  // Every relationship of the row with its hop (none for a single one).
  st.owners.clear();
  for (std::uint64_t e : st.single) st.owners.emplace_back(e, kSingle);
  for (std::size_t h = 0; h < st.hops.size(); ++h) {
    State::Hop& hop = st.hops[h];
    hop.held.clear();
    if (hop.trail != kNoSlot && hop.trail < chunk.column_count() && chunk.type(hop.trail) == ColumnType::Value) {
      // A row an OPTIONAL part found nothing for holds no trail to choose,
      // even where the rows before bound both ends: the condition is
      // tested on it as it is.
      if (chunk.column<ValueColumn>(hop.trail)[row].is_null()) return holds(chunk, row, store);
      add_relationships(chunk, hop.trail, row, hop.held);
    }
    hop.bound_length = hop.held.size();
    hop.shares = false;
    for (std::uint64_t e : hop.held) st.owners.emplace_back(e, h);
  }
  std::sort(st.owners.begin(), st.owners.end());
  st.held_apart = true;
  for (std::size_t k = 1; k < st.owners.size(); ++k) {
    if (st.owners[k].first != st.owners[k - 1].first) continue;
    st.held_apart = false;
    for (std::size_t o : {st.owners[k - 1].second, st.owners[k].second}) {
      if (o != kSingle) st.hops[o].shares = true;
    }
  }
  if (st.held_apart) {
    auto kept = holds(chunk, row, store);
    if (!kept || *kept) return kept;
  }
  // The hops whose trails share a relationship are sought again first,
  // the others keeping theirs; then every hop, those first (where a clash
  // that no other trail mends shows soonest).
  st.order.clear();
  for (std::size_t h = 0; h < st.hops.size(); ++h) {
    if (st.hops[h].shares) st.order.push_back(h);
  }
  const std::size_t sharing = st.order.size();
  if (sharing > 0 && sharing < st.hops.size()) {
    auto found = search(st, chunk, row, store);
    if (!found || *found) return found;
  }
  for (std::size_t h = 0; h < st.hops.size(); ++h) {
    if (!st.hops[h].shares) st.order.push_back(h);
  }
  return search(st, chunk, row, store);
}

ExecResult<bool> TrailCheckOperator::search(State& st, Chunk& chunk, std::size_t row, const GraphStore& store) const {
  const Schema& schema = input_->schema();
  const std::size_t n = st.order.size();
  // The hops not sought keep their trails, which the others keep apart from.
  st.blocked = st.single;
  for (State::Hop& hop : st.hops) hop.sought = false;
  for (std::size_t h : st.order) st.hops[h].sought = true;
  for (std::size_t h = 0; h < st.hops.size(); ++h) {
    State::Hop& hop = st.hops[h];
    if (!hop.sought) {
      st.blocked.insert(st.blocked.end(), hop.held.begin(), hop.held.end());
      continue;
    }
    std::optional<NodeId> from = node_at(chunk, schema, hop.source, hops_[h].source, row);
    std::optional<NodeId> to = node_at(chunk, schema, hop.target, hops_[h].target, row);
    // A check above the clause may find one end no longer bound (a WITH
    // passed the trail on without it): the held trail leads there from the
    // other.
    if (hop.source == kNoSlot && hop.target == kNoSlot) {
      from = held_start(hop.held, hops_[h].search->direction(), store);
      if (from) to = walk_held(hop.held, *from, false, store);
    } else if (hop.source == kNoSlot && to) {
      from = walk_held(hop.held, *to, true, store);
    } else if (hop.target == kNoSlot && from) {
      to = walk_held(hop.held, *from, false, store);
    }
    if (!from || !to) return false;
    hop.from = *from;
    hop.to = *to;
    if (!hop.search_state) hop.search_state = hops_[h].search->make_state();
  }
  std::sort(st.blocked.begin(), st.blocked.end());

  // Without a predicate the last hop needs one free trail, not each.
  auto asks_once = [&](std::size_t level) { return !bound_ && level + 1 == n; };
  auto enter = [&](std::size_t level) -> std::expected<void, ExecutionError> {
    State::Hop& hop = st.hops[st.order[level]];
    hop.asked = false;
    if (asks_once(level)) return {};
    return hops_[st.order[level]].search->start_trails(*hop.search_state, hop.from, hop.to, st.blocked, store);
  };
  if (auto s = enter(0); !s) return std::unexpected(std::move(s.error()));
  std::size_t level = 0;
  while (true) {
    if (level == n) {
      if (!bound_) {
        if (rebind_) bind_chosen(st, chunk, row, store);
        return true;
      }
      auto held = [](const State::Hop& hop) {
        return !hop.sought || std::equal(hop.edges.begin(), hop.edges.end(), hop.held.begin(), hop.held.end(),
                                         [](EdgeId e, std::uint64_t id) { return e.value == id; });
      };
      if (!st.held_apart || !std::all_of(st.hops.begin(), st.hops.end(), held)) {
        bind_chosen(st, chunk, row, store);
        auto kept = holds(chunk, row, store);
        if (!kept || *kept) return kept;
      }
      // The last hop's next trail.
      level = n - 1;
      unblock(st.blocked, st.hops[st.order[level]].edges);
      continue;
    }
    State::Hop& hop = st.hops[st.order[level]];
    const VarLengthExpandOperator& twin = *hops_[st.order[level]].search;
    std::expected<bool, ExecutionError> found = false;
    if (!asks_once(level)) {
      found = twin.next_trail(*hop.search_state, st.blocked, store, hop.nodes, hop.edges);
    } else if (!hop.asked) {
      hop.asked = true;
      found = twin.find_trail(*hop.search_state, hop.from, hop.to, st.blocked, store, hop.nodes, hop.edges);
    }
    if (!found) return std::unexpected(std::move(found.error()));
    if (*found) {
      block(st.blocked, hop.edges);
      if (++level < n) {
        if (auto s = enter(level); !s) return std::unexpected(std::move(s.error()));
      }
      continue;
    }
    // This hop has no trail left beside the ones chosen before it.
    if (level == 0) return false;
    --level;
    unblock(st.blocked, st.hops[st.order[level]].edges);
  }
}

void TrailCheckOperator::bind_chosen(State& st, Chunk& chunk, std::size_t row, const GraphStore& store) const {
  // The named paths first: their stretches are where the bound trails lie.
  for (std::size_t p = 0; p < paths_.size(); ++p) {
    const Slot slot = st.paths[p];
    if (slot == kNoSlot || slot >= chunk.column_count() || chunk.type(slot) != ColumnType::Value) continue;
    Value& cell = chunk.column<ValueColumn>(slot)[row];
    const PathValue* old = cell.as_path();
    if (old == nullptr || old->nodes.size() != old->edges.size() + 1) continue;
    PathValue path;
    path.nodes.push_back(old->nodes.front());
    std::size_t at = 0;
    bool fits = true;
    for (const std::optional<std::size_t>& segment : paths_[p].segments) {
      // A single relationship, or a hop that keeps its trail: as it was.
      const std::size_t length = !segment ? 1 : st.hops[*segment].bound_length;
      if (!segment || !st.hops[*segment].sought) {
        if (at + length > old->edges.size()) {
          fits = false;
          break;
        }
        for (std::size_t k = at; k < at + length; ++k) {
          path.edges.push_back(old->edges[k]);
          path.nodes.push_back(old->nodes[k + 1]);
        }
        at += length;
        continue;
      }
      const State::Hop& hop = st.hops[*segment];
      at += length;
      path.edges.insert(path.edges.end(), hop.edges.begin(), hop.edges.end());
      if (!hop.nodes.empty()) path.nodes.insert(path.nodes.end(), hop.nodes.begin() + 1, hop.nodes.end());
    }
    if (fits && at == old->edges.size()) cell = Value(std::move(path));
  }
  for (State::Hop& hop : st.hops) {
    if (!hop.sought || hop.trail == kNoSlot || hop.trail >= chunk.column_count() ||
        chunk.type(hop.trail) != ColumnType::Value) {
      continue;
    }
    chunk.column<ValueColumn>(hop.trail)[row] = st.type_names.edge_list(hop.edges, store);
    hop.bound_length = hop.edges.size();
  }
}

namespace {

// The value cells of the row that a search may rebind: each hop's list,
// then each named path.
template <class F>
void each_rebound_cell(const std::vector<Slot>& trails, const std::vector<Slot>& paths, Chunk& chunk, F&& f) {
  for (const std::vector<Slot>* slots : {&trails, &paths}) {
    for (Slot slot : *slots) {
      if (slot == kNoSlot || slot >= chunk.column_count() || chunk.type(slot) != ColumnType::Value) continue;
      f(chunk.column<ValueColumn>(slot));
    }
  }
}

}  // namespace

void TrailCheckOperator::save_cells(State& st, Chunk& chunk, std::size_t row) const {
  st.kept_cells.clear();
  st.trail_slots.clear();
  for (const State::Hop& hop : st.hops) st.trail_slots.push_back(hop.trail);
  each_rebound_cell(st.trail_slots, st.paths, chunk, [&](ValueColumn& column) { st.kept_cells.push_back(column[row]); });
}

void TrailCheckOperator::restore_cells(State& st, Chunk& chunk, std::size_t row) const {
  std::size_t k = 0;
  each_rebound_cell(st.trail_slots, st.paths, chunk, [&](ValueColumn& column) { column[row] = std::move(st.kept_cells[k++]); });
}

ExecResult<bool> TrailCheckOperator::pull(ExecContext& ctx, OperatorState& state, Chunk& out) const {
  auto& st = static_cast<State&>(state);
  // Compiled at the first run, when the plan is complete and the store known.
  if (predicate_ && !bound_) bound_.emplace(compile_expression(*predicate_, input_->schema(), &ctx.store));
  while (true) {
    auto more = input_->pull(ctx, *st.input_state, out);
    if (!more || !*more) return more;
    const std::size_t read = out.selection().count(out.size());
    std::optional<ExecutionError> error;
    out.selection().refine(out.size(), [&](std::size_t r) {
      if (error) return false;
      if (keep_unserved_) save_cells(st, out, r);
      auto kept = check(st, out, r, ctx.store);
      if (!kept) {
        error = std::move(kept.error());
        return false;
      }
      if (*kept || !keep_unserved_) return *kept;
      restore_cells(st, out, r);
      return true;
    });
    if (error) return std::unexpected(std::move(*error));
    if (out.selection().count(out.size()) > 0) return true;
    if (auto s = st.ticker.tick(read); !s) return std::unexpected(std::move(s.error()));
  }
}

OperatorDescription TrailCheckOperator::describe() const {
  // The trails, what they are kept apart from, and the condition on them.
  std::string details;
  for (std::size_t h = 0; h < hops_.size(); ++h) {
    if (h > 0) details += ", ";
    details += hops_[h].trail.view();
    details += " (";
    details += hops_[h].source.view();
    details += ")..(";
    details += hops_[h].target.view();
    details += ')';
  }
  if (row_relationships_ || !others_.empty()) details += " apart from";
  if (row_relationships_) details += " the path";
  for (std::size_t i = 0; i < others_.size(); ++i) {
    details += i == 0 && !row_relationships_ ? " " : ", ";
    // A relationship the statement left unnamed shows as the pattern writes it.
    if (query::shown_text(std::string(others_[i].view())).empty()) {
      details += "[]";
    } else {
      details += others_[i].view();
    }
  }
  if (predicate_) {
    details += " where ";
    details += format_expression(*predicate_);
  }
  if (!rebind_) details += ", rows only";
  if (keep_unserved_) details += ", every row kept";
  OperatorDescription d{"TrailCheck", std::move(details), {}};
  d.children.push_back(input_->describe());
  return d;
}

}  // namespace tavrisk::executor
