#include "algo/build_view.h"

#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>

#include <bit>
#include <limits>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tavrisk-graph-algorithms/src/common/parallel.h"

namespace tavrisk::algo {
namespace {

using graph::AdjEntry;
using graph::EdgeId;
using graph::GraphStore;
using graph::NodeId;
using graph::PropertyKind;
using graph::PropertyValue;
using graph::storage::Column;

constexpr std::size_t kNotInView = std::numeric_limits<std::size_t>::max();
// Weights are read in batches of this many entries, the loads started this
// many entries ahead.
constexpr std::size_t kWeightBatch = 1024;
constexpr std::size_t kAhead = 16;

double weight_of_value(const PropertyValue& value) {
  switch (value.kind()) {
    case PropertyKind::Float:
      return value.as_float();
    case PropertyKind::Integer:
      return static_cast<double>(value.as_integer());
    default:
      return 1.0;
  }
}

// A typed column's values, when they are held densely, read as weights by
// edge id without a call: what a whole view reads once per entry.
template <class T>
class DenseWeights {
 public:
  explicit DenseWeights(const graph::storage::ColumnData<T>* typed)
      : dense_(typed != nullptr ? typed->dense() : nullptr) {}
  explicit operator bool() const { return dense_ != nullptr; }

  // Turns each slot, which holds an edge id's bits, into that edge's value,
  // or into missing(edge) when the column holds none for the edge.
  template <class Missing>
  void fill(std::span<double> slots, const Missing& missing) const {
    // The arrays are taken once, so that the loop is little more than the
    // scattered reads of the values, which the processor then overlaps.
    const T* values = dense_->values.data();
    const std::uint64_t* validity = dense_->validity.data();
    const std::uint64_t size = dense_->values.size();
    const std::uint64_t base = dense_->base;
    for (double& slot : slots) {
      const std::uint64_t id = std::bit_cast<std::uint64_t>(slot);
      const std::uint64_t pos = id - base;
      if (id >= base && pos < size && ((validity[pos >> 6] >> (pos & 63)) & 1) != 0) {
        slot = static_cast<double>(values[pos]);
      } else {
        slot = missing(EdgeId(id));
      }
    }
  }

 private:
  const typename graph::storage::ColumnData<T>::Dense* dense_;
};

// Reads one edge property as a weight. The edge column answers without a hash
// lookup when it holds the edge; otherwise the edge's own map does. Both hold
// the same value when both hold one, and every write puts the value in both,
// so the map answers only for a property whose values are not all of one
// kind of number, or for an edge written without its column.
class WeightReader {
 public:
  WeightReader(const GraphStore& store, std::string_view key)
      : store_(store), key_(key), column_(store.edge_columns().column(key)) {
    if (column_ != nullptr) {
      floats_ = column_->typed<double>();
      integers_ = column_->typed<std::int64_t>();
      // A column that holds as many values as there are edges holds every
      // edge's, since a value is only kept for a live edge.
      if (column_->size() >= store.edge_count()) {
        dense_floats_ = DenseWeights<double>(floats_);
        dense_integers_ = DenseWeights<std::int64_t>(integers_);
      }
    }
  }

  // Whether reads go to the edges' own maps, with no typed column to answer first.
  bool reads_own_maps() const { return floats_ == nullptr && integers_ == nullptr; }
  // Whether every read is answered by a dense column, so that the weights are
  // best read all together by fill_dense.
  bool reads_dense() const { return static_cast<bool>(dense_floats_) || static_cast<bool>(dense_integers_); }
  // Turns each slot, which holds an edge id's bits, into that edge's weight:
  // from the dense column, else (never, while the column holds every edge)
  // as operator() reads it.
  void fill_dense(std::span<double> slots) const {
    const auto missing = [this](EdgeId edge) { return (*this)(edge); };
    if (dense_floats_) {
      dense_floats_.fill(slots, missing);
    } else {
      dense_integers_.fill(slots, missing);
    }
  }
  // Starts loading what reading the edge's weight will touch: the property
  // table's entry (`step` 0), then the key's slot in the edge's map (1).
  void prefetch(EdgeId edge, int step) const {
    if (step == 0) {
      store_.prefetch_edge_entry(edge);
    } else {
      store_.prefetch_edge_property(edge, key_);
    }
  }

  double operator()(EdgeId edge) const {
    if (floats_ != nullptr) {
      if (const double* v = floats_->get(edge.value)) return *v;
    } else if (integers_ != nullptr) {
      if (const std::int64_t* v = integers_->get(edge.value)) return static_cast<double>(*v);
    } else if (column_ != nullptr && column_->has(edge.value)) {
      return weight_of_value(column_->get(edge.value));
    }
    const PropertyValue* own = store_.edge_property(edge, key_);
    return own == nullptr ? 1.0 : weight_of_value(*own);
  }

