#include "graph/statistics.h"

#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/hash_growth.h"
#include "graph/store.h"

namespace tavrisk::graph {

namespace {

// SipHash-1-3 with both keys zero, fed incrementally. Any keyed general hash
// would do; what matters is that its keys never change, so a value hashes the
// same in every process.
class FixedKeyHasher {
 public:
  void write(const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    length_ += n;
    while (n > 0 && tail_bytes_ != 0) {
      tail_ |= static_cast<std::uint64_t>(*p++) << (8 * tail_bytes_);
      --n;
      if (++tail_bytes_ == 8) {
        compress(tail_);
        tail_ = 0;
        tail_bytes_ = 0;
      }
    }
    while (n >= 8) {
      std::uint64_t m = 0;
      for (int i = 7; i >= 0; --i) m = (m << 8) | p[i];
      compress(m);
      p += 8;
      n -= 8;
    }
    for (; n > 0; --n) tail_ |= static_cast<std::uint64_t>(*p++) << (8 * tail_bytes_++);
  }

  std::uint64_t finish() {
    compress(((length_ & 0xFF) << 56) | tail_);
    v2_ ^= 0xFF;
    round();
    round();
    round();
    return v0_ ^ v1_ ^ v2_ ^ v3_;
  }

 private:
  static std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
  void round() {
    v0_ += v1_;
    v1_ = rotl(v1_, 13);
    v1_ ^= v0_;
    v0_ = rotl(v0_, 32);
    v2_ += v3_;
    v3_ = rotl(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = rotl(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = rotl(v1_, 17);
    v1_ ^= v2_;
    v2_ = rotl(v2_, 32);
  }
  void compress(std::uint64_t m) {
    v3_ ^= m;
    round();
    v0_ ^= m;
  }

  std::uint64_t v0_ = 0x736f6d6570736575ULL;
  std::uint64_t v1_ = 0x646f72616e646f6dULL;
  std::uint64_t v2_ = 0x6c7967656e657261ULL;
  std::uint64_t v3_ = 0x7465646279746573ULL;
  std::uint64_t tail_ = 0;
  unsigned tail_bytes_ = 0;
  std::uint64_t length_ = 0;
};

// What the sample found for one property key of one label.
struct KeySample {
  std::uint64_t holders = 0;  // sampled nodes holding the key
  absl::flat_hash_set<std::uint64_t> distinct;
  // The first kTrackedValueLimit distinct values, in the order first seen,
  // with their occurrence counts; `slot` finds a value's place by its hash.
  absl::flat_hash_map<std::uint64_t, std::uint32_t> slot;
  std::vector<std::pair<PropertyValue, std::uint64_t>> tracked;

  void add(const PropertyValue& value) {
    ++holders;
    const std::uint64_t h = stable_value_hash(value);
    distinct.insert(h);
    if (auto it = slot.find(h); it != slot.end()) {
      ++tracked[it->second].second;
    } else if (tracked.size() < GraphStatistics::kTrackedValueLimit) {
      slot.emplace(h, static_cast<std::uint32_t>(tracked.size()));
      tracked.emplace_back(value, 1);
    }
  }

  PropertyStats finish(std::uint64_t sample_size) {
    PropertyStats stats;
    stats.distinct_count = distinct.size();
    stats.default_selectivity = stats.distinct_count == 0 ? 1.0 : 1.0 / static_cast<double>(stats.distinct_count);
    std::stable_sort(tracked.begin(), tracked.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    const std::size_t m = std::min(tracked.size(), GraphStatistics::kMaxCommonValues);
    stats.most_common_values.reserve(m);
    const double n = static_cast<double>(holders);
    for (std::size_t i = 0; i < m; ++i) {
      stats.most_common_values.emplace_back(std::move(tracked[i].first), static_cast<double>(tracked[i].second) / n);
    }
    stats.null_fraction = 1.0 - n / static_cast<double>(sample_size);
    return stats;
  }
};

template <class Map>
void append_by_count(std::string& out, const Map& counts, std::string_view unit) {
  std::vector<std::pair<std::string_view, std::uint64_t>> rows;
  rows.reserve(counts.size());
  for (const auto& [name, count] : counts) rows.emplace_back(name, count);
  // Equal counts by name, so that the text does not depend on a map's order.
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  for (const auto& [name, count] : rows) {
    out += "    :";
    out += name;
    out += " = ";
    out += std::to_string(count);
    out += unit;
    out += '\n';
  }
}

}  // namespace

std::uint64_t stable_value_hash(const PropertyValue& value) {
  FixedKeyHasher hasher;
  value.feed_hash([&hasher](const void* p, std::size_t n) { hasher.write(p, n); });
  return hasher.finish();
}

// ---------------------------------------------------------------------------
// Estimates and text

std::uint64_t GraphStatistics::estimate_label_scan(std::string_view label) const {
  auto it = label_counts.find(label);
  return it == label_counts.end() ? total_nodes : it->second;
}

const PropertyStats* GraphStatistics::property_stats_for(std::string_view label, std::string_view property) const {
  auto it = property_stats.find(PropertyKeyView{label, property});
  return it == property_stats.end() ? nullptr : &it->second;
}

double GraphStatistics::estimate_equality_selectivity_for_value(std::string_view label, std::string_view property,
                                                                const PropertyValue& value) const {
  const PropertyStats* stats = property_stats_for(label, property);
  if (stats == nullptr) return 0.1;
  for (const auto& [common, frequency] : stats->most_common_values) {
    if (common == value) return frequency;
  }
  if (stats->most_common_values.empty()) return stats->default_selectivity;
  double listed = 0.0;
  for (const auto& entry : stats->most_common_values) listed += entry.second;
  const double rest = 1.0 - listed;
  const std::uint64_t m = stats->most_common_values.size();
  if (stats->distinct_count > m) {
    return std::max(rest, 0.0) / static_cast<double>(stats->distinct_count - m);
  }
  return std::min(stats->default_selectivity, std::max(rest, kSelectivityFloor));
}

std::string GraphStatistics::format() const {
  std::string out;
  out.reserve(128 + 32 * (label_counts.size() + edge_type_counts.size()));
  out += "Graph Statistics:\n";
  out += "  Total nodes: ";
  out += std::to_string(total_nodes);
  out += "\n  Total edges: ";
  out += std::to_string(total_edges);
  // printf rounds the exact binary value to nearest, ties to even.
  char degree[64];
  std::snprintf(degree, sizeof degree, "%.2f", avg_out_degree);
  out += "\n  Avg out-degree: ";
  out += degree;
  out += "\n  Labels:\n";
  append_by_count(out, label_counts, " nodes");
  out += "  Edge types:\n";
  append_by_count(out, edge_type_counts, " edges");
  return out;
}

// ---------------------------------------------------------------------------
// The store's snapshot

namespace {

// The property statistics of one label: its first k nodes in ascending id
// order (k at most kSampleLimit), each node's full property map visited in
// place instead of copied. A live node's own map is its full map (see
// GraphStore::node_properties_full), so a sampled node costs its own
// properties, not a look into every column of the store.
LabelPropertyStats sample_label(const GraphStore& store, const LabelMembers& ids) {
  const std::uint64_t k = std::min<std::uint64_t>(ids.size(), GraphStatistics::kSampleLimit);
  StringMap<KeySample> keys;
  std::uint64_t taken = 0;
  for (NodeId id : ids) {
    if (taken++ == k) break;
    const Node* node = store.get_node(id);
    if (node == nullptr) continue;
    for (const auto& [key, value] : node->properties) {
      auto it = keys.find(key);
      if (it == keys.end()) it = keys.emplace(key, KeySample{}).first;
      it->second.add(value);
    }
  }
  LabelPropertyStats out;
  out.reserve(keys.size());
  for (auto& [key, sample] : keys) out.emplace_back(key, sample.finish(k));
  return out;
}

// The counts and totals, read off the store's tables.
GraphStatistics counts_of(const GraphStore& store) {
  GraphStatistics stats;
  stats.total_nodes = store.node_count();
  stats.total_edges = store.edge_count();
  stats.avg_out_degree =
      stats.total_nodes == 0 ? 0.0 : static_cast<double>(stats.total_edges) / static_cast<double>(stats.total_nodes);
  stats.label_counts.reserve(store.label_index().size());
  for (const auto& [label, ids] : store.label_index()) stats.label_counts.emplace(label, ids.size());
  const auto& types = store.edge_type_names();
  stats.edge_type_counts.reserve(types.size());
  for (std::size_t code = 0; code < types.size(); ++code) {
    stats.edge_type_counts.emplace(types[code], store.edge_count_for_type(static_cast<std::uint16_t>(code)));
  }
  return stats;
}

void add_label_stats(GraphStatistics& stats, const std::string& label, const LabelPropertyStats& keys) {
  for (const auto& [key, entry] : keys) stats.property_stats.insert_or_assign(PropertyIndexKey{label, key}, entry);
}

}  // namespace

std::shared_ptr<const GraphStatistics> GraphStore::statistics() const {
  return statistics_cache_.get_or_build([this](StatisticsCache::KeptLabels& kept) {
    GraphStatistics stats = counts_of(*this);
    for (const auto& [label, ids] : label_index_) {
      if (ids.empty()) continue;
      auto it = kept.find(label);
      if (it == kept.end()) {
        // The kept statistics outlive the statement: the key is made, and
        // the table grown, before the entry goes in.
        LabelPropertyStats sample = sample_label(*this, ids);
        std::string key(label);
        base::grow_beside(kept);
        it = kept.emplace(std::move(key), std::move(sample)).first;
      }
      add_label_stats(stats, label, it->second);
    }
    return stats;
  });
}

GraphStatistics GraphStore::compute_statistics() const {
  GraphStatistics stats = counts_of(*this);
  for (const auto& [label, ids] : label_index_) {
    if (ids.empty()) continue;
    add_label_stats(stats, label, sample_label(*this, ids));
  }
  return stats;
}

}  // namespace tavrisk::graph
