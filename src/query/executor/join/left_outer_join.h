// LeftOuterJoinOperator: OPTIONAL MATCH. Every left row comes out at least
// once: joined with each right row that shares its join-variable values and
// passes the optional join predicate, or, when there is none, once with the
// right side's variables bound to null. A row whose key holds null never
// joins (the left row comes out null-padded).
//
// Both inputs are read completely at the first pull and kept as chunks: the
// left rows all, the right rows that have a key filed in a hash table by the
// join variables' values (found by slot). The plan node is immutable; one
// execution's state holds the rows, the table and the position. Pulled by
// one thread; the store is borrowed read-only per call. Reading, and testing
// the join predicate, consult the query deadline as they go (DeadlineTicker).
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
  // Only the padded rows: a left row with an accepted pair hands nothing up
  // (the statement drops such rows).
  LeftOuterJoinOperator& unmatched_only() {
    unmatched_only_ = true;
    return *this;
  }

  StatePtr make_state() const override;
  ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const override;
  std::vector<OperatorPtr*> children_mut() override { return {&left_, &right_}; }
  OperatorDescription describe() const override;


 protected:
  // The left row's names, then the right row's, then any name the padded
  // rows null that the right side does not bind.
  Schema output_schema() const override {
    Schema out = left_->schema();
    out.bind_all(right_->schema());
    for (const Name& name : right_vars_) out.bind(name);
    return out;
  }
  std::vector<ColumnType> output_column_types() const override { return layout().types; }

 private:
  struct State;
  // Reads both inputs (resuming where an error left them).
  std::expected<void, ExecutionError> materialize(ExecContext& ctx, State& st) const;
  const JoinLayout& layout() const;

  OperatorPtr left_;
  OperatorPtr right_;
  std::vector<std::string> join_vars_;
  std::vector<Name> right_vars_;
  std::optional<query::Expression> join_predicate_;
  bool unmatched_only_ = false;
  // Worked out at the first pull, when the plan is complete: the predicate
  // compiled against the joined rows' schema (points into join_predicate_),
  // and where the joined and padded rows take their cells.
  mutable std::optional<BoundExpr> bound_predicate_;
  mutable std::optional<JoinLayout> layout_;
};

}  // namespace tavrisk::executor
