// RemovePropertyOperator: the property items of REMOVE (REMOVE n.name). For
// every row of its input in the mutating pull it takes each item's property
// off the node or relationship the row binds, and hands the row upward
// unchanged. Nodes go through the store's property removal, which keeps the
// property, unique-constraint and vector indexes in step. An absent property,
// a null, a name the row does not bind and a value that is neither a node nor
// a relationship change nothing and are no error.
//
// The plan node is immutable once its slots are found (at the first pull);
// the run state is its input's. Pulled by one thread under the store's write
// lock.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "query/executor/operator/physical_operator.h"

namespace tavrisk::executor {

// (variable, property key)
using PropertyRemoval = std::pair<std::string, std::string>;

class RemovePropertyOperator : public PhysicalOperator {
 public:
  // `items` in the order written.
  RemovePropertyOperator(OperatorPtr input, std::vector<PropertyRemoval> items);

  bool chunked() const override { return true; }
  StatePtr make_state() const override { return input_->make_state(); }
  ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const override;
  std::vector<OperatorPtr*> children_mut() override { return {&input_}; }
  bool is_mutating() const override { return true; }
  OperatorDescription describe() const override;

  const std::vector<PropertyRemoval>& items() const noexcept { return items_; }

 protected:
  Schema output_schema() const override { return input_->schema(); }
  std::vector<ColumnType> output_column_types() const override { return input_->column_types(); }

 private:
  OperatorPtr input_;
  std::vector<PropertyRemoval> items_;
  // Each item's slot in the input's rows (kNoSlot when they lack it).
  mutable std::vector<Slot> slots_;
};

}  // namespace tavrisk::executor
