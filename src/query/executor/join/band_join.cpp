#include "query/executor/join/band_join.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

#include "query/executor/eval/chunk_probe.h"
#include "query/executor/eval/evaluator.h"
#include "query/executor/eval/expression_text.h"
#include "query/executor/filter/band_bounds.h"
#include "query/executor/filter/filter_eval.h"

namespace tavrisk::executor {

namespace {

// Past this many left rows the intervals are not built and every pair is
// tested, as the product and its filter would.
constexpr std::size_t kMaxIntervals = std::size_t{1} << 22;

const char* limit_op(const BandLimit& l) {
  if (l.lower) return l.strict ? " > " : " >= ";
  return l.strict ? " < " : " <= ";
}

}  // namespace

BandJoinOperator::BandJoinOperator(OperatorPtr left, OperatorPtr right, query::Expression probe, bool general_probe,
                                   std::vector<Limit> limits, query::Expression conditions)
    : left_(std::move(left)),
      right_(std::move(right)),
      probe_(std::move(probe)),
      general_probe_(general_probe),
      limits_(std::move(limits)),
      conditions_(std::move(conditions)) {}

const JoinLayout& BandJoinOperator::layout() const {
  if (!layout_) layout_.emplace(JoinLayout::of(*left_, *right_, schema()));
  return *layout_;
}

struct BandJoinOperator::State : OperatorState {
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
  bool left_done = false;
  bool right_done = false;
  BandIntervals intervals;
  bool plain = false;  // every pair tested
  std::vector<std::uint32_t> scratch;
  // The right chunk being paired (its row r is stored row r of chunk 0), the
  // position in its selection, the current right row's partners (left row
  // numbers, ascending) and which of them must still be tested.
  std::vector<Chunk> right_chunk;
  std::size_t right_position = 0;
  std::optional<StoredRow> current_right;
  bool test_all = false;
  std::vector<std::uint32_t> matches;
  std::vector<std::uint8_t> test;
  std::size_t next = 0;
  std::array<StoredRow, kChunkCapacity> lrows{};
  std::array<StoredRow, kChunkCapacity> rrows{};
  std::array<std::uint8_t, kChunkCapacity> tested{};
  std::optional<ExecutionError> error;
  DeadlineTicker ticker;
  // The probe of the right chunk's rows, when a chunk at a time serves.
  ChunkProbe chunk_probe;
  bool chunk_probed = false;

  std::size_t candidates() const { return test_all ? left_rows.size() : matches.size(); }
};

StatePtr BandJoinOperator::make_state() const { return std::make_unique<State>(*left_, *right_); }

void BandJoinOperator::prepare(const GraphStore& store, State& st) const {
  const std::vector<StoredRow>& rows = st.left_rows.rows();
  if (rows.size() > kMaxIntervals) {
    st.plain = true;
    return;
  }
  const Schema& names = left_->schema();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const RowRef row(st.left_rows.chunk_of(rows[i]), RowStore::row_of(rows[i]), names);
    file_band_element(st.intervals, static_cast<std::uint32_t>(i), limits_, compiled_->limits, row, store);
  }
  st.intervals.finish();
}

void BandJoinOperator::match(const RowRef& row, std::size_t position, const GraphStore& store, State& st) const {
  st.next = 0;
  st.test_all = false;
  st.matches.clear();
  st.test.clear();
  if (!st.plain && st.chunk_probed) {
    if (const std::optional<std::int64_t> x = st.chunk_probe.integer(position)) {
      st.intervals.find(*x, st.matches, st.test, st.scratch);
      return;
    }
  }
  const graph::PropertyValue* p = nullptr;
  std::optional<Value> probe;
  if (!st.plain) {
    // A probe that fails is tested with the conditions, which fail the same way.
    auto v = general_probe_ ? eval_bound(compiled_->probe, row, store)
                            : filter_eval::evaluate_expression(compiled_->probe, row, store);
    if (v) probe = std::move(*v);
    p = probe ? probe->as_property() : nullptr;
  }
  if (p == nullptr || !p->is(graph::PropertyKind::Integer)) {
    st.test_all = true;
    return;
  }
  st.intervals.find(p->as_integer(), st.matches, st.test, st.scratch);
}

