// FilterOperator: passes on the rows of its input for which a predicate
// holds, evaluated with the filter's own evaluator (filter_eval.h). A costly
// predicate over a large batch is evaluated on the data-parallel pool.
//
// Owned by its plan and pulled by one thread. The parallel path shares the
// predicate and the batch read-only among the pool's workers and joins
// before returning; the store is only read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "query/executor/eval/bound.h"
#include "query/executor/operator/deadline.h"
#include "query/executor/operator/physical_operator.h"
#include "query/parser/ast.h"

namespace tavrisk::executor {

class FilterOperator : public PhysicalOperator {
 public:
  // Batches smaller than this are always evaluated on the calling thread.
  static constexpr std::size_t kParallelRows = 256;
  static constexpr std::uint32_t kDefaultParallelCost = 20;

  // `parallel` is decided here, from the predicate's cost and the threshold
  // in TAVRISK_FILTER_PARALLEL_COST.
  FilterOperator(OperatorPtr input, query::Expression predicate);

  // Whether a predicate is costly enough to be evaluated in parallel; reads
  // the environment at every call.
  static bool predicate_is_parallel(const query::Expression& predicate);
  // The threshold: TAVRISK_FILTER_PARALLEL_COST as an unsigned 32-bit
  // decimal (one leading "+" allowed), else 20.
  static std::uint32_t parallel_cost_threshold();

  // Whether the row passes (see filter_eval::evaluate_predicate).
  ExecResult<bool> evaluate_predicate(const Record& record, const GraphStore& store) const;

  RecordResult next(const GraphStore& store) override;
  BatchResult next_batch(const GraphStore& store, std::size_t batch_size) override;
  void reset() override;
  const query::Expression* filter_predicate() const override { return &predicate_; }
  std::vector<OperatorPtr*> children_mut() override { return {&input_}; }
  OperatorDescription describe() const override;

  bool parallel() const { return parallel_; }

 protected:
  Schema output_schema() const override { return input_->schema(); }

 private:
  // Appends the passing rows of `rows` to `kept` in order, or returns the
  // error of the first failing row in row order.
  std::expected<void, ExecutionError> filter_rows(std::vector<Record>& rows, std::vector<Record>& kept,
                                                  const GraphStore& store) const;

  // Compiles the predicate against the input's schema, once.
  void compile(const GraphStore& store);

  OperatorPtr input_;
  query::Expression predicate_;
  // The predicate compiled; points into predicate_.
  std::optional<BoundExpr> bound_;
  bool parallel_;
  // Rows rejected one after another hand nothing up, so the deadline is
  // consulted as they are read.
  DeadlineTicker ticker_;
};

}  // namespace tavrisk::executor
