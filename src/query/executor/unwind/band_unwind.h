// BandUnwindOperator: UNWIND of a list that reads nothing of the row,
// followed by range conditions between one value of the input row (the
// probe: `m.creationDate`) and values of the element (`$bounds[k]`,
// `$y0 + k * $step`). It hands out the rows the pair UNWIND + filter would:
// per input row, the elements whose conditions hold, in list order. The
// list and each element's bounds are worked out once per run; an integer
// probe then finds its elements by a binary search over the elements'
// intervals instead of testing every element against every row.
//
// An element whose bounds are not all integers (null, a float, a string, a
// bound that failed to evaluate), and every element for a probe that is not
// an integer, is tested by the conditions themselves, by the filter's rules,
// so the rows and failures are those of the filter.
//
// The plan node is immutable once its expressions are compiled (at the first
// pull, when the plan is complete); a run's state holds the elements, their
// intervals, the input chunk and how far the current input row has gone.
// Pulled by one thread; the store is only read.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "query/executor/eval/bound.h"
#include "query/executor/operator/band_intervals.h"
#include "query/executor/operator/physical_operator.h"
#include "query/parser/ast.h"

namespace tavrisk::executor {

class BandUnwindOperator : public PhysicalOperator {
 public:
  using Limit = BandLimit;

  // `conditions` is the conjunction of the limits as written (tested where
  // an interval cannot answer).
  // `general_probe`: the probe is read by the general rules, else by the
  // filter's.
  BandUnwindOperator(OperatorPtr input, query::Expression list, std::string variable, query::Expression probe,
                     bool general_probe, std::vector<Limit> limits, query::Expression conditions);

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
    std::vector<BoundExpr> limits;  // against a row binding the variable alone
    BoundExpr conditions;           // against the output's schema
  };
  // Reads the list and works out each element's interval.
  std::expected<void, ExecutionError> prepare(const RowRef& row, const graph::GraphStore& store, State& st) const;
  // The elements row `row` of the input chunk pairs with, into st.matches.
  std::expected<void, ExecutionError> match(const RowRef& row, const graph::GraphStore& store, State& st) const;

  OperatorPtr input_;
  query::Expression list_;
  std::string variable_text_;
  Name variable_;
  query::Expression probe_;
  bool general_probe_;
  std::vector<Limit> limits_;
  query::Expression conditions_;
  Schema element_schema_;
  // Set by the first pull, when the plan is complete; points into the
  // expressions above.
  mutable std::optional<Compiled> compiled_;
};

}  // namespace tavrisk::executor
