// ShowRelationshipTypesOperator: CALL db.relationshipTypes(): one row (relationshipType) per
// relationship type that some live relationship has, ascending by bytes.
// Its rows are computed from the store at the first pull (see RowListOperator).
#pragma once

#include "query/executor/misc/row_list.h"

namespace tavrisk::executor {

class ShowRelationshipTypesOperator final : public RowListOperator {
 public:
  ShowRelationshipTypesOperator();

 protected:
  ExecResult<RowList> compute_rows(const GraphStore& store) override;
};

}  // namespace tavrisk::executor
