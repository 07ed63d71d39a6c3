// WithBarrierOperator: one WITH clause as a barrier. On its first pull it
// reads its whole input and computes the clause's rows: the items projected
// (each row binds only the names the WITH exports), or, for an aggregating
// WITH, one row per group of its aggregation (an Aggregate operator it owns
// as its input) with the items evaluated over that group's keys and
// results; then WHERE, DISTINCT (the first of equal rows), a stable ORDER
// BY, SKIP and LIMIT. Items read an unbound variable as Null. A WHERE or an
// ORDER BY key that fails to evaluate fails the query.
//
// ORDER BY keys of a plain WITH read the input row (the planner writes them
// over the input's names, so a key may name what the WITH drops); those of
// an aggregating WITH read the produced row. With ORDER BY and a LIMIT only
// the rows that can still make the cut are kept while reading; a plain
// WITH ... LIMIT without ORDER BY stops reading its input once it has its
// rows (writes below have all run before: see below).
//
// Writes below it: like every reading operator in a mutating run, each
// writer below it has run to the end (prepare_writes) before the WITH is
// evaluated, whatever its LIMIT keeps; a pushed limit is refused, and a
// second run replays the writers' rows without writing again.
//
// The plan node is immutable once its expressions are compiled (at the
// first pull); a run's state holds the produced rows. Pulled by one thread;
// the store is borrowed read-only per call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "query/executor/aggregate/aggregate.h"
#include "query/executor/eval/bound.h"
#include "query/executor/operator/physical_operator.h"
#include "query/parser/ast.h"

namespace tavrisk::executor {

struct WithBarrierSpec {
  // (expression, column name), one per item. Aggregating: written over the
  // key columns and the aggregates' aliases.
  std::vector<std::pair<query::Expression, std::string>> items;
  std::optional<query::Expression> where;
  // (key, ascending).
  std::vector<std::pair<query::Expression, bool>> order_keys;
  // Whether the keys read the input row (a plain WITH) or the produced row.
  bool order_over_input = false;
  bool distinct = false;
  std::optional<std::uint64_t> skip;
  std::optional<std::uint64_t> limit;
  // An aggregating WITH: its group keys and aggregates.
  bool aggregating = false;
  GroupKeys group_keys;
  std::vector<AggregateFunction> aggregates;
};

class WithBarrierOperator : public PhysicalOperator {
 public:
  WithBarrierOperator(OperatorPtr input, WithBarrierSpec spec);

  const WithBarrierSpec& spec() const { return spec_; }
  // Replaces the WHERE; only while the plan is being built (before the
  // first pull compiles it).
  void set_where(std::optional<query::Expression> where) { spec_.where = std::move(where); }

  StatePtr make_state() const override;
  ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const override;
  std::vector<OperatorPtr*> children_mut() override { return {&input_}; }
  bool is_mutating() const override { return input_->is_mutating(); }
  bool writes() const override { return false; }
  OperatorDescription describe() const override;

 protected:
  // The items' names.
  Schema output_schema() const override;

 private:
  struct State;
  void compile(const GraphStore& store) const;
  // Reads the input and leaves the rows to hand out in the state.
  ExecResult<void> execute_all(ExecContext& ctx, State& st) const;
  // Keeps the `bound` best rows of the state by the order keys.
  ExecResult<void> keep_best(State& st, std::size_t bound) const;
  bool before(const State& st, std::uint32_t a, std::uint32_t b) const;
  // Whether the state's candidate keys sort before its threshold.
  bool before_threshold(const State& st) const;

  OperatorPtr input_;  // for an aggregating WITH, the Aggregate over the rows
  WithBarrierSpec spec_;
  std::vector<Name> names_;
  std::vector<Slot> slots_;  // output slot of each item
  // Compiled at the first pull; they point into spec_.
  mutable bool compiled_ = false;
  mutable std::vector<BoundExpr> items_;
  mutable std::optional<BoundExpr> where_;
  mutable std::vector<BoundExpr> keys_;
};

}  // namespace tavrisk::executor
