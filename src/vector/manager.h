// VectorIndexManager: the registry of the vector indexes of one store, keyed by
// (label, property).
//
// Ownership: the store holds the registry through a shared handle; the registry
// holds each index through a shared handle, so a handle from get_index stays
// usable after its entry is replaced and the index goes with its last handle.
// Locks: one read-write lock over the map, and each index its own
// (LockedVectorIndex). A registry lock is taken before an index lock, never
// while one is held.
#pragma once

#include <absl/container/flat_hash_map.h>
#include <absl/hash/hash.h>

#include <atomic>
#include <compare>
#include <cstddef>
#include <expected>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "graph/model/event.h"
#include "graph/model/node.h"
#include "graph/model/property.h"
#include "graph/model/types.h"
#include "vector/error.h"
#include "vector/index.h"

namespace tavrisk::vector {

struct IndexKey {
  std::string label;
  std::string property;

  friend bool operator==(const IndexKey&, const IndexKey&) = default;
  friend auto operator<=>(const IndexKey&, const IndexKey&) = default;
  template <typename H>
  friend H AbslHashValue(H h, const IndexKey& k) {
    return H::combine(std::move(h), absl::string_view(k.label.data(), k.label.size()),
                      absl::string_view(k.property.data(), k.property.size()));
  }
};

// Whether a value has a vector form (a Vector, or an Array of numbers only);
// decides without building the vector.
bool has_vector_form(const graph::PropertyValue& value);

class VectorIndexManager {
 public:
  using Handle = std::shared_ptr<LockedVectorIndex>;
  using Item = VectorIndex::Item;

  VectorIndexManager() = default;
  VectorIndexManager(const VectorIndexManager&) = delete;
  VectorIndexManager& operator=(const VectorIndexManager&) = delete;

  // Registers a new empty index for the pair, replacing any index it had.
  void create_index(std::string label, std::string property, std::size_t dimensions, DistanceMetric metric);
  // Stores (or replaces) the node's vector; success without effect for a pair
  // without an index.
  std::expected<void, VectorError> add_vector(std::string_view label, std::string_view property, NodeId id,
                                              std::span<const float> vector);
  // Empty for a pair without an index.
  std::expected<std::vector<Neighbor>, VectorError> search(std::string_view label, std::string_view property,
                                                           std::span<const float> query, std::size_t k) const;
  std::vector<IndexKey> list_indices() const;
  Handle get_index(std::string_view label, std::string_view property) const;
  // Replaces the pair's contents by the items; items of the wrong length are
  // skipped and counted in one "[vector] rebuild" line on standard error.
  void rebuild_for_label(std::string_view label, std::string_view property, std::span<const Item> items);
  bool empty() const { return count_.load(std::memory_order_acquire) == 0; }

  // --- Removal ---
  void remove_vector(std::string_view label, std::string_view property, NodeId id);
  // From every index on the label (the node lost the label).
  void remove_node_from_label(std::string_view label, NodeId id);
  // From every index (the node is gone; its id may be reused).
  void remove_node(NodeId id);

  // --- Maintenance called by the store ---
  // After the node's `key` changed from `old_value` to `new_value` (either null
  // when absent): for each label, the pair's index then holds the new value's
  // vector, or nothing for the node when the new value has no vector form or
  // one of the wrong length. Costs nothing when neither value has a vector form.
  void apply_property_set(const graph::LabelSet& labels, std::string_view key,
                          const graph::PropertyValue* old_value, const graph::PropertyValue* new_value,
                          NodeId id);
  // NodeDeleted: the node leaves every index. LabelAdded: its vector values
  // enter the added label's indexes. LabelRemoved: it leaves that label's.
  void apply_event(const graph::IndexEvent& event);

  // --- Statement undo (driven by the store, under its exclusive lock) ---
  // From begin_undo on, every change to the registry or to an index's
  // vectors is recorded; rollback_undo takes them back in reverse order, so
  // every index holds the same (node, vector) pairs as before (its
  // approximate graph may differ inside); commit_undo forgets them.
  void begin_undo();
  void commit_undo();
  void rollback_undo();

 private:
  // The node's vector in one index before a change (none when it had none).
  // The index stays alive until the entry is undone: the registry holds it,
  // or a later RegistryChange entry does.
  struct VectorChange {
    LockedVectorIndex* index;
    NodeId id;
    std::optional<std::vector<float>> before;
  };
  // An index's whole contents before a rebuild.
  struct ContentsChange {
    Handle index;
    VectorIndex before;
  };
  // The pair's index before create_index replaced it (empty: it had none).
  struct RegistryChange {
    IndexKey key;
    Handle before;
  };
  using UndoEntry = std::variant<VectorChange, ContentsChange, RegistryChange>;
  // Records the node's vector in the index before a change that may touch it.
  void note_vector(LockedVectorIndex* handle, const VectorIndex& index, NodeId id) {
    if (recording_) undo_.push_back(VectorChange{handle, id, index.vector_of(id)});
  }

  // Guarded by the store's exclusive lock, which every writer holds.
  bool recording_ = false;
  std::vector<UndoEntry> undo_;

  struct KeyView {
    std::string_view label;
    std::string_view property;
  };
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(const IndexKey& k) const { return (*this)(KeyView{k.label, k.property}); }
    std::size_t operator()(const KeyView& k) const {
      return absl::HashOf(absl::string_view(k.label.data(), k.label.size()),
                          absl::string_view(k.property.data(), k.property.size()));
    }
  };
  struct KeyEq {
    using is_transparent = void;
    static KeyView view(const IndexKey& k) { return {k.label, k.property}; }
    static KeyView view(const KeyView& k) { return k; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      KeyView x = view(a), y = view(b);
      return x.label == y.label && x.property == y.property;
    }
  };
  using Map = absl::flat_hash_map<IndexKey, Handle, KeyHash, KeyEq>;

  // Stores the value's vector for the node in the pair's index, or takes the
  // node out when the vector is missing or does not fit.
  void put_or_remove(std::string_view label, std::string_view key, const std::vector<float>* vector, NodeId id);

  mutable std::shared_mutex mutex_;
  Map indexes_;
  // Mirrors indexes_.size() so that writers skip the registry when it is empty.
  std::atomic<std::size_t> count_{0};
};

}  // namespace tavrisk::vector
