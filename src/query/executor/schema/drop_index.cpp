/*
 * Removes one property index from the store's registry, after checking that the pair has one.
 */
#include "query/executor/schema/drop_index.h"

#include "graph/store.h"
#include "query/executor/schema/schema_rows.h"

namespace tavrisk::executor {

// The details text is built in the base initialiser, while label and property still hold their
// values.
DropIndexOperator::DropIndexOperator(std::string label, std::string property)
    : RowListOperator({}, "DropIndex", label_keys_text(label, {property}), std::string(kReadOnlyMessage)),
      label_(std::move(label)),
      property_(std::move(property)) {}

ExecResult<RowList> DropIndexOperator::compute_rows_mut(GraphStore& store, std::string_view) {
  // The registry drops an absent pair silently; the statement reports it.
  const auto& indexes = store.property_indexes();
  // Failing here leaves the registry unchanged, so the statement either drops an index or reports
  // an error.
  if (!indexes->has_index(label_, property_)) {
    return std::unexpected(ExecutionError::runtime("Index on :" + label_ + "(" + property_ + ") does not exist"));
  }
  indexes->drop_index(label_, property_);
  return one_empty_row();
}

}  // namespace tavrisk::executor
