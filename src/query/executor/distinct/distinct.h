// DistinctOperator: RETURN DISTINCT. Passes the first row of every group of
// equal rows as the rows stream through, narrowing the selection of its
// input's chunk; two rows are equal when every column holds values that are
// one key (same_key: equal, a list or map however it was made, every NaN
// alike; the rows of one input bind the same names, so this is equality of
// their bindings taken in name order; the matched-relationship list does not
// count).
//
// The plan node is immutable; a run's state holds the set of rows seen,
// which grows with every new distinct row for the life of the run. Pulled by
// one thread.
#pragma once

#include "query/executor/operator/physical_operator.h"

namespace tavrisk::executor {

class DistinctOperator : public PhysicalOperator {
 public:
  explicit DistinctOperator(OperatorPtr input) : input_(std::move(input)) {}

  StatePtr make_state() const override;
  ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const override;
  std::vector<OperatorPtr*> children_mut() override { return {&input_}; }
  OperatorDescription describe() const override;

 protected:
  Schema output_schema() const override { return input_->schema(); }
  std::vector<ColumnType> output_column_types() const override { return input_->column_types(); }

 private:
  struct State;

  OperatorPtr input_;
};

}  // namespace tavrisk::executor
