// OptionalApplyOperator: an OPTIONAL MATCH matched per input row by a plan
// part that starts from that row (an ArgumentOperator at its leaf): every
// row the part makes for the input row comes out, and an input row for
// which it makes none comes out once with the part's own names null. The
// rows are those of a left outer join of the input with the pattern's
// matches, at the cost of searching from each row's bound nodes instead of
// matching the pattern over the whole graph (a variable-length hop or a
// shortest path whose ends the rows bind).
//
// The part's rows extend the input's (its schema starts with the input's
// slots), so a padded row is the input row with the part's other columns
// null. The plan node is immutable; a run's state holds the input chunk,
// the row being matched, the part's run state for it (made afresh per row)
// and the part's chunk being handed on. Pulled by one thread; the store is
// borrowed read-only per call; the part's operators read the deadline.
#pragma once

#include "query/executor/operator/physical_operator.h"

namespace tavrisk::executor {

class OptionalApplyOperator : public PhysicalOperator {
 public:
  OptionalApplyOperator(OperatorPtr input, OperatorPtr part);
  // Only the rows it pads with nulls: the part's search for a row stops at
  // its first row, and nothing goes up for it (the statement drops such
  // rows).
  OptionalApplyOperator& unmatched_only() {
    unmatched_only_ = true;
    return *this;
  }

  StatePtr make_state() const override;
  ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const override;
  std::vector<OperatorPtr*> children_mut() override { return {&input_, &part_}; }
  OperatorDescription describe() const override;

 protected:
  Schema output_schema() const override { return part_->schema(); }
  std::vector<ColumnType> output_column_types() const override { return part_->column_types(); }

 private:
  struct State;
  OperatorPtr input_;
  OperatorPtr part_;
  bool unmatched_only_ = false;
};

}  // namespace tavrisk::executor
