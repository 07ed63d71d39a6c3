// ShowConstraintsOperator: SHOW CONSTRAINTS: one row (label, property, "UNIQUE") per unique
// constraint, in the registry's order.
// Its rows are computed from the store at the first pull (see RowListOperator).
#pragma once

#include "query/executor/misc/row_list.h"

namespace tavrisk::executor {

class ShowConstraintsOperator final : public RowListOperator {
 public:
  ShowConstraintsOperator();

 protected:
  ExecResult<RowList> compute_rows(const GraphStore& store) override;
};

}  // namespace tavrisk::executor
