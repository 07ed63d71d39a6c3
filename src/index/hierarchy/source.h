// HierarchySource: what the hierarchy registry reads of a graph when it builds
// an index. The store implements it; the registry knows only this interface,
// so the store (which holds the registry) and the registry do not depend on
// each other.
//
// Ownership: implemented by its owner (the store); the registry borrows it for
// one call. Callers hold the store's lock for that call.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "graph/model/property.h"
#include "graph/model/types.h"

namespace tavrisk::index::hierarchy {

class HierarchySource {
 public:
  // Appends every live edge of the named type as (source, target): sources in
  // ascending order, each source's edges by target. A type never seen adds
  // nothing.
  virtual void append_edges_of_type(std::string_view type,
                                    std::vector<std::pair<graph::NodeId, graph::NodeId>>& out) const = 0;
  // Whether the live node carries the label (false for a node that is gone).
  virtual bool node_has_label(graph::NodeId node, std::string_view label) const = 0;
  // The node's property, Null when it has none or is gone.
  virtual graph::PropertyValue node_property_value(graph::NodeId node, std::string_view key) const = 0;

 protected:
  ~HierarchySource() = default;
};

}  // namespace tavrisk::index::hierarchy
