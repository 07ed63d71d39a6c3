// GraphStatistics: a snapshot of the graph's counts and of sampled node
// property statistics, which the planner costs with and EXPLAIN prints.
//
// Ownership: the store builds a snapshot on demand (GraphStore::statistics)
// and keeps it in its StatisticsCache until the next write empties the cache.
// A snapshot never changes once built and is shared by reference counting, so
// it can be read from any thread without a lock, also after the cache has
// dropped it. Rebuilding one costs no walk of the graph: the counts are read
// off the store's tables, and the cache keeps each label's property
// statistics until a write touches that label's nodes (their membership or
// their properties), so only those labels are sampled again. The result is
// always what a fresh computation would give.
// Locks: StatisticsCache holds a std::shared_mutex over its shared pointer,
// which readers that find a snapshot take shared, and a std::mutex under
// which one reader at a time rebuilds a missing snapshot and the kept label
// statistics. Writers change the kept statistics without a lock: they run
// under the store owner's exclusive lock, when no reader is inside.
#pragma once

#include <absl/container/flat_hash_map.h>
#include <absl/hash/hash.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graph/model/hash.h"
#include "graph/model/property.h"
#include "graph/model/types.h"
#include "index/manager.h"

namespace tavrisk::graph {

using index::PropertyIndexKey;

// Sampled statistics of one property key on the nodes of one label.
struct PropertyStats {
  // At most kMaxCommonValues (value, share of the nodes holding the key),
  // highest share first.
  std::vector<std::pair<PropertyValue, double>> most_common_values;
  // Share of the sampled nodes of the label without the key.
  double null_fraction = 0.0;
  // Distinct value hashes among the sampled nodes holding the key.
  std::uint64_t distinct_count = 0;
  // 1 / distinct_count, or 1 when there is none.
  double default_selectivity = 1.0;
};

// A (label, property) pair looked up without building a PropertyIndexKey.
struct PropertyKeyView {
  std::string_view label;
  std::string_view property;
};

struct PropertyKeyHash {
  using is_transparent = void;
  std::size_t operator()(const PropertyIndexKey& k) const { return (*this)(PropertyKeyView{k.label, k.property}); }
  std::size_t operator()(const PropertyKeyView& k) const {
    return absl::HashOf(absl::string_view(k.label.data(), k.label.size()),
                        absl::string_view(k.property.data(), k.property.size()));
  }
};

struct PropertyKeyEq {
  using is_transparent = void;
  static PropertyKeyView view(const PropertyIndexKey& k) { return {k.label, k.property}; }
  static PropertyKeyView view(const PropertyKeyView& k) { return k; }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    const PropertyKeyView x = view(a), y = view(b);
    return x.label == y.label && x.property == y.property;
  }
};

using PropertyStatsMap = absl::flat_hash_map<PropertyIndexKey, PropertyStats, PropertyKeyHash, PropertyKeyEq>;

struct GraphStatistics {
  // Nodes sampled per label for PropertyStats.
  static constexpr std::size_t kSampleLimit = 1000;
  // Distinct values whose occurrences are counted per label and key.
  static constexpr std::size_t kTrackedValueLimit = 128;
  static constexpr std::size_t kMaxCommonValues = 16;
  // Smallest selectivity given to a value outside the common values when
  // those already account for every sampled node (2 to the power -52).
  static constexpr double kSelectivityFloor = 2.220446049250313e-16;

  // Label -> nodes in its label-index entry (0 for an emptied entry).
  StringMap<std::uint64_t> label_counts;
  // Edge type -> live edges of the type (0 once its last edge is gone).
  StringMap<std::uint64_t> edge_type_counts;
  PropertyStatsMap property_stats;
  std::uint64_t total_nodes = 0;
  std::uint64_t total_edges = 0;
  double avg_out_degree = 0.0;

