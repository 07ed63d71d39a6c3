// HierarchyOrderTestOperator: passes on the input rows whose node (bound to
// a variable) lies at or below a fixed node in a hierarchy index; negated,
// the rows whose node does not, including nodes the index does not hold.
// Rows whose variable holds no node are dropped either way. It narrows the
// selection of its input's chunk and moves no row.
//
// The plan node is immutable; a run's state holds the input's state. The
// index is looked up on every pull and its entry read-locked for the whole
// pull, the input's pulls included.
#pragma once

#include <string>

#include "graph/model/types.h"
#include "query/executor/operator/deadline.h"
#include "query/executor/operator/physical_operator.h"

namespace tavrisk::executor {

class HierarchyOrderTestOperator final : public PhysicalOperator {
 public:
  HierarchyOrderTestOperator(std::string index_name, std::string variable, OperatorPtr input, graph::NodeId pinned,
                             bool negated);

  StatePtr make_state() const override;
  ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const override;
  std::vector<OperatorPtr*> children_mut() override { return {&input_}; }
  OperatorDescription describe() const override;

 protected:
  Schema output_schema() const override { return input_->schema(); }
  std::vector<ColumnType> output_column_types() const override { return input_->column_types(); }

 private:
  struct State;

  std::string index_name_;
  std::string variable_;
  OperatorPtr input_;
  graph::NodeId pinned_;
  bool negated_;
};

}  // namespace tavrisk::executor
