/*
 * Answers the planner's questions about a store from two sources: the property-index registry,
 * which may be absent, and the statistics. The index lookups return nullopt when no index can
 * answer, which differs from an empty list or a zero count, where an index answered and found
 * nothing. The lookup over several labels first checks that each label has its index, then runs
 * the single-label lookup per label and merges the ids.
 */
#include "query/executor/scan/store_access.h"

#include <algorithm>

#include "index/manager.h"
#include "index/property_index.h"
#include "query/executor/scan/index_scan.h"

namespace tavrisk::executor::planner_store {

std::shared_ptr<index::IndexManager> index_registry(const graph::GraphStore& store) { return store.property_indexes(); }

bool has_index(const graph::GraphStore& store, std::string_view label, std::string_view property) {
  const auto registry = index_registry(store);
  // A store without a registry counts as having no index.
  return registry && registry->has_index(label, property);
}

std::optional<std::size_t> indexed_equality_count(const graph::GraphStore& store, std::string_view label,
                                                  std::string_view property, const graph::PropertyValue& value) {
  const auto registry = index_registry(store);
  if (!registry) return std::nullopt;
  return registry->indexed_equality_count(label, property, value);
}

std::optional<std::vector<graph::NodeId>> indexed_equal_ids(const graph::GraphStore& store, std::string_view label,
                                                            std::string_view property,
                                                            const graph::PropertyValue& value) {
  const auto registry = index_registry(store);
  if (!registry) return std::nullopt;
  const auto handle = registry->get_index(label, property);
  if (!handle) return std::nullopt;
  // The lookup runs inside the read callback and hands its ids back by value, so the result does
  // not depend on the index after the read ends.
  return handle->read([&](const index::PropertyIndex& ix) {
    return IndexScanOperator::lookup(ix, query::BinaryOp::Eq, value);
  });
}

std::optional<std::vector<graph::NodeId>> indexed_equal_ids(const graph::GraphStore& store,
                                                            std::span<const std::string> labels,
                                                            std::string_view property,
                                                            const graph::PropertyValue& value) {
  // Checked before any ids are gathered; an empty label list also ends here, because
  // has_index_for_each is false for it.
  if (!has_index_for_each(store, labels, property)) return std::nullopt;
  std::vector<graph::NodeId> ids;
  for (const std::string& label : labels) {
    auto found = indexed_equal_ids(store, label, property, value);
    // The ids gathered so far would miss this label's nodes, so a partial union is never returned.
    if (!found) return std::nullopt;
    ids.insert(ids.end(), found->begin(), found->end());
  }
  // A node with two of the labels is found once per label, and unique drops only adjacent repeats,
  // hence the sort: {3, 7} and {2, 7} become 2, 3, 7, 7 and then 2, 3, 7.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

bool has_index_for_each(const graph::GraphStore& store, std::span<const std::string> labels,
                        std::string_view property) {
  // Without this check the loop would pass vacuously and report an index for no labels.
  if (labels.empty()) return false;
  for (const std::string& label : labels) {
    if (!has_index(store, label, property)) return false;
  }
  return true;
}

double estimate_label_scan(const graph::GraphStore& store, std::string_view label) {
  return static_cast<double>(store.statistics()->estimate_label_scan(label));
}

double estimate_equality_selectivity(const graph::GraphStore& store, std::string_view label,
                                     std::string_view property, const graph::PropertyValue& value) {
  return store.statistics()->estimate_equality_selectivity_for_value(label, property, value);
}

double total_edge_count(const graph::GraphStore& store) {
  return static_cast<double>(store.statistics()->total_edges);
}

double edge_count_of_type(const graph::GraphStore& store, std::string_view type) {
  // One snapshot serves both the find and the end comparison, since iterators from two different
  // maps must not be compared.
  const auto stats = store.statistics();
  auto it = stats->edge_type_counts.find(type);
  return it == stats->edge_type_counts.end() ? 0.0 : static_cast<double>(it->second);
}

}  // namespace tavrisk::executor::planner_store
