/*
 * Runs the part once for each selected input row and writes the results into one output chunk.
 * Each turn of pull's loop does the first step that applies: hand on rows the part has already
 * made, pull the part again for the current row, or take the next input row, refilling the input
 * chunk when it is used up. The part reads its row through ctx.argument, which is set only while
 * it is being pulled. All progress is kept in State, so a full output chunk can stop the loop and
 * the next call resumes there.
 */
#include "query/executor/join/optional_apply.h"

#include <utility>

namespace tavrisk::executor {

// `rows_left` and `part_state` decide where pull resumes; with neither set, the next input row is
// taken.
struct OptionalApplyOperator::State : UnaryState {
  State(const PhysicalOperator& input, const PhysicalOperator& part) : UnaryState(input), rows(part.make_chunk()) {}
  std::size_t next = 0;      // the input chunk's next selected row
  std::size_t row = 0;       // the input row being matched
  StatePtr part_state;       // null: no row being matched
  bool matched = false;      // the part made a row for `row`
  Chunk rows;                // the part's last chunk
  std::size_t handed = 0;    // its selected rows handed on so far
  // True while `rows` may still have selected rows from `handed` on; the part is not pulled again
  // until it clears, as that would overwrite them.
  bool rows_left = false;
};

OptionalApplyOperator::OptionalApplyOperator(OperatorPtr input, OperatorPtr part)
    : input_(std::move(input)), part_(std::move(part)) {}

StatePtr OptionalApplyOperator::make_state() const { return std::make_unique<State>(*input_, *part_); }

ExecResult<bool> OptionalApplyOperator::pull(ExecContext& ctx, OperatorState& state, Chunk& out) const {
  auto& st = static_cast<State&>(state);
  out.clear();
  const std::size_t width = schema().size();
  const std::size_t in_width = input_->schema().size();
  const std::vector<ColumnType>& types = column_types();
  std::size_t at = 0;
  auto copy_row = [&](const Chunk& from, std::size_t row, std::size_t columns) {
    out.reserve(at + 1);
    repeat_row(from, row, columns, out, at, 1);
  };
  while (at < kChunkCapacity) {
    if (st.rows_left) {
      const std::size_t n = st.rows.selection().count(st.rows.size());
      while (st.handed < n && at < kChunkCapacity) {
        copy_row(st.rows, st.rows.selection().row(st.handed++), width);
        ++at;
      }
      // The output is full. With 5 places left and 8 selected rows, 5 go up, `handed` stays at 5
      // and the next call starts with the sixth.
      if (st.handed < n) break;
      st.rows_left = false;
      continue;
    }
    if (st.part_state) {
      const ExecContext::Argument argument{&st.in, st.row, in_width};
      // The previous argument is put back before the result is looked at, so an enclosing apply
      // finds its own row again on failure too, and no pointer to this local outlives the call.
      const ExecContext::Argument* outer = std::exchange(ctx.argument, &argument);
      auto more = part_->pull(ctx, *st.part_state, st.rows);
      ctx.argument = outer;
      if (!more) {
        if (at == 0) return std::unexpected(std::move(more.error()));
        // The rows written so far go up; the part is asked again next time.
        out.set_size(at);
        return true;
      }
      if (*more) {
        // A chunk can arrive with nothing selected, so only a selected row counts as a match; once
        // set, the flag holds for the row's later chunks.
        st.matched = st.matched || st.rows.selection().count(st.rows.size()) > 0;
        if (unmatched_only_) {
          // Matched: no need to search on, and nothing goes up.
          if (st.matched) st.part_state.reset();
          continue;
        }
        st.handed = 0;
        st.rows_left = true;
        continue;
      }
      // The part is exhausted for this row. Nothing was written since the loop tested `at`, so a
      // padded row still fits.
      st.part_state.reset();
      if (!st.matched) {
        copy_row(st.in, st.row, in_width);
        for (std::size_t c = in_width; c < width; ++c) {
          switch (types[c]) {
            case ColumnType::NodeId:
              out.column<NodeColumn>(c).set_null(at);
              break;
            case ColumnType::EdgeId:
              out.column<runtime::EdgeIdVector>(c).set_null(at);
              break;
            case ColumnType::Int64:
              out.column<runtime::Int64Vector>(c).set_null(at);
              break;
            case ColumnType::Double:
              out.column<runtime::DoubleVector>(c).set_null(at);
              break;
            case ColumnType::Bool:
              out.column<runtime::BoolVector>(c).set_null(at);
              break;
            case ColumnType::Value:
              out.column<ValueColumn>(c).set(at, Value::null());
              break;
          }
        }
        ++at;
      }
      continue;
    }
    if (st.next >= st.in.selection().count(st.in.size())) {
      if (st.input_done) break;
      auto more = input_->pull(ctx, *st.input_state, st.in);
      if (!more) {
        if (at == 0) return std::unexpected(std::move(more.error()));
        out.set_size(at);
        return true;
      }
      if (!*more) {
        st.input_done = true;
        break;
      }
      st.next = 0;
      continue;
    }
    // The selection turns a position into the chunk's own row index, which the argument and the
    // padding copy both use.
    st.row = st.in.selection().row(st.next++);
    st.part_state = part_->make_state();
    st.matched = false;
  }
  out.set_size(at);
  // Zero rows means the input has ended: the loop's other exits leave a full chunk.
  return at > 0;
}

OperatorDescription OptionalApplyOperator::describe() const {
  OperatorDescription d{"OptionalApply", unmatched_only_ ? "unmatched rows only" : "", {}};
  d.children.push_back(input_->describe());
  d.children.push_back(part_->describe());
  return d;
}

}  // namespace tavrisk::executor
