// ShowIndexesOperator: SHOW INDEXES: one row (label, property, "BTREE") per property index, in
// the registry's order; a composite index is one row per key. Vector and
// hierarchy indexes are not listed.
// Its rows are computed from the store at the first pull (see RowListOperator).
#pragma once

#include "query/executor/misc/row_list.h"

namespace tavrisk::executor {

class ShowIndexesOperator final : public RowListOperator {
 public:
  ShowIndexesOperator();

 protected:
  ExecResult<RowList> compute_rows(const GraphStore& store) override;
};

}  // namespace tavrisk::executor
