// Hand-built operators for executor tests.
#pragma once

#include <algorithm>
#include <chrono>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>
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
class RowsOperator : public PhysicalOperator {
 public:
  explicit RowsOperator(std::uint64_t count, std::optional<std::uint64_t> fail_at = std::nullopt,
                        std::chrono::microseconds delay = {})
      : count_(count), fail_at_(fail_at), delay_(delay) {}

  bool chunked() const override { return true; }
  StatePtr make_state() const override { return std::make_unique<State>(); }
  ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const override {
    auto& st = static_cast<State&>(state);
    out.clear();
    if (auto held = take_held(st.error)) return std::unexpected(std::move(*held));
    if (st.done) return false;
    const std::size_t room = ctx.take_one_row() ? 1 : kChunkCapacity;
    out.reserve(room);
    std::size_t n = 0;
    while (n < room) {
      ++pulls_;
      if (writes_ != nullptr && ctx.can_write()) ++*writes_;
      if (fail_at_ && st.pos == *fail_at_) return hold_after(n, ExecutionError::runtime("boom"), st.error, out);
      if (st.pos >= count_) {
        st.done = true;
        break;
      }
      if (delay_.count() > 0) std::this_thread::sleep_for(delay_);
      out.column<ValueColumn>(0)[n++] = Value(graph::PropertyValue::integer(static_cast<std::int64_t>(st.pos++)));
    }
    out.set_size(n);
    return n > 0;
  }
  OperatorDescription describe() const override { return {"Rows", std::to_string(count_), {}}; }
  bool writes() const override { return writes_ != nullptr; }
  std::uint64_t pulls() const { return pulls_; }
  // Counts the rows asked of it with write access in `*writes` (the end
  // included), and answers as a writer.
  void count_writes(int* writes) { writes_ = writes; }

 protected:
  Schema output_schema() const override { return Schema({Name("i")}); }

 private:
  struct State : OperatorState {
    std::uint64_t pos = 0;
    bool done = false;
    std::optional<ExecutionError> error;
  };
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
  bool chunked() const override { return true; }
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
