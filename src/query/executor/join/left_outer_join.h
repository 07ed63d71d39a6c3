// LeftOuterJoinOperator: OPTIONAL MATCH. Every left row comes out at least
// once: joined with each right row that shares its join-variable values and
// passes the optional join predicate, or, when there is none, once with the
// right side's variables bound to null. A row whose key holds null never
// joins (the left row comes out null-padded).
//
// Owned by its plan and pulled by one thread; holds both inputs in memory
// after the first pull. Reading, and testing the join predicate, consult
// the query deadline as they go (DeadlineTicker).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "query/executor/eval/bound.h"
#include "query/executor/join/join_rows.h"
#include "query/executor/operator/deadline.h"
#include "query/executor/operator/physical_operator.h"
#include "query/parser/ast.h"

namespace tavrisk::executor {

class LeftOuterJoinOperator : public PhysicalOperator {
 public:
  LeftOuterJoinOperator(OperatorPtr left, OperatorPtr right, std::vector<std::string> join_vars,
                        std::vector<std::string> right_vars);
  // A condition on the joined row; a pair is accepted only when it is true.
  LeftOuterJoinOperator& with_join_predicate(query::Expression predicate);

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
  std::expected<void, ExecutionError> materialize(const GraphStore& store);
  Record padded(const Record& left) const;

  OperatorPtr left_;
  OperatorPtr right_;
  std::vector<std::string> join_vars_;
  std::vector<Name> right_vars_;
  std::optional<query::Expression> join_predicate_;
  // The predicate compiled against the joined rows' schema; points into join_predicate_.
  std::optional<BoundExpr> bound_predicate_;
  std::vector<Record> left_rows_;
  JoinKeys left_keys_;
  JoinKeyTable table_;
  // Keyed right rows and their keys.
  std::vector<Record> right_rows_;
  JoinKeys right_keys_;
  // Per left row, its first matching right row (kNone for none).
  std::vector<std::size_t> left_heads_;
  std::size_t left_position_ = 0;
  // The next right row to try for the current left row.
  std::size_t match_ = JoinKeyTable::kNone;
  bool probed_ = false;
  bool padded_ = false;
  bool matched_ = false;
  bool left_read_ = false;
  bool materialized_ = false;
  DeadlineTicker ticker_;
};

}  // namespace tavrisk::executor
