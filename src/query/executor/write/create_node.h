// CreateNodeOperator: the nodes of a CREATE that no reading clause precedes.
// It has no input: its first mutating pull creates every node, and it hands
// upward one row binding each created node whole under its name (a node
// without a name as "__created_node_{i}", i its position from 0). Later pulls
// answer the end.
//
// Every property expression of every node is evaluated before the first node
// is made (nothing is bound yet, so none can depend on another node): a
// failing one leaves nothing behind.
//
// Owned by its plan and pulled by one thread under the store's write lock;
// the read-only pull refuses.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "query/executor/operator/physical_operator.h"
#include "query/executor/write/write_common.h"

namespace tavrisk::executor {

class CreateNodeOperator : public PhysicalOperator {
 public:
  static constexpr std::string_view kReadOnlyMessage =
      "CREATE writes and cannot run in a read-only statement";

  explicit CreateNodeOperator(std::vector<NodeToCreate> nodes);

  StatePtr make_state() const override;
  ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const override;
  bool is_mutating() const override { return true; }


 protected:
  Schema output_schema() const override { return Schema(names_); }

 private:
  using EvaluatedProperties = std::vector<std::pair<const std::string*, PropertyValue>>;

  // Creates one node with its literal and evaluated properties; on a
  // failure the node is gone again.
  ExecResult<NodeId> create_one(GraphStore& store, std::string_view tenant, const NodeToCreate& spec,
                                EvaluatedProperties evaluated) const;

  std::vector<NodeToCreate> nodes_;
  // The name each spec is bound under, by position.
  std::vector<Name> names_;
  // Each spec's property expressions, compiled once (nothing is bound).
  mutable std::vector<CompiledProperties> properties_;
  mutable bool compiled_ = false;
};

}  // namespace tavrisk::executor
