/*
 * Pairs two inputs by storing the whole left side, then walking the right side one chunk at a
 * time. Pairs are first noted as row references in lrows and rrows, and emit_joined builds the
 * output columns from them in one go. The position in the right chunk and in the left rows lives
 * in the state, so a pull that fills its output stops mid-row and the next one goes on from there.
 */
#include "query/executor/join/cartesian_product.h"

#include <algorithm>
#include <array>

namespace tavrisk::executor {

const JoinLayout& CartesianProductOperator::layout() const {
  if (!layout_) layout_.emplace(JoinLayout::of(*left_, *right_, schema()));
  return *layout_;
}

struct CartesianProductOperator::State : OperatorState {
  State(const PhysicalOperator& left, const PhysicalOperator& right)
      : left_state(left.make_state()),
        right_state(right.make_state()),
        left_in(left.make_chunk()),
        left_rows(left.column_types()) {
    right_chunk.emplace_back(right.make_chunk());
  }

  StatePtr left_state;
  StatePtr right_state;
  Chunk left_in;
  RowStore left_rows;
  // The right chunk being paired (its row r is stored row r of chunk 0), and
  // the position in its selection.
  std::vector<Chunk> right_chunk;
  std::size_t right_position = 0;
  // Empty when the next right row has yet to be chosen; kept between pulls while it still has left
  // rows to meet.
  std::optional<StoredRow> current_right;
  std::size_t left_position = 0;  // next left row for current_right
  bool left_done = false;
  bool right_done = false;
  std::array<StoredRow, kChunkCapacity> lrows{};
  std::array<StoredRow, kChunkCapacity> rrows{};
  DeadlineTicker ticker;
};

StatePtr CartesianProductOperator::make_state() const { return std::make_unique<State>(*left_, *right_); }

ExecResult<bool> CartesianProductOperator::pull(ExecContext& ctx, OperatorState& state, Chunk& out) const {
  auto& st = static_cast<State&>(state);
  out.clear();
  if (!st.left_done) {
    if (auto s = read_side(*left_, ctx, *st.left_state, st.left_in, &st.left_rows, st.ticker, keep_every_row); !s) {
      return std::unexpected(std::move(s.error()));
    }
    // Set only after a complete read, so a pull after a failed one goes back to reading the left
    // input.
    st.left_done = true;
  }
  // No left rows: the right input is never read.
  const std::vector<StoredRow>& left_rows = st.left_rows.rows();
  if (left_rows.empty()) return false;

  Chunk& right = st.right_chunk.front();
  std::size_t n = 0;
  while (n < kChunkCapacity) {
    if (st.current_right && st.left_position < left_rows.size()) {
      // Bounded by the room left in the output and by the left rows still due. With 3 left rows
      // and room for 2 pairs, take is 2; the next pull pairs the third left row with the same
      // right row.
      const std::size_t take = std::min(kChunkCapacity - n, left_rows.size() - st.left_position);
      for (std::size_t k = 0; k < take; ++k) {
        st.lrows[n + k] = left_rows[st.left_position + k];
        st.rrows[n + k] = *st.current_right;
      }
      st.left_position += take;
      n += take;
      continue;
    }
    st.current_right.reset();
    if (st.right_position >= right.selection().count(right.size())) {
      // The pairs written refer to the right chunk: they go up before it is refilled.
      if (st.right_done || n > 0) break;
      auto more = right_->pull(ctx, *st.right_state, right);
      if (!more) return std::unexpected(std::move(more.error()));
      st.right_position = 0;
      if (!*more) {
        st.right_done = true;
        break;
      }
    }
    // The count is not checked again after a refill, so a right pull that returns true must
    // deliver at least one selected row.
    st.current_right = static_cast<StoredRow>(right.selection().row(st.right_position++));
    st.left_position = 0;
  }
  if (n == 0) return false;
  emit_joined(layout(), st.left_rows, st.right_chunk, st.lrows.data(), st.rrows.data(), n, out, 0);
  out.set_size(n);
  return true;
}

OperatorDescription CartesianProductOperator::describe() const {
  OperatorDescription d{"CartesianProduct", {}, {}};
  d.children.push_back(left_->describe());
  d.children.push_back(right_->describe());
  return d;
}

}  // namespace tavrisk::executor
