// Rows of the procedures that give one row per node (pagerank, wcc, scc,
// cdlp, lcc): built from the library's result, ordered on the value.
// Used by those procedures and by the benchmark that times row building.
// Plain function; the store is only read (under the caller's shared lock).
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "graph/store.h"
#include "query/executor/misc/row_list.h"
#include "tavrisk-graph-algorithms/src/common/parallel.h"

namespace tavrisk::executor {

enum class RowOrder { Ascending, Descending };

namespace node_rows_detail {

// A row's place in the order, as an unsigned number, and the row's index
// in the map walk. Sixteen bytes, so the sort moves little.
struct Entry {
  std::uint64_t order;
  std::uint32_t row;
};

// An integer's place among integers, as an unsigned number.
inline std::uint64_t integer_order(std::int64_t v, RowOrder order) {
  const std::uint64_t up = static_cast<std::uint64_t>(v) ^ (std::uint64_t{1} << 63);
  return order == RowOrder::Ascending ? up : ~up;
}

// A float's place: the numbers' order (the two zeros equal), every NaN after
// every number, the NaNs equal.
inline std::uint64_t float_order(double f, RowOrder order) {
  if (std::isnan(f)) return ~std::uint64_t{0};
  if (f == 0) f = 0;  // -0.0 sorts as 0.0
  const auto bits = std::bit_cast<std::uint64_t>(f);
  constexpr std::uint64_t kSign = std::uint64_t{1} << 63;
  const std::uint64_t up = (bits & kSign) != 0 ? ~bits : bits | kSign;
  // Neither form of a number reaches all ones (the order of -inf
  // descending is 0xFFF0...), so the NaNs stay last.
  return order == RowOrder::Ascending ? up : ~up;
}

// Stable sort on `order`: least significant digit first, eleven bits a
// pass, a pass whose digit is the same in every entry skipped. Equal orders
// keep their places, which is what a stable comparison sort gives, at a
// few linear passes instead of n log n comparisons. Large lists are cut
// into a fixed number of blocks counted and moved on the data-parallel
// pool: each block's entries go to places fixed by its counts and those of
// the blocks before it, so the result is the same on any number of
// threads. Fewer than 2^32 entries (one per node).
inline void sort_entries(std::vector<Entry>& entries) {
  constexpr unsigned kBits = 11;
  constexpr std::size_t kBuckets = std::size_t{1} << kBits;
  constexpr unsigned kPasses = (64 + kBits - 1) / kBits;
  constexpr std::size_t kBlockSize = 16384;
  constexpr std::size_t kMostBlocks = 16;
  using Counts = std::array<std::uint32_t, kBuckets>;
  const std::size_t n = entries.size();
  if (n < 2) return;
  const std::size_t blocks = std::min(kMostBlocks, (n + kBlockSize - 1) / kBlockSize);
  const std::size_t per_block = (n + blocks - 1) / blocks;
  auto each_block = [&](auto&& body) {
    if (blocks == 1) return body(std::size_t{0});
    algorithms::parallel_ranges(blocks, 1, [&](std::size_t begin, std::size_t end) {
      for (std::size_t b = begin; b < end; ++b) body(b);
    });
  };
  std::vector<Counts> counts(blocks);
  std::vector<Entry> other(n);
  for (unsigned p = 0; p < kPasses; ++p) {
    const unsigned shift = p * kBits;
    const Entry* from = entries.data();
    each_block([&](std::size_t b) {
      Counts& c = counts[b];
      c.fill(0);
      const std::size_t end = std::min(n, (b + 1) * per_block);
      for (std::size_t i = b * per_block; i < end; ++i) ++c[(from[i].order >> shift) & (kBuckets - 1)];
    });
    const std::size_t first = (from[0].order >> shift) & (kBuckets - 1);
    std::size_t with_first = 0;
    for (const Counts& c : counts) with_first += c[first];
    if (with_first == n) continue;
    // Bucket by bucket, block by block: where each block's entries of a digit begin.
    std::uint32_t sum = 0;
    for (std::size_t d = 0; d < kBuckets; ++d) {
      for (Counts& c : counts) sum += std::exchange(c[d], sum);
    }
    Entry* to = other.data();
    each_block([&](std::size_t b) {
      Counts& c = counts[b];
      const std::size_t end = std::min(n, (b + 1) * per_block);
      for (std::size_t i = b * per_block; i < end; ++i) to[c[(from[i].order >> shift) & (kBuckets - 1)]++] = from[i];
    });
    entries.swap(other);
  }
}

}  // namespace node_rows_detail

// One row per entry that `walk` hands on, (node id, value of K) in turn,
// whose node exists: the node (a reference) and the value, stably sorted on
// the value; the walk's order decides between equal values. `walk` is
// called once with the function to hand each entry to; `count` is about
// how many it hands on. `rows` must be empty and two columns wide; its rows
// are kept as node ids and numbers (RowList::set_node_numbers).
template <class K, class Walk>
inline void append_walked_node_rows(const graph::GraphStore& store, std::size_t count, Walk&& walk, RowOrder order,
                                    RowList& rows) {
  static_assert(std::is_floating_point_v<K> || std::is_same_v<K, std::int64_t>);
  using node_rows_detail::Entry;
  // The rows in the walk's order, then their order.
  std::vector<graph::NodeId> walk_nodes;
  std::vector<std::uint64_t> walk_numbers;
  std::vector<Entry> entries;
  walk_nodes.reserve(count);
  walk_numbers.reserve(count);
  entries.reserve(count);
  walk([&](std::uint64_t id, K k) {
    const graph::NodeId node(id);
    if (!store.node_exists(node)) return;
    const auto row = static_cast<std::uint32_t>(walk_nodes.size());
    walk_nodes.push_back(node);
    if constexpr (std::is_floating_point_v<K>) {
      const double f = static_cast<double>(k);
      walk_numbers.push_back(std::bit_cast<std::uint64_t>(f));
      entries.push_back({node_rows_detail::float_order(f, order), row});
    } else {
      walk_numbers.push_back(static_cast<std::uint64_t>(k));
      entries.push_back({node_rows_detail::integer_order(k, order), row});
    }
  });
  node_rows_detail::sort_entries(entries);
  std::vector<graph::NodeId> nodes(entries.size());
  std::vector<std::uint64_t> numbers(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    nodes[i] = walk_nodes[entries[i].row];
    numbers[i] = walk_numbers[entries[i].row];
  }
  rows.set_node_numbers(std::move(nodes), std::move(numbers),
                        std::is_floating_point_v<K> ? RowList::NumberKind::Float : RowList::NumberKind::Integer);
}

// The same over a result map, walked in its own order, each value turned
// into the row's number by `key_of`.
template <class Map, class Key>
inline void append_node_rows(const graph::GraphStore& store, const Map& values, RowOrder order, RowList& rows,
                             Key key_of) {
  using K = decltype(key_of(values.begin()->second));
  append_walked_node_rows<K>(
      store, values.size(),
      [&](auto&& add) {
        for (const auto& [id, value] : values) add(id, key_of(value));
      },
      order, rows);
}

}  // namespace tavrisk::executor
