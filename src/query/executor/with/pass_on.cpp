/*
 * Hands each input chunk up under a chosen list of names, buffering nothing between pulls. pull
 * reads one chunk into the state, moves or converts one column per name, then passes on the
 * selection and relationships, so rows keep their positions.
 */
#include "query/executor/with/pass_on.h"

namespace tavrisk::executor {

PassOnOperator::PassOnOperator(OperatorPtr input, std::vector<Name> names)
    : input_(std::move(input)), names_(std::move(names)) {}

struct PassOnOperator::State : UnaryState {
  using UnaryState::UnaryState;
};

StatePtr PassOnOperator::make_state() const { return std::make_unique<State>(*input_); }

ExecResult<bool> PassOnOperator::pull(ExecContext& ctx, OperatorState& state, Chunk& out) const {
  auto& st = static_cast<State&>(state);
  out.clear();
  auto more = input_->pull(ctx, *st.input_state, st.in);
  if (!more || !*more) return more;
  const Schema& in = input_->schema();
  const std::size_t n = st.in.size();
  out.reserve(kChunkCapacity);
  st.in.reserve(kChunkCapacity);
  for (std::size_t c = 0; c < names_.size(); ++c) {
    // Names must not repeat: after a swap the input holds the output's old column in that slot.
    const Slot from = in.slot_of(names_[c].view());
    if (st.in.type(from) == ColumnType::Value) {
      out.swap_column(c, st.in, from);
      continue;
    }
    ValueColumn& to = out.column<ValueColumn>(c);
    const std::size_t selected = st.in.selection().count(n);
    for (std::size_t i = 0; i < selected; ++i) {
      // Written at r, not i, because the selection is passed on unchanged: with rows 2 and 5 of 8
      // selected, only to[2] and to[5] are filled.
      const std::size_t r = st.in.selection().row(i);
      to[r] = chunk_value(st.in, from, r);
    }
  }
  out.matched.swap(st.in.matched);
  out.selection() = st.in.selection();
  out.set_size(n);
  return true;
}

OperatorDescription PassOnOperator::describe() const {
  std::string items;
  for (std::size_t c = 0; c < names_.size(); ++c) {
    if (c > 0) items += ", ";
    items += names_[c].view();
  }
  OperatorDescription d{"PassOn", "items=[" + items + "]", {}};
  d.children.push_back(input_->describe());
  return d;
}

}  // namespace tavrisk::executor
