/*
 * Creates a single property index through the store when the rows are first computed, and answers
 * with one empty row.
 */
#include "query/executor/schema/create_index.h"

#include "graph/store.h"

namespace tavrisk::executor {

CreateIndexOperator::CreateIndexOperator(std::string label, std::string property)
    : RowListOperator({}, "Unknown", {}, std::string(kReadOnlyMessage)),
      label_(std::move(label)),
      property_(std::move(property)) {}

ExecResult<RowList> CreateIndexOperator::compute_rows_mut(GraphStore& store, std::string_view) {
  store.create_property_index(label_, property_);
  // The index is the statement's whole effect, so the row carries no values.
  return one_empty_row();
}

}  // namespace tavrisk::executor
