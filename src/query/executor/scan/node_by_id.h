// NodeByIdOperator: binds a variable to the nodes named by identifier (from a
// query's id predicate, which lists each id once), in list order, skipping
// ids without a live node and nodes that carry none of the labels (a
// pattern's labels are alternatives).
//
// The plan node is immutable; one execution's position in the list lives in
// its state. Pulled by one thread; the store is borrowed read-only per call.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "graph/model/types.h"
#include "query/executor/operator/physical_operator.h"

namespace tavrisk::executor {

class NodeByIdOperator : public PhysicalOperator {
 public:
  NodeByIdOperator(std::vector<NodeId> ids, std::string var, std::vector<graph::Label> labels);

  StatePtr make_state() const override;
  ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const override;
  OperatorDescription describe() const override;

 protected:
  Schema output_schema() const override { return Schema({var_}); }
  std::vector<ColumnType> output_column_types() const override { return {ColumnType::NodeId}; }

 private:
  struct State;

  std::vector<NodeId> ids_;
  std::string var_text_;
  Name var_;
  std::vector<graph::Label> labels_;
};

}  // namespace tavrisk::executor
