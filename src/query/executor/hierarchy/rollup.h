// HierarchyRollupOperator: one row binding a column to the rollup (sum,
// count, min or max) of a hierarchy index's measure under a fixed root: an
// Integer when it fits 64 bits, else a Float; Null when the index keeps no
// such rollup or does not hold the root. Reads the index's stored rollups
// only, touching no node.
//
// The plan node is immutable; the run's state says whether the row went up.
// It is marked before the lookup, so a failed lookup is not retried: the
// next pull is the end.
#pragma once

#include <string>

#include "graph/model/types.h"
#include "index/hierarchy/monoid.h"
#include "query/executor/operator/physical_operator.h"

namespace tavrisk::executor {

class HierarchyRollupOperator final : public PhysicalOperator {
 public:
  HierarchyRollupOperator(std::string index_name, std::string column, graph::NodeId root,
                          index::hierarchy::RollupOp op);

  StatePtr make_state() const override;
  ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const override;
  OperatorDescription describe() const override;

 protected:
  Schema output_schema() const override { return Schema({column_}); }

 private:
  struct State;

  std::string index_name_;
  std::string column_text_;
  Name column_;
  graph::NodeId root_;
  index::hierarchy::RollupOp op_;
};

}  // namespace tavrisk::executor
