/*
 * Builds the runtime errors for an index name that is no longer registered and for an entry that
 * holds no built index.
 */
#include "query/executor/hierarchy/index_lookup.h"

namespace tavrisk::executor {

ExecutionError hierarchy_index_gone(const std::string& name) {
  return ExecutionError::runtime("hierarchy index '" + name + "' disappeared mid-query");
}

ExecutionError hierarchy_index_not_built(const std::string& name) {
  return ExecutionError::runtime("hierarchy index '" + name + "' is not built");
}

}  // namespace tavrisk::executor
