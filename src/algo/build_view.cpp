#include "algo/build_view.h"

#include <limits>
#include <vector>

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

// Reads one edge property as a weight. The edge column answers without a hash
// lookup when it holds the edge; otherwise the edge's own map does (edges
// created by CREATE keep their properties there only). Both hold the same
// value when both hold one.
class WeightReader {
 public:
  WeightReader(const GraphStore& store, std::string_view key)
      : store_(store), key_(key), column_(store.edge_columns().column(key)) {
    if (column_ != nullptr) {
      floats_ = column_->typed<double>();
      integers_ = column_->typed<std::int64_t>();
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
};

std::vector<std::uint64_t> chosen_nodes(const GraphStore& store, std::optional<std::string_view> label) {
  std::vector<std::uint64_t> ids;
  if (label) {
    if (const graph::LabelMembers* set = store.nodes_with_label(*label)) {
      ids.reserve(set->size());
      for (NodeId id : *set) {
        if (store.get_node(id) != nullptr) ids.push_back(id.value);
      }
    }
    return ids;
  }
  ids.reserve(static_cast<std::size_t>(store.node_count()));
  for (std::size_t slot = 0; slot < store.node_slot_count(); ++slot) {
    if (store.get_node(NodeId(slot)) != nullptr) ids.push_back(slot);
  }
  return ids;
}

}  // namespace

algorithms::GraphView build_view(const GraphStore& store, std::optional<std::string_view> label,
                                 std::optional<std::string_view> edge_type,
                                 std::optional<std::string_view> weight_property) {
  algorithms::GraphView view;
  view.index_to_node = chosen_nodes(store, label);
  const std::size_t n = view.index_to_node.size();
  view.node_count = n;
  view.node_to_index.reserve(n);
  // Edge targets are looked up in a flat table by id instead of the hash map:
  // one array read per edge.
  std::vector<std::size_t> index_of_slot(store.node_slot_count(), kNotInView);
  for (std::size_t i = 0; i < n; ++i) {
    view.node_to_index.emplace(view.index_to_node[i], i);
    index_of_slot[view.index_to_node[i]] = i;
  }

  std::optional<std::uint16_t> code;
  if (edge_type) code = store.edge_type_code(*edge_type);
  const bool no_edge_passes = edge_type && !code;
  std::optional<WeightReader> weight_of;
  if (weight_property) {
    weight_of.emplace(store, *weight_property);
    view.weights.emplace();
  }

  if (!label && !edge_type) {
    // Every edge is taken: size the entry arrays once.
    view.out_targets.reserve(static_cast<std::size_t>(store.edge_count()));
    if (view.weights) view.weights->reserve(static_cast<std::size_t>(store.edge_count()));
  }

  // Outgoing entries straight in index order; incoming ones counted per target
  // and scattered afterwards, which lists each node's sources by ascending index.
  view.out_offsets.assign(n + 1, 0);
  std::vector<std::size_t> in_counts(n + 1, 0);
  for (std::size_t i = 0; i < n && !no_edge_passes; ++i) {
    for (const AdjEntry& e : store.outgoing(NodeId(view.index_to_node[i]))) {
      if (code && e.type_code() != *code) continue;
      const std::uint64_t t = e.neighbor().value;
      const std::size_t j = t < index_of_slot.size() ? index_of_slot[t] : kNotInView;
      if (j == kNotInView) continue;
      view.out_targets.push_back(j);
      ++in_counts[j + 1];
      if (weight_of) view.weights->push_back((*weight_of)(e.edge()));
    }
    view.out_offsets[i + 1] = view.out_targets.size();
  }

  view.in_offsets.assign(n + 1, 0);
  for (std::size_t j = 0; j < n; ++j) view.in_offsets[j + 1] = view.in_offsets[j] + in_counts[j + 1];
  view.in_sources.resize(view.out_targets.size());
  std::vector<std::size_t> cursor(view.in_offsets.begin(), view.in_offsets.end() - 1);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t k = view.out_offsets[i]; k < view.out_offsets[i + 1]; ++k) {
      view.in_sources[cursor[view.out_targets[k]]++] = i;
    }
  }
  return view;
}

}  // namespace tavrisk::algo
