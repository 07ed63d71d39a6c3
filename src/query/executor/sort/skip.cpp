#include "query/executor/sort/skip.h"

#include <limits>

#include "query/executor/operator/deadline.h"

namespace tavrisk::executor {

struct SkipOperator::State : UnaryState {
  using UnaryState::UnaryState;
  std::size_t skipped = 0;
  // Chunks dropped whole hand nothing up, so the deadline is consulted as
  // their rows are read.
  DeadlineTicker ticker;
};

StatePtr SkipOperator::make_state() const { return std::make_unique<State>(*input_); }

ExecResult<bool> SkipOperator::pull(ExecContext& ctx, OperatorState& state, Chunk& out) const {
  auto& st = static_cast<State&>(state);
  while (true) {
    auto more = input_->pull(ctx, *st.input_state, out);
    if (!more || !*more) return more;
    if (st.skipped >= skip_) return true;
    const std::size_t selected = out.selection().count(out.size());
    const std::size_t left = skip_ - st.skipped;
    if (selected <= left) {
      st.skipped += selected;
      if (auto s = st.ticker.tick(selected); !s) return std::unexpected(std::move(s.error()));
      continue;
    }
    std::size_t seen = 0;
    out.selection().refine(out.size(), [&](std::size_t) { return seen++ >= left; });
    st.skipped = skip_;
    return true;
  }
}

bool SkipOperator::try_push_limit(std::size_t limit) {
  const std::size_t widened =
      limit > std::numeric_limits<std::size_t>::max() - skip_ ? std::numeric_limits<std::size_t>::max() : limit + skip_;
  return input_->try_push_limit(widened);
}

OperatorDescription SkipOperator::describe() const {
  OperatorDescription d{"Skip", std::to_string(skip_), {}};
  d.children.push_back(input_->describe());
  return d;
}

}  // namespace tavrisk::executor
