#include "query/executor/join/hash_join.h"

#include <algorithm>
#include <array>

namespace tavrisk::executor {

JoinOperator::JoinOperator(OperatorPtr left, OperatorPtr right, std::vector<std::string> join_vars)
    : left_(std::move(left)), right_(std::move(right)), join_vars_(std::move(join_vars)) {}

const JoinLayout& JoinOperator::layout() const {
  if (!layout_) layout_.emplace(JoinLayout::of(*left_, *right_, schema()));
  return *layout_;
}

struct JoinOperator::State : OperatorState {
  State(const PhysicalOperator& left, const PhysicalOperator& right, const std::vector<std::string>& vars)
      : left_state(left.make_state()),
        right_state(right.make_state()),
        left_in(left.make_chunk()),
        right_in(right.make_chunk()),
        build(left.column_types()),
        probe(right.column_types()),
        table(build, JoinKey(vars, left), JoinKey(vars, right)) {}

  StatePtr left_state;
  StatePtr right_state;
  Chunk left_in;
  Chunk right_in;
  RowStore build;  // the left rows that have a key
  RowStore probe;  // every right row
  JoinTable table;
  bool left_done = false;
  bool materialized = false;
  std::size_t probe_position = 0;             // index into probe's rows
  JoinTable::Match match;                     // the next build rows for it
  std::array<StoredRow, kChunkCapacity> lrows{};
  std::array<StoredRow, kChunkCapacity> rrows{};
  DeadlineTicker ticker;
};

StatePtr JoinOperator::make_state() const { return std::make_unique<State>(*left_, *right_, join_vars_); }

std::expected<void, ExecutionError> JoinOperator::materialize(ExecContext& ctx, State& st) const {
  if (st.materialized) return {};
  if (!st.left_done) {
    const JoinKey& key = st.table.build_key();
    auto keyed = [&](const Chunk& chunk, std::size_t r) { return key.has_key(chunk, r); };
    if (auto s = read_side(*left_, ctx, *st.left_state, st.left_in, &st.build, st.ticker, keyed); !s) return s;
    // Filed in one go, the table sized for them once.
    st.table.insert_from(0);
    st.left_done = true;
  }
  // With nothing to join, the right rows are read but not kept.
  RowStore* keep = st.build.size() > 0 ? &st.probe : nullptr;
  if (auto s = read_side(*right_, ctx, *st.right_state, st.right_in, keep, st.ticker, keep_every_row); !s) return s;
  st.materialized = true;
  return {};
}

ExecResult<bool> JoinOperator::pull(ExecContext& ctx, OperatorState& state, Chunk& out) const {
  auto& st = static_cast<State&>(state);
  out.clear();
  if (auto s = materialize(ctx, st); !s) return std::unexpected(std::move(s.error()));
  const std::vector<StoredRow>& probe_rows = st.probe.rows();
  std::size_t n = 0;
  while (n < kChunkCapacity) {
    if (st.match.index == JoinTable::kNone) {
      if (st.probe_position >= probe_rows.size()) break;
      constexpr std::size_t kAhead = 16;
      if (st.probe_position + kAhead < probe_rows.size()) {
        const StoredRow ahead = probe_rows[st.probe_position + kAhead];
        st.table.prefetch(st.probe.chunk_of(ahead), RowStore::row_of(ahead));
      }
      const StoredRow p = probe_rows[st.probe_position];
      st.match = st.table.find(st.probe.chunk_of(p), RowStore::row_of(p));
      if (st.match.index == JoinTable::kNone) {
        ++st.probe_position;
        continue;
      }
    }
    st.lrows[n] = st.match.row;
    st.rrows[n] = probe_rows[st.probe_position];
    ++n;
    st.table.advance(st.match);
    if (st.match.index == JoinTable::kNone) ++st.probe_position;
  }
  if (n == 0) return false;
  emit_joined(layout(), st.build, st.probe.chunks(), st.lrows.data(), st.rrows.data(), n, out, 0);
  out.set_size(n);
  return true;
}

OperatorDescription JoinOperator::describe() const {
  return describe_keyed_join("HashJoin", join_vars_, *left_, *right_);
}

}  // namespace tavrisk::executor
