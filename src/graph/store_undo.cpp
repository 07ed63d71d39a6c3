// Opening, committing and rolling back a write statement's undo record.
//
// Each undo_* below is the inverse of one store operation, applied when
// everything the statement did after it has already been undone: the tables
// are then exactly as the operation left them, so an id it took from a free
// stack is the one to push back, and an adjacency entry goes back to the
// position it was taken from.
#include <algorithm>
#include <span>
#include <type_traits>

#include "base/memory_budget.h"
#include "base/release_memory.h"
#include "graph/store.h"

namespace tavrisk::graph {

bool GraphStore::open_statement() {
  if (undo_.open) return false;
  undo_.reset();
  undo_.open = true;
  undo_.calls = 0;
  undo_.free_low = free_node_ids_.size();
  undo_.node_slots = nodes_.size();
  undo_.edge_slots = edge_endpoints_.size();
  property_indexes_->begin_undo();
  vector_indexes_->begin_undo();
  hierarchy_indexes_->begin_undo();
  return true;
}

bool GraphStore::statement_was_large() const {
  return undo_.work + undo_.entries.size() + undo_.nodes_deleted >= base::kReleaseMemoryAfter;
}

void GraphStore::commit_statement() {
  if (!undo_.open) return;
  undo_.open = false;
  property_indexes_->commit_undo();
  vector_indexes_->commit_undo();
  hierarchy_indexes_->commit_undo();
  const bool large = statement_was_large();
  const bool deleted = undo_.nodes_deleted > 0;
  settle_deleted_nodes();
  undo_.reset();
  // No record holds a label set number now: the sets no node carries go.
  catalog_.release_unused_label_sets();
  if (deleted) trim_tables();
  if (large) base::release_free_memory();
}

void GraphStore::settle_deleted_nodes() {
  if (undo_.nodes_deleted == 0) return;
  // The ids the statement freed that are still free: their records still
  // hold the deleted nodes, which go now. (An id taken again moved its
  // deleted node to the displaced pool, which the record's reset frees.)
  const std::span<const std::uint64_t> freed(
      free_node_ids_.begin() + std::min(undo_.free_low, free_node_ids_.size()), free_node_ids_.end());
  for (std::uint64_t slot : freed) nodes_[slot].reset();
  // The segments of records the deletions emptied are given back, each
  // looked at once.
  std::vector<bool> seen;
  try {
    seen.resize(nodes_.segment_count());
  } catch (const std::bad_alloc&) {
    return;  // they stay; nothing is wrong with that
  }
  for (std::uint64_t slot : freed) {
    const std::size_t segment = slot >> NodeTable::kShift;
    if (seen[segment]) continue;
    seen[segment] = true;
    const std::size_t from = segment << NodeTable::kShift;
    const std::size_t to = std::min(nodes_.size(), from + NodeTable::kSegment);
    bool empty = true;
    for (std::size_t s = from; s < to && empty; ++s) empty = node_flags_[s] == 0;
    if (empty) nodes_.release_segment(segment);
  }
}

void GraphStore::trim_tables() {
  // Past the last live node and the last live edge the tables hold nothing:
  // they end there (ids beyond stay free, and make room again when taken).
  std::size_t nodes = nodes_.size();
  while (nodes > 1 && node_flags_[nodes - 1] == 0) --nodes;
  if (nodes == 1) nodes = 0;  // slot 0 holds no node
  if (nodes < nodes_.size()) resize_node_tables(nodes);
  std::size_t edges = edge_type_codes_.size();
  while (edges > 1 && edge_type_codes_[edges - 1] == kNoEdgeType) --edges;
  if (edges == 1) edges = 0;
  if (edges < edge_type_codes_.size()) {
    edge_endpoints_.resize(edges);
    edge_type_codes_.resize(edges);
  }
  give_back_room();
}

void GraphStore::give_back_room() {
  // Arrays keep room for what they held at most; once they hold less than
  // half of it, the rest goes back.
  auto fit_array = [](auto& array) {
    if (array.capacity() > 2 * array.size() + kKeptSlots) array.shrink_to_fit();
  };
  fit_array(node_flags_);
  fit_array(node_label_sets_);
  fit_array(outgoing_);
  fit_array(incoming_);
  fit_array(edge_endpoints_);
  fit_array(edge_type_codes_);
  fit_array(free_node_ids_);
  fit_array(free_edge_ids_);
  nodes_.shrink_to_fit();
  node_columns_.give_back_room();
  edge_columns_.give_back_room();
}

void GraphStore::rollback_statement() {
  if (!undo_.open) return;
  undo_.open = false;
  const bool large = statement_was_large();
  // Putting back what the statement took may need room (a triple it
  // dropped), which its budget must not refuse.
  const base::MemoryBudgetLifted lifted;
  undo_.entries.for_each_reverse([&](undo::Entry& entry) { undo_entry(entry); });
  // The registries' records hold only their own state, independent of the
  // store's tables, so they are undone on their own.
  property_indexes_->rollback_undo();
  vector_indexes_->rollback_undo();
  hierarchy_indexes_->rollback_undo();
  // The tables end where they ended (a statement after a deletion's commit
  // may have made them longer than its fresh ids needed).
  if (nodes_.size() > undo_.node_slots) resize_node_tables(undo_.node_slots);
  if (edge_endpoints_.size() > undo_.edge_slots) {
    edge_endpoints_.resize(undo_.edge_slots);
    edge_type_codes_.resize(undo_.edge_slots);
  }
  undo_.reset();
  // The label sets the statement numbered, and any it left no node
  // carrying, go with its record.
  catalog_.release_unused_label_sets();
  invalidate_statistics();
  // What the statement made is gone: the room the tables took for it, and
  // the memory the allocator holds for it, go back too.
  if (large) {
    give_back_room();
    base::release_free_memory();
  }
}

void GraphStore::undo_entry(undo::Entry& entry) {
  std::visit(
      [&](auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, undo::NodeCreated>) {
          undo_node_created(e);
        } else if constexpr (std::is_same_v<T, undo::EdgeCreated>) {
          undo_edge_created(e);
        } else if constexpr (std::is_same_v<T, undo::NodesCreated>) {
          // Newest first, as their own entries would have been undone.
          for (std::uint64_t i = e.count; i-- > 0;) undo_node_created({NodeId(e.first.value + i), true});
        } else if constexpr (std::is_same_v<T, undo::EdgesCreated>) {
          for (std::uint64_t i = e.count; i-- > 0;) undo_edge_created({EdgeId(e.first.value + i), true});
        } else if constexpr (std::is_same_v<T, undo::EdgeTypeInterned>) {
          edge_type_ids_.erase(edge_type_names_.back());
          edge_type_names_.pop_back();
          edges_per_type_.pop_back();
          edge_type_stamp_.renew();
        } else if constexpr (std::is_same_v<T, undo::ColumnsCreated>) {
          (e.edge ? edge_columns_ : node_columns_).drop_columns_from(e.count);
        } else if constexpr (std::is_same_v<T, undo::LabelKeyCreated>) {
          const std::string& label = undo_.names[e.name];
          if (!e.label_entry) {
            catalog_.forget_label(label);
          } else if (auto it = label_index_.find(label); it != label_index_.end()) {
            label_index_.erase(it);
          }
        } else if constexpr (std::is_same_v<T, undo::LabelsAdded>) {
          undo_labels_added(e);
        } else if constexpr (std::is_same_v<T, undo::LabelsRemoved>) {
          undo_labels_removed(e);
        } else if constexpr (std::is_same_v<T, undo::NodeProperty>) {
          undo_node_property(e);
        } else if constexpr (std::is_same_v<T, undo::EdgeProperty>) {
          undo_edge_property(e);
        } else if constexpr (std::is_same_v<T, undo::EdgeReleased>) {
          undo_edge_released(e);
        } else if constexpr (std::is_same_v<T, undo::NodesDeleted>) {
          for (std::uint64_t i = 0; i < e.count; ++i) undo_node_deleted(e.label_set, nullptr);
        } else {
          static_assert(std::is_same_v<T, undo::NodeDeleted>);
          undo_node_deleted(e.label_set, &e);
        }
      },
      entry);
}

