// IndexManager: the registry of property indexes and unique constraints of one
// store.
//
// Ownership: the store holds the registry through a shared handle; the registry
// holds each index through a shared handle too, so a handle from get_index keeps
// its index alive (and unchanged by later registry changes) after a drop.
// Locks: `indexes` and `unique_constraints` each have a read-write lock over
// their map, and every index its own (LockedPropertyIndex). Order: the
// constraint registry before the index registry, a registry before an index
// inside it; no registry lock is taken while an index lock is held.
#pragma once

#include <absl/container/flat_hash_map.h>
#include <absl/hash/hash.h>

#include <atomic>
#include <compare>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "graph/model/error.h"
#include "graph/model/event.h"
#include "graph/model/node.h"
#include "graph/model/property.h"
#include "graph/model/types.h"
#include "index/property_index.h"

namespace tavrisk::index {

// Names a property index or a unique constraint (and keys property statistics).
// Equal when both texts are equal byte for byte.
struct PropertyIndexKey {
  graph::Label label;
  std::string property;

  friend bool operator==(const PropertyIndexKey&, const PropertyIndexKey&) = default;
  friend auto operator<=>(const PropertyIndexKey&, const PropertyIndexKey&) = default;
  template <typename H>
  friend H AbslHashValue(H h, const PropertyIndexKey& k) {
    return H::combine(std::move(h), absl::string_view(k.label.data(), k.label.size()),
                      absl::string_view(k.property.data(), k.property.size()));
  }
};

// The text of a uniqueness violation, shown behind "Constraint violation: ".
std::string constraint_violation_text(std::string_view label, std::string_view property,
                                      const PropertyValue& value, NodeId holder);

class IndexManager {
 public:
  using Handle = std::shared_ptr<LockedPropertyIndex>;

  IndexManager() = default;
  IndexManager(const IndexManager&) = delete;
  IndexManager& operator=(const IndexManager&) = delete;

  // --- Property indexes ---
  // Registers an empty index unless the pair has one, which then stays as it is.
  void create_index(graph::Label label, std::string property);
  void drop_index(std::string_view label, std::string_view property);
  bool has_index(std::string_view label, std::string_view property) const;
  Handle get_index(std::string_view label, std::string_view property) const;
  // No effect for a pair without an index.
  void index_insert(std::string_view label, std::string_view property, PropertyValue value, NodeId id);
  void index_remove(std::string_view label, std::string_view property, const PropertyValue& value,
                    NodeId id);
  std::vector<PropertyIndexKey> list_indexes() const;
  // None without an index on the pair; else the number of ids under the value.
  std::optional<std::size_t> indexed_equality_count(std::string_view label, std::string_view property,
                                                    const PropertyValue& value) const;

  // --- Unique constraints ---
  // Registers the constraint (with an empty value index) unless present, then
  // creates the pair's property index. Enters no existing values.
  void create_unique_constraint(graph::Label label, std::string property);
  void constraint_insert(std::string_view label, std::string_view property, PropertyValue value,
                         NodeId id);
  void constraint_remove(std::string_view label, std::string_view property, const PropertyValue& value,
                         NodeId id);
  bool has_unique_constraint(std::string_view label, std::string_view property) const;
  // The constraint's value index (its entries), or nullptr.
  Handle get_constraint(std::string_view label, std::string_view property) const;
  // The first id in set order that holds the value under the constraint.
  std::optional<NodeId> unique_constraint_holder(std::string_view label, std::string_view property,
                                                 const PropertyValue& value) const;
  bool has_any_unique_constraints() const { return any_constraint_.load(std::memory_order_acquire); }
  // Whether any property index exists (constraints aside).
  bool has_any_index() const { return any_index_.load(std::memory_order_acquire); }
  std::vector<PropertyIndexKey> list_constraints() const;

