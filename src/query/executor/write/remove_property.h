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

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "query/executor/operator/physical_operator.h"
#include "query/executor/write/label_mutation.h"
#include "query/parser/ast.h"

namespace tavrisk::executor {

// (variable, property key)
using PropertyRemoval = std::pair<std::string, std::string>;

// The items of REMOVE clauses applied to one row: the properties first, then
// the labels (a label item on null is skipped, on anything but a node fails,
// as SET's label items do). Plan-time data, compiled once against the rows'
// schema. Used by RemovePropertyOperator and the body of FOREACH.
class RemoveItems {
 public:
  RemoveItems(std::vector<PropertyRemoval> properties, std::vector<LabelChange> labels)
      : properties_(std::move(properties)), labels_(std::move(labels)) {}
  // The items of the clauses in written order.
  static RemoveItems of_clauses(std::span<const query::RemoveClause> clauses);

  const std::vector<PropertyRemoval>& properties() const noexcept { return properties_; }
  const std::vector<LabelChange>& labels() const noexcept { return labels_; }

  // Once; later calls do nothing.
  void compile(const Schema& schema);
  ExecResult<void> apply(GraphStore& store, std::string_view tenant, const RowRef& row) const;

 private:
  std::vector<PropertyRemoval> properties_;
  std::vector<LabelChange> labels_;
  bool compiled_ = false;
  std::vector<Slot> property_slots_;
  std::vector<Slot> label_slots_;
};

class RemovePropertyOperator : public PhysicalOperator {
 public:
  // `items` in the order written.
  RemovePropertyOperator(OperatorPtr input, std::vector<PropertyRemoval> items);

  StatePtr make_state() const override { return input_->make_state(); }
  ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const override;
  std::vector<OperatorPtr*> children_mut() override { return {&input_}; }
  bool is_mutating() const override { return true; }
  OperatorDescription describe() const override;

  const std::vector<PropertyRemoval>& items() const noexcept { return items_.properties(); }

 protected:
  Schema output_schema() const override { return input_->schema(); }
  std::vector<ColumnType> output_column_types() const override { return input_->column_types(); }

 private:
  OperatorPtr input_;
  // Properties only; compiled on the first pull.
  mutable RemoveItems items_;
};

}  // namespace tavrisk::executor
