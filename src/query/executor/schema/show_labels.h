// ShowLabelsOperator: CALL db.labels(): one row (label) per label that some node
// carries, ascending by bytes.
// Its rows are computed from the store at the first pull (see RowListOperator).
#pragma once

#include "query/executor/misc/row_list.h"

namespace tavrisk::executor {

class ShowLabelsOperator final : public RowListOperator {
 public:
  ShowLabelsOperator();

 protected:
  ExecResult<RowList> compute_rows(const GraphStore& store) override;
};

}  // namespace tavrisk::executor
