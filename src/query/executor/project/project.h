// ProjectOperator: the items of a RETURN. Every input row becomes a new row
// holding only the projected columns under their aliases. Here late
// materialisation ends: a variable bound to a node or relationship reference
// is turned into a full copy read from the store (unless references are
// passed through, below: then it ends where the result is read).
//
// The plan node is immutable once its items are compiled (at the first
// pull, when the plan is complete); a run's state holds its input's state
// and the input chunk. Pulled by one thread; the store is borrowed read-only
// per call.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "query/executor/eval/bound.h"
#include "query/executor/operator/physical_operator.h"
#include "query/parser/ast.h"

namespace tavrisk::executor {

class ProjectOperator : public PhysicalOperator {
 public:
  ProjectOperator(OperatorPtr input, std::vector<std::pair<query::Expression, std::string>> projections);

  // The projection's evaluator: the general evaluator's rules, with every
  // variable read inside the expression materialised, unless
  // `copy_references` is false (references passed through: see below).
  // With it true, a node or relationship a list, a map or a path of the
  // result names must still be in the store, as one materialised must.
  static ExecResult<Value> evaluate_expression(const BoundExpr& expr, const RowRef& record, const GraphStore& store,
                                               bool copy_references = true);
  // The same for an expression outside a plan, compiled for the one row.
  static ExecResult<Value> evaluate_expression(const query::Expression& expr, const Record& record,
                                               const GraphStore& store);
  // A variable's value as the projection returns it: references become
  // copies of the node or relationship, everything else is copied.
  static ExecResult<Value> materialize(const Value& value, const GraphStore& store);

  // Items hand nodes and relationships up as the references they hold (a
  // bare variable over an id column hands the column up as it is), and
  // expressions read them in place: the result's reader builds each node
  // or relationship once. Read plans only: there the store does not change
  // while the plan runs, so an object built at the result reads what a copy
  // made here would, and a row that passes a node on, or reads its id,
  // copies none of its labels and properties. Called before the plan is run.
  void pass_references() { pass_references_ = true; }

  StatePtr make_state() const override;
  ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const override;
  bool try_push_limit(std::size_t limit) override { return input_->try_push_limit(limit); }
  // A row for each row of the input.
  std::optional<std::size_t> rows_after(const OperatorState& state) const override;
  std::vector<OperatorPtr*> children_mut() override { return {&input_}; }
  OperatorDescription describe() const override;


 protected:
  // The items' names, in order.
  Schema output_schema() const override { return Schema(aliases_); }
  std::vector<ColumnType> output_column_types() const override;

 private:
  struct State;
  // Compiles the items against the input's schema, once.
  void compile(const GraphStore& store) const;

  OperatorPtr input_;
  std::vector<std::pair<query::Expression, std::string>> projections_;
  // The items compiled, in order; they point into projections_.
  mutable std::vector<BoundExpr> bound_;
  std::vector<Name> aliases_;
  // The output slot of each item (an alias given twice: its one slot, which
  // the later item fills).
  std::vector<Slot> slots_;
  bool pass_references_ = false;
  // Per item, the input slot whose id column it hands up, else kNoSlot
  // (worked out with the column types).
  mutable std::vector<Slot> id_sources_;
};

}  // namespace tavrisk::executor
