// ReachedNodesOperator: binds a variable to every node that the rows of a
// walk bind under a name, each node once, in the order the walk first
// reaches it. The walk (its own plan, run to its end at the first pull)
// starts at the few nodes a lookup finds and follows relationships to the
// nodes an existence test can hold for, so a path whose node must pass such
// a test starts from those nodes instead of testing every row.
//
// The plan node is immutable; one execution's walk state, the nodes reached
// and the position among them live in its state. Pulled by one thread; the
// store is borrowed read-only per call.
#pragma once

#include <string>

#include "query/executor/operator/physical_operator.h"

namespace tavrisk::executor {

class ReachedNodesOperator : public PhysicalOperator {
 public:
  // `walk` binds the nodes reached as `var`, which this operator binds too.
  ReachedNodesOperator(OperatorPtr walk, std::string var);

  StatePtr make_state() const override;
  ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const override;
  std::vector<OperatorPtr*> children_mut() override { return {&walk_}; }
  OperatorDescription describe() const override;

 protected:
  Schema output_schema() const override { return Schema({var_}); }
  std::vector<ColumnType> output_column_types() const override { return {ColumnType::NodeId}; }

 private:
  struct State;

  OperatorPtr walk_;
  std::string var_text_;
  Name var_;
};

}  // namespace tavrisk::executor
