// ChainCountOperator: the number of paths of a fixed chain of hops
// (n0)-[h1]-(n1)-...-[hk]-(nk), in total or per node of one position, read
// from the adjacency lists without building a row per path.
//
// Each position's admissible nodes come from its own input (a label scan
// and the filters that read only that node) or are every node when the
// position has none. The first k-1 hops are walked; the last hop is not: its
// admissible relationships are counted once per node, and each path adds the
// count of its last node, less the relationships the path has already used
// that the last hop would take (relationship uniqueness, exact). Walked hops
// skip the relationships already used.
//
// Two hops through a middle node: per middle node, (relationships in from
// the first position) times (relationships out to the last), less the ones
// that would serve both. A side whose far position tests nothing but labels
// that every end of its types carries (or has no labels) reads the counts
// from the kept per-type degrees (type_degrees.h) instead of walking lists;
// with both sides so, the count is a sum over node ids.
//
// When no relationship can serve two hops (their type lists share no type),
// the paths through a node are the paths reaching it from one end times the
// paths leaving it for the other: the counts are carried a position at a
// time from the end that admits fewer nodes, so each node's lists are read
// once per position however many paths pass through it, and the other
// side's counts are read, once per node, only for the nodes reached.
//
// Grouped by a position other than the last (the planner turns the chain
// round otherwise): one row per node of that position whose count is not 0,
// binding the node and the count, or, with group properties, one row per
// group of those properties' values (binding a node of the group, the first
// one met). Ungrouped: one row, the count alone.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "query/executor/operator/physical_operator.h"
#include "query/parser/ast.h"

namespace tavrisk::executor {

struct ChainHop {
  std::vector<std::string> types;  // empty: any type
  query::Direction direction = query::Direction::Outgoing;
};

struct ChainGrouping {
  std::string variable;
  std::size_t position = 0;  // below the number of hops
  // The properties the rows are grouped by; empty: per node.
  std::vector<std::string> keys;
};

class ChainCountOperator : public PhysicalOperator {
 public:
  // `members` has one entry per position (hops.size() + 1): the input whose
  // first column lists the admissible nodes, or null for every node.
  // `labels` too: the position's labels when its member tests nothing else
  // (empty for no member), nullopt when the member filters.
  ChainCountOperator(std::vector<OperatorPtr> members, std::vector<std::optional<std::vector<std::string>>> labels,
                     std::vector<ChainHop> hops, std::optional<ChainGrouping> grouping, std::string count_alias,
                     std::string shape);

  StatePtr make_state() const override;
  ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const override;
  std::vector<OperatorPtr*> children_mut() override;
  OperatorDescription describe() const override;

 protected:
  Schema output_schema() const override;
  std::vector<ColumnType> output_column_types() const override;

 public:
  // The run state (the counting walk in the source file reads it).
  struct State;

 private:
  ExecResult<void> count(ExecContext& ctx, State& st) const;
  // The admissible nodes of position p from its member, into st.admissible[p].
  ExecResult<void> gather(ExecContext& ctx, State& st, std::size_t p) const;
  // Two hops, ungrouped or grouped by the middle node.
  ExecResult<void> count_through_middle(ExecContext& ctx, State& st) const;
  // Hops whose type lists share no type, a position at a time.
  ExecResult<void> count_by_positions(ExecContext& ctx, State& st) const;

  std::vector<OperatorPtr> members_;
  std::vector<std::optional<std::vector<std::string>>> labels_;
  std::vector<ChainHop> hops_;
  std::optional<ChainGrouping> grouping_;
  std::string count_alias_;
  std::string shape_;
};

}  // namespace tavrisk::executor
