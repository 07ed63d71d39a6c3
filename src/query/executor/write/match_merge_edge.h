// MatchMergeEdgeOperator: a MERGE whose relationships all join nodes that the
// incoming rows bind, as in MATCH (a), (b) MERGE (a)-[r:KNOWS]->(b). It first
// reads its whole input; then, for every row and every relationship of the
// clause in order, it finds the relationship (as MATCH would: type,
// direction, properties, though these by value and kind as merge_pattern.h
// says) or creates it, binds it under its variable and runs
// the ON MATCH or ON CREATE items by the SET clause's rules; an item may name
// the relationship "_edge" whatever its variable (the rows carry no such
// binding). Every relationship gives its own output row: the input row with
// that relationship bound. An end bound to null, or to anything but a node,
// fails the statement naming the variable. Only then are the rows handed up.
//
// Describes itself as "Unknown"; read-only pulls are refused.
//
// The plan node is immutable once compiled (at the first pull); the run state
// holds the input's rows, the rows to hand out and the working values. Pulled
// by one thread under the store's write lock.
#pragma once

#include <vector>

#include "query/executor/operator/physical_operator.h"
#include "query/executor/write/merge_pattern.h"
#include "query/executor/write/set_items.h"

namespace tavrisk::executor {

class MatchMergeEdgeOperator : public PhysicalOperator {
 public:
  // One pattern per relationship, each of one relationship between two named
  // nodes (MergePattern::relationship).
  MatchMergeEdgeOperator(OperatorPtr input, std::vector<MergePattern> relationships, SetItems on_create,
                         SetItems on_match);

  StatePtr make_state() const override;
  ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const override;
  std::vector<OperatorPtr*> children_mut() override { return {&input_}; }
  bool is_mutating() const override { return true; }

 protected:
  Schema output_schema() const override;
  std::vector<ColumnType> output_column_types() const override;

 private:
  struct State;
  void compile(const GraphStore& store) const;
  ExecResult<void> merge_all(GraphStore& store, std::string_view tenant, State& st) const;

  OperatorPtr input_;
  mutable std::vector<MergeMatcher> matchers_;
  mutable SetItems on_create_;
  mutable SetItems on_match_;
  // Per relationship, its variable's output slot, or kNoSlot.
  mutable std::vector<Slot> edge_slots_;
};

}  // namespace tavrisk::executor
