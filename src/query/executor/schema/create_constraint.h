// CreateConstraintOperator: CREATE CONSTRAINT ... UNIQUE on :Label(key), in
// either written form. Its first mutating pull registers the unique
// constraint with its property index, both filled with the values the
// label's nodes hold, and hands up one empty row. When two of those nodes
// hold the same value (Null and a missing key never count) it fails with
// "Cannot create unique constraint: duplicate value {value} for
// :{label}({property})" and registers nothing. A pair that has the
// constraint keeps it. EXPLAIN: CreateConstraint (UNIQUE :Label(key));
// read-only pulls refuse.
#pragma once

#include <string>

#include "query/executor/misc/row_list.h"

namespace tavrisk::executor {

class CreateConstraintOperator final : public RowListOperator {
 public:
  static constexpr std::string_view kReadOnlyMessage = "CREATE CONSTRAINT writes and cannot run in a read-only statement";

  CreateConstraintOperator(std::string label, std::string property);

 protected:
  ExecResult<RowList> compute_rows_mut(GraphStore& store, std::string_view tenant) override;

 private:
  std::string label_;
  std::string property_;
};

}  // namespace tavrisk::executor