 private:
  const GraphStore& store_;
  std::string_view key_;
  const Column* column_ = nullptr;
  const graph::storage::ColumnData<double>* floats_ = nullptr;
  const graph::storage::ColumnData<std::int64_t>* integers_ = nullptr;
  DenseWeights<double> dense_floats_{nullptr};
  DenseWeights<std::int64_t> dense_integers_{nullptr};
};

// body(begin, end) over [0, n) (nodes or entries): on the pool for a view
// large enough to pay for waking it, else on the calling thread.
template <class Body>
void over_range(std::size_t n, Body&& body) {
  if (n >= algorithms::kParallelThreshold) {
    algorithms::parallel_ranges(n, 1024, body);
  } else {
    body(0, n);
  }
}

// Turns per-node counts (entry i + 1 holds node i's) into offsets, in place.
void accumulate(std::vector<std::size_t>& offsets) {
  for (std::size_t i = 1; i < offsets.size(); ++i) offsets[i] += offsets[i - 1];
}

// The part of the store a view takes, as both passes over the adjacency see it.
struct Selection {
  const std::vector<std::size_t>& index_of_slot;
  std::optional<std::uint16_t> code;
  // Every node and every edge: each list is taken whole.
  bool whole = false;

  // The view index of an entry's neighbour, or kNotInView when the entry is not taken.
  std::size_t index_of(const AdjEntry& e) const {
    if (code && e.type_code() != *code) return kNotInView;
    const std::uint64_t t = e.neighbor().value;
    return t < index_of_slot.size() ? index_of_slot[t] : kNotInView;
  }
  std::size_t count(std::span<const AdjEntry> list) const {
    if (whole) return list.size();
    std::size_t taken = 0;
    for (const AdjEntry& e : list) taken += index_of(e) != kNotInView;
    return taken;
  }
};

std::string view_key(std::optional<std::string_view> label, std::optional<std::string_view> edge_type,
                     std::optional<std::string_view> weight_property) {
  // Each part is absent or its length and text, so that no two selections share a key.
  std::string key = "view";
  for (const std::optional<std::string_view>& part : {label, edge_type, weight_property}) {
    if (!part) {
      key += '-';
      continue;
    }
    key += '+';
    key += std::to_string(part->size());
    key += ':';
    key.append(*part);
  }
  return key;
}

}  // namespace

std::vector<std::uint64_t> chosen_node_ids(const GraphStore& store, std::optional<std::string_view> label) {
  std::vector<std::uint64_t> ids;
  if (label) {
    if (const graph::LabelMembers* set = store.nodes_with_label(*label)) {
      ids.reserve(set->size());
      for (NodeId id : *set) {
        if (store.node_exists(id)) ids.push_back(id.value);
      }
    }
    return ids;
  }
  ids.reserve(static_cast<std::size_t>(store.node_count()));
  for (std::size_t slot = 0; slot < store.node_slot_count(); ++slot) {
    if (store.node_exists(NodeId(slot))) ids.push_back(slot);
  }
  return ids;
}

algorithms::GraphView build_view(const GraphStore& store, std::optional<std::string_view> label,
                                 std::optional<std::string_view> edge_type,
                                 std::optional<std::string_view> weight_property) {
  algorithms::GraphView view;
  // Ascending ids with or without a label (a label's members are kept in
  // that order), so a node's incoming list, sorted by source id, lists its
  // sources by ascending index.
  view.index_to_node = chosen_node_ids(store, label);
  const std::size_t n = view.index_to_node.size();
  view.node_count = n;

  // Edge ends are looked up in a flat table by id instead of the hash map:
  // one array read per entry.
  std::vector<std::size_t> index_of_slot(store.node_slot_count(), kNotInView);
  over_range(n, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) index_of_slot[view.index_to_node[i]] = i;
  });

  Selection selection{index_of_slot, std::nullopt, !label && !edge_type};
  if (edge_type) {
    selection.code = store.edge_type_code(*edge_type);
    // A type no edge ever had selects no entry.
    if (!selection.code) selection.code = graph::kNoEdgeType;
  }
  std::optional<WeightReader> weight_of;
  if (weight_property) {
    weight_of.emplace(store, *weight_property);
    view.weights.emplace();
  }

  auto fill_index_map = [&] {
    view.node_to_index.reserve(n);
    for (std::size_t i = 0; i < n; ++i) view.node_to_index.emplace(view.index_to_node[i], i);
  };
  auto fill_entries = [&] {
    // Each direction: count the entries per node, turn the counts into
    // offsets, then write every node's entries at its offset. Both passes
    // read each node's own list only, so nodes split freely between threads.
    view.out_offsets.assign(n + 1, 0);
    view.in_offsets.assign(n + 1, 0);
    over_range(n, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        const NodeId id(view.index_to_node[i]);
        view.out_offsets[i + 1] = selection.count(store.outgoing(id));
        view.in_offsets[i + 1] = selection.count(store.incoming(id));
      }
    });
    accumulate(view.out_offsets);
    accumulate(view.in_offsets);
    view.out_targets.resize(view.out_offsets[n]);
    view.in_sources.resize(view.in_offsets[n]);
    if (weight_of) view.weights->resize(view.out_offsets[n]);
    // From a dense column, the weights are read after every entry is written:
    // each entry's weight slot first takes its edge's id, then a pass over
    // the slots reads the weights in their place. The ids lie scattered over
    // the column; a loop that does nothing else keeps many of those reads
    // under way at once, where reading each as its entry was written kept
    // few, and pushed the entries' own lookups out of the cache.
    const bool dense = weight_of && weight_of->reads_dense();
    over_range(n, [&](std::size_t begin, std::size_t end) {
      // Otherwise the weights of a batch of entries are read after their
      // targets, with the loads of each edge's own map started a few entries
      // ahead: the maps lie scattered, and waiting on each in turn costs
      // more than all the rest of the projection.
      std::vector<std::pair<std::size_t, EdgeId>> pending;
      auto read_weights = [&] {
        const std::size_t m = pending.size();
        if (weight_of->reads_own_maps()) {
          for (std::size_t k = 0; k < m + kAhead; ++k) {
            if (k < m) weight_of->prefetch(pending[k].second, 0);
            if (k >= kAhead / 2 && k - kAhead / 2 < m) weight_of->prefetch(pending[k - kAhead / 2].second, 1);
            if (k >= kAhead) (*view.weights)[pending[k - kAhead].first] = (*weight_of)(pending[k - kAhead].second);
          }
        } else {
          for (const auto& [at, edge] : pending) (*view.weights)[at] = (*weight_of)(edge);
        }
        pending.clear();
      };
      for (std::size_t i = begin; i < end; ++i) {
        const NodeId id(view.index_to_node[i]);
        std::size_t at = view.out_offsets[i];
        for (const AdjEntry& e : store.outgoing(id)) {
          const std::size_t j = selection.index_of(e);
          if (j == kNotInView) continue;
          view.out_targets[at] = j;
          if (dense) {
            (*view.weights)[at] = std::bit_cast<double>(e.edge().value);
          } else if (weight_of) {
            pending.push_back({at, e.edge()});
          }
          ++at;
        }
        if (weight_of && !dense && (pending.size() >= kWeightBatch || i + 1 == end)) read_weights();
        at = view.in_offsets[i];
        for (const AdjEntry& e : store.incoming(id)) {
          const std::size_t j = selection.index_of(e);
          if (j != kNotInView) view.in_sources[at++] = j;
        }
      }
    });
    if (dense) {
      std::vector<double>& weights = *view.weights;
      over_range(weights.size(), [&](std::size_t begin, std::size_t end) {
        weight_of->fill_dense(std::span<double>(weights.data() + begin, end - begin));
      });
    }
  };
  if (n >= algorithms::kParallelThreshold) {
    tbb::parallel_invoke(fill_index_map, fill_entries);
  } else {
    fill_index_map();
    fill_entries();
  }
  return view;
}

std::shared_ptr<const algorithms::GraphView> kept_view(const GraphStore& store,
                                                       std::optional<std::string_view> label,
                                                       std::optional<std::string_view> edge_type,
                                                       std::optional<std::string_view> weight_property) {
  std::string key = view_key(label, edge_type, weight_property);
  const std::uint64_t version = store.write_version();
  graph::KeptDerived& kept = store.kept_derived();
  if (auto found = kept.find(key, version)) return std::static_pointer_cast<const algorithms::GraphView>(found);
  std::lock_guard making(kept.making());
  if (auto found = kept.find(key, version)) return std::static_pointer_cast<const algorithms::GraphView>(found);
  // Isolated: while this thread waits for the pool it takes no outside task
  // that could ask for a view and wait on the lock it holds.
  auto view = tbb::this_task_arena::isolate([&] {
    return std::make_shared<const algorithms::GraphView>(build_view(store, label, edge_type, weight_property));
  });
  kept.keep(std::move(key), version, view);
  return view;
}

}  // namespace tavrisk::algo
