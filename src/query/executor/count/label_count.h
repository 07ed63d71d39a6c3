// LabelCountOperator: one row holding the number of nodes that carry any of
// its labels, each node once (every node when it has none), read from the
// store's label index and node count; no node is read.
//
// The plan node is immutable; whether the row went up lives in the run
// state. The store is borrowed read-only for the one pull that counts, so a
// count taken right after a write sees it (the index is kept live).
#pragma once

#include <string>
#include <vector>

#include "graph/model/types.h"
#include "query/executor/operator/physical_operator.h"

namespace tavrisk::executor {

class LabelCountOperator : public PhysicalOperator {
 public:
  LabelCountOperator(std::vector<graph::Label> labels, std::string alias);

  // The number of nodes carrying any of `labels` (all nodes for none).
  static std::uint64_t count(const GraphStore& store, const std::vector<graph::Label>& labels);

  StatePtr make_state() const override;
  ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const override;
  OperatorDescription describe() const override;

 protected:
  Schema output_schema() const override { return Schema({Name(alias_)}); }

 private:
  std::vector<graph::Label> labels_;
  std::string alias_;
};

}  // namespace tavrisk::executor
