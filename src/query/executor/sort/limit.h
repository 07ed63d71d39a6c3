// LimitOperator: LIMIT n passes at most n rows and stops pulling its input
// once it has passed them. A limit pushed into it reaches its input narrowed
// to n.
//
// The plan node is immutable; a run's state counts the rows passed. Owned by
// its plan and pulled by one thread.
#pragma once

#include <cstddef>

#include "query/executor/operator/physical_operator.h"

namespace tavrisk::executor {

class LimitOperator : public PhysicalOperator {
 public:
  LimitOperator(OperatorPtr input, std::size_t limit) : input_(std::move(input)), limit_(limit) {}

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
  std::size_t limit_;
};

}  // namespace tavrisk::executor
