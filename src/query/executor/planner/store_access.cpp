/*
 * Gives the planner its view of the store: which indexes exist, what an equality finds in them,
 * and how many nodes or edges to expect. Templates test at compile time whether the store type
 * offers an index registry or statistics and otherwise fall back to counters, a fixed fraction or
 * no registry. The index functions all start from that registry and treat a null one as having no
 * index.
 */
#include "query/executor/planner/store_access.h"

#include <algorithm>

#include "index/manager.h"
#include "index/property_index.h"
#include "query/executor/scan/index_scan.h"

namespace tavrisk::executor::planner_store {

namespace {

// The registry and the statistics snapshot join the store in their own
// time; until a store carries them the planner estimates from the catalog
// and the store's counters, and finds no index.
template <class Store>
std::shared_ptr<index::IndexManager> registry_of(const Store& store) {
  // The test depends on the template parameter, so the branch not taken is never instantiated; in
  // a plain function a missing member would be a compile error.
  if constexpr (requires { store.property_indexes(); }) {
    return store.property_indexes();
  } else {
    return nullptr;
  }
}

template <class Store>
double label_scan_of(const Store& store, std::string_view label) {
  if constexpr (requires { store.statistics()->estimate_label_scan(label); }) {
    return static_cast<double>(store.statistics()->estimate_label_scan(label));
  } else {
    // A label absent from the catalog is estimated as every node: among 1000 nodes, a label
    // counted 40 times gives 40 and an unlisted one 1000.
    const auto& counts = store.catalog().label_counts();
    if (auto it = counts.find(label); it != counts.end()) return static_cast<double>(it->second);
    return static_cast<double>(store.node_count());
  }
}

template <class Store>
double selectivity_of(const Store& store, std::string_view label, std::string_view property,
                      const graph::PropertyValue& value) {
  if constexpr (requires { store.statistics()->estimate_equality_selectivity_for_value(label, property, value); }) {
    return store.statistics()->estimate_equality_selectivity_for_value(label, property, value);
  } else {
    // Without statistics an equality keeps one row in ten whatever the label, property or value,
    // so 200 scanned nodes are estimated as 20.
    return 0.1;
  }
}

}  // namespace

std::shared_ptr<index::IndexManager> index_registry(const graph::GraphStore& store) { return registry_of(store); }

bool has_index(const graph::GraphStore& store, std::string_view label, std::string_view property) {
  const auto registry = index_registry(store);
  return registry && registry->has_index(label, property);
}

// None when there is no registry, which is not the same answer as a count of zero.
std::optional<std::size_t> indexed_equality_count(const graph::GraphStore& store, std::string_view label,
                                                  std::string_view property, const graph::PropertyValue& value) {
  const auto registry = index_registry(store);
  if (!registry) return std::nullopt;
  return registry->indexed_equality_count(label, property, value);
}

std::optional<std::vector<graph::NodeId>> indexed_equal_ids(const graph::GraphStore& store, std::string_view label,
                                                            std::string_view property,
                                                            const graph::PropertyValue& value) {
  // Both a missing registry and a missing index for this label and property give none, before any
  // lookup is tried.
  const auto registry = index_registry(store);
  if (!registry) return std::nullopt;
  const auto handle = registry->get_index(label, property);
  if (!handle) return std::nullopt;
  // The index is used only inside the callback that `read` runs, and the ids leave it as a result;
  // no reference to the index may be kept beyond it.
  return handle->read([&](const index::PropertyIndex& ix) {
    return IndexScanOperator::lookup(ix, query::BinaryOp::Eq, value);
  });
}

double estimate_label_scan(const graph::GraphStore& store, std::string_view label) {
  return label_scan_of(store, label);
}

double estimate_equality_selectivity(const graph::GraphStore& store, std::string_view label,
                                     std::string_view property, const graph::PropertyValue& value) {
  return selectivity_of(store, label, property, value);
}

double total_edge_count(const graph::GraphStore& store) { return static_cast<double>(store.edge_count()); }

double edge_count_of_type(const graph::GraphStore& store, std::string_view type) {
  // A type the store has no code for gives zero edges, unlike an unlisted label, which counts as
  // every node.
  const auto code = store.edge_type_code(type);
  if (!code) return 0.0;
  return static_cast<double>(store.edge_count_for_type(*code));
}

}  // namespace tavrisk::executor::planner_store
