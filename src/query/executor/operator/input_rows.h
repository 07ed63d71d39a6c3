// The input cursor of a one-input operator that turns each input row into
// rows of its own (buffered per row and handed out across pulls): the next
// selected row of the input chunk, pulling the next chunk when this one is
// used up. Lives in the operator's run state; one thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>

#include "query/executor/operator/deadline.h"
#include "query/executor/operator/physical_operator.h"

namespace tavrisk::executor {

// The index in `st.in` of the input's next selected row, advancing
// `position` (the index into the chunk's selection); nothing once the input
// is exhausted. An input error is returned as it came. With `one_row` (a
// writer whose input writes too) the input is asked for one row per pull,
// so each row the writer writes for sees the input's writes of the rows
// before it and of none after (ExecContext::one_row).
inline ExecResult<std::optional<std::size_t>> next_input_row(ExecContext& ctx, const PhysicalOperator& input,
                                                             UnaryState& st, std::size_t& position,
                                                             bool one_row = false) {
  while (position >= st.in.selection().count(st.in.size())) {
    if (st.input_done) return std::optional<std::size_t>();
    if (one_row) ctx.one_row = true;
    auto more = input.pull(ctx, *st.input_state, st.in);
    if (one_row) ctx.one_row = false;
    if (!more) return std::unexpected(std::move(more.error()));
    position = 0;
    if (!*more) {
      st.input_done = true;
      return std::optional<std::size_t>();
    }
    // Once per input chunk: a writer may take its whole input in one pull,
    // so this is where it meets the deadline and a heap that ran dry.
    if (auto in_time = check_query_deadline(); !in_time) return std::unexpected(std::move(in_time.error()));
  }
  return std::optional<std::size_t>(st.in.selection().row(position++));
}

// The pull loop of such an operator, after it cleared `out` and returned any
// held error: the output rows the current input row left go out first
// (`left()` counts them; `emit(n, at)` writes the next n of them from output
// row `at` on and consumes them), then the next input row is expanded
// (`expand(row)`, returning std::expected<void, ExecutionError>, fills what
// `left` counts; `position` is past that row when it runs). An error after
// rows were written is held in `held` for the next pull, so those rows go up
// first.
template <class Left, class Emit, class Expand>
ExecResult<bool> pull_expansions(ExecContext& ctx, const PhysicalOperator& input, UnaryState& st,
                                 std::size_t& position, std::optional<ExecutionError>& held, Chunk& out,
                                 Left&& left, Emit&& emit, Expand&& expand) {
  std::size_t at = 0;
  while (at < kChunkCapacity) {
    if (const std::size_t rest = left(); rest > 0) {
      const std::size_t n = std::min(kChunkCapacity - at, rest);
      emit(n, at);
      at += n;
      continue;
    }
    auto row = next_input_row(ctx, input, st, position);
    if (!row) return hold_after(at, std::move(row.error()), held, out);
    if (!*row) break;
    if (auto expanded = expand(**row); !expanded) return hold_after(at, std::move(expanded.error()), held, out);
  }
  out.set_size(at);
  return at > 0;
}

}  // namespace tavrisk::executor