  // --- Maintenance called by the store ---
  // Before writing `key` = `value` on node `id` carrying `labels`: the first label
  // (label-set order) whose constraint on `key` has the value held by another
  // node refuses the write with ConstraintViolation. Null values and stores
  // without constraints pass at the cost of one atomic read.
  std::expected<void, graph::GraphError> check_unique(const graph::LabelSet& labels, std::string_view key,
                                                      const PropertyValue& value, NodeId id) const;
  // After the node's `key` changed from `old_value` to `new_value` (either null
  // when absent: a first write, or a removal): the old value leaves, and the new
  // one enters, every property index and unique constraint of the node's labels
  // on `key`. Null values enter property indexes but never a constraint.
  void apply_property_set(const graph::LabelSet& labels, std::string_view key, const PropertyValue* old_value,
                          const PropertyValue* new_value, NodeId id);
  // NodeDeleted and LabelRemoved take the node's values out of the indexes and
  // constraints of the labels concerned; LabelAdded enters them.
  void apply_event(const graph::IndexEvent& event);

  // --- Statement undo (driven by the store, under its exclusive lock) ---
  // From begin_undo on, every change to the registry or to an entry of an
  // index or constraint is recorded; rollback_undo takes them back in
  // reverse order, commit_undo forgets them. Both end the recording.
  void begin_undo();
  void commit_undo();
  void rollback_undo();

 private:
  struct KeyView {
    std::string_view label;
    std::string_view property;
  };
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(const PropertyIndexKey& k) const { return (*this)(KeyView{k.label, k.property}); }
    std::size_t operator()(const KeyView& k) const {
      return absl::HashOf(absl::string_view(k.label.data(), k.label.size()),
                          absl::string_view(k.property.data(), k.property.size()));
    }
  };
  struct KeyEq {
    using is_transparent = void;
    static KeyView view(const PropertyIndexKey& k) { return {k.label, k.property}; }
    static KeyView view(const KeyView& k) { return k; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      KeyView x = view(a), y = view(b);
      return x.label == y.label && x.property == y.property;
    }
  };
  using Map = absl::flat_hash_map<PropertyIndexKey, Handle, KeyHash, KeyEq>;

  static LockedPropertyIndex* find(const Map& map, std::string_view label, std::string_view property);
  template <class Labels>
  void apply_values(const Labels& labels, const graph::PropertyMap& properties, bool enter, NodeId id);

  // One id entered (inserted) or taken out of one index's or constraint's
  // entry for the value. The index stays alive until the entry is undone:
  // the registry holds it, or a later RegistryChange entry does.
  struct EntryChange {
    LockedPropertyIndex* index;
    PropertyValue value;
    NodeId id;
    bool inserted;
  };
  // The pair's index (or constraint) was created (`before` empty) or dropped
  // (`before` holds it).
  struct RegistryChange {
    PropertyIndexKey key;
    Handle before;
    bool constraint;
  };
  using UndoEntry = std::variant<EntryChange, RegistryChange>;
  // The index changed at `ix` by inserting or removing (value, id); records it.
  void note_entry(LockedPropertyIndex* ix, const PropertyValue& value, NodeId id, bool inserted) {
    if (recording_) undo_.push_back(EntryChange{ix, value, id, inserted});
  }
  // Inserts or removes under the index's own lock, recording a real change.
  void change_entry(LockedPropertyIndex* ix, const PropertyValue& value, NodeId id, bool insert);

  // Guarded by the store's exclusive lock, which every writer holds.
  bool recording_ = false;
  std::vector<UndoEntry> undo_;

  mutable std::shared_mutex indexes_mutex_;
  Map indexes_;
  mutable std::shared_mutex constraints_mutex_;
  Map constraints_;
  // Turns false again only when a rolled-back statement takes back the
  // store's only constraints.
  std::atomic<bool> any_constraint_{false};
  // Whether indexes_ holds any index, set under its lock after each change:
  // a write to a store without indexes then takes no lock per value.
  std::atomic<bool> any_index_{false};
};

}  // namespace tavrisk::index
