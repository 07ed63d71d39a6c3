// Edge: the store keeps edges in tables of its own and builds Edge values on demand.
#pragma once

#include <string>

#include "graph/model/node.h"

namespace tavrisk::graph {

struct Edge {
  EdgeId id;
  std::uint64_t version = 1;
  NodeId source;
  NodeId target;
  EdgeType edge_type;
  PropertyMap properties;
  std::int64_t created_at = 0;

  static Edge create(EdgeId id, NodeId source, NodeId target, EdgeType type);

  std::string debug() const;
};

}  // namespace tavrisk::graph
