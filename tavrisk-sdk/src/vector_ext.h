// VectorClient: the vector indexes of a database: create an index on a label
// and property, add a node's vector, k-nearest-neighbour search. Only the
// embedded client offers them (EmbeddedClient defines its operations in
// vector_ext.cpp).
//
// Locking: each operation holds the store's lock shared, even those that
// create an index or add a vector: the vector-index registry and every index
// lock themselves inside the store. Failures are TavriskError values of the
// VectorIndexError kind ("Vector error: " and the index's own text).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "tavrisk-sdk/src/error.h"
#include "vector/index.h"

namespace tavrisk::sdk {

class VectorClient {
 public:
  virtual ~VectorClient() = default;

  // The node is not looked up: any id is stored and can be found later. A
  // node already in the index has its vector replaced. Fails for a pair
  // without an index and for a vector of the wrong length.
  virtual std::expected<void, TavriskError> add_vector(std::string_view label, std::string_view property,
                                                       std::uint64_t node_id, std::span<const float> vector) = 0;
  // The min(k, size) nearest, nearest first, by the index's metric; empty for
  // a pair without an index. Fails for a query of the wrong length.
  virtual std::expected<std::vector<vector::Neighbor>, TavriskError> vector_search(std::string_view label,
                                                                                   std::string_view property,
                                                                                   std::span<const float> query,
                                                                                   std::size_t k) = 0;
  // Replaces any index the pair had, and fills the new one from the label's
  // nodes that already hold a vector of that length in the property.
  virtual std::expected<void, TavriskError> create_vector_index(std::string_view label, std::string_view property,
                                                                std::size_t dimensions,
                                                                vector::DistanceMetric metric) = 0;
};

// "cosine", "l2", "dot" or "inner_product", in any letter case; any other
// text fails with "Vector error: Unsupported similarity metric: " and the
// text as written.
std::expected<vector::DistanceMetric, TavriskError> metric_argument(std::string_view text);

}  // namespace tavrisk::sdk
