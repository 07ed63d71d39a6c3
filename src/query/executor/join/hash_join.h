// JoinOperator ("HashJoin"): joins two independent row streams on the
// variables both bind. The left input is loaded into a hash table keyed by
// the join variables' values, the right input is kept as a list, and every
// right row is then matched against the table in turn. Rows whose key holds
// null never join.
//
// Owned by its plan and pulled by one thread; holds both inputs in memory
// after the first pull. Reading consults the query deadline as it goes
// (DeadlineTicker).
#pragma once

#include <string>
#include <vector>

#include "query/executor/join/join_rows.h"
#include "query/executor/operator/deadline.h"
#include "query/executor/operator/physical_operator.h"

namespace tavrisk::executor {

class JoinOperator : public PhysicalOperator {
 public:
  JoinOperator(OperatorPtr left, OperatorPtr right, std::vector<std::string> join_vars);

  // Reads both inputs (once).
  std::expected<void, ExecutionError> materialize(const GraphStore& store);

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
  // The next joined row, or nothing when every right row is done.
  std::optional<Record> next_joined();

  OperatorPtr left_;
  OperatorPtr right_;
  std::vector<std::string> join_vars_;
  JoinKeyTable table_;
  // Keyed left rows and their keys; every right row and its key.
  std::vector<Record> left_rows_;
  JoinKeys left_keys_;
  std::vector<Record> right_rows_;
  JoinKeys right_keys_;
  // Per right row, its first matching left row (kNone for none).
  std::vector<std::size_t> right_heads_;
  std::size_t right_position_ = 0;
  // The next left row to join with the right row at right_position_.
  std::size_t match_ = JoinKeyTable::kNone;
  bool probed_ = false;
  bool left_read_ = false;
  bool materialized_ = false;
  DeadlineTicker ticker_;
};

}  // namespace tavrisk::executor
