// LimitOperator: LIMIT n passes at most n rows and stops pulling its input
// once it has passed them. A limit pushed into it reaches its input narrowed
// to n.
//
// Owned by its plan and pulled by one thread.
#pragma once

#include <cstddef>

#include "query/executor/operator/physical_operator.h"

namespace tavrisk::executor {

class LimitOperator : public PhysicalOperator {
 public:
  LimitOperator(OperatorPtr input, std::size_t limit) : input_(std::move(input)), limit_(limit) {}

  RecordResult next(const GraphStore& store) override;
  BatchResult next_batch(const GraphStore& store, std::size_t batch_size) override;
  bool try_push_limit(std::size_t limit) override;
  void reset() override;
  std::vector<OperatorPtr*> children_mut() override { return {&input_}; }
  OperatorDescription describe() const override;

 protected:
  Schema output_schema() const override { return input_->schema(); }

 private:
  OperatorPtr input_;
  std::size_t limit_;
  std::size_t emitted_ = 0;
};

}  // namespace tavrisk::executor
