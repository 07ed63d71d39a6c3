// SchemaVisualizationOperator: CALL db.schema.visualization(): one row (source_label,
// relationship_type, target_label) per distinct triple found on the first
// 1000 relationships of each type, types in code order, relationships by
// id, labels in each node's label-set order. Triples are compared name by
// name, so names holding any character stay apart.
// Its rows are computed from the store at the first pull (see RowListOperator).
#pragma once

#include "query/executor/misc/row_list.h"

namespace tavrisk::executor {

class SchemaVisualizationOperator final : public RowListOperator {
 public:
  SchemaVisualizationOperator();

 protected:
  ExecResult<RowList> compute_rows(const GraphStore& store) override;
};

}  // namespace tavrisk::executor
