/*
 * Joins two inputs on shared variables in two phases. The first pull runs materialize, which
 * stores the keyed rows of both sides and then either files the left rows in the hash table or,
 * when pair_by_right succeeds, works out every pair in advance. Later pulls only produce output,
 * from the pair list or by probing the table with one right row after another. Both ways give the
 * same order, and the positions in the state let each pull continue where the last one stopped.
 */
#include "query/executor/join/hash_join.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "query/executor/operator/memory.h"

namespace tavrisk::executor {

JoinOperator::JoinOperator(OperatorPtr left, OperatorPtr right, std::vector<std::string> join_vars)
    : left_(std::move(left)), right_(std::move(right)), join_vars_(std::move(join_vars)) {}

const JoinLayout& JoinOperator::layout() const {
  if (!layout_) layout_.emplace(JoinLayout::of(*left_, *right_, schema()));
  return *layout_;
}

// table is constructed from build, so build must stay declared before it.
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
  RowStore probe;  // the right rows that have a key
  JoinTable table;
  // With the right rows filed: their table, and the pairs (right row,
  // left row) as indexes into the stores' rows, in output order.
  std::optional<JoinTable> by_right;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  std::size_t pair_position = 0;
  bool paired = false;
  bool left_done = false;
  bool materialized = false;
  std::size_t probe_position = 0;             // index into probe's rows
  // Survives between pulls, so a right row with more partners than fit in one chunk resumes at its
  // next partner.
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
    st.left_done = true;
  }
  // With nothing to join, the right rows are read but not kept; a right row
  // without a key never joins.
  RowStore* keep = st.build.size() > 0 ? &st.probe : nullptr;
  const JoinKey& probe_key = st.table.probe_key();
  auto keyed = [&](const Chunk& chunk, std::size_t r) { return probe_key.has_key(chunk, r); };
  if (auto s = read_side(*right_, ctx, *st.right_state, st.right_in, keep, st.ticker, keyed); !s) return s;
  // With 10 right rows, 40 left rows still file the left side and 41 try the right. An empty right
  // side skips the attempt.
  if (st.probe.size() > 0 && st.build.size() > kFileRightRatio * st.probe.size()) {
    auto paired = pair_by_right(st);
    if (!paired) return std::unexpected(std::move(paired.error()));
    st.paired = *paired;
  }
  // Filed in one go, the table sized for them once.
  if (!st.paired) st.table.insert_from(0);
  // Reached only when both sides are read and filed; after an error the next pull enters again,
  // and left_done keeps a finished left side from being read twice.
  st.materialized = true;
  return {};
}

std::expected<bool, ExecutionError> JoinOperator::pair_by_right(State& st) const {
  // The key roles are swapped here: the right rows are filed, so the right key comes first and the
  // left key does the looking up.
  st.by_right.emplace(st.probe, JoinKey(join_vars_, *right_), JoinKey(join_vars_, *left_));
  st.by_right->insert_from(0);
  const std::vector<StoredRow>& left_rows = st.build.rows();
  // Per right row, its pairs: counted first, then placed, so that each
  // right row's left rows stay in arrival order.
  std::vector<std::uint32_t> found;
  // One slot more than there are right rows: the count for row r goes into slot r + 1, so that the
  // running sum below turns slot r into the position of its first pair.
  std::vector<std::uint32_t> starts(st.probe.size() + 1, 0);
  for (std::size_t l = 0; l < left_rows.size(); ++l) {
    const StoredRow at = left_rows[l];
    for (JoinTable::Match m = st.by_right->find(st.build.chunk_of(at), RowStore::row_of(at));
         m.index != JoinTable::kNone; st.by_right->advance(m)) {
      found.push_back(m.index);
      found.push_back(static_cast<std::uint32_t>(l));
      ++starts[m.index + 1];
    }
    // found holds two numbers per pair, hence the doubled limit. It is tested after each left
    // row's matches, so the list can pass the limit by one row's partners before the attempt is
    // dropped.
    if (found.size() > 2 * kMaxPairs) {
      st.by_right.reset();
      return false;
    }
  }
  if (auto s = st.ticker.tick(left_rows.size() + found.size() / 2); !s) return std::unexpected(std::move(s.error()));
  // Charged before pairs is sized, so a refusal returns without that allocation.
  if (auto s = charge_memory(found.size() / 2 * sizeof(st.pairs[0])); !s) return std::unexpected(std::move(s.error()));
  for (std::size_t r = 1; r < starts.size(); ++r) starts[r] += starts[r - 1];
  st.pairs.resize(found.size() / 2);
  // Found pairs (2,0), (0,1), (2,3) over 3 right rows give starts 0, 1, 1, 3, and are placed as
  // (0,1), (2,0), (2,3). Each placement moves its row's start on by one, which keeps left rows in
  // arrival order.
  for (std::size_t k = 0; k < found.size(); k += 2) st.pairs[starts[found[k]]++] = {found[k], found[k + 1]};
  // The table was needed only to find the pairs; output reads pairs and the two row stores.
  st.by_right.reset();
  return true;
}

ExecResult<bool> JoinOperator::pull(ExecContext& ctx, OperatorState& state, Chunk& out) const {
  auto& st = static_cast<State&>(state);
  out.clear();
  if (auto s = materialize(ctx, st); !s) return std::unexpected(std::move(s.error()));
  const std::vector<StoredRow>& probe_rows = st.probe.rows();
  std::size_t n = 0;
  if (st.paired) {
    const std::vector<StoredRow>& left_rows = st.build.rows();
    for (; n < kChunkCapacity && st.pair_position < st.pairs.size(); ++n, ++st.pair_position) {
      st.lrows[n] = left_rows[st.pairs[st.pair_position].second];
      st.rrows[n] = probe_rows[st.pairs[st.pair_position].first];
    }
    if (n == 0) return false;
    emit_joined(layout(), st.build, st.probe.chunks(), st.lrows.data(), st.rrows.data(), n, out, 0);
    out.set_size(n);
    return true;
  }
  while (n < kChunkCapacity) {
    if (st.match.index == JoinTable::kNone) {
      if (st.probe_position >= probe_rows.size()) break;
      // Hints at the lookup due 16 right rows later, so that its table memory may already be in
      // cache by then; the result does not depend on it.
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
    // Moves on only once the partners run out, because rrows above takes the right row from this
    // position for each of them.
    if (st.match.index == JoinTable::kNone) ++st.probe_position;
  }
  // A short chunk still goes up; the end is reported only when no pair was written.
  if (n == 0) return false;
  emit_joined(layout(), st.build, st.probe.chunks(), st.lrows.data(), st.rrows.data(), n, out, 0);
  out.set_size(n);
  return true;
}

OperatorDescription JoinOperator::describe() const {
  return describe_keyed_join("HashJoin", join_vars_, *left_, *right_);
}

}  // namespace tavrisk::executor