void GraphStore::undo_node_created(const undo::NodeCreated& e) {
  const std::uint64_t slot = e.id.value;
  for (std::string_view label : nodes_[slot]->labels) {
    if (auto it = label_index_.find(label); it != label_index_.end()) it->second.erase(e.id);
    catalog_.on_label_removed(label);
  }
  nodes_[slot].reset();
  // The node this statement deleted under the id goes back into its record.
  if (e.displaced) {
    nodes_[slot] = std::move(undo_.displaced.back());
    undo_.displaced.pop_back();
  }
  // Values written to the node without a record of their own
  // (set_created_node_properties) leave with it, so that no later node
  // under this id inherits them.
  node_columns_.remove_row(slot);
  node_flags_[slot] = 0;
  set_label_set(slot, 0);
  --node_count_;
  if (!e.fresh) {
    free_node_ids_.push_back(slot);
    return;
  }
  next_node_id_ = slot;
  if (nodes_.size() == slot + 1) {
    resize_node_tables(slot == 1 ? 0 : slot);
  }
}

void GraphStore::undo_edge_created(const undo::EdgeCreated& e) {
  const std::uint64_t slot = e.id.value;
  const std::uint16_t code = edge_type_codes_[slot];
  const EdgeEnds ends = edge_endpoints_[slot];
  outgoing_[ends.source.value].erase(ends.target, e.id);
  incoming_[ends.target.value].erase(ends.source, e.id);
  if ((flags(ends.source) & flags(ends.target) & kLabelled) != 0) {
    catalog_.on_edge_deleted(ends.source, node_label_sets_[ends.source.value], edge_type_names_[code], ends.target,
                             node_label_sets_[ends.target.value]);
  }
  edge_endpoints_[slot] = EdgeEnds{};
  edge_type_codes_[slot] = kNoEdgeType;
  --edges_per_type_[code];
  --edge_count_;
  edge_properties_.erase(slot);
  // Values written without a record of their own (set_created_edge_properties)
  // leave with the edge, so that no later edge under this id inherits them.
  edge_columns_.remove_row(slot);
  if (!e.fresh) {
    free_edge_ids_.push_back(slot);
    return;
  }
  next_edge_id_ = slot;
  if (edge_endpoints_.size() == slot + 1) {
    const std::size_t size = slot == 1 ? 0 : slot;
    edge_endpoints_.resize(size);
    edge_type_codes_.resize(size);
  }
}

