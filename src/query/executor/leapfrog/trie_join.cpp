/*
 * Extends each input row with the nodes adjacent to all of its bound nodes, one output row per way
 * of connecting them. pull gives pull_expansions three callbacks: how many matches are still
 * buffered, how to write some, and how to load the next input row. join_row fills the match buffer
 * for one row by intersecting one sorted list per constraint; emit copies slices of that buffer
 * out. emit also reads the row and bound_ids left by join_row, so a row's matches must be written
 * before the next row is joined.
 */
#include "query/executor/leapfrog/trie_join.h"

#include <algorithm>

#include "graph/store.h"
#include "query/executor/leapfrog/leapfrog_join.h"
#include "query/executor/operator/any_label.h"
#include "query/executor/operator/deadline.h"
#include "query/executor/operator/input_rows.h"

namespace tavrisk::executor {

using graph::AdjEntry;
using query::Direction;

// target_var_ is built from target_text_ because the parameter has been moved from by then; the
// two members must stay declared in this order.
TrieJoinOperator::TrieJoinOperator(OperatorPtr input, std::string target_var,
                                   std::vector<PhysicalTrieConstraint> constraints)
    : input_(std::move(input)),
      target_text_(std::move(target_var)),
      target_var_(target_text_),
      constraints_(std::move(constraints)) {
  // One name is stored per constraint, nullopt for an unnamed relationship, so a single index
  // serves all three vectors.
  for (const PhysicalTrieConstraint& c : constraints_) {
    bound_names_.emplace_back(c.bound_var);
    edge_names_.push_back(c.edge_var ? std::optional<Name>(Name(*c.edge_var)) : std::nullopt);
  }
}

TrieJoinOperator& TrieJoinOperator::set_target_labels(std::vector<graph::Label> labels) {
  target_labels_ = std::move(labels);
  return *this;
}

TrieJoinOperator& TrieJoinOperator::set_track_edges(bool track, bool reset) {
  track_edges_ = track;
  reset_edges_ = reset;
  return *this;
}

// The vectors sized to k here are indexed by constraint number. A span in lists may point into
// both, so a merged list must not change while the join over it runs.
struct TrieJoinOperator::State : UnaryState {
  explicit State(const PhysicalOperator& input, std::size_t k)
      : UnaryState(input), bound(k, kNoSlot), edge(k, kNoSlot), type_codes(k), both(k), both_of(k), lists(k),
        bound_ids(k), first(k), last(k), at(k) {}
  Slot target = kNoSlot;
  std::vector<Slot> bound;  // input slots of the bound variables
  std::vector<Slot> edge;   // output slots of the relationship variables
  std::size_t in_width = 0;

  std::size_t position = 0;  // next index into the input chunk's selection
  std::size_t row = 0;       // the input row whose matches are buffered
  std::vector<TypeCodeCache> type_codes;
  std::vector<std::vector<AdjEntry>> both;  // merged lists of undirected constraints
  // The node and store version each merged list was made for: rows that
  // keep a node (a cycle closed on its start) merge its lists once.
  struct Merged {
    NodeId node;
    std::uint64_t version = 0;
    bool made = false;
  };
  std::vector<Merged> both_of;
  std::vector<LeapFrogJoin::List> lists;
  std::vector<NodeId> bound_ids;
  LeapFrogJoin join;
  AnyLabel target_labels;
  // Per candidate: each constraint's run of entries and the position chosen.
  std::vector<std::size_t> first, last, at;
  // The matches of the row, one entry per constraint each (k per match).
  std::vector<AdjEntry> matches;
  std::size_t match_pos = 0;  // in matches, not entries
  std::size_t match_count = 0;
  std::size_t examined = 0;

