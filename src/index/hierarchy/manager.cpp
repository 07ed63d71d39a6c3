#include "index/hierarchy/manager.h"

#include <mutex>

namespace tavrisk::index::hierarchy {

bool HierarchyIndexManager::is_empty() const {
  std::shared_lock guard(lock_);
  return indexes_.empty();
}

void HierarchyIndexManager::mark_stale_for_edge_type(std::string_view edge_type) {
  std::shared_lock guard(lock_);
  // No index kind is registered yet, so there is nothing to mark.
  (void)edge_type;
}

std::size_t HierarchyIndexManager::update_measure(graph::NodeId node, std::string_view property,
                                                  const graph::PropertyValue& value) {
  std::shared_lock guard(lock_);
  // No index kind is registered yet, so no index takes the measure.
  (void)node;
  (void)property;
  (void)value;
  return 0;
}

}  // namespace tavrisk::index::hierarchy
