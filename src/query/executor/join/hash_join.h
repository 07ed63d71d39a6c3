// JoinOperator ("HashJoin"): joins two independent row streams on the
// variables both bind. Both inputs are read completely before the first row
// goes up: the left input's rows that have a key are kept as chunks, the
// right input's likewise; the left rows are filed in a hash table by the
// join variables' values (found by slot, compared without building rows),
// and the right rows are matched in arrival order, each against its left
// rows in arrival order, a chunk of joined rows at a time. Where the left
// rows outnumber the right ones kFileRightRatio times, the right rows are
// filed instead and each left row looked up among them; the pairs found
// (at most kMaxPairs, else the left rows are filed after all) are put in
// that same order. Rows whose key holds null never join.
//
// The plan node is immutable; one execution's state holds both sides' rows
// and the table. Pulled by one thread; the store is borrowed read-only per
// call. Reading consults the query deadline as it goes (DeadlineTicker).
#pragma once

#include <string>
#include <vector>

#include "query/executor/join/join_rows.h"
#include "query/executor/operator/deadline.h"
#include "query/executor/operator/physical_operator.h"

namespace tavrisk::executor {

class JoinOperator : public PhysicalOperator {
 public:
  static constexpr std::size_t kFileRightRatio = 4;
  static constexpr std::size_t kMaxPairs = std::size_t{1} << 20;

  JoinOperator(OperatorPtr left, OperatorPtr right, std::vector<std::string> join_vars);

  StatePtr make_state() const override;
  ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const override;
  std::vector<OperatorPtr*> children_mut() override { return {&left_, &right_}; }
  OperatorDescription describe() const override;

 protected:
  // The left row's names, then the right row's.
  Schema output_schema() const override {
    Schema out = left_->schema();
    out.bind_all(right_->schema());
    return out;
  }
  std::vector<ColumnType> output_column_types() const override { return layout().types; }

 private:
  struct State;
  // Reads both inputs (resuming where an error left them).
  std::expected<void, ExecutionError> materialize(ExecContext& ctx, State& st) const;
  // Files the right rows and pairs every left row with its partners, in
  // the order of the join's output; false, nothing kept, past kMaxPairs.
  std::expected<bool, ExecutionError> pair_by_right(State& st) const;
  const JoinLayout& layout() const;

  OperatorPtr left_;
  OperatorPtr right_;
  std::vector<std::string> join_vars_;
  // Worked out at first use, when the plan is complete.
  mutable std::optional<JoinLayout> layout_;
};

}  // namespace tavrisk::executor
