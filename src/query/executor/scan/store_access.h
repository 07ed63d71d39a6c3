// What the planner reads from the store: the statistics it estimates with
// and the property-index registry it looks candidates up in.
//
// Pure reads of a store the caller holds (read lock or better); an index's
// read lock is taken only inside one lookup.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "graph/model/property.h"
#include "graph/model/types.h"
#include "graph/store.h"

namespace tavrisk::index {
class IndexManager;
}

namespace tavrisk::executor::planner_store {

// The store's property-index registry, or none.
std::shared_ptr<index::IndexManager> index_registry(const graph::GraphStore& store);

bool has_index(const graph::GraphStore& store, std::string_view label, std::string_view property);

// The number of ids the (label, property) index holds under exactly this key;
// none without an index.
std::optional<std::size_t> indexed_equality_count(const graph::GraphStore& store, std::string_view label,
                                                  std::string_view property, const graph::PropertyValue& value);

// The ids of the label's nodes whose property equals the value by the
// filter's equality, read from the (label, property) index; none without an
// index.
std::optional<std::vector<graph::NodeId>> indexed_equal_ids(const graph::GraphStore& store, std::string_view label,
                                                            std::string_view property,
                                                            const graph::PropertyValue& value);

// The same for a node pattern's labels, of which a node carries any: the
// nodes of every label, each once, in ascending id order; none unless each
// label has the index.
std::optional<std::vector<graph::NodeId>> indexed_equal_ids(const graph::GraphStore& store,
                                                            std::span<const std::string> labels,
                                                            std::string_view property,
                                                            const graph::PropertyValue& value);

// Whether each of the labels has an index on the property (none when there
// are no labels).
bool has_index_for_each(const graph::GraphStore& store, std::span<const std::string> labels,
                        std::string_view property);

// Nodes of the label, or the whole graph's node count for a label the
// statistics do not know.
double estimate_label_scan(const graph::GraphStore& store, std::string_view label);
// Selectivity of label.property = value; 0.1 without statistics for the pair.
double estimate_equality_selectivity(const graph::GraphStore& store, std::string_view label,
                                     std::string_view property, const graph::PropertyValue& value);
double total_edge_count(const graph::GraphStore& store);
// Edges of the type; 0 for a type the store does not know.
double edge_count_of_type(const graph::GraphStore& store, std::string_view type);

}  // namespace tavrisk::executor::planner_store
