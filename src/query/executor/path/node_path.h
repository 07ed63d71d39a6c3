// NodePathOperator: the named path of a pattern that is a single node, as in
// MATCH p = (a). Each input row passes with the path variable bound to the
// path of that one node and no relationships (a null node gives a null
// path). Longer named paths are built by the expansions themselves.
//
// Owned by its plan and pulled by one thread; keeps no state besides its
// input's.
#pragma once

#include <string>

#include "query/executor/operator/physical_operator.h"

namespace tavrisk::executor {

class NodePathOperator : public PhysicalOperator {
 public:
  NodePathOperator(OperatorPtr input, const std::string& node_var, const std::string& path_var);

  RecordResult next(const GraphStore& store) override;
  void reset() override { input_->reset(); }
  std::vector<OperatorPtr*> children_mut() override { return {&input_}; }
  OperatorDescription describe() const override;

 protected:
  Schema output_schema() const override { return extend_schema(input_->schema(), {&path_var_}); }

 private:
  OperatorPtr input_;
  Name node_var_;
  Name path_var_;
};

}  // namespace tavrisk::executor
