// EdgeCountOperator: one row holding the number of live relationships, of
// one type or of every type, read from the store's live counts (kept by
// every write, so a count right after a write sees it); nothing is scanned.
//
// The plan node is immutable; whether the row went up lives in the run
// state. The store is borrowed read-only for the pull that counts.
#pragma once

#include <optional>
#include <string>

#include "query/executor/operator/physical_operator.h"

namespace tavrisk::executor {

class EdgeCountOperator : public PhysicalOperator {
 public:
  // No type: every relationship.
  EdgeCountOperator(std::string alias, std::optional<std::string> edge_type);

  StatePtr make_state() const override;
  ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const override;
  OperatorDescription describe() const override;

 protected:
  Schema output_schema() const override { return Schema({Name(alias_)}); }

 private:
  std::string alias_;
  std::optional<std::string> edge_type_;
};

}  // namespace tavrisk::executor
