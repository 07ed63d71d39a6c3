// SingleRowOperator: yields one empty row once (until reset); the input of
// plan parts that have no other.
//
// Owned by its plan and pulled by one thread.
#pragma once

#include "query/executor/operator/physical_operator.h"

namespace tavrisk::executor {

class SingleRowOperator : public PhysicalOperator {
 public:
  RecordResult next(const GraphStore&) override {
    if (done_) return std::optional<Record>();
    done_ = true;
    return std::optional<Record>(Record());
  }
  void reset() override { done_ = false; }
  OperatorDescription describe() const override { return OperatorDescription{"SingleRow", {}, {}}; }

 private:
  bool done_ = false;
};

}  // namespace tavrisk::executor
