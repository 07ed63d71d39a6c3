// The embedded client's vector-index operations.
#include "tavrisk-sdk/src/vector_ext.h"

#include <shared_mutex>
#include <string>

#include "tavrisk-sdk/src/embedded.h"
#include "vector/manager.h"

namespace tavrisk::sdk {

namespace {

TavriskError vector_error(const vector::VectorError& error) { return TavriskError::vector_index(error.to_string()); }

}  // namespace

std::expected<vector::DistanceMetric, TavriskError> metric_argument(std::string_view text) {
  if (auto metric = vector::metric_from_text(text)) return *metric;
  return std::unexpected(TavriskError::vector_index("Unsupported similarity metric: " + std::string(text)));
}

std::expected<void, TavriskError> EmbeddedClient::add_vector(std::string_view label, std::string_view property,
                                                             std::uint64_t node_id, std::span<const float> vector) {
  const Database& db = *store_;
  std::shared_lock lock(db.lock);
  // Looked up once and added through the same handle, so a concurrent
  // replacement of the index cannot slip in between.
  auto index = db.store.vector_indexes()->get_index(label, property);
  if (!index) {
    return std::unexpected(vector_error(vector::VectorError::index_failure(
        "no vector index for :" + std::string(label) + "(" + std::string(property) + ")")));
  }
  auto added = index->write([&](vector::VectorIndex& ix) { return ix.add(graph::NodeId(node_id), vector); });
  if (!added) return std::unexpected(vector_error(added.error()));
  return {};
}

std::expected<std::vector<vector::Neighbor>, TavriskError> EmbeddedClient::vector_search(
    std::string_view label, std::string_view property, std::span<const float> query, std::size_t k) {
  const Database& db = *store_;
  std::shared_lock lock(db.lock);
  auto found = db.store.vector_search(label, property, query, k);
  if (!found) return std::unexpected(vector_error(found.error()));
  return std::move(*found);
}

std::expected<void, TavriskError> EmbeddedClient::create_vector_index(std::string_view label,
                                                                      std::string_view property,
                                                                      std::size_t dimensions,
                                                                      vector::DistanceMetric metric) {
  Database& db = *store_;
  std::shared_lock lock(db.lock);
  // The store changes nothing but the vector-index registry here, which
  // locks itself (as does every index); the shared store lock keeps writers
  // out while the new index is filled from the label's nodes.
  db.store.create_vector_index(std::string(label), std::string(property), dimensions, metric);
  return {};
}

}  // namespace tavrisk::sdk
