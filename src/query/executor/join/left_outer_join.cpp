/*
 * Runs a left outer hash join one output chunk at a time. The first pull reads the left input,
 * then the right, and files the right rows by key. From then on pulls walk the stored left rows,
 * follow each one's chain of partners and gather pairs of row numbers, which emit_joined turns
 * into cells in batches. Progress lives in State, so a full chunk can interrupt a chain and the
 * next pull resumes there.
 */
#include "query/executor/join/left_outer_join.h"

#include <algorithm>
#include <array>

#include "query/executor/eval/evaluator.h"

namespace tavrisk::executor {

LeftOuterJoinOperator::LeftOuterJoinOperator(OperatorPtr left, OperatorPtr right, std::vector<std::string> join_vars,
                                             std::vector<std::string> right_vars)
    : left_(std::move(left)), right_(std::move(right)), join_vars_(std::move(join_vars)) {
  right_vars_.reserve(right_vars.size());
  for (const std::string& v : right_vars) right_vars_.emplace_back(v);
}

// Call before the first pull: the compiled form is built once, points into this expression and is
// not rebuilt.
LeftOuterJoinOperator& LeftOuterJoinOperator::with_join_predicate(query::Expression predicate) {
  join_predicate_ = std::move(predicate);
  return *this;
}

// Passing right_vars_ makes JoinLayout fill `padded`, which emit_joined indexes for a pair without
// a right row.
const JoinLayout& LeftOuterJoinOperator::layout() const {
  if (!layout_) layout_.emplace(JoinLayout::of(*left_, *right_, schema(), &right_vars_));
  return *layout_;
}

struct LeftOuterJoinOperator::State : OperatorState {
  State(const PhysicalOperator& left, const PhysicalOperator& right, const std::vector<std::string>& vars)
      : left_state(left.make_state()),
        right_state(right.make_state()),
        left_in(left.make_chunk()),
        right_in(right.make_chunk()),
        left_rows(left.column_types()),
        right_rows(right.column_types()),
        table(right_rows, JoinKey(vars, right), JoinKey(vars, left)) {}

