// KeyedUnwindOperator: UNWIND of a list that reads nothing of the row, under
// a filter `probe = element` whose probe reads the input row alone (the
// rows of an UNWIND of names, each met by the node that holds it). It hands
// up the rows the UNWIND would, less those whose element the probe's value
// cannot equal: per input row only the elements equal to the probe, in
// list order, found in a hash of the list made once per run. The filter
// stays above and decides each row it is handed.
//
// The list is looked up so only when every element is null or a string
// other than 'true' and 'false' (of any case): the filter's equality between
// such an element and any property value is then the plain one, and never
// fails. A probe that is not a property value (a node, a relationship), or
// that fails to evaluate, is handed every element, so the filter meets it as
// it would have; so is every row of a list of other elements.
//
// The plan node is immutable once its expressions are compiled (at the first
// pull, when the plan is complete); a run's state holds the elements, their
// hash, the input chunk and how far the current input row has gone. Pulled
// by one thread; the store is only read.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "query/executor/eval/bound.h"
#include "query/executor/operator/physical_operator.h"
#include "query/parser/ast.h"

namespace tavrisk::executor {

class KeyedUnwindOperator : public PhysicalOperator {
 public:
  KeyedUnwindOperator(OperatorPtr input, query::Expression list, std::string variable, query::Expression probe);

  StatePtr make_state() const override;
  ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const override;
  std::vector<OperatorPtr*> children_mut() override { return {&input_}; }
  OperatorDescription describe() const override;

 protected:
  Schema output_schema() const override { return extend_schema(input_->schema(), {&variable_}); }
  std::vector<ColumnType> output_column_types() const override;

 private:
  struct State;
  struct Compiled {
    BoundExpr list;
    BoundExpr probe;
  };
  // Reads the list and files its elements (once per run).
  std::expected<void, ExecutionError> prepare(const RowRef& row, const graph::GraphStore& store, State& st) const;
  // The elements input row `row` is handed, into st.matches.
  void match(const RowRef& row, const graph::GraphStore& store, State& st) const;

  OperatorPtr input_;
  query::Expression list_;
  std::string variable_text_;
  Name variable_;
  query::Expression probe_;
  // Set by the first pull, when the plan is complete; points into the
  // expressions above.
  mutable std::optional<Compiled> compiled_;
};

}  // namespace tavrisk::executor
