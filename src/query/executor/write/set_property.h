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

#include "query/executor/operator/physical_operator.h"
#include "query/executor/write/set_items.h"
#include "query/executor/write/write_common.h"
#include "query/parser/ast.h"

namespace tavrisk::executor {

class SetPropertyOperator : public PhysicalOperator {
 public:
  // `assignments` in the order written.
  SetPropertyOperator(OperatorPtr input, std::vector<SetAssignment> assignments);

  StatePtr make_state() const override { return std::make_unique<WriterState>(*input_); }
  ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const override;
  std::vector<OperatorPtr*> children_mut() override { return {&input_}; }
  bool is_mutating() const override { return true; }
  OperatorDescription describe() const override;

  const std::vector<SetAssignment>& assignments() const noexcept { return items_.assignments(); }

 protected:
  Schema output_schema() const override { return input_->schema(); }
  std::vector<ColumnType> output_column_types() const override { return input_->column_types(); }

 private:
  OperatorPtr input_;
  // Compiled against the input's schema at the first pull, when the plan is
  // complete.
  mutable SetItems items_;
};

}  // namespace tavrisk::executor
