// Hand-built operators for executor tests.
#pragma once

#include <chrono>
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
// `fail_at`; sleeps `delay` before every row.
class RowsOperator : public PhysicalOperator {
 public:
  explicit RowsOperator(std::uint64_t count, std::optional<std::uint64_t> fail_at = std::nullopt,
                        std::chrono::microseconds delay = {})
      : count_(count), fail_at_(fail_at), delay_(delay) {}

  RecordResult next(const GraphStore&) override {
    ++pulls_;
    if (fail_at_ && pos_ == *fail_at_) return std::unexpected(ExecutionError::runtime("boom"));
    if (pos_ >= count_) return std::optional<Record>();
    if (delay_.count() > 0) std::this_thread::sleep_for(delay_);
    Record r;
    r.bind("i", Value(graph::PropertyValue::integer(static_cast<std::int64_t>(pos_++))));
    return std::optional<Record>(std::move(r));
  }
  void reset() override { pos_ = 0; }
  OperatorDescription describe() const override { return {"Rows", std::to_string(count_), {}}; }
  std::uint64_t pulls() const { return pulls_; }

 protected:
  Schema output_schema() const override { return Schema({Name("i")}); }

 private:
  std::uint64_t count_;
  std::optional<std::uint64_t> fail_at_;
  std::chrono::microseconds delay_;
  std::uint64_t pos_ = 0;
  std::uint64_t pulls_ = 0;
};

// Replays fixed rows.
class FixedRows : public PhysicalOperator {
 public:
  explicit FixedRows(std::vector<Record> rows) : rows_(std::move(rows)) {}
  RecordResult next(const GraphStore&) override {
    if (pos_ >= rows_.size()) return std::optional<Record>();
    return std::optional<Record>(rows_[pos_++]);
  }
  void reset() override { pos_ = 0; }
  OperatorDescription describe() const override { return {"FixedRows", {}, {}}; }

 protected:
  // Every name the rows bind, in the order first met.
  Schema output_schema() const override {
    Schema s;
    for (const Record& r : rows_) s.bind_all(Schema::of(r));
    return s;
  }

 private:
  std::vector<Record> rows_;
  std::size_t pos_ = 0;
};

}  // namespace tavrisk::executor::testing_ops
