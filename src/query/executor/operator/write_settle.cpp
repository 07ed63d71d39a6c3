#include "query/executor/operator/write_settle.h"

#include <utility>

#include "query/executor/operator/deadline.h"

namespace tavrisk::executor {

namespace {

struct ReplayState : OperatorState {
  std::size_t next = 0;  // the drained chunk handed out next
  StatePtr writer_state;  // a read-only run's pulls of the writer itself
};

struct SettleState : OperatorState {
  explicit SettleState(const PhysicalOperator& reader) : reader_state(reader.make_state()) {}
  StatePtr reader_state;
  bool settled = false;
};

}  // namespace

StatePtr WriteReplayOperator::make_state() const { return std::make_unique<ReplayState>(); }

ExecResult<void> WriteReplayOperator::drain(ExecContext& ctx) const {
  if (ctx.drained_rows(this) != nullptr) return {};
  std::vector<Chunk> rows;
  StatePtr state = writer_->make_state();
  DeadlineTicker ticker;
  const bool one_row = std::exchange(ctx.one_row, false);
  while (true) {
    Chunk chunk = writer_->make_chunk();
    auto more = writer_->pull(ctx, *state, chunk);
    if (!more) {
      ctx.one_row = one_row;
      return std::unexpected(std::move(more.error()));
    }
    if (!*more) break;
    const std::size_t n = chunk.selection().count(chunk.size());
    rows.push_back(std::move(chunk));
    if (auto in_time = ticker.tick(n); !in_time) {
      ctx.one_row = one_row;
      return in_time;
    }
  }
  ctx.one_row = one_row;
  ctx.keep_drained(this, std::move(rows));
  return {};
}

ExecResult<bool> WriteReplayOperator::pull(ExecContext& ctx, OperatorState& state, Chunk& out) const {
  auto& st = static_cast<ReplayState&>(state);
  // A read-only run: the writer answers for itself, which refuses or passes
  // its input through.
  if (!ctx.can_write()) {
    if (!st.writer_state) st.writer_state = writer_->make_state();
    return writer_->pull(ctx, *st.writer_state, out);
  }
  out.clear();
  if (auto drained = drain(ctx); !drained) return std::unexpected(std::move(drained.error()));
  const std::vector<Chunk>& rows = *ctx.drained_rows(this);
  if (st.next >= rows.size()) return false;
  // A copy: a reader that reads its input again gets the rows again.
  out = rows[st.next++];
  return true;
}

StatePtr SettleWritesOperator::make_state() const { return std::make_unique<SettleState>(*reader_); }

ExecResult<bool> SettleWritesOperator::pull(ExecContext& ctx, OperatorState& state, Chunk& out) const {
  auto& st = static_cast<SettleState&>(state);
  if (!st.settled && ctx.can_write()) {
    for (const WriteReplayOperator* writer : writers_) {
      if (auto drained = writer->drain(ctx); !drained) {
        out.clear();
        return std::unexpected(std::move(drained.error()));
      }
    }
    st.settled = true;
  }
  return reader_->pull(ctx, *st.reader_state, out);
}

namespace {

// The topmost writers below `op` (found through the slots plan walkers
// descend into), depth first in input order: the order they run in.
void topmost_writers(PhysicalOperator& op, std::vector<OperatorPtr*>& out) {
  for (OperatorPtr* child : op.children_mut()) {
    if (!*child) continue;
    if ((*child)->writes()) {
      out.push_back(child);
    } else {
      topmost_writers(**child, out);
    }
  }
}

// `settles`: whether the rows of the operator in `slot` go to a writer or to
// the caller, so that it is the reader that runs the writes below it.
void prepare(OperatorPtr& slot, bool settles) {
  if (!slot || dynamic_cast<SettleWritesOperator*>(slot.get()) != nullptr) return;
  if (slot->writes()) {
    for (OperatorPtr* child : slot->children_mut()) prepare(*child, true);
    return;
  }
  if (!settles) {
    for (OperatorPtr* child : slot->children_mut()) prepare(*child, false);
    return;
  }
  std::vector<OperatorPtr*> writers;
  topmost_writers(*slot, writers);
  if (writers.empty()) return;
  std::vector<const WriteReplayOperator*> replays;
  replays.reserve(writers.size());
  for (OperatorPtr* writer : writers) {
    for (OperatorPtr* child : (*writer)->children_mut()) prepare(*child, true);
    auto replay = std::make_unique<WriteReplayOperator>(std::move(*writer));
    replays.push_back(replay.get());
    *writer = std::move(replay);
  }
  slot = std::make_unique<SettleWritesOperator>(std::move(slot), std::move(replays));
}

}  // namespace

void prepare_writes(OperatorPtr& root) { prepare(root, true); }

}  // namespace tavrisk::executor
