// IndexEvent: one change of one node that the property, constraint and vector
// indexes must see. Built by the store's structural writes and applied at once
// (there is no queue); plain data, owned by whoever builds it, no lock.
#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "graph/model/node.h"
#include "graph/model/types.h"

namespace tavrisk::graph {

struct IndexEvent {
  // The node is gone: every index entry it had must go with it, so that a node
  // created later under the same id inherits nothing.
  struct NodeDeleted {
    std::vector<Label> labels;
    PropertyMap properties;
  };
  // The node gained `label`: its values enter the indexes of that label.
  struct LabelAdded {
    Label label;
    PropertyMap properties;
  };
  // The node lost `label`: its values leave the indexes of that label.
  struct LabelRemoved {
    Label label;
    PropertyMap properties;
  };
  using Change = std::variant<NodeDeleted, LabelAdded, LabelRemoved>;

  // The graph on whose behalf the change was made; applying an event never reads it.
  std::string tenant;
  NodeId node_id;
  Change change;

  static IndexEvent node_deleted(std::string tenant, NodeId id, std::vector<Label> labels,
                                 PropertyMap properties) {
    return {std::move(tenant), id, NodeDeleted{std::move(labels), std::move(properties)}};
  }
  static IndexEvent label_added(std::string tenant, NodeId id, Label label, PropertyMap properties) {
    return {std::move(tenant), id, LabelAdded{std::move(label), std::move(properties)}};
  }
  static IndexEvent label_removed(std::string tenant, NodeId id, Label label, PropertyMap properties) {
    return {std::move(tenant), id, LabelRemoved{std::move(label), std::move(properties)}};
  }
};

}  // namespace tavrisk::graph
