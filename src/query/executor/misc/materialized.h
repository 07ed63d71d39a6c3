// MaterializedOperator: replays a list of rows computed beforehand (a CALL {}
// subquery's results, the drained writing input of a join or barrier).
// Rows are copied as they are handed out, so `reset` replays them.
//
// Owned by its plan and pulled by one thread.
#pragma once

#include <vector>

#include "query/executor/operator/physical_operator.h"

namespace tavrisk::executor {

class MaterializedOperator : public PhysicalOperator {
 public:
  explicit MaterializedOperator(std::vector<Record> rows) : rows_(std::move(rows)) {}

  RecordResult next(const GraphStore&) override {
    if (position_ >= rows_.size()) return std::optional<Record>();
    return std::optional<Record>(rows_[position_++]);
  }
  void reset() override { position_ = 0; }
  OperatorDescription describe() const override {
    return OperatorDescription{"Materialized", std::to_string(rows_.size()) + " rows", {}};
  }

  std::size_t size() const { return rows_.size(); }

 private:
  std::vector<Record> rows_;
  std::size_t position_ = 0;
};

}  // namespace tavrisk::executor
