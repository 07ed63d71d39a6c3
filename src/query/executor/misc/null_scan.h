// NullScan: an input that yields nothing, for operators built outside a plan.
// Stateless.
#pragma once

#include <memory>

#include "query/executor/operator/physical_operator.h"

namespace tavrisk::executor {

class NullScan : public PhysicalOperator {
 public:
  StatePtr make_state() const override { return std::make_unique<OperatorState>(); }
  ExecResult<bool> pull(ExecContext&, OperatorState&, Chunk& out) const override {
    out.clear();
    return false;
  }
};

}  // namespace tavrisk::executor
