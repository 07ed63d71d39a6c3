// CartesianProductOperator: pairs every right row with every left row, no
// condition. The left input is read completely first and kept as chunks; the
// right input streams a chunk at a time, each of its rows paired with the
// left rows in order.
//
// The plan node is immutable; one execution's state holds the left rows and
// the right chunk being paired. Pulled by one thread; the store is borrowed
// read-only per call. Reading the left input consults the query deadline as
// it goes (DeadlineTicker).
#pragma once

#include <optional>
#include <vector>

#include "query/executor/join/join_rows.h"
#include "query/executor/operator/deadline.h"
#include "query/executor/operator/physical_operator.h"

namespace tavrisk::executor {

class CartesianProductOperator : public PhysicalOperator {
 public:
  CartesianProductOperator(OperatorPtr left, OperatorPtr right)
      : left_(std::move(left)), right_(std::move(right)) {}

  StatePtr make_state() const override;
  ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const override;
  std::vector<OperatorPtr*> children_mut() override { return {&left_, &right_}; }
  OperatorDescription describe() const override;

 protected:
  // The left row's names, then the right row's.
  Schema output_schema() const override {
    Schema out = left_->schema();
    out.bind_all(right_->schema());
    return out;
  }
  std::vector<ColumnType> output_column_types() const override { return layout().types; }

 private:
  struct State;
  const JoinLayout& layout() const;

  OperatorPtr left_;
  OperatorPtr right_;
  // Worked out at first use, when the plan is complete.
  mutable std::optional<JoinLayout> layout_;
};

}  // namespace tavrisk::executor
