/*
 * Turns an index statement over several keys into one create_property_index call per key.
 */
#include "query/executor/schema/composite_create_index.h"

#include "graph/store.h"
#include "query/executor/schema/schema_rows.h"

namespace tavrisk::executor {

// The base is initialised before the members, so label_keys_text reads both arguments before they
// are moved from.
CompositeCreateIndexOperator::CompositeCreateIndexOperator(std::string label, std::vector<std::string> properties)
    : RowListOperator({}, "CreateCompositeIndex", label_keys_text(label, properties), std::string(kReadOnlyMessage)),
      label_(std::move(label)),
      properties_(std::move(properties)) {}

ExecResult<RowList> CompositeCreateIndexOperator::compute_rows_mut(GraphStore& store, std::string_view) {
  for (const std::string& property : properties_) store.create_property_index(label_, property);
  return one_empty_row();
}

}  // namespace tavrisk::executor