ExecResult<bool> BandJoinOperator::pull(ExecContext& ctx, OperatorState& state, Chunk& out) const {
  auto& st = static_cast<State&>(state);
  out.clear();
  if (auto held = take_held(st.error)) return std::unexpected(std::move(*held));
  if (!compiled_) {
    std::vector<BoundExpr> limits;
    for (const Limit& l : limits_) limits.push_back(compile_expression(l.bound, left_->schema(), &ctx.store));
    compiled_.emplace(Compiled{compile_expression(probe_, right_->schema(), &ctx.store), std::move(limits),
                               compile_expression(conditions_, schema(), &ctx.store)});
  }
  if (!st.left_done) {
    if (auto s = read_side(*left_, ctx, *st.left_state, st.left_in, &st.left_rows, st.ticker, keep_every_row); !s) {
      return std::unexpected(std::move(s.error()));
    }
    st.left_done = true;
    prepare(ctx.store, st);
  }
  // No left rows: the right input is never read.
  const std::vector<StoredRow>& left_rows = st.left_rows.rows();
  if (left_rows.empty()) return false;

  Chunk& right = st.right_chunk.front();
  const Schema& right_names = right_->schema();
  const Schema& names = schema();
  // Pairs go up a chunk at a time; a chunk whose every pair failed its test
  // is refilled.
  while (true) {
    out.clear();
    std::size_t n = 0;
    while (n < kChunkCapacity) {
      if (st.current_right && st.next < st.candidates()) {
        const std::size_t count = st.candidates();
        while (st.next < count && n < kChunkCapacity) {
          const std::size_t i = st.next++;
          st.lrows[n] = left_rows[st.test_all ? i : st.matches[i]];
          st.rrows[n] = *st.current_right;
          st.tested[n] = st.test_all || (!st.test.empty() && st.test[i] != 0) ? 1 : 0;
          ++n;
        }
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
        st.chunk_probe.compile(compiled_->probe, right_->column_types(),
                               general_probe_ ? nullptr : &filter_eval::binary_views);
        st.chunk_probed = st.chunk_probe.evaluate(right, ctx.store);
      }
      if (auto s = st.ticker.tick(); !s) return std::unexpected(std::move(s.error()));
      const std::size_t position = st.right_position++;
      const std::size_t r = right.selection().row(position);
      st.current_right = static_cast<StoredRow>(r);
      match(RowRef(right, r, right_names), position, ctx.store, st);
    }
    if (n == 0) return false;
    emit_joined(layout(), st.left_rows, st.right_chunk, st.lrows.data(), st.rrows.data(), n, out, 0);
    out.set_size(n);
    // The pairs an interval could not answer are tested as the filter would.
    std::optional<ExecutionError> error;
    std::size_t k = 0;
    if (std::none_of(st.tested.begin(), st.tested.begin() + static_cast<std::ptrdiff_t>(n),
                     [](std::uint8_t t) { return t != 0; })) {
      return true;
    }
    out.selection().refine(n, [&](std::size_t row) {
      const std::size_t at = k++;
      if (error) return false;
      if (st.tested[at] == 0) return true;
      auto pass = filter_eval::evaluate_predicate(compiled_->conditions, RowRef(out, row, names), ctx.store);
      if (pass) return *pass;
      error = std::move(pass.error());
      return false;
    });
    const bool any = out.selection().count(n) > 0;
    if (error) {
      // The rows that passed before the failing one go up first.
      if (!any) return std::unexpected(std::move(*error));
      st.error = std::move(*error);
      return true;
    }
    if (any) return true;
  }
}

OperatorDescription BandJoinOperator::describe() const {
  std::string details;
  for (std::size_t k = 0; k < limits_.size(); ++k) {
    if (k > 0) details += " AND ";
    details += format_expression(probe_) + limit_op(limits_[k]) + format_expression(limits_[k].bound);
  }
  OperatorDescription d{"BandJoin", std::move(details), {}};
  d.children.push_back(left_->describe());
  d.children.push_back(right_->describe());
  return d;
}

}  // namespace tavrisk::executor
