// MatchCreateEdgeOperator: a CREATE after reading clauses. For every input
// row it creates the pattern's new nodes (binding each in the row, so later
// nodes and the relationships can use it) and then each relationship between
// the nodes the row binds. The first mutating pull consumes the whole input
// and does every write; the buffered rows are then handed out one per pull:
// one row per created relationship (the input row with the new nodes, the
// relationship under its own name if it has one and under "_edge"), or, for
// a pattern without relationships, one row per input row. A relationship
// whose end is unbound or not a node is skipped for that row.
//
// Property expressions of new nodes and relationships are evaluated against
// the row: null is stored as Null, any other value that is not a property
// value fails with a type error.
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
      "MatchCreateEdgeOperator requires mutable store access. Use next_mut instead.";

  MatchCreateEdgeOperator(OperatorPtr input, std::vector<NodeToCreate> nodes, std::vector<EdgeToCreate> edges);

  RecordResult next(const GraphStore& store) override;
  RecordResult next_mut(GraphStore& store, std::string_view tenant) override;
  // Hands the buffered rows out again from the first, creating nothing; an
  // operator whose input was not consumed to the end starts over.
  void reset() override;
  std::vector<OperatorPtr*> children_mut() override { return {&input_}; }
  bool is_mutating() const override { return true; }

 private:
  ExecResult<void> process(GraphStore& store, std::string_view tenant, Record row);

  OperatorPtr input_;
  std::vector<NodeToCreate> nodes_;
  std::vector<EdgeToCreate> edges_;
  // Names of the node specs (empty Name for a spec without one) and of the
  // relationship specs' variables.
  std::vector<Name> node_names_;
  std::vector<Name> edge_names_;
  std::vector<Record> rows_;
  std::size_t position_ = 0;
  bool consumed_ = false;
};

}  // namespace tavrisk::executor
