// FilterOperator: passes on the rows of its input for which a predicate
// holds, evaluated with the filter's own evaluator (filter_eval.h): it
// narrows the selection of its input's chunk and moves no row. A costly
// predicate over a large chunk is evaluated on the data-parallel pool.
//
// The plan node is immutable (the predicate is compiled once, at the first
// pull, when the plan is complete); a run's state
// holds the input's state. Pulled by one thread; the parallel path shares the
// predicate and the chunk read-only among the pool's workers and joins before
// returning; the store is only read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "query/executor/eval/bound.h"
#include "query/executor/filter/column_predicate.h"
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
  ExecResult<bool> evaluate_predicate(const RowRef& row, const GraphStore& store) const;

  StatePtr make_state() const override;
  ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const override;
  const query::Expression* filter_predicate() const override { return &predicate_; }
  std::vector<OperatorPtr*> children_mut() override { return {&input_}; }
  OperatorDescription describe() const override;

  bool parallel() const { return parallel_; }

 protected:
  Schema output_schema() const override { return input_->schema(); }
  std::vector<ColumnType> output_column_types() const override { return input_->column_types(); }

 private:
  struct State;
  // Narrows the chunk's selection to its passing rows; on a failing row,
  // to the passing rows before it, and returns that row's error.
  std::expected<void, ExecutionError> filter_chunk(Chunk& chunk, const GraphStore& store, State& st) const;

  OperatorPtr input_;
  query::Expression predicate_;
  // The predicate compiled against the input's schema; points into
  // predicate_. Set by the first pull, when the plan is complete.
  mutable std::optional<BoundExpr> bound_;
  // The same as a column predicate, when it has that shape.
  mutable std::optional<ColumnPredicate> columns_;
  bool parallel_;
};

}  // namespace tavrisk::executor
