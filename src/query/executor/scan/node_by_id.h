// NodeByIdOperator: binds a variable to the nodes named by identifier (from a
// query's id predicate), in list order, skipping ids without a live node and
// nodes that lack one of the labels.
//
// Owned by its plan and pulled by one thread; the store is borrowed read-only.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "graph/types.h"
#include "query/executor/operator/physical_operator.h"

namespace tavrisk::executor {

class NodeByIdOperator : public PhysicalOperator {
 public:
  NodeByIdOperator(std::vector<NodeId> ids, std::string var, std::vector<graph::Label> labels);

  RecordResult next(const GraphStore& store) override;
  BatchResult next_batch(const GraphStore& store, std::size_t batch_size) override;
  void reset() override;
  OperatorDescription describe() const override;

 protected:
  Schema output_schema() const override { return Schema({var_}); }

 private:
  std::vector<NodeId> ids_;
  std::string var_text_;
  Name var_;
  std::vector<graph::Label> labels_;
  std::size_t position_ = 0;
};

}  // namespace tavrisk::executor
