// EdgeTypeCountOperator: one row per relationship type that has live
// relationships, with the type's name and its count, read from the store's
// live per-type counts (a type whose relationships were all deleted gives no
// row, as counting the relationships would not).
//
// The plan node is immutable; the rows and the cursor live in the run state,
// filled at the first pull. The store is borrowed read-only for that pull.
#pragma once

#include <string>

#include "query/executor/operator/physical_operator.h"

namespace tavrisk::executor {

class EdgeTypeCountOperator : public PhysicalOperator {
 public:
  EdgeTypeCountOperator(std::string type_alias, std::string count_alias);

  StatePtr make_state() const override;
  ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const override;
  OperatorDescription describe() const override;

 protected:
  Schema output_schema() const override { return Schema({Name(type_alias_), Name(count_alias_)}); }

 private:
  std::string type_alias_;
  std::string count_alias_;
};

}  // namespace tavrisk::executor
