// OptionalExpandOperator: an OPTIONAL MATCH whose pattern is a chain from a
// node the input rows already bind, matched per input row. For every input
// row it walks the chain's hops from that node (relationship types,
// direction, labels of each node reached; no relationship twice in one
// match) and emits one row per complete match that passes the optional
// part's predicate; an input row with no such match (its start null, not
// carrying the start labels, or nothing found) comes out once with every
// name of the optional part null. The rows are those of a left outer join of
// the input with the pattern's matches on the start node, at a cost in
// proportion to the start nodes' relationships instead of the whole graph.
//
// The plan node is immutable apart from the predicate, compiled at the first
// pull; one execution's state holds the input chunk, the row being matched
// and the walk's position at every hop (buffers reused from row to row), so
// a row with more matches than a chunk holds resumes at the next pull.
// Output rows repeat their input row's columns (and its used relationships)
// and bind the reached nodes as ids. Pulled by one thread; the store is
// borrowed read-only per call.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "graph/model/types.h"
#include "query/executor/eval/bound.h"
#include "query/executor/filter/column_predicate.h"
#include "query/executor/operator/physical_operator.h"
#include "query/parser/ast.h"

namespace tavrisk::executor {

// One relationship of the chain and the node it reaches.
struct OptionalHop {
  std::optional<std::string> target_var;  // the reached node's variable, when written
  std::optional<std::string> edge_var;  // the relationship's variable, when written
  std::vector<std::string> edge_types;  // empty: any type
  query::Direction direction = query::Direction::Outgoing;
  std::vector<graph::Label> target_labels;  // the reached node must carry one of them
};

class OptionalExpandOperator : public PhysicalOperator {
 public:
  // Both predicates read the output row (the input's names and the
  // chain's). A match counts when `filter` holds as a WHERE filter decides
  // it (null drops the match, a value that is not a Boolean is an error) and
  // `join` evaluates to true (anything else drops it), the two ways the
  // conditions of an OPTIONAL MATCH are tested inside its pattern and
  // against the rows before it.
  OptionalExpandOperator(OperatorPtr input, std::string start_var, std::vector<graph::Label> start_labels,
                         std::vector<OptionalHop> hops, std::optional<query::Expression> filter,
                         std::optional<query::Expression> join);

  // Only the rows it pads with nulls: a row with a match hands nothing up,
  // its walk ending at the first match (the statement drops such rows).
  OptionalExpandOperator& unmatched_only() {
    unmatched_only_ = true;
    return *this;
  }

  StatePtr make_state() const override;
  ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const override;
  std::vector<OperatorPtr*> children_mut() override { return {&input_}; }
  OperatorDescription describe() const override;

 protected:
  Schema output_schema() const override;
  std::vector<ColumnType> output_column_types() const override;

 private:
  struct State;
  struct Step;

  // Starts matching input row `row`; false when it can match nothing.
  ExecResult<bool> begin_row(State& st, std::size_t row, const GraphStore& store) const;
  // Hands `visit` each relationship of hop `k` leaving `from` that reaches a
  // node it accepts, until `visit` returns true.
  template <class Visit>
  void walk_hop(State& st, std::size_t k, NodeId from, const GraphStore& store, Visit&& visit) const;
  // Lists the relationships of hop `k` leaving `from` that reach a node it accepts.
  void load_level(State& st, std::size_t k, NodeId from, const GraphStore& store) const;
  // Loads hop `k` from `from`; true when, the rows' matches not wanted
  // (unmatched_only_), the last hop made a match (the row is done).
  ExecResult<bool> load(State& st, std::size_t k, NodeId from, Chunk& out, std::size_t at,
                        const GraphStore& store) const;
  // The last hop from `from` up to its first relationship that completes a
  // match the predicates accept; true when there is one.
  ExecResult<bool> first_match(State& st, NodeId from, Chunk& out, std::size_t at, const GraphStore& store) const;
  // The same for a one-hop chain whose predicate reads only the reached
  // node (far_filter_): the candidates are tested a chunk at a time on
  // columns read from the store. Nothing when the column predicate cannot
  // decide (first_match then walks again).
  std::optional<bool> first_match_by_columns(State& st, NodeId from, const GraphStore& store) const;
  // Writes the current match as output row `at` (only the chain's cells
  // where `row_written` says the input row's are there) and tests the
  // predicates there.
  ExecResult<bool> accepts(State& st, Chunk& out, std::size_t at, const GraphStore& store,
                           bool row_written = false) const;
  void write_hops(State& st, Chunk& out, std::size_t at, bool padded, const GraphStore& store) const;
  // Writes the current match (or, `padded`, the nulls) as output row `at`.
  void write_row(State& st, Chunk& out, std::size_t at, bool padded, const GraphStore& store) const;

  OperatorPtr input_;
  Name start_var_;
  std::vector<graph::Label> start_labels_;
  std::vector<OptionalHop> hops_;
  std::optional<query::Expression> filter_;
  std::optional<query::Expression> join_;
  // The predicates compiled against the output schema at the first pull;
  // they point into filter_ and join_.
  mutable std::optional<BoundExpr> bound_filter_;
  mutable std::optional<BoundExpr> bound_join_;
  mutable bool compiled_ = false;
  // For unmatched_only_ over one hop without a join condition, the filter
  // as a column predicate over the reached node alone, when it has that
  // shape; with the column types of the chunk it tests (the reached node's
  // ids, every other column unread).
  mutable std::optional<ColumnPredicate> far_filter_;
  mutable std::vector<ColumnType> far_types_;
  bool unmatched_only_ = false;
};

}  // namespace tavrisk::executor
