// Node: one live node of the store. The store keeps exactly one Node per live
// id and changes it only under its owner's write lock.
#pragma once


#include <optional>
#include <string>
#include <vector>

#include "graph/model/label_set.h"
#include "graph/model/property.h"
#include "graph/model/types.h"

namespace tavrisk::graph {

using PropertyMap = PropertyValue::Map;

// Debug form of a property map: {"k": Integer(1), ...} in iteration order.
void append_property_map_debug(std::string& out, const PropertyMap& props);

struct Node {
  NodeId id;
  std::uint64_t version = 1;
  LabelSet labels;
  PropertyMap properties;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  static Node with_labels(NodeId id, const std::vector<Label>& labels);

  std::optional<PropertyValue> get_property(std::string_view key) const;
  // Returns the previous value; advances updated_at in every case.
  std::optional<PropertyValue> set_property(std::string key, PropertyValue value);
  // Returns the removed value; advances updated_at only when one was removed.
  std::optional<PropertyValue> remove_property(std::string_view key);
  bool remove_label(std::string_view label);
  bool has_label(std::string_view label) const { return labels.contains(label); }

  std::string debug() const;
};

}  // namespace tavrisk::graph
