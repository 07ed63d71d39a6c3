// CreateNodesAndEdgesOperator: the relationships of a CREATE that no reading
// clause precedes. Its input is the CreateNodeOperator of the same clause: the
// first mutating pull takes the created nodes from the input's row, creates
// every relationship between them (with its literal and expression
// properties) and hands upward one row binding the nodes and then the
// relationships (one without a name as "__created_edge_{n}", n counting the
// relationships recorded before it), then the pattern's path variables. Later
// pulls answer the end; after a reset the same row is handed out again and
// nothing is created again.
//
// Owned by its plan and pulled by one thread under the store's write lock;
// the read-only pull refuses.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "graph/model/hash.h"
#include "query/executor/operator/physical_operator.h"
#include "query/executor/write/write_common.h"

namespace tavrisk::executor {

class CreateNodesAndEdgesOperator : public PhysicalOperator {
 public:
  static constexpr std::string_view kReadOnlyMessage =
      "CreateNodesAndEdgesOperator requires mutable store access. Use next_mut instead.";

  CreateNodesAndEdgesOperator(OperatorPtr input, std::vector<EdgeToCreate> edges,
                              std::vector<PathToCreate> paths = {});

  RecordResult next(const GraphStore& store) override;
  RecordResult next_mut(GraphStore& store, std::string_view tenant) override;
  void reset() override;
  std::vector<OperatorPtr*> children_mut() override { return {&input_}; }
  bool is_mutating() const override { return true; }


 protected:
  // The input's names, then each relationship's (made up for one written
  // without a variable), then the paths'.
  Schema output_schema() const override;

 private:
  ExecResult<void> take_nodes(GraphStore& store, std::string_view tenant);
  ExecResult<void> create_edges(GraphStore& store);

  OperatorPtr input_;
  std::vector<EdgeToCreate> edges_;
  std::vector<PathToCreate> paths_;
  StringMap<NodeId> node_ids_;
  // The created relationships, by spec.
  std::vector<EdgeId> created_edges_;
  // What the output row binds, in order: the input's nodes, then the
  // created relationships.
  Bindings bindings_;
  // Bindings that came from the input; the rest are relationships.
  std::size_t node_bindings_ = 0;
  std::uint8_t phase_ = 0;
  bool emitted_ = false;
};

}  // namespace tavrisk::executor
