/*
 * Passes its input's chunks through until the limit is reached, cutting the last one by narrowing
 * its selection rather than moving rows.
 */
#include "query/executor/sort/limit.h"

#include <algorithm>

namespace tavrisk::executor {

struct LimitOperator::State : UnaryState {
  using UnaryState::UnaryState;
  // Selected rows passed so far in this run; it never exceeds limit_.
  std::size_t emitted = 0;
};

StatePtr LimitOperator::make_state() const { return std::make_unique<State>(*input_); }

ExecResult<bool> LimitOperator::pull(ExecContext& ctx, OperatorState& state, Chunk& out) const {
  auto& st = static_cast<State&>(state);
  out.clear();
  // Once the limit is reached the input is not pulled again.
  if (st.emitted >= limit_) return false;
  auto more = input_->pull(ctx, *st.input_state, out);
  // An error or the end of the input goes up unchanged.
  if (!more || !*more) return more;
  const std::size_t remaining = limit_ - st.emitted;
  const std::size_t selected = out.selection().count(out.size());
  if (selected > remaining) {
    std::size_t kept = 0;
    // With a limit of 5, 3 rows emitted and 4 selected, remaining is 2: the first two selected
    // rows stay and emitted becomes 5.
    out.selection().refine(out.size(), [&](std::size_t) { return kept++ < remaining; });
  }
  st.emitted += std::min(selected, remaining);
  return true;
}

// The smaller limit wins: 10 pushed into LIMIT 3 reaches the input as 3.
bool LimitOperator::try_push_limit(std::size_t limit) { return input_->try_push_limit(std::min(limit, limit_)); }

OperatorDescription LimitOperator::describe() const {
  OperatorDescription d{"Limit", std::to_string(limit_), {}};
  d.children.push_back(input_->describe());
  return d;
}

}  // namespace tavrisk::executor
