// ShowPropertyKeysOperator: CALL db.propertyKeys(): one row (propertyKey) per key, ascending
// by bytes, each once: the node keys the statistics snapshot found on each
// label's sampled nodes, and the keys of the first 1000 relationships of
// each type.
// Its rows are computed from the store at the first pull (see RowListOperator).
#pragma once

#include "query/executor/misc/row_list.h"

namespace tavrisk::executor {

class ShowPropertyKeysOperator final : public RowListOperator {
 public:
  ShowPropertyKeysOperator();

 protected:
  ExecResult<RowList> compute_rows(const GraphStore& store) override;
};

}  // namespace tavrisk::executor
