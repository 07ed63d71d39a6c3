// ShowHierarchyIndexesOperator: SHOW HIERARCHY INDEXES: one row of the
// twelve hierarchy columns per registered index, in ascending byte order of
// the names, taken from the registry at the first pull.
#pragma once

#include "query/executor/misc/row_list.h"

namespace tavrisk::executor {

class ShowHierarchyIndexesOperator final : public RowListOperator {
 public:
  ShowHierarchyIndexesOperator();

 protected:
  ExecResult<RowList> compute_rows(const GraphStore& store) override;
};

}  // namespace tavrisk::executor
