// Whether a property is known to be present on nodes, so that counting the
// property counts the nodes: count(n.id) is count(n) when every node n may
// stand for holds an id. The answer is exact for the store as it is when asked; a
// caller may act on it only for as long as nothing writes (a reading
// statement's plan, or an aggregation whose input has done its writing).
//
// Reads the store's node columns under the caller's shared lock.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tavrisk::graph {
class GraphStore;
}

namespace tavrisk::executor {

// Every live node holds `key` (one column of one kind, a value per node).
bool every_node_holds(const graph::GraphStore& store, std::string_view key);

// Every node carrying one of `labels` holds `key`; with no labels, every
// live node. Costs a look at each member when not every node holds it.
bool every_member_holds(const graph::GraphStore& store, std::span<const std::string> labels, std::string_view key);

}  // namespace tavrisk::executor
