// CreateNodesAndEdgesOperator: the relationships of a CREATE that no reading
// clause precedes. Its input is the CreateNodeOperator of the same clause: the
// first mutating pull takes the created nodes from the input's row, creates
// every relationship between them (with its literal and expression
// properties) and hands upward one row binding the nodes and then the
// relationships (one without a name as "__created_edge_{n}", n counting the
// relationships before it), then the pattern's path variables. Later pulls
// answer the end.
//
// Owned by its plan and pulled by one thread under the store's write lock;
// the read-only pull refuses.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "query/executor/operator/physical_operator.h"
#include "query/executor/write/write_common.h"

namespace tavrisk::executor {

class CreateNodesAndEdgesOperator : public PhysicalOperator {
 public:
  static constexpr std::string_view kReadOnlyMessage =
      "CREATE writes and cannot run in a read-only statement";

  CreateNodesAndEdgesOperator(OperatorPtr input, std::vector<EdgeToCreate> edges,
                              std::vector<PathToCreate> paths = {});

  StatePtr make_state() const override;
  ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const override;
  std::vector<OperatorPtr*> children_mut() override { return {&input_}; }
  bool is_mutating() const override { return true; }


 protected:
  // The input's names, then each relationship's (made up for one written
  // without a variable), then the paths'.
  Schema output_schema() const override;

 private:
  // Binds the input's nodes in row 0 of `out`.
  ExecResult<void> take_nodes(ExecContext& ctx, WriterState& st, Chunk& out) const;
  // Creates the relationships between the nodes row 0 of `out` binds, and
  // binds them there.
  ExecResult<void> create_edges(GraphStore& store, Chunk& out, std::vector<EdgeId>& created) const;

  OperatorPtr input_;
  std::vector<EdgeToCreate> edges_;
  std::vector<PathToCreate> paths_;
  // Each relationship's property expressions compiled against the input's
  // names (the nodes), once.
  mutable std::vector<CompiledProperties> properties_;
  mutable bool compiled_ = false;
};

}  // namespace tavrisk::executor
