// UnwindOperator: UNWIND list AS variable. For every input row the list
// expression is evaluated once, and one row per element comes out: the input
// row with the variable bound to the element. Lists (runtime lists, Arrays
// and Vectors) unwind; null and every other value unwind to nothing.
//
// The plan node is immutable once its expression is compiled (at the first
// pull, when the plan is complete); a run's state holds the input chunk, the
// list of the input row being unwound and how far it has gone, so a long
// list spreads over several chunks. Pulled by one thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "query/executor/eval/bound.h"
#include "query/executor/operator/physical_operator.h"
#include "query/parser/ast.h"

namespace tavrisk::executor {

class UnwindOperator : public PhysicalOperator {
 public:
  UnwindOperator(OperatorPtr input, query::Expression expression, std::string variable);

  StatePtr make_state() const override;
  ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const override;
  std::vector<OperatorPtr*> children_mut() override { return {&input_}; }
  OperatorDescription describe() const override;

  const query::Expression& expression() const { return expression_; }
  const std::string& variable() const { return variable_text_; }

 protected:
  Schema output_schema() const override { return extend_schema(input_->schema(), {&variable_}); }
  // The input's columns; the variable's slot holds Values.
  std::vector<ColumnType> output_column_types() const override;

 private:
  struct State;

  OperatorPtr input_;
  query::Expression expression_;
  std::string variable_text_;
  Name variable_;
  // The list expression compiled against the input's schema; points into
  // expression_. Set by the first pull, when the plan is complete.
  mutable std::optional<BoundExpr> bound_;
};

}  // namespace tavrisk::executor
