// Hand-built operators for executor tests.
#pragma once

#include <algorithm>
#include <chrono>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "graph/store.h"
#include "query/executor/operator/physical_operator.h"
#include "query/executor/operator/write_settle.h"

namespace tavrisk::executor::testing_ops {

// An empty store for operators that do not read one.
inline GraphStore& fake_store() {
  static GraphStore store;
  return store;
}

// Every row of the operator, pulled in chunks with `ctx` from a fresh state
// as the executors pull a plan's root, or the first error.
inline ExecResult<std::vector<Record>> pull_rows(const PhysicalOperator& op, ExecContext& ctx) {
  std::vector<Record> rows;
  StatePtr state = op.make_state();
  Chunk chunk = op.make_chunk();
  while (true) {
    auto more = op.pull(ctx, *state, chunk);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return rows;
    append_records(chunk, op.schema(), rows);
  }
}

using RecordResult = ExecResult<std::optional<Record>>;
using BatchResult = ExecResult<std::optional<RecordBatch>>;

// Reads one run of an operator a row at a time, or in batches of a chosen
// size: chunks pulled from one run state and handed out row by row. A
// writing reader pulls with write access (the plan is not prepared: see
// run_writing for that). reset() starts a fresh run. Borrows the operator
// and the store.
class RowPuller {
 public:
  RowPuller(const PhysicalOperator& op, const GraphStore& store) : op_(&op), ctx_(store) { reset(); }
  RowPuller(const PhysicalOperator& op, GraphStore& store, std::string_view tenant)
      : op_(&op), ctx_(store, &store, tenant) {
    reset();
  }

  // The next row, or nothing when the run is over.
  RecordResult next() {
    auto more = refill();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return std::optional<Record>();
    return std::optional<Record>(RowRef(chunk_, chunk_.selection().row(position_++), op_->schema()).to_record());
  }
  // Up to `size` rows; nothing (never an empty batch) when the run is over
  // or `size` is 0, in which case nothing is pulled. An error drops the rows
  // gathered for the batch.
  BatchResult next_batch(std::size_t size) {
    RecordBatch batch;
    while (batch.records.size() < size) {
      auto row = next();
      if (!row) return std::unexpected(std::move(row.error()));
      if (!*row) break;
      batch.records.push_back(std::move(**row));
    }
    if (batch.records.empty()) return std::optional<RecordBatch>();
    return std::optional<RecordBatch>(std::move(batch));
  }
  void reset() {
    state_ = op_->make_state();
    chunk_ = op_->make_chunk();
    position_ = 0;
    done_ = false;
  }

 private:
  // Whether a selected row is left in the chunk, pulling the next one when
  // this one is used up.
  ExecResult<bool> refill() {
    while (!done_ && position_ >= chunk_.selection().count(chunk_.size())) {
      auto more = op_->pull(ctx_, *state_, chunk_);
      if (!more) return std::unexpected(std::move(more.error()));
      position_ = 0;
      if (!*more) done_ = true;
    }
    return !done_;
  }

  const PhysicalOperator* op_;
  ExecContext ctx_;
  StatePtr state_;
  Chunk chunk_{std::vector<ColumnType>{}};
  std::size_t position_ = 0;
  bool done_ = false;
};

// A test operator that makes its rows one at a time: row(ctx, at) gives the
// row numbered `at` of the run (0, 1, ...), nothing at the end, or an error;
// the rows are handed up in chunks, one when the context asks for one row.
// An error after rows of a chunk goes up at the next pull, and the pull
// after the error goes on with the next row; after the end, row() is not
// asked again in that run. Names bound by the rows that output_schema()
// lacks are dropped.
class RowSource : public PhysicalOperator {
 public:
  StatePtr make_state() const override { return std::make_unique<State>(); }
  ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const override {
    auto& st = static_cast<State&>(state);
    out.clear();
    if (auto held = take_held(st.error)) return std::unexpected(std::move(*held));
    if (st.done) return false;
    const std::size_t room = ctx.take_one_row() ? 1 : kChunkCapacity;
    std::size_t n = 0;
    while (n < room) {
      RecordResult r = row(ctx, st.at);
      if (!r) {
        ++st.at;
        return hold_after(n, std::move(r.error()), st.error, out);
      }
      if (!*r) {
        st.done = true;
        break;
      }
      ++st.at;
      append_record(std::move(**r), schema(), out);
      ++n;
    }
    return n > 0;
  }