  StatePtr left_state;
  StatePtr right_state;
  Chunk left_in;
  Chunk right_in;
  RowStore left_rows;   // every left row
  RowStore right_rows;  // the right rows that have a key
  // Keeps a reference to right_rows, so it is declared after it.
  JoinTable table;
  bool left_done = false;
  bool materialized = false;
  std::size_t left_position = 0;           // index into left_rows
  JoinTable::Match match;  // the next right rows to try for it
  // These flags describe the left row at left_position and outlive a pull: with 3000 partners and
  // chunks of 2048, one pull hands up 2048 and the next the other 952, without a new lookup.
  bool probed = false;
  bool padded = false;
  bool matched = false;
  std::optional<ExecutionError> error;
  std::array<StoredRow, kChunkCapacity> lrows{};
  std::array<StoredRow, kChunkCapacity> rrows{};
  DeadlineTicker ticker;
};

StatePtr LeftOuterJoinOperator::make_state() const { return std::make_unique<State>(*left_, *right_, join_vars_); }

std::expected<void, ExecutionError> LeftOuterJoinOperator::materialize(ExecContext& ctx, State& st) const {
  if (st.materialized) return {};
  if (!st.left_done) {
    if (auto s = read_side(*left_, ctx, *st.left_state, st.left_in, &st.left_rows, st.ticker, keep_every_row); !s) {
      return s;
    }
    st.left_done = true;
  }
  const JoinKey& key = st.table.build_key();
  // insert_from needs a key in each stored row, and a row without one could match nothing.
  auto keyed = [&](const Chunk& chunk, std::size_t r) { return key.has_key(chunk, r); };
  if (auto s = read_side(*right_, ctx, *st.right_state, st.right_in, &st.right_rows, st.ticker, keyed); !s) return s;
  // Filed in one go, the table sized for them once.
  st.table.insert_from(0);
  // Set last, and only once: a second insert_from(0) would chain the same rows again.
  st.materialized = true;
  return {};
}

ExecResult<bool> LeftOuterJoinOperator::pull(ExecContext& ctx, OperatorState& state, Chunk& out) const {
  auto& st = static_cast<State&>(state);
  out.clear();
  if (auto held = take_held(st.error)) return std::unexpected(std::move(*held));
  if (auto s = materialize(ctx, st); !s) return std::unexpected(std::move(s.error()));
  if (join_predicate_ && !bound_predicate_) {
    bound_predicate_.emplace(compile_expression(*join_predicate_, schema(), &ctx.store));
  }
  const JoinLayout& cells = layout();
  const std::span<const Chunk> right_chunks = st.right_rows.chunks();
  const std::vector<StoredRow>& left_rows = st.left_rows.rows();

  // Pairs [written, n) are gathered but not yet written into `out`.
  std::size_t n = 0;
  std::size_t written = 0;
  auto flush = [&] {
    if (n > written) emit_joined(cells, st.left_rows, right_chunks, &st.lrows[written], &st.rrows[written], n - written, out, written);
    written = n;
  };
  auto stop = [&](ExecutionError error) -> ExecResult<bool> {
    flush();
    return hold_after(n, std::move(error), st.error, out);
  };

  while (n < kChunkCapacity && st.left_position < left_rows.size()) {
    const StoredRow left = left_rows[st.left_position];
    if (!st.probed) {
      st.match = st.table.find(st.left_rows.chunk_of(left), RowStore::row_of(left));
      st.probed = true;
    }
    if (st.match.index != JoinTable::kNone) {
      st.lrows[n] = left;
      st.rrows[n] = st.match.row;
      // Advanced before the test, so neither a rejection nor an error brings this pair up again.
      st.table.advance(st.match);
      if (bound_predicate_) {
        // The candidate is written in place and tested there; a rejected one
        // is overwritten by the next.
        flush();
        emit_joined(cells, st.left_rows, right_chunks, &st.lrows[n], &st.rrows[n], 1, out, n);
        auto v = eval_bound(*bound_predicate_, RowRef(out, n, schema()), ctx.store);
        if (!v) return stop(std::move(v.error()));
        const graph::PropertyValue* p = v->as_property();
        if (!p || !p->is(graph::PropertyKind::Boolean) || !p->as_bool()) {
          // Pairs the predicate rejects hand nothing up.
          if (auto s = st.ticker.tick(); !s) return stop(std::move(s.error()));
          continue;
        }
        // An accepted pair is already in place, so flush must skip it. With unmatched_only_
        // `written` stays at n, and the next padded row is written over the candidate.
        if (!unmatched_only_) written = n + 1;
      }
      st.matched = true;
      if (unmatched_only_) {
        // The left row has a pair: it is done, and nothing goes up for it.
        st.match.index = JoinTable::kNone;
        continue;
      }
      ++n;
      continue;
    }
    // The chain is used up. A left row without an accepted pair gets one padded row; `padded` then
    // lets the next pass move on, even in a later pull.
    if (!st.matched && !st.padded) {
      st.padded = true;
      st.lrows[n] = left;
      st.rrows[n] = kNoStoredRow;
      ++n;
      continue;
    }
    ++st.left_position;
    st.probed = false;
    st.padded = false;
    st.matched = false;
  }
  flush();
  // Row n may still hold a rejected candidate; the size leaves it out.
  out.set_size(n);
  // n is 0 only once the left rows have run out, as the loop otherwise goes on until a row is
  // gathered.
  return n > 0;
}

OperatorDescription LeftOuterJoinOperator::describe() const {
  OperatorDescription d = describe_keyed_join("LeftOuterJoin", join_vars_, *left_, *right_);
  if (unmatched_only_) d.details += ", unmatched rows only";
  return d;
}

}  // namespace tavrisk::executor
