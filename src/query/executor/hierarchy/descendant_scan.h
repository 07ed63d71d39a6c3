// HierarchyDescendantScanOperator: binds a variable to the root and every
// node below it in a hierarchy index, as an id column, in the order the
// index gives them (the root is included; a root the index does not hold
// gives no row). Answers from the encoding without reading the graph.
//
// The plan node is immutable; the descendant list is made at the first pull
// of a run (under the entry's read lock, released before returning) and kept
// in the run's state, which hands it out a chunk at a time. A failed lookup
// leaves the state unloaded, so the next pull tries again.
#pragma once

#include <string>

#include "graph/model/types.h"
#include "query/executor/operator/physical_operator.h"

namespace tavrisk::executor {

class HierarchyDescendantScanOperator final : public PhysicalOperator {
 public:
  HierarchyDescendantScanOperator(std::string index_name, std::string variable, graph::NodeId root);

  StatePtr make_state() const override;
  ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const override;
  OperatorDescription describe() const override;

 protected:
  Schema output_schema() const override { return Schema({variable_}); }
  std::vector<ColumnType> output_column_types() const override { return {ColumnType::NodeId}; }

 private:
  struct State;

  std::string index_name_;
  std::string variable_text_;
  Name variable_;
  graph::NodeId root_;
};

}  // namespace tavrisk::executor
