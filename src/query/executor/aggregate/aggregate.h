// AggregateOperator: the hash aggregation of a RETURN that aggregates. On
// its first pull it reads its whole input, groups the rows by the values of
// its group keys and folds every aggregate over each group (aggregation.h),
// then hands up one row per group binding the key aliases and the aggregate
// aliases. A global aggregation (no keys) yields one row even over no input.
//
// Writes below it: like every reading operator in a mutating run, each
// writer below it has run to the end (prepare_writes) before its first row
// goes up, whatever a LIMIT above keeps; a pushed-down limit is refused, and
// a second run replays the writers' rows without writing again.
//
// The plan node is immutable once its expressions are compiled (at the first
// pull, when the plan is complete); a run's state holds the computed rows.
// Pulled by one thread; the store is borrowed read-only per call.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "query/executor/aggregate/aggregation.h"
#include "query/executor/operator/physical_operator.h"

namespace tavrisk::executor {

class AggregateOperator : public PhysicalOperator {
 public:
  AggregateOperator(OperatorPtr input, GroupKeys group_keys, std::vector<AggregateFunction> aggregates);

  StatePtr make_state() const override;
  ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const override;
  std::vector<OperatorPtr*> children_mut() override { return {&input_}; }
  bool is_mutating() const override { return input_->is_mutating(); }
  bool writes() const override { return false; }
  OperatorDescription describe() const override;

  const Aggregation& aggregation() const { return aggregation_; }
  const PhysicalOperator& input() const { return *input_; }

 protected:
  // The key aliases, then the aggregate aliases (a name given twice keeps
  // its first slot and takes the later value).
  Schema output_schema() const override;

 private:
  struct State;

  OperatorPtr input_;
  Aggregation aggregation_;
  // The output slot of each key, then of each aggregate.
  std::vector<Slot> slots_;
};

// Reads `input` to its end into `run` (chunk by chunk, the deadline read
// before every tenth batch of 65,536 rows) and ends the run: what the
// aggregation and the aggregating WITH barrier share.
ExecResult<void> aggregate_input(const PhysicalOperator& input, ExecContext& ctx, OperatorState& input_state,
                                 Chunk& in, AggregationRun& run);

}  // namespace tavrisk::executor
