// SetPropertyOperator: the property items of SET. For every row of its input
// in the mutating pull it applies its assignments, in the order they were
// written, to the nodes and relationships the row binds, and hands the row
// upward unchanged:
//   variable.property = value   writes one property;
//   variable = value            makes the entity's properties exactly those
//                               of the value (a map, a node or relationship,
//                               or null for none);
//   variable += value           adds the value's properties, overwriting.
// The values of the variable.property items are all evaluated against the
// row before anything of the row is written (so SET n.a = n.b, n.b = n.a
// swaps); an entity item is evaluated when its turn comes and sees what the
// items before it wrote. A failing expression fails the statement. Values are
// stored whole (lists and maps at any depth); a node, relationship or path
// cannot be a property value and fails the statement. A null target (an
// OPTIONAL MATCH that found nothing) is skipped; any other value that is not
// a node or relationship, or a relationship deleted earlier in the
// statement, fails it. The read-only pull writes nothing and passes the
// input's rows through.
//
// Owned by its plan and pulled by one thread under the store's write lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "query/executor/eval/bound.h"
#include "query/executor/operator/physical_operator.h"
#include "query/executor/write/write_common.h"
#include "query/parser/ast.h"

namespace tavrisk::executor {

// One item of SET other than a label item.
struct SetAssignment {
  std::string variable;
  // variable.property = value when present; variable = / += value otherwise.
  std::optional<std::string> property;
  // += (merge into the entity's properties) rather than = (replace them).
  bool merge = false;
  query::Expression value;

  static SetAssignment property_item(std::string variable, std::string property, query::Expression value) {
    return {std::move(variable), std::move(property), false, std::move(value)};
  }
  static SetAssignment entity_item(std::string variable, query::Expression value, bool merge) {
    return {std::move(variable), std::nullopt, merge, std::move(value)};
  }
};

class SetPropertyOperator : public PhysicalOperator {
 public:
  // `assignments` in the order written.
  SetPropertyOperator(OperatorPtr input, std::vector<SetAssignment> assignments);

  bool chunked() const override { return true; }
  StatePtr make_state() const override { return std::make_unique<WriterState>(*input_); }
  ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const override;
  std::vector<OperatorPtr*> children_mut() override { return {&input_}; }
  bool is_mutating() const override { return true; }
  OperatorDescription describe() const override;

  const std::vector<SetAssignment>& assignments() const noexcept { return assignments_; }

 protected:
  Schema output_schema() const override { return input_->schema(); }
  std::vector<ColumnType> output_column_types() const override { return input_->column_types(); }

 private:
  ExecResult<void> apply(GraphStore& store, std::string_view tenant, const RowRef& row,
                         std::vector<PropertyValue>& values) const;
  ExecResult<void> apply_entity(GraphStore& store, std::string_view tenant, const RowRef& row,
                                const SetAssignment& item, const BoundExpr& value, const Value& target) const;
  // Compiles the values and finds the targets' slots, once: the plan is
  // complete at the first pull.
  void compile(const GraphStore& store) const;

  OperatorPtr input_;
  std::vector<SetAssignment> assignments_;
  // Each assignment's value compiled against the input's schema, and its
  // target's slot there, in order (empty until the first pull); they point
  // into assignments_.
  mutable std::vector<BoundExpr> bound_values_;
  mutable std::vector<Slot> targets_;
  mutable bool compiled_ = false;
};

}  // namespace tavrisk::executor
