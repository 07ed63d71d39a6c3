/*
 * Builds hierarchy entries from the graph, registers them by name and keeps their measures in step
 * with graph changes. Creation and rebuild share build_entry, which runs without any lock of the
 * registry; the finished entry is then put in place under the locks. Notifications walk the
 * entries through write_each and change them through small helpers that also append the previous
 * state to one undo record while recording is on. begin_undo has to precede the changes it covers,
 * and commit_undo or rollback_undo ends the recording. Lookups return shared handles, which stay
 * valid after the registry lock is released.
 */
#include "index/hierarchy/manager.h"

#include <algorithm>
#include <utility>
#include <variant>


namespace tavrisk::index::hierarchy {

std::optional<MeasureValue> measure_from_property(const graph::PropertyValue& value) {
  switch (value.kind()) {
    case graph::PropertyKind::Integer:
      return MeasureValue::integer(value.as_integer());
    case graph::PropertyKind::Float:
      return MeasureValue::floating(value.as_float());
    case graph::PropertyKind::Boolean:
      return MeasureValue::integer(value.as_bool() ? 1 : 0);
    default:
      return std::nullopt;
  }
}

std::optional<MeasureValue> read_node_measure(const HierarchySource& store, graph::NodeId node,
                                              const MeasureSpec& measure) {
  // The label is tested first, so the property of a node without it is not read, and the node gets
  // no value rather than a zero.
  if (measure.label && !store.node_has_label(node, *measure.label)) return std::nullopt;
  return measure_from_property(store.node_property_value(node, measure.property));
}

// ---------------------------------------------------------------------------
// Building

std::expected<HierarchyEntry, HierarchyError> HierarchyIndexManager::build_entry(const HierarchySource& store,
                                                                                  HierarchySpec spec) {
  auto poset = Poset::from_store(store, spec.edge_types, spec.edges_point_down);
  if (!poset) return std::unexpected(std::move(poset.error()));
  // The spec is moved only after the poset has read its edge types; from here on it must be
  // reached as entry.spec.
  HierarchyEntry entry(std::move(spec));
  // The counts are taken now because the poset is moved into the index build next, and a declined
  // build leaves no index to ask.
  entry.node_count = poset->node_count();
  entry.edge_count = poset->edge_count();
  auto built = OehIndex::build(std::move(*poset));
  if (!built) {
    // A declined build still yields an entry, with the width and the reason but no index, so
    // usable() is false for it. Any other error ends the build.
    if (built.error().kind() != HierarchyError::Kind::Declined) return std::unexpected(std::move(built.error()));
    entry.declined_width = built.error().first();
    entry.declined_reason = built.error().to_string();
    return entry;
  }
  if (entry.spec.measure) {
    std::vector<std::optional<MeasureValue>> values;
    values.reserve(built->node_count());
    // One value per node in the order of ids(), with an empty optional for a node without a value,
    // so that values and nodes stay aligned.
    for (graph::NodeId id : built->poset().ids()) values.push_back(read_node_measure(store, id, *entry.spec.measure));
    if (const auto& label = entry.spec.measure->label) {
      entry.unlabelled.reserve(built->node_count());
      for (graph::NodeId id : built->poset().ids()) {
        const bool lacks = !store.node_has_label(id, *label);
        // Filled in the order of ids() and later indexed by the position poset().idx returns, so
        // the two orders must agree.
        entry.unlabelled.push_back(lacks ? 1 : 0);
        entry.unlabelled_count += lacks ? 1 : 0;
      }
    }
    if (auto ok = built->set_measure(std::move(values), entry.spec.aggregates); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
  }
  // The index is moved in last, since the measure steps above still work on `built`.
  entry.index = std::move(*built);
  return entry;
}

std::expected<HierarchyInfo, HierarchyError> HierarchyIndexManager::create(const HierarchySource& store,
                                                                           HierarchySpec spec) {
  {
    // Checking the name before the build spares the cost of building for a duplicate. The block
    // ends the lock, so that readers are not held up while the build runs.
    std::shared_lock guard(lock_);
    if (entries_.contains(spec.name)) return std::unexpected(HierarchyError::already_exists(spec.name));
  }
  std::string name = spec.name;
  auto entry = build_entry(store, std::move(spec));
  if (!entry) return std::unexpected(std::move(entry.error()));
  // The info is taken while the entry is still a plain local value; the next line moves the entry
  // behind its lock.
  HierarchyInfo info = info_for(*entry);
  auto handle = std::make_shared<LockedHierarchyEntry>(std::move(*entry));
  std::unique_lock guard(lock_);
  // For a new name the recorded handle is null, which makes rollback erase the name. If the name
  // is bound already, try_emplace leaves the binding alone, so the old handle can be recorded
  // before it is replaced.
  auto [it, inserted] = entries_.try_emplace(name, handle);
  if (recording_) undo_.push_back(MapChange{name, inserted ? nullptr : it->second});
  if (!inserted) it->second = std::move(handle);
  // Stored while the exclusive lock is held, so the count follows the map. The release order pairs
  // with the acquire load in is_empty.
  entry_count_.store(entries_.size(), std::memory_order_release);
  return info;
}

std::expected<HierarchyInfo, HierarchyError> HierarchyIndexManager::rebuild(const HierarchySource& store,
                                                                            std::string_view name) {
  std::optional<HierarchySpec> spec;
  if (HierarchyEntryHandle handle = get(name)) {
    // The spec is copied out under the entry's read lock, so the build needs no lock and the old
    // contents stay readable meanwhile.
    spec = handle->read([](const HierarchyEntry& e) { return e.spec; });
  } else {
    return std::unexpected(HierarchyError::no_such_index(std::string(name)));
  }
  auto entry = build_entry(store, std::move(*spec));
  if (!entry) return std::unexpected(std::move(entry.error()));
  HierarchyInfo info = info_for(*entry);
  // A shared lock is enough because the map itself does not change, only the contents behind a
  // handle. The name is looked up again since no lock was held during the build.
  std::shared_lock guard(lock_);
  if (auto it = entries_.find(name); it != entries_.end()) {
    it->second->write([&](HierarchyEntry& e) {
      // The old contents must be moved into the undo step before the assignment overwrites them.
      // Moving avoids copying a whole index.
      if (recording_) undo_.push_back(ContentChange{it->second, std::make_unique<HierarchyEntry>(std::move(e))});
      e = std::move(*entry);
    });
  }
  return info;
}

std::expected<void, HierarchyError> HierarchyIndexManager::drop_index(std::string_view name) {
  std::unique_lock guard(lock_);
  auto it = entries_.find(name);
  if (it == entries_.end()) return std::unexpected(HierarchyError::no_such_index(std::string(name)));
  // Recorded before the erase, which invalidates the iterator. The step shares ownership of the
  // entry, so rollback binds the same entry again, not a copy.
  if (recording_) undo_.push_back(MapChange{it->first, it->second});
  entries_.erase(it);
  entry_count_.store(entries_.size(), std::memory_order_release);
  return {};
}

// ---------------------------------------------------------------------------
// Reads

HierarchyEntryHandle HierarchyIndexManager::get(std::string_view name) const {
  std::shared_lock guard(lock_);
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : it->second;
}

HierarchyInfo HierarchyIndexManager::info_for(const HierarchyEntry& entry) {
  HierarchyInfo info;
  info.name = entry.spec.name;
  info.edge_types = entry.spec.edge_types;
  if (entry.spec.measure) info.measure = entry.spec.measure->property;
  info.declined_reason = entry.declined_reason;
  info.nodes = entry.node_count;
  info.edges = entry.edge_count;
  info.stale = entry.stale;
  // Without an index only the width that led to the refusal is known; encoding, sizes and
  // aggregates keep their empty defaults.
  if (!entry.index) {
    info.width = entry.declined_width;
    return info;
  }
  const OehIndex& index = *entry.index;
  if (auto w = index.width()) info.width = *w;
  info.encoding = std::string(encoding_name(index.kind()));
  const auto [total, structural] = index.size_bytes();
  info.bytes = total;
  info.structural_bytes = structural;
  info.rollup_bytes = total - structural;
  for (RollupOp op : entry.spec.aggregates) {
    // Lists only the rollups the index really has, which can be fewer than the spec asked for.
    if (index.has_rollup(op)) info.aggregates.emplace_back(rollup_name(op));
  }
  return info;
}

std::vector<HierarchyInfo> HierarchyIndexManager::list() const {
  std::shared_lock guard(lock_);
  std::vector<HierarchyInfo> out;
  out.reserve(entries_.size());
  // Each entry is read under its own lock, taken after the registry's as the lock order demands.
  for (const auto& [name, handle] : entries_) out.push_back(handle->read([](const HierarchyEntry& e) { return info_for(e); }));
  return out;
}

HierarchyEntryHandle HierarchyIndexManager::usable_named(std::string_view name) const {
  HierarchyEntryHandle handle = get(name);
  // The answer holds for the moment of the read: an entry can become stale while the caller has
  // its handle.
  if (!handle || !handle->read([](const HierarchyEntry& e) { return e.usable(); })) return nullptr;
  return handle;
}

bool HierarchyIndexManager::index_holds(const HierarchyEntry& entry, std::span<const graph::NodeId> nodes) {
  return entry.index && std::all_of(nodes.begin(), nodes.end(),
                                    [&](graph::NodeId id) { return entry.index->poset().idx(id).has_value(); });
}

HierarchyEntryHandle HierarchyIndexManager::usable_containing(std::span<const graph::NodeId> nodes) const {
  // The constant false rules out stale and declined entries, so only the index of a usable entry
  // can answer.
  return first_holding(nodes, [](const HierarchyEntry&) { return false; });
}

HierarchyEntryHandle HierarchyIndexManager::usable_for_edge_type(std::string_view edge_type) const {
  std::shared_lock guard(lock_);
  for (const auto& [name, handle] : entries_) {
    // If entries "a" and "b" both list the type, "a" is returned while it is usable, and "b" once
    // "a" has become stale.
    const bool fits = handle->read([&](const HierarchyEntry& e) {
      return e.usable() && std::find(e.spec.edge_types.begin(), e.spec.edge_types.end(), edge_type) !=
                               e.spec.edge_types.end();
    });
    if (fits) return handle;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Store notifications

template <class F>
void HierarchyIndexManager::write_each(F&& f) {
  // Shared, as the map stays unchanged. The callback runs with this lock and the entry's lock
  // held, so it must take neither again: std::shared_mutex is not recursive.
  std::shared_lock guard(lock_);
  for (const auto& [name, handle] : entries_) handle->write([&](HierarchyEntry& e) { f(handle, e); });
}

void HierarchyIndexManager::set_stale(const HierarchyEntryHandle& handle, HierarchyEntry& entry) {
  // An entry that was stale already gets no undo step. Rollback simply clears the flag, so it must
  // only meet entries that this statement made stale.
  if (entry.stale) return;
  if (recording_) undo_.push_back(StaleChange{handle});
  entry.stale = true;
}

void HierarchyIndexManager::set_unlabelled(const HierarchyEntryHandle& handle, HierarchyEntry& entry, Pos pos,
                                           bool lacks) {
  // The vector is empty without a labelled measure, so every position is out of range then.
  // Returning on an unchanged flag keeps the count equal to the number of set flags, even if the
  // same label event comes twice.
  if (pos >= entry.unlabelled.size() || (entry.unlabelled[pos] != 0) == lacks) return;
  if (recording_) undo_.push_back(LabelChange{handle, pos, !lacks});
  entry.unlabelled[pos] = lacks ? 1 : 0;
  if (lacks) {
    ++entry.unlabelled_count;
  } else {
    --entry.unlabelled_count;
  }
}

bool HierarchyIndexManager::change_measure(const HierarchyEntryHandle& handle, HierarchyEntry& entry,
                                           graph::NodeId node, std::optional<MeasureValue> value) {
  if (!entry.index) return false;
  std::optional<MeasureValue> before;
  // The old value has to be read before the update replaces it, and is needed only for the undo
  // step.
  if (recording_) {
    const auto pos = entry.index->poset().idx(node);
    if (!pos) return false;
    before = entry.index->measure_at(*pos);
  }
  if (!entry.index->update_measure(node, std::move(value))) return false;
  // Recorded only once the index has accepted the value, so a refused update leaves nothing to
  // take back.
  if (recording_) undo_.push_back(MeasureChange{handle, node, std::move(before)});
  return true;
}

void HierarchyIndexManager::mark_stale_for_edge_type(std::string_view edge_type) {
  write_each([&](const HierarchyEntryHandle& h, HierarchyEntry& e) {
    if (std::find(e.spec.edge_types.begin(), e.spec.edge_types.end(), edge_type) != e.spec.edge_types.end()) {
      set_stale(h, e);
    }
  });
}

std::size_t HierarchyIndexManager::update_measure(graph::NodeId node, const graph::LabelSet& labels,
                                                  std::string_view property, const graph::PropertyValue* value) {
  std::size_t updated = 0;
  write_each([&](const HierarchyEntryHandle& h, HierarchyEntry& e) {
    if (!e.spec.measure || e.spec.measure->property != property) return;
    // The label is applied as a build applies it, so the value kept is the
    // one a rebuild would read.
    std::optional<MeasureValue> measure;
    // A removed property, a node without the label and a value of an unsupported kind all leave
    // the measure empty, and that empty value is what the entry then takes.
    if (value != nullptr && (!e.spec.measure->label || labels.contains(*e.spec.measure->label))) {
      measure = measure_from_property(*value);
    }
    if (change_measure(h, e, node, std::move(measure))) {
      ++updated;
    } else {
      set_stale(h, e);
    }
  });
  return updated;
}

void HierarchyIndexManager::apply_event(const graph::IndexEvent& event) {
  const graph::NodeId node = event.node_id;
  // Only a measured entry that holds the node can change: a node outside a
  // hierarchy has no value in it, and one that later joins it does so through
  // an edge, which marks the entry stale.
  // For a label event: whether the node now carries the label.
  std::optional<bool> label_now;
  if (std::holds_alternative<graph::IndexEvent::LabelAdded>(event.change)) label_now = true;
  if (std::holds_alternative<graph::IndexEvent::LabelRemoved>(event.change)) label_now = false;
  // Shared by all three events: `wants` selects entries by their measure, and `value_for` gives
  // the node's new value, asked only once the node is known to be in the entry.
  auto update = [&](auto&& wants, auto&& value_for) {
    write_each([&](const HierarchyEntryHandle& h, HierarchyEntry& e) {
      if (!e.index || !e.spec.measure || !wants(*e.spec.measure)) return;
      const auto pos = e.index->poset().idx(node);
      if (!pos) return;
      change_measure(h, e, node, value_for(*e.spec.measure));
      // Done under the same write lock as the value, so no reader sees the new value with the old
      // flag.
      if (label_now) set_unlabelled(h, e, *pos, !*label_now);
    });
  };
  auto none = [](const MeasureSpec&) { return std::optional<MeasureValue>(); };
  std::visit(
      [&](const auto& change) {
        using T = std::decay_t<decltype(change)>;
        // A deletion concerns every measure, whatever its label. The compile-time branches keep
        // change.label and change.properties from being used on an alternative that may not have
        // them.
        if constexpr (std::is_same_v<T, graph::IndexEvent::NodeDeleted>) {
          update([](const MeasureSpec&) { return true; }, none);
        } else {
          auto labelled = [&](const MeasureSpec& m) { return m.label && *m.label == change.label; };
          if constexpr (std::is_same_v<T, graph::IndexEvent::LabelAdded>) {
            update(labelled, [&](const MeasureSpec& m) -> std::optional<MeasureValue> {
              // The value comes from the properties the event carries, as no store is passed in.
              // An Integer 5 becomes the measure 5; a missing property gives no value.
              auto it = change.properties.find(m.property);
              if (it == change.properties.end()) return std::nullopt;
              return measure_from_property(it->second);
            });
          } else {
            update(labelled, none);
          }
        }
      },
      event.change);
}

// ---------------------------------------------------------------------------
// Statement undo

void HierarchyIndexManager::begin_undo() {
  // Recording starts from an empty record and does not nest: a second begin forgets the steps of
  // the first.
  undo_.clear();
  recording_ = true;
}

void HierarchyIndexManager::commit_undo() {
  recording_ = false;
  // Clearing also releases what the steps owned: replaced contents are freed, and a dropped entry
  // goes once no other holder is left.
  undo_.clear();
}

void HierarchyIndexManager::rollback_undo() {
  recording_ = false;
  // Newest first is essential. If a measure went from 3 to 4 and then to 5, the steps hold 3 and
  // 4; going backwards restores 4 and then 3, while going forwards would end at 4. The steps are
  // undone directly, not through the recording helpers, so nothing is appended to the record
  // during the walk.
  for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) {
    std::visit(
        [&](auto& step) {
          using T = std::decay_t<decltype(step)>;
          if constexpr (std::is_same_v<T, MapChange>) {
            std::unique_lock guard(lock_);
            // If one statement created and then dropped a name, the drop's step binds the handle
            // again and the create's step, holding null, erases it.
            if (step.before) {
              entries_.insert_or_assign(step.name, std::move(step.before));
            } else {
              entries_.erase(step.name);
            }
            entry_count_.store(entries_.size(), std::memory_order_release);
          } else if constexpr (std::is_same_v<T, ContentChange>) {
            // Puts the whole entry back, with its index, stale flag and label flags as they were
            // before the rebuild.
            step.entry->write([&](HierarchyEntry& e) { e = std::move(*step.before); });
          } else if constexpr (std::is_same_v<T, StaleChange>) {
            step.entry->write([](HierarchyEntry& e) { e.stale = false; });
          } else if constexpr (std::is_same_v<T, LabelChange>) {
            step.entry->write([&](HierarchyEntry& e) {
              if (step.pos >= e.unlabelled.size()) return;
              // The step was recorded only for a flag that really changed, so restoring it moves
              // the count by exactly one. A later rebuild has been undone by now, so the position
              // refers to the contents it was taken from.
              e.unlabelled[step.pos] = step.lacked ? 1 : 0;
              if (step.lacked) {
                ++e.unlabelled_count;
              } else {
                --e.unlabelled_count;
              }
            });
          } else {
            step.entry->write([&](HierarchyEntry& e) {
              // An empty `before` means that the node had no value, and that state is restored in
              // the same way.
              if (e.index) e.index->update_measure(step.node, step.before);
            });
          }
        },
        *it);
  }
  undo_.clear();
}

}  // namespace tavrisk::index::hierarchy
