// HierarchyIndexManager: the registry of hierarchy indexes.
//
// Ownership: the GraphStore holds the registry through a shared handle and
// replaces it by a new empty one when it is cleared; whoever copied the handle
// keeps the old registry. Locking: a read-write lock over the map of indexes
// (ordered by index name); each index carries a read-write lock of its own,
// always taken after the registry's. The store calls the three operations
// below from its writes, under its owner's write lock.
//
// The registry is empty until hierarchy indexes land: nothing registers one yet.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "graph/property.h"
#include "graph/types.h"

namespace tavrisk::index::hierarchy {

class HierarchyIndex;

class HierarchyIndexManager {
 public:
  // True when no hierarchy index is registered.
  bool is_empty() const;

  // Marks every index whose edge types include `edge_type` as stale.
  void mark_stale_for_edge_type(std::string_view edge_type);

  // Hands a freshly written node property to the indexes whose measure is that
  // property; returns how many accepted it. May see an id that holds no node.
  std::size_t update_measure(graph::NodeId node, std::string_view property, const graph::PropertyValue& value);

 private:
  mutable std::shared_mutex lock_;
  std::map<std::string, std::shared_ptr<HierarchyIndex>, std::less<>> indexes_;
};

}  // namespace tavrisk::index::hierarchy