  std::optional<ExecutionError> error;
  TypeNameCache type_names;
  DeadlineTicker ticker;
};

Schema TrieJoinOperator::output_schema() const {
  Schema out = input_->schema();
  out.bind(target_var_);
  for (const auto& name : edge_names_) {
    if (name) out.bind(*name);
  }
  return out;
}

std::vector<ColumnType> TrieJoinOperator::output_column_types() const {
  std::vector<ColumnType> types = input_->column_types();
  const Schema& out = schema();
  types.resize(out.size(), ColumnType::Value);
  const Slot target = out.slot_of(target_var_.view());
  const bool shared = std::any_of(edge_names_.begin(), edge_names_.end(),
                                  [&](const std::optional<Name>& n) { return n && *n == target_var_; });
  // The target is typed NodeId only when its slot is new and no relationship shares its name, as a
  // shared slot has to hold relationship values too. emit therefore checks the column's type
  // before writing the target.
  if (target >= input_->schema().size() && !shared) types[target] = ColumnType::NodeId;
  for (const auto& name : edge_names_) {
    if (name) types[out.slot_of(name->view())] = ColumnType::Value;
  }
  return types;
}

StatePtr TrieJoinOperator::make_state() const {
  auto st = std::make_unique<State>(*input_, constraints_.size());
  const Schema& in = input_->schema();
  const Schema& out = schema();
  st->target = out.find(target_var_.view());
  for (std::size_t i = 0; i < constraints_.size(); ++i) {
    // Bound variables are looked up in the input schema, the target and relationships in the
    // output schema. An unnamed relationship keeps kNoSlot, which makes emit skip its cell.
    st->bound[i] = in.find(bound_names_[i].view());
    if (edge_names_[i]) st->edge[i] = out.find(edge_names_[i]->view());
  }
  st->in_width = in.size();
  return st;
}

namespace {

bool qualifies(const LeapFrogJoin::List& list, std::span<const AdjEntry> entries, std::size_t pos) {
  if (!list.types) return true;
  const std::uint16_t code = entries[pos].type_code();
  return std::find(list.types->begin(), list.types->end(), code) != list.types->end();
}

// The next qualifying position after `pos` below `last`, or `last`.
std::size_t next_qualifying(const LeapFrogJoin::List& list, std::span<const AdjEntry> entries, std::size_t pos,
                            std::size_t last) {
  for (++pos; pos < last; ++pos) {
    if (qualifies(list, entries, pos)) return pos;
  }
  return last;
}

}  // namespace

void TrieJoinOperator::join_row(State& st, std::size_t row, const GraphStore& store) const {
  st.matches.clear();
  st.match_pos = 0;
  st.match_count = 0;
  st.examined = 0;
  st.row = row;
  const std::size_t k = constraints_.size();
  // Without constraints there is no list to intersect, and emit would have no first entry to read
  // the candidate from.
  if (k == 0) return;

  const RowRef in(st.in, row, input_->schema());
  for (std::size_t i = 0; i < k; ++i) {
    // A bound variable that is missing, null or not a node joins nothing.
    std::optional<NodeId> id = in.node_id(st.bound[i]);
    // When the slot gives no id directly, the cell is read as a general value. Returning here
    // leaves match_count at 0, so the row yields no output.
    if (!id) {
      Value cell;
      const Value* v = in.get(st.bound[i], bound_names_[i], cell);
      if (v == nullptr) return;
      id = v->node_id();
      if (!id) return;
    }
    st.bound_ids[i] = *id;
    std::span<const AdjEntry> entries;
    switch (constraints_[i].direction) {
      case Direction::Outgoing:
        entries = store.outgoing(*id);
        break;
      case Direction::Incoming:
        entries = store.incoming(*id);
        break;
      case Direction::Both: {
        // Both lists merged by neighbour; a self-loop is listed once.
        std::vector<AdjEntry>& merged = st.both[i];
        State::Merged& made = st.both_of[i];
        // The merge is reused only for the same node at the same store version, since a write may
        // have changed the node's adjacency.
        if (made.made && made.node == *id && made.version == store.write_version()) {
          entries = merged;
          break;
        }
        // Cleared before rebuilding, so that a merge cut short by an exception is not taken for a
        // finished one later.
        made.made = false;
        merged.clear();
        const auto out_list = store.outgoing(*id);
        const auto in_list = store.incoming(*id);
        std::size_t a = 0, b = 0;
        while (a < out_list.size() || b < in_list.size()) {
          // An in-list entry that names the node itself is a self-loop, which the out-list holds
          // as well; only the outgoing copy is kept.
          if (b < in_list.size() && in_list[b].neighbor() == *id) {
            ++b;
            continue;
          }
          // On equal neighbours the outgoing entry goes first: out-neighbours 3, 5 and
          // in-neighbours 3, 4 give 3 (out), 3 (in), 4, 5, ascending as the join requires.
          if (b >= in_list.size() || (a < out_list.size() && !(in_list[b].neighbor() < out_list[a].neighbor()))) {
            merged.push_back(out_list[a++]);
          } else {
            merged.push_back(in_list[b++]);
          }
        }
        made = State::Merged{*id, store.write_version(), true};
        entries = merged;
        break;
      }
    }
    st.examined += entries.size();
    st.lists[i] = LeapFrogJoin::List{entries, st.type_codes[i].resolve(constraints_[i].edge_types, store)};
  }

  st.target_labels.resolve(target_labels_, store);
  if (!st.target_labels.possible()) return;

  // Stays empty when the list restarts here, leaving only the edges within one combination to be
  // compared.
  std::span<const std::uint64_t> used;
  if (track_edges_ && !reset_edges_) used = st.in.matched_of(row);

  st.join.reset(st.lists);
  while (std::optional<NodeId> c = st.join.next_match()) {
    if (!st.target_labels.matches(*c)) continue;
    for (std::size_t i = 0; i < k; ++i) {
      const auto [f, l] = st.join.run(i);
      st.first[i] = f;  // qualifies: the join stops only on qualifying entries
      st.last[i] = l;
      st.at[i] = f;
    }
    // Every combination of connecting relationships, the last constraint's
    // varying fastest.
    while (true) {
      bool keep = true;
      if (track_edges_) {
        // Each chosen edge is compared with those of earlier constraints, then with the row's used
        // ones. Two constraints bound to the same node, for example, can pick the same edge.
        for (std::size_t i = 0; i < k && keep; ++i) {
          const std::uint64_t e = st.join.entries(i)[st.at[i]].edge().value;
          for (std::size_t j = 0; j < i && keep; ++j) keep = st.join.entries(j)[st.at[j]].edge().value != e;
          if (keep && !used.empty()) keep = std::find(used.begin(), used.end(), e) == used.end();
        }
      }
      if (keep) {
        for (std::size_t i = 0; i < k; ++i) st.matches.push_back(st.join.entries(i)[st.at[i]]);
        ++st.match_count;
      }
      // Advances like an odometer: a constraint that runs out returns to its first entry and the
      // one before it moves on. With 2 qualifying entries for constraint 0 and 3 for constraint 1,
      // 6 combinations are visited. The value k + 1 marks that constraint 0 has wrapped too.
      std::size_t i = k;
      while (i > 0) {
        --i;
        st.at[i] = next_qualifying(st.lists[i], st.join.entries(i), st.at[i], st.last[i]);
        if (st.at[i] < st.last[i]) break;
        st.at[i] = st.first[i];
        if (i == 0) {
          i = k + 1;  // every constraint wrapped: done
          break;
        }
      }
      if (i == k + 1) break;
    }
  }
}

void TrieJoinOperator::emit(State& st, std::size_t from, std::size_t n, Chunk& out, std::size_t at,
                            const GraphStore& store) const {
  const std::size_t k = constraints_.size();
  out.reserve(at + n);
  repeat_row(st.in, st.row, st.in_width, out, at, n);
  if (track_edges_ && out.matched.size() < at + n) out.matched.resize(at + n);
  for (std::size_t j = 0; j < n; ++j) {
    // Matches lie end to end, k entries each: with k = 2, from = 3 and j = 1 the match starts at
    // entry 8.
    const AdjEntry* match = st.matches.data() + (from + j) * k;
    const std::size_t o = at + j;
    const NodeId c = match[0].neighbor();
    if (out.type(st.target) == ColumnType::NodeId) {
      out.column<NodeColumn>(st.target).set(o, c);
    } else {
      out.column<ValueColumn>(st.target)[o] = Value::node_ref(c);
    }
    for (std::size_t i = 0; i < k; ++i) {
      if (st.edge[i] == kNoSlot) continue;
      const AdjEntry& e = match[i];
      const TypeName type = st.type_names.name_of(e.type_code(), store);
      Value& cell = out.column<ValueColumn>(st.edge[i])[o];
      // A relationship with no type code or an empty type name gets a default Value in its cell
      // instead of an edge reference.
      if (e.type_code() == graph::kNoEdgeType || type.view().empty()) {
        cell = Value();
        continue;
      }
      NodeId source = st.bound_ids[i];
      NodeId target = c;
      // The ends start as bound node to candidate and are swapped for Incoming. A merged list does
      // not record which side an entry came from, so for Both the store is asked; without an
      // answer the starting order stands.
      if (constraints_[i].direction == Direction::Incoming) {
        std::swap(source, target);
      } else if (constraints_[i].direction == Direction::Both) {
        if (auto ends = store.edge_endpoints(e.edge())) {
          source = ends->source;
          target = ends->target;
        }
      }
      cell = Value::edge_ref(e.edge(), source, target, type);
    }
    if (track_edges_) {
      std::vector<std::uint64_t>& list = out.matched[o];
      if (reset_edges_) list.clear();
      // Edges are recorded even when no variable names them; after a reset the list holds just the
      // k edges of this match.
      for (std::size_t i = 0; i < k; ++i) list.push_back(match[i].edge().value);
    }
  }
}

void TrieJoinOperator::prefetch(const State& st, std::size_t position, const GraphStore& store) const {
  if (position >= st.in.selection().count(st.in.size())) return;
  const std::size_t r = st.in.selection().row(position);
  for (std::size_t i = 0; i < constraints_.size(); ++i) {
    const Slot slot = st.bound[i];
    // Only valid ids in id columns are loaded ahead; a bound node held as a general value waits
    // for join_row.
    if (slot >= st.in.column_count() || st.in.type(slot) != ColumnType::NodeId) continue;
    const NodeColumn& ids = st.in.column<NodeColumn>(slot);
    if (!ids.valid(r)) continue;
    if (constraints_[i].direction != Direction::Incoming) __builtin_prefetch(store.outgoing(ids[r]).data());
    if (constraints_[i].direction != Direction::Outgoing) __builtin_prefetch(store.incoming(ids[r]).data());
  }
}

ExecResult<bool> TrieJoinOperator::pull(ExecContext& ctx, OperatorState& state, Chunk& out) const {
  auto& st = static_cast<State&>(state);
  out.clear();
  if (auto held = take_held(st.error)) return std::unexpected(std::move(*held));
  const GraphStore& store = ctx.store;
  return pull_expansions(
      ctx, *input_, st, st.position, st.error, out, [&] { return st.match_count - st.match_pos; },
      [&](std::size_t n, std::size_t at) {
        emit(st, st.match_pos, n, out, at, store);
        st.match_pos += n;
      },
      [&](std::size_t row) {
        if (st.position == 1) {
          // A fresh input chunk: start loading its first rows' adjacency.
          for (std::size_t i = 1; i < kLookahead; ++i) prefetch(st, i, store);
        }
        prefetch(st, st.position + kLookahead - 1, store);
        join_row(st, row, store);
        // The added 1 makes a row with empty lists count towards the deadline ticker too.
        return st.ticker.tick(1 + st.examined);
      });
}

OperatorDescription TrieJoinOperator::describe() const {
  // Example: target c with an outgoing constraint on b of type KNOWS and an incoming one on a
  // gives c ∈ N_out(b)[:KNOWS] ∩ N_in(a).
  std::string details = target_text_ + " \u2208 ";
  for (std::size_t i = 0; i < constraints_.size(); ++i) {
    const PhysicalTrieConstraint& c = constraints_[i];
    if (i > 0) details += " \u2229 ";
    switch (c.direction) {
      case Direction::Outgoing: details += "N_out("; break;
      case Direction::Incoming: details += "N_in("; break;
      case Direction::Both: details += "N_both("; break;
    }
    details += c.bound_var;
    details += ')';
    if (!c.edge_types.empty()) {
      details += "[:";
      for (std::size_t t = 0; t < c.edge_types.size(); ++t) {
        if (t > 0) details += '|';
        details += c.edge_types[t];
      }
      details += ']';
    }
  }
  OperatorDescription d{"TrieJoin", std::move(details), {}};
  d.children.push_back(input_->describe());
  return d;
}

}  // namespace tavrisk::executor