void GraphStore::undo_edge_released(undo::EdgeReleased& e) {
  const std::uint64_t slot = e.id.value;
  free_edge_ids_.pop_back();  // pushed last of what is still recorded
  edge_endpoints_[slot] = EdgeEnds{e.source, e.target};
  edge_type_codes_[slot] = e.code;
  ++edges_per_type_[e.code];
  ++edge_count_;
  if (e.properties != undo::kNone) edge_properties_[slot] = std::move(undo_.maps[e.properties]);
  for (std::uint32_t i = e.columns; i < e.columns + e.column_count; ++i) {
    auto& [column, value] = undo_.row_values[i];
    edge_columns_.column_at(column).set(slot, std::move(value));
  }
  if (e.out_pos != undo::kNone) outgoing_[e.source.value].insert_at(e.out_pos, AdjEntry(e.target, e.id, e.code));
  if (e.in_pos != undo::kNone) incoming_[e.target.value].insert_at(e.in_pos, AdjEntry(e.source, e.id, e.code));
  catalog_.on_edge_created(e.source, e.source_labels, edge_type_names_[e.code], e.target, e.target_labels);
}

void GraphStore::undo_node_deleted(GraphCatalog::LabelSetId label_set, const undo::NodeDeleted* kept) {
  const std::uint64_t slot = free_node_ids_.back();
  const NodeId id(slot);
  free_node_ids_.pop_back();
  // The node never left its record.
  const Node& node = *nodes_[slot];
  for (std::string_view label : node.labels) {
    auto it = label_index_.find(label);
    if (it == label_index_.end()) it = label_index_.emplace(label, LabelMembers{}).first;
    it->second.insert(id);
    catalog_.on_label_added(label);
  }
  if (kept == nullptr) {
    // Every value of the node's map had its column.
    for (const auto& [key, value] : node.properties) node_columns_.column_at(*node_columns_.find(key)).set(slot, value);
  } else {
    for (std::uint32_t i = 0; i < kept->columns; ++i) {
      const std::uint32_t entry = undo_.deleted_columns.back();
      undo_.deleted_columns.pop_back();
      const std::uint32_t position = entry & ~undo::kValueKept;
      storage::Column& column = node_columns_.column_at(position);
      if ((entry & undo::kValueKept) != 0) {
        column.set(slot, std::move(undo_.deleted_values.back()));
        undo_.deleted_values.pop_back();
      } else {
        column.set(slot, node.properties.find(node_columns_.names()[position])->second);
      }
    }
    if (kept->lists) {
      auto& [out, in] = undo_.lists.back();
      outgoing_[slot] = std::move(out);
      incoming_[slot] = std::move(in);
      undo_.lists.pop_back();
    }
  }
  node_flags_[slot] = node.labels.empty() ? kLive : kLive | kLabelled;
  set_label_set(slot, label_set);
  ++node_count_;
}

