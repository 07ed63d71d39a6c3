/*
 * Joins two ends that are already bound by searching the source's outgoing adjacency for entries
 * that reach the target. closing_edges fills a buffer in the run's state for one input row, and an
 * empty buffer means the row is dropped. pull then takes one of two forms: it refines the
 * selection of the input's chunk in place, or it copies each passing row once per buffered
 * relationship. An evaluation error is held in the state when finished rows must go up first, and
 * the next pull returns it.
 */
#include "query/executor/expand/expand_into.h"

#include <algorithm>

#include "graph/store.h"
#include "query/executor/operator/input_rows.h"

namespace tavrisk::executor {

// A missing type becomes an empty list, which matches any type; a given one becomes a list of one.
ExpandIntoOperator::ExpandIntoOperator(OperatorPtr input, std::string source_var, std::string target_var,
                                       std::optional<std::string> edge_type, std::optional<std::string> edge_var)
    : ExpandIntoOperator(std::move(input), std::move(source_var), std::move(target_var),
                         edge_type ? std::vector<std::string>{*edge_type} : std::vector<std::string>{},
                         std::move(edge_var)) {}

ExpandIntoOperator::ExpandIntoOperator(OperatorPtr input, std::string source_var, std::string target_var,
                                       std::vector<std::string> edge_types, std::optional<std::string> edge_var)
    : input_(std::move(input)),
      source_var_(std::move(source_var)),
      target_var_(std::move(target_var)),
      edge_types_(std::move(edge_types)),
      source_name_(source_var_),
      target_name_(target_var_) {
  if (edge_var) edge_var_.emplace(*edge_var);
}

// Tracking can only be turned on here, together with every_, so the in-place form of pull never
// has matched lists to extend.
ExpandIntoOperator& ExpandIntoOperator::set_every_relationship(bool track, bool reset) {
  every_ = true;
  track_edges_ = track;
  reset_edges_ = reset;
  return *this;
}

// The buffer and edge_pos outlive a pull: a row with more relationships than fit in the output
// chunk goes on from edge_pos next time.
struct ExpandIntoOperator::State : UnaryState {
  using UnaryState::UnaryState;
  Slot source = kNoSlot;
  Slot target = kNoSlot;
  Slot edge = kNoSlot;
  std::size_t in_width = 0;
  std::size_t position = 0;  // next index into the input chunk's selection (copying form)
  std::size_t row = 0;       // the input row whose relationships are buffered
  std::vector<EdgeId> edges;
  std::size_t edge_pos = 0;
  std::optional<ExecutionError> error;
  TypeCodeCache type_codes;
  TypeNameCache type_names;
  // Rows dropped one after another hand nothing up.
  DeadlineTicker ticker;
};

StatePtr ExpandIntoOperator::make_state() const {
  auto st = std::make_unique<State>(*input_);
  const Schema& in = input_->schema();
  st->source = in.find(source_var_);
  st->target = in.find(target_var_);
  // Looked up in the output schema, unlike the two ends; the slot falls below in_width when the
  // input already has a column of that name.
  if (edge_var_) st->edge = schema().find(edge_var_->view());
  st->in_width = in.size();
  return st;
}

std::vector<ColumnType> ExpandIntoOperator::output_column_types() const {
  std::vector<ColumnType> types = input_->column_types();
  types.resize(schema().size(), ColumnType::Value);
  // The resize types only added columns, so a name the input already binds needs this too: pull
  // writes the relationship through a ValueColumn.
  if (edge_var_) types[schema().slot_of(edge_var_->view())] = ColumnType::Value;
  return types;
}

ExecResult<void> ExpandIntoOperator::closing_edges(State& st, const Chunk& in, std::size_t row,
                                                   const GraphStore& store) const {
  // Cleared before any test, so each early return below leaves an empty buffer rather than the
  // previous row's relationships.
  st.edges.clear();
  st.edge_pos = 0;
  st.row = row;
  const RowRef ref(in, row, input_->schema());
  Value source_cell;
  Value target_cell;
  const Value* source = ref.get(st.source, source_name_, source_cell);
  // An end that is null (an optional match found nothing) or not a node
  // joins nothing: the row goes.
  if (!source) return std::unexpected(ExecutionError::variable_not_found(source_var_));
  // Returns before the target is looked up, so an unbound target is reported only for rows whose
  // source is a node.
  if (!source->is_node()) return {};
  const Value* target = ref.get(st.target, target_name_, target_cell);
  if (!target) return std::unexpected(ExecutionError::variable_not_found(target_var_));
  if (!target->is_node()) return {};

  const NodeId to = *target->node_id();
  const graph::TypeCodeFilter filter = st.type_codes.resolve(edge_types_, store);
  std::span<const std::uint64_t> used;
  // Stays empty when the list starts afresh at this hop, so relationships used earlier do not rule
  // any out.
  if (track_edges_ && !reset_edges_) used = in.matched_of(row);
  // The source's outgoing list is sorted by neighbour: the target's entries
  // sit together, found by binary search.
  const std::span<const graph::AdjEntry> list = store.outgoing(*source->node_id());
  // With neighbours 3, 5, 5, 9 and target 5, the search lands on index 1 and the loop takes
  // indexes 1 and 2, stopping at 9. For target 7 it lands on 9 and takes none.
  for (std::size_t i = graph::AdjacencyList::lower_bound(list, to); i < list.size() && list[i].neighbor() == to; ++i) {
    if (filter && std::find(filter->begin(), filter->end(), list[i].type_code()) == filter->end()) continue;
    if (!used.empty() && std::find(used.begin(), used.end(), list[i].edge().value) != used.end()) continue;
    st.edges.push_back(list[i].edge());
    // Placed after both tests, so the one kept is the first that passes them, not merely the first
    // entry.
    if (!every_) break;
  }
  return {};
}

ExecResult<bool> ExpandIntoOperator::pull(ExecContext& ctx, OperatorState& state, Chunk& out) const {
  auto& st = static_cast<State&>(state);
  const GraphStore& store = ctx.store;
  out.clear();
  if (auto held = take_held(st.error)) return std::unexpected(std::move(*held));

  if (!edge_var_ && !every_) {
    // The input's chunk, narrowed to the rows that close the pattern.
    while (true) {
      auto more = input_->pull(ctx, *st.input_state, out);
      if (!more || !*more) return more;
      // Counted before the selection is narrowed, since the ticker is charged for rows examined,
      // not rows kept.
      const std::size_t read = out.selection().count(out.size());
      std::optional<ExecutionError> error;
      out.selection().refine(out.size(), [&](std::size_t r) {
        // Once a row has failed, the later ones are refused untested, so the selection holds only
        // rows that passed before it.
        if (error) return false;
        auto found = closing_edges(st, out, r, store);
        if (!found) {
          error = std::move(found.error());
          return false;
        }
        return !st.edges.empty();
      });
      st.edges.clear();
      const bool any = out.selection().count(out.size()) > 0;
      if (error) {
        // The rows that passed before the failing one go up first.
        if (!any) return std::unexpected(std::move(*error));
        st.error = std::move(error);
        return true;
      }
      if (any) return true;
      // Reached only when the whole chunk was dropped; the loop then pulls the next one, so the
      // deadline is tested here.
      if (auto s = st.ticker.tick(read); !s) return std::unexpected(std::move(s.error()));
    }
  }

  // The three callbacks give the number of buffered relationships left, write n of them from
  // output row at, and load the next input row.
  return pull_expansions(
      ctx, *input_, st, st.position, st.error, out, [&] { return st.edges.size() - st.edge_pos; },
      [&](std::size_t n, std::size_t at) {
        out.reserve(at + n);
        // The input row's columns (and the relationships its path has used), repeated.
        repeat_row(st.in, st.row, st.in_width, out, at, n);
        // Grown before the loop below indexes it; entries already there keep their contents.
        if (track_edges_ && out.matched.size() < at + n) out.matched.resize(at + n);
        for (std::size_t k = 0; k < n; ++k) {
          const EdgeId e = st.edges[st.edge_pos + k];
          if (edge_var_) {
            // A relationship that vanished leaves the variable as the row had it.
            if (std::optional<Value> ref = st.type_names.edge_ref(e, store)) {
              out.column<ValueColumn>(st.edge)[at + k] = std::move(*ref);
            } else {
              out.column<ValueColumn>(st.edge)[at + k] =
                  st.edge < st.in_width ? chunk_value(st.in, st.edge, st.row) : Value();
            }
          }
          if (track_edges_) {
            std::vector<std::uint64_t>& list = out.matched[at + k];
            // Drops what the input row brought, so a row with 4 and 7 that takes 9 ends with 9
            // alone; without the reset it ends with 4, 7, 9.
            if (reset_edges_) list.clear();
            list.push_back(e.value);
          }
        }
        st.edge_pos += n;
      },
      [&](std::size_t row) -> ExecResult<void> {
        // One tick per input row, whether or not it yields anything.
        if (auto s = st.ticker.tick(); !s) return std::unexpected(std::move(s.error()));
        return closing_edges(st, st.in, row, store);
      });
}

OperatorDescription ExpandIntoOperator::describe() const {
  std::string types;
  for (std::size_t i = 0; i < edge_types_.size(); ++i) {
    if (i > 0) types += '|';
    types += edge_types_[i];
  }
  // An empty type list prints as a star; types A and B print as A|B.
  if (types.empty()) types = "*";
  OperatorDescription d{"ExpandInto", "(" + source_var_ + ")--[:" + types + "]-->(" + target_var_ + ")", {}};
  d.children.push_back(input_->describe());
  return d;
}

}  // namespace tavrisk::executor
