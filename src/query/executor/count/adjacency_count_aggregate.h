// AdjacencyCountAggregateOperator: for the nodes its input binds to one
// variable, the number of their relationships of one type in one direction
// (optionally only those whose far end carries a label), read from the
// adjacency lists without building a row per relationship.
//
// Modes: with no group properties and no DISTINCT it streams (an input node
// with a count of 0 gives no row); with group properties it sums the counts
// per group of property values (a group whose sum is 0 gives no row); with
// DISTINCT it counts distinct far ends per group (per node without group
// properties), and a group without any gives no row. Every output row binds
// the source variable (a node of its group: the first one met) and the
// count, nothing else.
//
// The plan node is immutable; the groups and the cursor live in the run
// state. The store is borrowed read-only per pull.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "query/executor/operator/physical_operator.h"
#include "query/parser/ast.h"

namespace tavrisk::executor {

class AdjacencyCountAggregateOperator : public PhysicalOperator {
 public:
  AdjacencyCountAggregateOperator(OperatorPtr input, std::string source_var, std::string count_alias,
                                  std::string edge_type, std::vector<std::string> group_keys,
                                  std::optional<std::string> target_label, bool distinct, query::Direction direction);

  StatePtr make_state() const override;
  ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const override;
  std::vector<OperatorPtr*> children_mut() override { return {&input_}; }
  OperatorDescription describe() const override;

  const std::vector<std::string>& group_keys() const { return group_keys_; }
  bool distinct() const { return distinct_; }

 protected:
  Schema output_schema() const override { return Schema({Name(source_var_), Name(count_alias_)}); }
  std::vector<ColumnType> output_column_types() const override { return {ColumnType::NodeId, ColumnType::Value}; }

 private:
  struct State;
  bool streaming() const { return group_keys_.empty() && !distinct_; }
  // Reads the whole input into the state's groups.
  ExecResult<void> build_groups(ExecContext& ctx, State& st) const;
  // The group of the values in row `i` of the state's key columns, a new
  // one (first node `id`) when no group has them.
  std::size_t key_group(State& st, std::size_t i, NodeId id) const;

  OperatorPtr input_;
  std::string source_var_;
  std::string count_alias_;
  std::string edge_type_;
  std::vector<std::string> group_keys_;
  std::optional<std::string> target_label_;
  bool distinct_;
  query::Direction direction_;
};

}  // namespace tavrisk::executor
