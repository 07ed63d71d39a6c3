// SkipOperator: SKIP n drops the first n rows of its input. A limit pushed
// into it reaches its input widened by n.
//
// The plan node is immutable; a run's state counts the rows dropped. Owned
// by its plan and pulled by one thread.
#pragma once

#include <cstddef>

#include "query/executor/operator/physical_operator.h"

namespace tavrisk::executor {

class SkipOperator : public PhysicalOperator {
 public:
  SkipOperator(OperatorPtr input, std::size_t skip) : input_(std::move(input)), skip_(skip) {}

  StatePtr make_state() const override;
  ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const override;
  bool try_push_limit(std::size_t limit) override;
  std::vector<OperatorPtr*> children_mut() override { return {&input_}; }
  OperatorDescription describe() const override;

 protected:
  Schema output_schema() const override { return input_->schema(); }
  std::vector<ColumnType> output_column_types() const override { return input_->column_types(); }

 private:
  struct State;

  OperatorPtr input_;
  std::size_t skip_;
};

}  // namespace tavrisk::executor
