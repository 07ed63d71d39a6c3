// NodeListLookupOperator: for every input row, evaluates an expression that
// gives a list and binds a variable to each node the list names, so that a
// MATCH whose WHERE says `n IN list` or `id(n) IN list`, the list bound
// before it, walks from the list's members instead of from every node.
//
// Members: the list's nodes (`n IN list`) or the nodes whose identifiers its
// numbers are (`id(n) IN list`: an integer, or a float of an integer's
// value), each node once, in list order, skipping identifiers without a live
// node and nodes that carry none of the labels (a pattern's labels are
// alternatives; none: any node). Those are the nodes the condition keeps at
// most, so the planner keeps the condition above the lookup, which decides.
// A row whose value is no list finds one node of the labels (the condition
// then fails on it as it would on any), or none when there is none.
//
// The plan node is immutable once its expression is compiled (at the first
// pull, when the plan is complete); a run's state holds the input chunk, the
// ids found for the current input row and how far they have gone. Pulled by
// one thread; the store is borrowed read-only per call.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "graph/model/types.h"
#include "query/executor/eval/bound.h"
#include "query/executor/operator/physical_operator.h"
#include "query/parser/ast.h"

namespace tavrisk::executor {

class NodeListLookupOperator : public PhysicalOperator {
 public:
  // What the list's items name: the nodes themselves, or their identifiers.
  enum class Items : std::uint8_t { Nodes, Ids };

  NodeListLookupOperator(OperatorPtr input, std::string var, std::vector<graph::Label> labels,
                         query::Expression expression, Items items);

  StatePtr make_state() const override;
  ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const override;
  std::vector<OperatorPtr*> children_mut() override { return {&input_}; }
  OperatorDescription describe() const override;

 protected:
  Schema output_schema() const override { return extend_schema(input_->schema(), {&var_}); }
  // The input's columns and the bound node's id column.
  std::vector<ColumnType> output_column_types() const override;

 private:
  struct State;
  // The members of one row's value into `st.found`.
  void find(const Value& list, State& st, const GraphStore& store) const;

  OperatorPtr input_;
  std::string var_text_;
  Name var_;
  std::vector<graph::Label> labels_;
  query::Expression expression_;
  Items items_;
  // The expression compiled against the input's schema; points into
  // expression_. Set by the first pull, when the plan is complete.
  mutable std::optional<BoundExpr> bound_;
};

}  // namespace tavrisk::executor
