/*
 * Keeps two registries of property indexes by (label, property), one for plain lookups and one for
 * unique constraints, and keeps their entries in step with graph writes. A registry's mutex guards
 * which indexes exist, while entry changes run under its shared side through the index's own write
 * call. Two atomic flags let writers skip a registry that is empty without locking it. Between
 * begin_undo and commit_undo or rollback_undo, registry and entry changes are logged so that a
 * failed statement can be reversed newest first. Where both registry locks are held together, the
 * constraint lock is taken first.
 */
#include "index/manager.h"

#include <mutex>
#include <type_traits>
#include <variant>

namespace tavrisk::index {

// For label User and property name the text starts ":User(name) already has value ", then the
// value's debug form, then the node. The 64 bytes reserved are only a starting size; longer text
// still grows.
std::string constraint_violation_text(std::string_view label, std::string_view property,
                                      const PropertyValue& value, NodeId holder) {
  std::string text;
  text.reserve(64);
  text += ':';
  text += label;
  text += '(';
  text += property;
  text += ") already has value ";
  value.append_debug(text);
  text += " on node ";
  text += holder.to_string();
  return text;
}

// Returns a bare pointer without sharing ownership, so the caller must hold the map's lock, shared
// or exclusive, for as long as it uses the result. Null means nothing is registered under that
// key.
LockedPropertyIndex* IndexManager::find(const Map& map, std::string_view label, std::string_view property) {
  auto it = map.find(KeyView{label, property});
  return it == map.end() ? nullptr : it->second.get();
}

// --- Property indexes ---

void IndexManager::create_index(graph::Label label, std::string property) {
  std::unique_lock lock(indexes_mutex_);
  // An existing index is left as it is with its entries; the fresh one made for the call is then
  // simply discarded. A new index starts empty and is filled by later inserts.
  auto [it, inserted] = indexes_.try_emplace(PropertyIndexKey{std::move(label), std::move(property)},
                                             std::make_shared<LockedPropertyIndex>());
  // A null handle in the log means the key did not exist before, so rollback erases it. Nothing is
  // logged when the index was already there, or rollback would remove an index older than the
  // statement.
  if (inserted && recording_) undo_.push_back(RegistryChange{it->first, nullptr, false});
  any_index_.store(true, std::memory_order_release);
}

void IndexManager::drop_index(std::string_view label, std::string_view property) {
  std::unique_lock lock(indexes_mutex_);
  auto it = indexes_.find(KeyView{label, property});
  if (it == indexes_.end()) return;
  // The logged handle keeps the dropped index and its entries alive, so rollback can put it back
  // whole instead of rebuilding it. It must be copied before the erase invalidates the iterator.
  if (recording_) undo_.push_back(RegistryChange{it->first, it->second, false});
  indexes_.erase(it);
  any_index_.store(!indexes_.empty(), std::memory_order_release);
}

bool IndexManager::has_index(std::string_view label, std::string_view property) const {
  std::shared_lock lock(indexes_mutex_);
  return find(indexes_, label, property) != nullptr;
}

// The returned handle shares ownership, so it stays usable after the lock is released and even
// after the index is dropped; it then refers to an index that is no longer registered.
IndexManager::Handle IndexManager::get_index(std::string_view label, std::string_view property) const {
  std::shared_lock lock(indexes_mutex_);
  auto it = indexes_.find(KeyView{label, property});
  return it == indexes_.end() ? nullptr : it->second;
}

void IndexManager::index_insert(std::string_view label, std::string_view property, PropertyValue value,
                                NodeId id) {
  std::shared_lock lock(indexes_mutex_);
  if (auto* ix = find(indexes_, label, property)) change_entry(ix, value, id, true);
}

void IndexManager::index_remove(std::string_view label, std::string_view property, const PropertyValue& value,
                                NodeId id) {
  std::shared_lock lock(indexes_mutex_);
  if (auto* ix = find(indexes_, label, property)) change_entry(ix, value, id, false);
}

std::vector<PropertyIndexKey> IndexManager::list_indexes() const {
  std::shared_lock lock(indexes_mutex_);
  std::vector<PropertyIndexKey> keys;
  keys.reserve(indexes_.size());
  for (const auto& [key, handle] : indexes_) keys.push_back(key);
  return keys;
}

// None means that no index is registered, which a planner-style caller can tell apart from a count
// of 0. The count runs on a shared handle, after the registry lock has been released.
std::optional<std::size_t> IndexManager::indexed_equality_count(std::string_view label, std::string_view property,
                                                                const PropertyValue& value) const {
  Handle handle = get_index(label, property);
  if (!handle) return std::nullopt;
  return handle->count(value);
}

// --- Unique constraints ---

void IndexManager::create_unique_constraint(graph::Label label, std::string property) {
  std::unique_lock lock(constraints_mutex_);
  // The key is built from copies because label and property are still needed for create_index
  // below. The null placeholder is never seen by readers: it is replaced while the exclusive lock
  // is still held.
  auto [it, inserted] = constraints_.try_emplace(PropertyIndexKey{label, property}, nullptr);
  if (inserted) {
    it->second = std::make_shared<LockedPropertyIndex>();
    if (recording_) undo_.push_back(RegistryChange{it->first, nullptr, true});
  }
  any_constraint_.store(true, std::memory_order_release);
  // Still under the constraint lock: that lock comes before the index lock.
  create_index(std::move(label), std::move(property));
}

void IndexManager::constraint_insert(std::string_view label, std::string_view property, PropertyValue value,
                                     NodeId id) {
  std::shared_lock lock(constraints_mutex_);
  if (auto* ix = find(constraints_, label, property)) change_entry(ix, value, id, true);
}

void IndexManager::constraint_remove(std::string_view label, std::string_view property,
                                     const PropertyValue& value, NodeId id) {
  std::shared_lock lock(constraints_mutex_);
  if (auto* ix = find(constraints_, label, property)) change_entry(ix, value, id, false);
}

bool IndexManager::has_unique_constraint(std::string_view label, std::string_view property) const {
  std::shared_lock lock(constraints_mutex_);
  return find(constraints_, label, property) != nullptr;
}

IndexManager::Handle IndexManager::get_constraint(std::string_view label, std::string_view property) const {
  std::shared_lock lock(constraints_mutex_);
  auto it = constraints_.find(KeyView{label, property});
  return it == constraints_.end() ? nullptr : it->second;
}

std::optional<NodeId> IndexManager::unique_constraint_holder(std::string_view label, std::string_view property,
                                                             const PropertyValue& value) const {
  std::shared_lock lock(constraints_mutex_);
  auto* ix = find(constraints_, label, property);
  if (!ix) return std::nullopt;
  return ix->read([&](const PropertyIndex& index) -> std::optional<NodeId> {
    const IdSet* ids = index.find(value);
    if (!ids) return std::nullopt;
    // The set belongs to the index, so the id is taken out inside the read callback and no pointer
    // to the set leaves it.
    return ids->first();
  });
}

std::vector<PropertyIndexKey> IndexManager::list_constraints() const {
  std::shared_lock lock(constraints_mutex_);
  std::vector<PropertyIndexKey> keys;
  keys.reserve(constraints_.size());
  for (const auto& [key, handle] : constraints_) keys.push_back(key);
  return keys;
}

// --- Maintenance ---

std::expected<void, graph::GraphError> IndexManager::check_unique(const graph::LabelSet& labels,
                                                                  std::string_view key,
                                                                  const PropertyValue& value, NodeId id) const {
  // Null never conflicts, and neither does a node without labels, so these cases return before any
  // lock is taken.
  if (value.is_null() || !has_any_unique_constraints() || labels.empty()) return {};
  std::shared_lock lock(constraints_mutex_);
  for (const auto& label : labels) {
    auto* ix = find(constraints_, label, key);
    if (!ix) continue;
    // Any holder other than the writer refuses the value; the writer itself may
    // write the value it already holds.
    std::optional<NodeId> other = ix->read([&](const PropertyIndex& index) -> std::optional<NodeId> {
      const IdSet* ids = index.find(value);
      if (!ids) return std::nullopt;
      std::optional<NodeId> found;
      ids->for_each([&](NodeId holder) {
        // The guard keeps the first foreign holder, since the loop itself runs on over the whole
        // set. With holders 4 and 7 and writer 4 the result is 7; with holder 4 alone it is none
        // and the write passes.
        if (!found && holder != id) found = holder;
      });
      return found;
    });
    if (other) {
      return std::unexpected(graph::GraphError::constraint_violation(
          constraint_violation_text(label, key, value, *other)));
    }
  }
  return {};
}

// A null pointer means there is no value on that side: no old value when a property is first set,
// no new one when it is removed. A present value that is Null is different: constraints ignore it,
// plain indexes enter it.
void IndexManager::apply_property_set(const graph::LabelSet& labels, std::string_view key,
                                      const PropertyValue* old_value, const PropertyValue* new_value, NodeId id) {
  if (labels.empty()) return;
  if (has_any_unique_constraints()) {
    const bool old_entered = old_value && !old_value->is_null();
    const bool new_enters = new_value && !new_value->is_null();
    if (old_entered || new_enters) {
      std::shared_lock lock(constraints_mutex_);
      if (!constraints_.empty()) {
        for (const auto& label : labels) {
          auto* ix = find(constraints_, label, key);
          if (!ix) continue;
          ix->write([&](PropertyIndex& index) {
            // The old value must go before the new one enters. When a node rewrites 5 with 5, the
            // remove takes the entry out and the insert puts it back; the other way round the node
            // would end up with no entry.
            if (old_entered && index.remove(*old_value, id)) note_entry(ix, *old_value, id, false);
            if (new_enters && index.insert(*new_value, id)) note_entry(ix, *new_value, id, true);
          });
        }
      }
    }
  }
  if (!any_index_.load(std::memory_order_acquire)) return;
  std::shared_lock lock(indexes_mutex_);
  // The flag was read without the lock, so the registry may have been emptied since; this check
  // under the lock decides.
  if (indexes_.empty()) return;
  for (const auto& label : labels) {
    auto* ix = find(indexes_, label, key);
    if (!ix) continue;
    ix->write([&](PropertyIndex& index) {
      if (old_value && index.remove(*old_value, id)) note_entry(ix, *old_value, id, false);
      if (new_value && index.insert(*new_value, id)) note_entry(ix, *new_value, id, true);
    });
  }
}

// Enters or removes each property under each label: 2 labels and 3 properties give 6 lookups per
// registry. The registry lock is held across the whole sweep, so no index is created or dropped
// halfway through it.
template <class Labels>
void IndexManager::apply_values(const Labels& labels, const graph::PropertyMap& properties, bool enter,
                                NodeId id) {
  if (properties.empty()) return;
  auto visit = [&](std::shared_mutex& mutex, const Map& map, bool skip_null) {
    std::shared_lock lock(mutex);
    if (map.empty()) return;
    for (const auto& label : labels) {
      for (const auto& [key, value] : properties) {
        if (skip_null && value.is_null()) continue;
        auto* ix = find(map, label, key);
        if (!ix) continue;
        ix->write([&](PropertyIndex& index) {
          if (enter ? index.insert(value, id) : index.remove(value, id)) note_entry(ix, value, id, enter);
        });
      }
    }
  };
  if (has_any_unique_constraints()) visit(constraints_mutex_, constraints_, /*skip_null=*/true);
  if (any_index_.load(std::memory_order_acquire)) visit(indexes_mutex_, indexes_, /*skip_null=*/false);
}

void IndexManager::apply_event(const graph::IndexEvent& event) {
  std::visit(
      [&](const auto& change) {
        using T = std::decay_t<decltype(change)>;
        if constexpr (std::is_same_v<T, graph::IndexEvent::NodeDeleted>) {
          apply_values(change.labels, change.properties, /*enter=*/false, event.node_id);
        } else {
          const std::string_view labels[] = {change.label};
          // A label change touches only the indexes of that one label, hence the one-element list.
          // LabelAdded enters the node's properties; any other kind that reaches this branch
          // removes them.
          apply_values(labels, change.properties,
                       /*enter=*/std::is_same_v<T, graph::IndexEvent::LabelAdded>, event.node_id);
        }
      },
      event.change);
}

// --- Statement undo ---

void IndexManager::change_entry(LockedPropertyIndex* ix, const PropertyValue& value, NodeId id, bool insert) {
  ix->write([&](PropertyIndex& index) {
    // Only a change the index reports as made is logged. Logging an insert that added nothing
    // would make rollback remove an entry that was there before the statement.
    if (insert ? index.insert(value, id) : index.remove(value, id)) note_entry(ix, value, id, insert);
  });
}

void IndexManager::begin_undo() {
  undo_.clear();
  recording_ = true;
}

// Clearing the log also lets go of the handles kept for dropped indexes, so their memory can be
// freed once no caller holds one.
void IndexManager::commit_undo() {
  recording_ = false;
  undo_.clear();
}

void IndexManager::rollback_undo() {
  recording_ = false;
  // Newest first matters: entries added to an index created in the same statement are taken out
  // before the index is erased, and a dropped index is registered again before its earlier entry
  // changes are reversed.
  for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) {
    if (auto* e = std::get_if<EntryChange>(&*it)) {
      // The index is changed directly and not through change_entry, so reversing an entry writes
      // nothing to the log being walked.
      e->index->write([&](PropertyIndex& index) {
        if (e->inserted) {
          index.remove(e->value, e->id);
        } else {
          index.insert(e->value, e->id);
        }
      });
      continue;
    }
    auto& r = std::get<RegistryChange>(*it);
    std::unique_lock lock(r.constraint ? constraints_mutex_ : indexes_mutex_);
    Map& map = r.constraint ? constraints_ : indexes_;
    // A kept handle replaces whatever is now under the key, so an index dropped and created again
    // in one statement ends as the first one. Without a handle the key was new and is erased if
    // still present.
    if (r.before) {
      map.insert_or_assign(r.key, std::move(r.before));
    } else if (auto found = map.find(KeyView{r.key.label, r.key.property}); found != map.end()) {
      map.erase(found);
    }
    if (!r.constraint) any_index_.store(!indexes_.empty(), std::memory_order_release);
  }
  undo_.clear();
  // Creating a constraint raised the flag, so it is worked out again from what is left. The shared
  // lock is enough because the map is only read.
  std::shared_lock lock(constraints_mutex_);
  any_constraint_.store(!constraints_.empty(), std::memory_order_release);
}

}  // namespace tavrisk::index