 protected:
  virtual RecordResult row(ExecContext& ctx, std::size_t at) const = 0;

 private:
  struct State : OperatorState {
    std::size_t at = 0;
    bool done = false;
    std::optional<ExecutionError> error;
  };
};

// A mutating run of the plan in `root` as the mutating executor runs it: the
// plan prepared so that the writers below a reader run first, then pulled
// with write access. `ctx` may serve several runs of one execution.
inline ExecResult<std::vector<Record>> run_writing(OperatorPtr& root, ExecContext& ctx) {
  prepare_writes(root);
  return pull_rows(*root, ctx);
}
inline ExecResult<std::vector<Record>> run_writing(OperatorPtr& root, GraphStore& store) {
  ExecContext ctx = ExecContext::writing(store, "default");
  return run_writing(root, ctx);
}

// Produces `count` rows binding "i" to 0, 1, 2, ...; fails with "boom" at row
// `fail_at`; sleeps `delay` before every row. Pulled in chunks from its run
// state (a new run starts at 0); pulls() counts the rows asked of it over
// all runs, the end included.
class RowsOperator : public RowSource {
 public:
  explicit RowsOperator(std::uint64_t count, std::optional<std::uint64_t> fail_at = std::nullopt,
                        std::chrono::microseconds delay = {})
      : count_(count), fail_at_(fail_at), delay_(delay) {}

  OperatorDescription describe() const override { return {"Rows", std::to_string(count_), {}}; }
  bool writes() const override { return writes_ != nullptr; }
  std::uint64_t pulls() const { return pulls_; }
  // Counts the rows asked of it with write access in `*writes` (the end
  // included), and answers as a writer.
  void count_writes(int* writes) { writes_ = writes; }

 protected:
  Schema output_schema() const override { return Schema({Name("i")}); }
  RecordResult row(ExecContext& ctx, std::size_t at) const override {
    ++pulls_;
    if (writes_ != nullptr && ctx.can_write()) ++*writes_;
    if (fail_at_ && at == *fail_at_) return std::unexpected(ExecutionError::runtime("boom"));
    if (at >= count_) return std::optional<Record>();
    if (delay_.count() > 0) std::this_thread::sleep_for(delay_);
    Record r;
    r.bind("i", Value(graph::PropertyValue::integer(static_cast<std::int64_t>(at))));
    return std::optional<Record>(std::move(r));
  }

 private:
  std::uint64_t count_;
  std::optional<std::uint64_t> fail_at_;
  std::chrono::microseconds delay_;
  int* writes_ = nullptr;
  mutable std::uint64_t pulls_ = 0;
};

// Replays fixed rows, in chunks from its run state.
class FixedRows : public PhysicalOperator {
 public:
  explicit FixedRows(std::vector<Record> rows) : rows_(std::move(rows)) {}
  StatePtr make_state() const override { return std::make_unique<State>(); }
  ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const override {
    auto& st = static_cast<State&>(state);
    out.clear();
    const std::size_t room = ctx.take_one_row() ? 1 : kChunkCapacity;
    const std::size_t n = std::min(room, rows_.size() - st.pos);
    for (std::size_t i = 0; i < n; ++i) append_record(Record(rows_[st.pos++]), schema(), out);
    return n > 0;
  }
  OperatorDescription describe() const override { return {"FixedRows", {}, {}}; }

 protected:
  // Every name the rows bind, in the order first met.
  Schema output_schema() const override {
    Schema s;
    for (const Record& r : rows_) s.bind_all(Schema::of(r));
    return s;
  }

 private:
  struct State : OperatorState {
    std::size_t pos = 0;
  };
  std::vector<Record> rows_;
};

}  // namespace tavrisk::executor::testing_ops
