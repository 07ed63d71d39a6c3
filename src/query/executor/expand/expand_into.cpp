#include "query/executor/expand/expand_into.h"

#include <algorithm>

#include "graph/store.h"

namespace tavrisk::executor {

ExpandIntoOperator::ExpandIntoOperator(OperatorPtr input, std::string source_var, std::string target_var,
                                       std::optional<std::string> edge_type, std::optional<std::string> edge_var)
    : input_(std::move(input)),
      source_var_(std::move(source_var)),
      target_var_(std::move(target_var)),
      edge_type_(std::move(edge_type)),
      source_name_(source_var_),
      target_name_(target_var_) {
  if (edge_var) edge_var_.emplace(*edge_var);
}

struct ExpandIntoOperator::State : UnaryState {
  using UnaryState::UnaryState;
  Slot source = kNoSlot;
  Slot target = kNoSlot;
  Slot edge = kNoSlot;
  std::size_t in_width = 0;
  std::size_t position = 0;  // next index into the input chunk's selection (copying form)
  std::optional<ExecutionError> error;
  TypeNameCache type_names;
  // Rows dropped one after another hand nothing up.
  DeadlineTicker ticker;
};

StatePtr ExpandIntoOperator::make_state() const {
  auto st = std::make_unique<State>(*input_);
  const Schema& in = input_->schema();
  st->source = in.find(source_var_);
  st->target = in.find(target_var_);
  if (edge_var_) st->edge = schema().find(edge_var_->view());
  st->in_width = in.size();
  return st;
}

std::vector<ColumnType> ExpandIntoOperator::output_column_types() const {
  std::vector<ColumnType> types = input_->column_types();
  types.resize(schema().size(), ColumnType::Value);
  if (edge_var_) types[schema().find(edge_var_->view())] = ColumnType::Value;
  return types;
}

ExecResult<std::optional<EdgeId>> ExpandIntoOperator::closing_edge(const State& st, const Chunk& in, std::size_t row,
                                                                   const GraphStore& store) const {
  const RowRef ref(in, row, input_->schema());
  Value source_cell;
  Value target_cell;
  const Value* source = ref.get(st.source, source_name_, source_cell);
  // An end left null by an optional match joins nothing: the row goes.
  if (source && source->is_null()) return std::optional<EdgeId>();
  if (!source || !source->is_node()) return std::unexpected(ExecutionError::variable_not_found(source_var_));
  const Value* target = ref.get(st.target, target_name_, target_cell);
  if (target && target->is_null()) return std::optional<EdgeId>();
  if (!target || !target->is_node()) return std::unexpected(ExecutionError::variable_not_found(target_var_));
  return store.edge_between(*source->node_id(), *target->node_id(),
                            edge_type_ ? std::optional<std::string_view>(*edge_type_) : std::nullopt);
}

ExecResult<bool> ExpandIntoOperator::pull(ExecContext& ctx, OperatorState& state, Chunk& out) const {
  auto& st = static_cast<State&>(state);
  const GraphStore& store = ctx.store;
  out.clear();
  if (auto held = take_held(st.error)) return std::unexpected(std::move(*held));

  if (!edge_var_) {
    // The input's chunk, narrowed to the rows that close the pattern.
    while (true) {
      auto more = input_->pull(ctx, *st.input_state, out);
      if (!more || !*more) return more;
      const std::size_t read = out.selection().count(out.size());
      std::optional<ExecutionError> error;
      out.selection().refine(out.size(), [&](std::size_t r) {
        if (error) return false;
        auto edge = closing_edge(st, out, r, store);
        if (!edge) {
          error = std::move(edge.error());
          return false;
        }
        return edge->has_value();
      });
      const bool any = out.selection().count(out.size()) > 0;
      if (error) {
        // The rows that passed before the failing one go up first.
        if (!any) return std::unexpected(std::move(*error));
        st.error = std::move(error);
        return true;
      }
      if (any) return true;
      if (auto s = st.ticker.tick(read); !s) return std::unexpected(std::move(s.error()));
    }
  }

  out.clear();
  std::size_t at = 0;
  auto stop = [&](ExecutionError error) { return hold_after(at, std::move(error), st.error, out); };
  while (at < kChunkCapacity) {
    if (st.position >= st.in.selection().count(st.in.size())) {
      if (st.input_done) break;
      auto more = input_->pull(ctx, *st.input_state, st.in);
      if (!more) return stop(std::move(more.error()));
      st.position = 0;
      if (!*more) {
        st.input_done = true;
        break;
      }
    }
    const std::size_t row = st.in.selection().row(st.position++);
    if (auto s = st.ticker.tick(); !s) return stop(std::move(s.error()));
    auto edge = closing_edge(st, st.in, row, store);
    if (!edge) return stop(std::move(edge.error()));
    if (!*edge) continue;
    out.reserve(at + 1);
    for (std::size_t c = 0; c < st.in_width; ++c) {
      if (c == st.edge) continue;
      if (st.in.type(c) == out.type(c)) {
        copy_cell(st.in, c, row, out, c, at);
      } else {
        put_value(out, c, at, chunk_value(st.in, c, row));
      }
    }
    // A relationship that vanished leaves the variable as the row had it.
    if (std::optional<Value> ref = st.type_names.edge_ref(**edge, store)) {
      out.column<ValueColumn>(st.edge)[at] = std::move(*ref);
    } else {
      out.column<ValueColumn>(st.edge)[at] = st.edge < st.in_width ? chunk_value(st.in, st.edge, row) : Value();
    }
    if (st.in.has_matched()) {
      const std::span<const std::uint64_t> used = st.in.matched_of(row);
      if (!used.empty()) {
        out.matched.resize(at + 1);
        out.matched[at].assign(used.begin(), used.end());
      }
    }
    ++at;
  }
  out.set_size(at);
  return at > 0;
}

OperatorDescription ExpandIntoOperator::describe() const {
  OperatorDescription d{"ExpandInto",
                        "(" + source_var_ + ")--[:" + edge_type_.value_or("*") + "]-->(" + target_var_ + ")",
                        {}};
  d.children.push_back(input_->describe());
  return d;
}

}  // namespace tavrisk::executor