  // The label's node count, or total_nodes for a label without a count.
  std::uint64_t estimate_label_scan(std::string_view label) const;
  // Estimated share of the label's nodes whose `property` equals `value`,
  // between 0 and 1; 0.1 for a pair the sample never saw.
  double estimate_equality_selectivity_for_value(std::string_view label, std::string_view property,
                                                 const PropertyValue& value) const;
  // The pair's statistics, or nullptr.
  const PropertyStats* property_stats_for(std::string_view label, std::string_view property) const;

  // The text EXPLAIN prints: totals, then labels and edge types by count,
  // largest first (equal counts by name); every line ends with a line break.
  std::string format() const;
};

// A 64-bit hash of the value that is the same in every run (SipHash-1-3
// with fixed keys over the value's canonical hash bytes), so that distinct
// counts and the values tracked do not depend on the process.
std::uint64_t stable_value_hash(const PropertyValue& value);

// The property statistics of one label's sample, by property key.
using LabelPropertyStats = std::vector<std::pair<std::string, PropertyStats>>;

// The store's cached snapshot, and the label statistics kept for the next
// one. Movable so that the store stays movable; a move hands over the
// snapshot and leaves the source empty (the kept statistics are dropped).
class StatisticsCache {
 public:
  using Snapshot = std::shared_ptr<const GraphStatistics>;
  // Label -> its property statistics, for labels no write touched since.
  using KeptLabels = StringMap<LabelPropertyStats>;

  StatisticsCache() = default;
  StatisticsCache(const StatisticsCache&) = delete;
  StatisticsCache& operator=(const StatisticsCache&) = delete;
  StatisticsCache(StatisticsCache&& other) noexcept {
    put(other.take());
    other.kept_.clear();
  }
  StatisticsCache& operator=(StatisticsCache&& other) noexcept {
    if (this != &other) {
      put(other.take());
      kept_.clear();
      other.kept_.clear();
    }
    return *this;
  }

  // The cached snapshot, or nullptr.
  Snapshot get() const {
    std::shared_lock lock(mutex_);
    return snapshot_;
  }
  // Replaces whatever is cached (the last of racing readers wins).
  void put(Snapshot snapshot) {
    Snapshot dropped;
    {
      std::unique_lock lock(mutex_);
      filled_.store(snapshot != nullptr, std::memory_order_release);
      dropped = std::exchange(snapshot_, std::move(snapshot));
    }
    // `dropped` may be the last reference: it is freed outside the lock.
  }
  // Every store write calls this. Writes exclude readers (the store's owner
  // holds its lock), so no reader can be filling the cache while it runs and
  // an empty cache needs no lock.
  void clear() {
    if (filled_.load(std::memory_order_acquire)) put(nullptr);
  }
  Snapshot take() {
    std::unique_lock lock(mutex_);
    filled_.store(false, std::memory_order_release);
    return std::exchange(snapshot_, nullptr);
  }

  // A write may have changed which nodes carry the label or what they hold:
  // its kept statistics are dropped. Called by writers only.
  void label_changed(std::string_view label) {
    if (kept_.empty()) return;
    if (auto it = kept_.find(label); it != kept_.end()) kept_.erase(it);
  }
  // Every kept statistic is dropped (the store was cleared).
  void forget_labels() { kept_.clear(); }

  // The cached snapshot, or the one `build` (KeptLabels&) -> GraphStatistics
  // makes from the kept label statistics, which it completes. One caller
  // builds at a time; one that waited finds the snapshot made meanwhile.
  template <class Build>
  Snapshot get_or_build(Build&& build) {
    if (Snapshot cached = get()) return cached;
    std::lock_guard building(build_mutex_);
    if (Snapshot cached = get()) return cached;
    auto fresh = std::make_shared<const GraphStatistics>(build(kept_));
    put(fresh);
    return fresh;
  }

 private:
  mutable std::shared_mutex mutex_;
  Snapshot snapshot_;
  std::atomic<bool> filled_{false};
  std::mutex build_mutex_;
  KeptLabels kept_;
};

}  // namespace tavrisk::graph
