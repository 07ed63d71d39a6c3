// The input cursor of a one-input operator that turns each input row into
// rows of its own (buffered per row and handed out across pulls): the next
// selected row of the input chunk, pulling the next chunk when this one is
// used up. Lives in the operator's run state; one thread.
#pragma once

#include <cstddef>
#include <optional>

#include "query/executor/operator/physical_operator.h"

namespace tavrisk::executor {

// The index in `st.in` of the input's next selected row, advancing
// `position` (the index into the chunk's selection); nothing once the input
// is exhausted. An input error is returned as it came.
inline ExecResult<std::optional<std::size_t>> next_input_row(ExecContext& ctx, const PhysicalOperator& input,
                                                             UnaryState& st, std::size_t& position) {
  if (position >= st.in.selection().count(st.in.size())) {
    if (st.input_done) return std::optional<std::size_t>();
    auto more = input.pull(ctx, *st.input_state, st.in);
    if (!more) return std::unexpected(std::move(more.error()));
    position = 0;
    if (!*more) {
      st.input_done = true;
      return std::optional<std::size_t>();
    }
  }
  return std::optional<std::size_t>(st.in.selection().row(position++));
}

}  // namespace tavrisk::executor
