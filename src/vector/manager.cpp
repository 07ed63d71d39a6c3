/*
 * Routes vector changes and searches to the index registered for a label and property, and logs
 * earlier state so that a statement's changes can be taken back. Property sets and node events are
 * reduced to a vector or its absence, which is then applied under a shared registry lock and the
 * exclusive lock of each index touched. Only changing the map itself takes the registry lock
 * exclusively. While recording is on, the state a change replaces goes into undo_ before the
 * change is made, and rollback_undo replays that log backwards. A pair without an index is passed
 * over without an error.
 */
#include "vector/manager.h"

#include <cstdio>
#include <mutex>
#include <optional>
#include <type_traits>
#include <variant>

namespace tavrisk::vector {

using graph::PropertyKind;
using graph::PropertyValue;

bool has_vector_form(const PropertyValue& value) {
  if (value.is(PropertyKind::Vector)) return true;
  if (!value.is(PropertyKind::Array)) return false;
  // One other element rejects the whole array: [1, 2.5] passes, [1, "a"] does not. An empty array
  // passes, since nothing in it fails the test.
  for (const auto& item : value.as_array()) {
    if (!item.is(PropertyKind::Integer) && !item.is(PropertyKind::Float)) return false;
  }
  return true;
}

void VectorIndexManager::create_index(std::string label, std::string property, std::size_t dimensions,
                                      DistanceMetric metric) {
  auto index = std::make_shared<LockedVectorIndex>(VectorIndex(dimensions, metric));
  std::unique_lock lock(mutex_);
  IndexKey key{std::move(label), std::move(property)};
  // The key is copied here because the insert below moves it away. Holding the old handle also
  // keeps a replaced index alive for earlier VectorChange entries, which point to it without
  // owning it.
  if (recording_) {
    auto it = indexes_.find(key);
    undo_.push_back(RegistryChange{key, it == indexes_.end() ? nullptr : it->second});
  }
  indexes_.insert_or_assign(std::move(key), std::move(index));
  count_.store(indexes_.size(), std::memory_order_release);
}

VectorIndexManager::Handle VectorIndexManager::get_index(std::string_view label, std::string_view property) const {
  std::shared_lock lock(mutex_);
  // The view key lets the map hash and compare without building two strings.
  auto it = indexes_.find(KeyView{label, property});
  return it == indexes_.end() ? nullptr : it->second;
}

std::expected<void, VectorError> VectorIndexManager::add_vector(std::string_view label, std::string_view property,
                                                                NodeId id, std::span<const float> vector) {
  // The registry lock is already released when the index is locked; the handle keeps the index
  // alive even if its entry is replaced meanwhile.
  Handle handle = get_index(label, property);
  if (!handle) return {};
  return handle->write([&](VectorIndex& index) {
    // Must run before add, which overwrites the vector being recorded.
    note_vector(handle.get(), index, id);
    return index.add(id, vector);
  });
}

std::expected<std::vector<Neighbor>, VectorError> VectorIndexManager::search(std::string_view label,
                                                                             std::string_view property,
                                                                             std::span<const float> query,
                                                                             std::size_t k) const {
  Handle handle = get_index(label, property);
  if (!handle) return std::vector<Neighbor>{};
  return handle->read([&](const VectorIndex& index) { return index.search(query, k); });
}

std::vector<IndexKey> VectorIndexManager::list_indices() const {
  std::shared_lock lock(mutex_);
  std::vector<IndexKey> keys;
  keys.reserve(indexes_.size());
  for (const auto& [key, handle] : indexes_) keys.push_back(key);
  return keys;
}

void VectorIndexManager::rebuild_for_label(std::string_view label, std::string_view property,
                                           std::span<const Item> items) {
  std::size_t dimensions = 0;
  DistanceMetric metric = DistanceMetric::Cosine;
  {
    std::shared_lock lock(mutex_);
    auto it = indexes_.find(KeyView{label, property});
    if (it == indexes_.end()) return;
    it->second->read([&](const VectorIndex& index) {
      dimensions = index.dimensions();
      metric = index.metric();
    });
  }
  // Built holding no lock; installed whole below.
  VectorIndex fresh(dimensions, metric);
  const std::size_t skipped = fresh.add_all(items);
  if (skipped > 0) {
    // The views need not end in a null character, so each is printed with its explicit length.
    std::fprintf(stderr,
                 "[vector] rebuild %.*s.%.*s: indexed %zu vectors, skipped %zu with mismatched dimension "
                 "(expected %zu)\n",
                 static_cast<int>(label.size()), label.data(), static_cast<int>(property.size()), property.data(),
                 items.size() - skipped, skipped, dimensions);
  }
  // Looked up again because the lock was released during the build and the entry may have gone. A
  // shared hold is enough: the map stays as it is and only the index's contents change.
  std::shared_lock lock(mutex_);
  auto it = indexes_.find(KeyView{label, property});
  if (it == indexes_.end()) return;
  it->second->write([&](VectorIndex& index) {
    // Moving the old contents into the log avoids copying every vector; the assignment below then
    // refills the moved-from index.
    if (recording_) {
      undo_.push_back(ContentsChange{it->second, std::move(index)});
    }
    index = std::move(fresh);
  });
}

void VectorIndexManager::remove_vector(std::string_view label, std::string_view property, NodeId id) {
  if (empty()) return;
  std::shared_lock lock(mutex_);
  auto it = indexes_.find(KeyView{label, property});
  if (it == indexes_.end()) return;
  it->second->write([&](VectorIndex& index) {
    if (index.contains(id)) note_vector(it->second.get(), index, id);
    index.remove(id);
  });
}

void VectorIndexManager::remove_node_from_label(std::string_view label, NodeId id) {
  if (empty()) return;
  std::shared_lock lock(mutex_);
  for (const auto& [key, handle] : indexes_) {
    if (key.label != label) continue;
    handle->write([&](VectorIndex& index) {
      if (index.contains(id)) note_vector(handle.get(), index, id);
      index.remove(id);
    });
  }
}

void VectorIndexManager::remove_node(NodeId id) {
  if (empty()) return;
  std::shared_lock lock(mutex_);
  for (const auto& [key, handle] : indexes_) {
    handle->write([&](VectorIndex& index) {
      if (index.contains(id)) note_vector(handle.get(), index, id);
      index.remove(id);
    });
  }
}

void VectorIndexManager::put_or_remove(std::string_view label, std::string_view key,
                                       const std::vector<float>* vector, NodeId id) {
  std::shared_lock lock(mutex_);
  auto it = indexes_.find(KeyView{label, key});
  if (it == indexes_.end()) return;
  it->second->write([&](VectorIndex& index) {
    // Recorded even when the node has no vector yet: the empty entry tells rollback to take out
    // the one added here.
    note_vector(it->second.get(), index, id);
    // A vector that does not fit is not indexed, and the node's earlier
    // vector no longer stands for its property either.
    if (!vector || !index.add(id, *vector)) index.remove(id);
  });
}

void VectorIndexManager::apply_property_set(const graph::LabelSet& labels, std::string_view key,
                                            const PropertyValue* old_value, const PropertyValue* new_value,
                                            NodeId id) {
  if (labels.empty() || empty()) return;
  std::optional<std::vector<float>> vector;
  if (new_value) vector = new_value->to_vector();
  // Going from "a" to "b" stops here, as no index can be affected. Going from [1, 2] to "b"
  // continues with a null vector, so the old one is removed.
  if (!vector && !(old_value && has_vector_form(*old_value))) return;
  for (const auto& label : labels) put_or_remove(label, key, vector ? &*vector : nullptr, id);
}

void VectorIndexManager::apply_event(const graph::IndexEvent& event) {
  if (empty()) return;
  const NodeId id = event.node_id;
  std::visit(
      [&](const auto& change) {
        using T = std::decay_t<decltype(change)>;
        if constexpr (std::is_same_v<T, graph::IndexEvent::NodeDeleted>) {
          remove_node(id);
        } else if constexpr (std::is_same_v<T, graph::IndexEvent::LabelRemoved>) {
          remove_node_from_label(change.label, id);
        } else {
          for (const auto& [key, value] : change.properties) {
            // Skipping other values avoids a lock and a pointless removal for each plain property.
            if (!has_vector_form(value)) continue;
            const auto vector = value.to_vector();
            put_or_remove(change.label, key, vector ? &*vector : nullptr, id);
          }
        }
      },
      event.change);
}

// --- Statement undo ---

void VectorIndexManager::begin_undo() {
  undo_.clear();
  recording_ = true;
}

void VectorIndexManager::commit_undo() {
  recording_ = false;
  // Also releases replaced indexes that only the log still held.
  undo_.clear();
}

void VectorIndexManager::rollback_undo() {
  recording_ = false;
  // Newest first, so a node changed from v0 to v1 to v2 gets v1 back and then v0. It also keeps
  // VectorChange pointers valid: changes to an index made by create_index are undone before its
  // registry entry is taken away.
  for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) {
    std::visit(
        [&](auto& e) {
          using T = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<T, VectorChange>) {
            // No earlier vector means the node is removed. A restored vector counts as newly
            // added, so its place among equal distances may differ from before.
            e.index->write([&](VectorIndex& index) {
              // The vector was in the index before, so it fits it again.
              if (!e.before || !index.add(e.id, *e.before)) index.remove(e.id);
            });
          } else if constexpr (std::is_same_v<T, ContentsChange>) {
            e.index->write([&](VectorIndex& index) { index = std::move(e.before); });
          } else {
            std::unique_lock lock(mutex_);
            // An empty handle means the pair had no index, so its entry is erased rather than set
            // to null.
            if (e.before) {
              indexes_.insert_or_assign(e.key, std::move(e.before));
            } else if (auto found = indexes_.find(e.key); found != indexes_.end()) {
              indexes_.erase(found);
            }
            count_.store(indexes_.size(), std::memory_order_release);
          }
        },
        *it);
  }
  undo_.clear();
}

}  // namespace tavrisk::vector