void GraphStore::undo_labels_added(const undo::LabelsAdded& e) {
  Node& node = *nodes_[e.id.value];
  node.updated_at = e.updated_at;
  if (e.count == 0) return;
  // The node carries the labels still, as when its triples were counted.
  const GraphCatalog::LabelSetId set_now = node_label_sets_[e.id.value];
  if (e.changed != 0) count_label_change_in_triples(e.id, e.changed, e.set_before, set_now, false);
  const std::size_t kept = node.labels.size() - e.count;
  for (std::size_t i = kept; i < node.labels.size(); ++i) {
    const std::string_view label = node.labels.begin()[i].view();
    if (auto it = label_index_.find(label); it != label_index_.end()) it->second.erase(e.id);
    catalog_.on_label_removed(label);
  }
  node.labels.truncate(kept);
  if (node.labels.empty()) node_flags_[e.id.value] = kLive;
  set_label_set(e.id.value, e.set_before);
}

void GraphStore::undo_labels_removed(const undo::LabelsRemoved& e) {
  Node& node = *nodes_[e.id.value];
  const std::span<const std::string> names(undo_.names.data() + e.first, e.count);
  node.labels.insert_at(std::span<const std::uint32_t>(undo_.positions.data() + e.at, e.count), names);
  for (const std::string& label : names) {
    auto it = label_index_.find(label);
    if (it == label_index_.end()) it = label_index_.emplace(label, LabelMembers{}).first;
    it->second.insert(e.id);
    catalog_.on_label_added(label);
  }
  node_flags_[e.id.value] |= kLabelled;
  const GraphCatalog::LabelSetId set_now = node_label_sets_[e.id.value];
  set_label_set(e.id.value, e.set_before);
  if (e.changed != 0) count_label_change_in_triples(e.id, e.changed, set_now, e.set_before, true);
  node.updated_at = e.updated_at;
}

void GraphStore::undo_node_property(undo::NodeProperty& e) {
  const std::uint64_t slot = e.id.value;
  const bool in_column = !e.named && e.key < node_columns_.columns().size();
  if (!in_column && !e.named) return;
  const std::string& key = in_column ? node_columns_.names()[e.key] : undo_.names[e.key];
  if (in_column) {
    storage::Column& column = node_columns_.column_at(e.key);
    if (e.had_column) {
      column.set(slot, std::move(e.column_value));
    } else {
      column.remove(slot);
    }
  }
  Node* node = node_slot(e.id);
  if (node == nullptr) return;
  if (e.had_own) {
    node->properties.insert_or_assign(key, std::move(e.own_value));
  } else if (auto it = node->properties.find(key); it != node->properties.end()) {
    node->properties.erase(it);
  }
  node->updated_at = e.updated_at;
}

void GraphStore::undo_edge_property(undo::EdgeProperty& e) {
  const std::uint64_t slot = e.id.value;
  const std::string& key = undo_.names[e.name];
  if (e.column != undo::kNone && e.column < edge_columns_.columns().size()) {
    storage::Column& column = edge_columns_.column_at(e.column);
    if (e.had_column) {
      column.set(slot, std::move(e.column_value));
    } else {
      column.remove(slot);
    }
  }
  if (e.had_own) {
    edge_properties_[slot].insert_or_assign(key, std::move(e.own_value));
    return;
  }
  auto it = edge_properties_.find(slot);
  if (it == edge_properties_.end()) return;
  if (auto p = it->second.find(key); p != it->second.end()) it->second.erase(p);
  if (!e.had_map && it->second.empty()) edge_properties_.erase(it);
}

}  // namespace tavrisk::graph
