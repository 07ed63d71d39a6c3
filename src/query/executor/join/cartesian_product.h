// CartesianProductOperator: pairs every right row with every left row, no
// condition. The left input is read completely first; the right input
// streams, one row at a time, each paired with the left rows in order.
//
// Owned by its plan and pulled by one thread; holds the left input and one
// right row. Reading the left input consults the query deadline as it goes
// (DeadlineTicker).
#pragma once

#include <optional>
#include <vector>

#include "query/executor/operator/deadline.h"
#include "query/executor/operator/physical_operator.h"

namespace tavrisk::executor {

class CartesianProductOperator : public PhysicalOperator {
 public:
  CartesianProductOperator(OperatorPtr left, OperatorPtr right)
      : left_(std::move(left)), right_(std::move(right)) {}

  // Reads the left input into memory (once).
  std::expected<void, ExecutionError> materialize_left(const GraphStore& store);

  RecordResult next(const GraphStore& store) override;
  BatchResult next_batch(const GraphStore& store, std::size_t batch_size) override;
  void reset() override;
  std::vector<OperatorPtr*> children_mut() override { return {&left_, &right_}; }
  OperatorDescription describe() const override;


 protected:
  // The left row's names, then the right row's.
  Schema output_schema() const override {
    Schema out = left_->schema();
    out.bind_all(right_->schema());
    return out;
  }

 private:
  RecordResult next_pair(const GraphStore& store);

  std::vector<Record> left_rows_;
  std::optional<Record> current_right_;
  OperatorPtr left_;
  OperatorPtr right_;
  std::size_t position_ = 0;
  bool materialized_ = false;
  DeadlineTicker ticker_;
};

}  // namespace tavrisk::executor
