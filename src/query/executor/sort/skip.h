// SkipOperator: SKIP n drops the first n rows of its input. A limit pushed
// into it reaches its input widened by n.
//
// Owned by its plan and pulled by one thread.
#pragma once

#include <cstddef>

#include "query/executor/operator/deadline.h"
#include "query/executor/operator/physical_operator.h"

namespace tavrisk::executor {

class SkipOperator : public PhysicalOperator {
 public:
  SkipOperator(OperatorPtr input, std::size_t skip) : input_(std::move(input)), skip_(skip) {}

  RecordResult next(const GraphStore& store) override;
  BatchResult next_batch(const GraphStore& store, std::size_t batch_size) override;
  bool try_push_limit(std::size_t limit) override;
  void reset() override;
  std::vector<OperatorPtr*> children_mut() override { return {&input_}; }
  OperatorDescription describe() const override;

 protected:
  Schema output_schema() const override { return input_->schema(); }

 private:
  template <class Pull>
  RecordResult skip_then(Pull&& pull);

  OperatorPtr input_;
  std::size_t skip_;
  std::size_t skipped_ = 0;
  DeadlineTicker ticker_;
};

}  // namespace tavrisk::executor
