// MatchCreateEdgeOperator: a CREATE after reading clauses. For every input
// row it creates the pattern's new nodes (binding each in the row, so later
// nodes and the relationships can use it), then each relationship between
// the nodes the row binds, binding each under its name and the last under
// "_edge", then the pattern's path variables. One row goes up per input row.
// The first mutating pull consumes the whole input and does every write; the
// buffered rows are then handed out.
//
// Before anything of a row is written, every relationship end the row is to
// supply is checked: one that is null (an OPTIONAL MATCH that found nothing)
// or not a node fails the statement, naming the variable. A node's property
// expressions are evaluated before the node is made, so a failing one leaves
// no node behind. Values are stored as writes store them (storable_property).
//
// When the statement reads none of its rows (set_rows_unread: no RETURN and
// no write after it) and the pattern is one node or one relationship, the
// operator hands up no rows: it writes for each input chunk at once, reading
// the input in place, and builds no row, node or relationship value.
//
// Owned by its plan and pulled by one thread under the store's write lock;
// the read-only pull refuses.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "query/executor/operator/physical_operator.h"
#include "query/executor/write/write_common.h"

namespace tavrisk::executor {

class MatchCreateEdgeOperator : public PhysicalOperator {
 public:
  static constexpr std::string_view kReadOnlyMessage =
      "CREATE writes and cannot run in a read-only statement";

  MatchCreateEdgeOperator(OperatorPtr input, std::vector<NodeToCreate> nodes, std::vector<EdgeToCreate> edges,
                          std::vector<PathToCreate> paths = {});

  StatePtr make_state() const override;
  ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const override;
  std::vector<OperatorPtr*> children_mut() override { return {&input_}; }
  bool is_mutating() const override { return true; }
  // Nothing above reads the rows: the operator may hand up none.
  void set_rows_unread() { rows_unread_ = true; }

 protected:
  // The input's names, then the created nodes', the relationships' (each
  // followed by the name every created relationship is also bound under),
  // then the paths'.
  Schema output_schema() const override;
  // The input's columns as they are; the rest hold Values.
  std::vector<ColumnType> output_column_types() const override;

 private:
  struct State;

  // Writes the pattern for input row `row` of `st.in` and appends the output
  // row to the buffered rows.
  ExecResult<void> process(GraphStore& store, std::string_view tenant, State& st, std::size_t row) const;
  // Fails when a relationship end that the input row supplies is missing,
  // null or not a node.
  ExecResult<void> check_ends(const RowRef& row) const;
  // Writes for every selected row of `st.in` from `st.cursor` on, without
  // output rows (the one-spec patterns of a statement whose rows are unread).
  ExecResult<void> write_chunk(GraphStore& store, std::string_view tenant, State& st) const;
  bool writes_by_chunk() const noexcept;
  // Compiles each spec's property expressions against the names bound where
  // it stands, once: the plan is complete at the first pull.
  void compile(const GraphStore& store) const;

  OperatorPtr input_;
  std::vector<NodeToCreate> nodes_;
  std::vector<EdgeToCreate> edges_;
  std::vector<PathToCreate> paths_;
  // Per relationship spec, per end (source, target): whether the input row
  // supplies the node rather than this operator creating it.
  std::vector<std::pair<bool, bool>> supplied_ends_;
  // Names of the node specs (empty Name for a spec without one) and of the
  // relationship specs' variables.
  std::vector<Name> node_names_;
  std::vector<Name> edge_names_;
  std::vector<Name> path_names_;
  // Per spec, its property expressions compiled against the names bound
  // before it: the input's, the nodes made before it and, for a
  // relationship, every node and the relationships before it.
  mutable std::vector<CompiledProperties> node_properties_;
  mutable std::vector<CompiledProperties> edge_properties_;
  mutable std::vector<Schema> node_scopes_;
  mutable std::vector<Schema> edge_scopes_;
  mutable bool compiled_ = false;
  bool rows_unread_ = false;
};

}  // namespace tavrisk::executor
