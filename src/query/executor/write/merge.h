// MergeOperator: a MERGE clause. For every row of its input (one empty row
// when MERGE opens the query) it finds the clause's pattern or creates it
// whole (see merge_pattern.h), binds the pattern's nodes, relationships and
// path, then runs the ON MATCH or the ON CREATE items by the SET clause's
// rules on any variable of the row. A pattern of one node written without a
// variable binds that node as "n", unless the row already binds n. Each row
// sees what the rows before it created. Every row goes up, one output row
// per input row; an error fails the statement after the rows before it.
//
// Describes itself as "Unknown", as the other creating operators do, and
// answers is_mutating() with false while it writes.
//
// The plan node is immutable once compiled (at the first pull); the run state
// holds the input's state and the working values of the search. Pulled by
// one thread under the store's write lock.
#pragma once

#include <optional>
#include <vector>

#include "query/executor/operator/physical_operator.h"
#include "query/executor/write/merge_pattern.h"
#include "query/executor/write/set_items.h"

namespace tavrisk::executor {

class MergeOperator : public PhysicalOperator {
 public:
  MergeOperator(OperatorPtr input, MergePattern pattern, SetItems on_create, SetItems on_match);

  StatePtr make_state() const override;
  ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const override;
  std::vector<OperatorPtr*> children_mut() override { return {&input_}; }
  bool writes() const override { return true; }

  const MergePattern& pattern() const noexcept { return matcher_.pattern(); }
  const SetItems& on_create() const noexcept { return on_create_; }
  const SetItems& on_match() const noexcept { return on_match_; }

 protected:
  Schema output_schema() const override;
  std::vector<ColumnType> output_column_types() const override;

 private:
  struct State;
  void compile(const GraphStore& store) const;

  OperatorPtr input_;
  // Compiled on the first pull, then read-only.
  mutable MergeMatcher matcher_;
  mutable SetItems on_create_;
  mutable SetItems on_match_;
  // Output slots: per pattern node (kNoSlot for one the input binds), per
  // relationship and per path, by position.
  mutable std::vector<Slot> node_slots_;
  mutable std::vector<Slot> edge_slots_;
  mutable std::vector<Slot> path_slots_;
  // The slot of "n" for an unnamed single node, if it is bound.
  mutable Slot anonymous_slot_ = kNoSlot;
};

// The pattern's nodes and relationships, as a merge left them in `scratch`,
// written into row `row` of `out` at the given slots (kNoSlot: not written);
// the named paths in `path_slots` by the pattern's order.
void write_merged(const GraphStore& store, const MergePattern& pattern, const MergeScratch& scratch,
                  const std::vector<Slot>& node_slots, const std::vector<Slot>& edge_slots,
                  const std::vector<Slot>& path_slots, Chunk& out, std::size_t row);

}  // namespace tavrisk::executor
