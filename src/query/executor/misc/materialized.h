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
  // `schema` names the rows' bindings (those of the operator they came from).
  MaterializedOperator(std::vector<Record> rows, Schema schema) : rows_(std::move(rows)), schema_(std::move(schema)) {}
  explicit MaterializedOperator(std::vector<Record> rows)
      : rows_(std::move(rows)), schema_(rows_.empty() ? Schema{} : Schema::of(rows_.front())) {}

  RecordResult next(const GraphStore&) override {
    if (position_ >= rows_.size()) return std::optional<Record>();
    return std::optional<Record>(rows_[position_++]);
  }
  void reset() override { position_ = 0; }
  OperatorDescription describe() const override {
    return OperatorDescription{"Materialized", std::to_string(rows_.size()) + " rows", {}};
  }

  std::size_t size() const { return rows_.size(); }

 protected:
  Schema output_schema() const override { return schema_; }

 private:
  std::vector<Record> rows_;
  Schema schema_;
  std::size_t position_ = 0;
};

}  // namespace tavrisk::executor
