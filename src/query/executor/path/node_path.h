// NodePathOperator: the named path of a pattern that is a single node, as in
// MATCH p = (a). Each input row passes with the path variable bound to the
// path of that one node and no relationships; a row whose name holds null
// or a value that is not a node matches nothing and goes. Longer named paths
// are built by the expansions themselves.
//
// The plan node is immutable; a run's state holds its input's state and the
// input chunk, whose rows are written out with the path beside them.
// Pulled by one thread; the store is not read.
#pragma once

#include <string>

#include "query/executor/operator/physical_operator.h"

namespace tavrisk::executor {

class NodePathOperator : public PhysicalOperator {
 public:
  NodePathOperator(OperatorPtr input, const std::string& node_var, const std::string& path_var);

  StatePtr make_state() const override;
  ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const override;
  std::vector<OperatorPtr*> children_mut() override { return {&input_}; }
  OperatorDescription describe() const override;

 protected:
  Schema output_schema() const override { return extend_schema(input_->schema(), {&path_var_}); }
  std::vector<ColumnType> output_column_types() const override;

 private:
  struct State;

  OperatorPtr input_;
  Name node_var_;
  Name path_var_;
};

}  // namespace tavrisk::executor
