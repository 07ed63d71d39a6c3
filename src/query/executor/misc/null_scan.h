// NullScan: an input that yields nothing, for operators built outside a plan.
// Stateless.
#pragma once

#include "query/executor/operator/physical_operator.h"

namespace tavrisk::executor {

class NullScan : public PhysicalOperator {
 public:
  RecordResult next(const GraphStore&) override { return std::optional<Record>(); }
  void reset() override {}
};

}  // namespace tavrisk::executor
