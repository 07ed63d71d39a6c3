// HierarchyIndexManager: the registry of hierarchy indexes of one store.
//
// Ownership: the GraphStore holds the registry through a shared handle and
// replaces it by a new empty one when it is cleared; whoever copied the handle
// keeps the old registry. The registry holds each entry through a shared
// handle too: a holder keeps an entry alive after a drop and sees a rebuild's
// new contents in place. The registry never holds the store: operations that
// read the graph take it as an argument, and their callers hold the store's
// lock (the write lock for every operation that changes an entry).
//
// Locking: a read-write lock over the map of entries (ordered by the bytes of
// the index name), and one read-write lock per entry. Order: the registry's
// lock first, then an entry's; no code takes the registry's lock while it
// holds an entry's. Builds (the expensive part of create and rebuild) run
// with neither held.
//
// Store notifications: edge creation and deletion mark the entries covering
// the type stale; a node property set or removed, a label added or removed
// and a node deleted bring the node's measure value up to date in place, so
// that an entry that is not stale answers what a rebuild would. The store
// asks is_empty first and skips every notification while nothing is
// registered. Each notification changes an entry only through its stale flag
// and OehIndex::update_measure, whose previous values are readable first
// (HierarchyEntry::stale, OehIndex::measure_at).
//
// Statement undo: between begin_undo and commit_undo or rollback_undo (the
// store drives them with its own record) every change is recorded: an entry
// registered, dropped or rebuilt, a stale flag set, a measure value changed;
// rollback_undo takes them back newest first, so a failed write statement
// leaves every index as it found it. The record is touched only under the
// store's write lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "graph/model/event.h"
#include "graph/model/node.h"
#include "graph/model/property.h"
#include "graph/model/types.h"
#include "index/hierarchy/error.h"
#include "index/hierarchy/monoid.h"
#include "index/hierarchy/oeh.h"
#include "index/hierarchy/source.h"

namespace tavrisk::index::hierarchy {

// The measured node property; with a label, only nodes carrying it have a value.
struct MeasureSpec {
  std::string property;
  std::optional<std::string> label;
};

// What CREATE HIERARCHY INDEX asked for; REBUILD builds again from it.
struct HierarchySpec {
  // No measure, the count aggregate only, edges pointing up (source below target).
  HierarchySpec(std::string name, std::vector<std::string> edge_types)
      : name(std::move(name)), edge_types(std::move(edge_types)) {}

  std::string name;
  std::vector<std::string> edge_types;
  std::vector<RollupOp> aggregates{RollupOp::Count};
  std::optional<MeasureSpec> measure;
  bool edges_point_down = false;
};

// One registered index: built (`index` present) or declined (`declined_reason`).
struct HierarchyEntry {
  explicit HierarchyEntry(HierarchySpec spec) : spec(std::move(spec)) {}

  std::optional<std::uint64_t> declined_width;
  std::optional<OehIndex> index;
  HierarchySpec spec;
  std::optional<std::string> declined_reason;
  std::uint64_t node_count = 0;
  std::uint64_t edge_count = 0;
  bool stale = false;
  // With a labelled measure, by position: whether the node lacks the label
  // (it then has no measure value); kept in step with label changes.
  std::vector<std::uint8_t> unlabelled;
  std::uint64_t unlabelled_count = 0;

  // Built, not stale, not declined: the only entries the lookups hand out.
  bool usable() const { return index.has_value() && !stale && !declined_reason.has_value(); }
};

// An entry behind its own read-write lock.
class LockedHierarchyEntry {
 public:
  explicit LockedHierarchyEntry(HierarchyEntry entry) : entry_(std::move(entry)) {}

  template <class F>
  decltype(auto) read(F&& f) const {
    std::shared_lock lock(mutex_);
    return std::forward<F>(f)(std::as_const(entry_));
  }
  template <class F>
  decltype(auto) write(F&& f) {
    std::unique_lock lock(mutex_);
    return std::forward<F>(f)(entry_);
  }

 private:
  mutable std::shared_mutex mutex_;
  HierarchyEntry entry_;
};

using HierarchyEntryHandle = std::shared_ptr<LockedHierarchyEntry>;

// A snapshot of one entry, as SHOW HIERARCHY INDEXES and the DDL rows show it.
struct HierarchyInfo {
  std::optional<std::uint64_t> width;
  std::string name;
  std::vector<std::string> edge_types;
  std::vector<std::string> aggregates;
  std::optional<std::string> measure;
  std::optional<std::string> declined_reason;
  std::optional<std::string> encoding;
  std::uint64_t nodes = 0;
  std::uint64_t edges = 0;
  std::uint64_t bytes = 0;
  std::uint64_t structural_bytes = 0;
  std::uint64_t rollup_bytes = 0;
  bool stale = false;

  friend bool operator==(const HierarchyInfo&, const HierarchyInfo&) = default;
};

// A property value as a measure: Integer and Float as they are, Boolean as
// 0 or 1; any other kind (Null included) is no value.
std::optional<MeasureValue> measure_from_property(const graph::PropertyValue& value);
// The node's measure as a build reads it: none when the measure names a label
// the node does not carry; the column value, else the node's own value.
std::optional<MeasureValue> read_node_measure(const HierarchySource& store, graph::NodeId node,
                                              const MeasureSpec& measure);

class HierarchyIndexManager {
 public:
  HierarchyIndexManager() = default;
  HierarchyIndexManager(const HierarchyIndexManager&) = delete;
  HierarchyIndexManager& operator=(const HierarchyIndexManager&) = delete;

  // ---- Definitions (callers hold the store's write lock) ----

  // Builds and registers a new entry; AlreadyExists for a registered name,
  // Cycles for a cyclic relation (nothing registered). A declined build is
  // registered as a declined entry, which is a success.
  std::expected<HierarchyInfo, HierarchyError> create(const HierarchySource& store, HierarchySpec spec);
  // Builds the entry again from its spec and replaces its contents in place;
  // NoSuchIndex for an unknown name. A failed build leaves the entry as it was.
  std::expected<HierarchyInfo, HierarchyError> rebuild(const HierarchySource& store, std::string_view name);
  std::expected<void, HierarchyError> drop_index(std::string_view name);

  // ---- Reads ----

  HierarchyEntryHandle get(std::string_view name) const;
  // Every entry's info, in name order.
  std::vector<HierarchyInfo> list() const;
  static HierarchyInfo info_for(const HierarchyEntry& entry);
  // The lookups hand out usable entries only, else nullptr.
  HierarchyEntryHandle usable_named(std::string_view name) const;
  // The first usable entry, by name, holding every node (any, for an empty list).
  HierarchyEntryHandle usable_containing(std::span<const graph::NodeId> nodes) const;
  // The first entry, by name, holding every node: a usable one as its index
  // says, any other (stale or declined, whose encoding cannot say) as
  // `graph_holds(entry)` says from the graph itself. nullptr when none does.
  template <class GraphHolds>
  HierarchyEntryHandle first_holding(std::span<const graph::NodeId> nodes, GraphHolds&& graph_holds) const {
    std::shared_lock guard(lock_);
    for (const auto& [name, handle] : entries_) {
      const bool fits = handle->read([&](const HierarchyEntry& e) {
        return e.usable() ? index_holds(e, nodes) : static_cast<bool>(graph_holds(e));
      });
      if (fits) return handle;
    }
    return nullptr;
  }
  // The first usable entry, by name, whose edge types list exactly this name.
  HierarchyEntryHandle usable_for_edge_type(std::string_view edge_type) const;
  bool is_empty() const { return entry_count_.load(std::memory_order_acquire) == 0; }

  // ---- Store notifications (callers hold the store's write lock) ----

  // An edge of the type was created or deleted: every entry listing the type
  // becomes stale, declined and stale ones included.
  void mark_stale_for_edge_type(std::string_view edge_type);
  // The node's `property` now holds `value` (nullptr: it was removed); `labels`
  // are the node's labels. Entries measuring the property take the node's new
  // value (none when it lacks the measure's label); a declined entry, or one
  // not holding the node, becomes stale. Returns how many entries took it.
  std::size_t update_measure(graph::NodeId node, const graph::LabelSet& labels, std::string_view property,
                             const graph::PropertyValue* value);
  // A label added or removed, or the node deleted: entries holding the node
  // whose measure depends on the change take the node's new value.
  void apply_event(const graph::IndexEvent& event);

  // The entry for a spec, read from the store (Cycles fails, a declined
  // build gives a declined entry).
  static std::expected<HierarchyEntry, HierarchyError> build_entry(const HierarchySource& store,
                                                                   HierarchySpec spec);

  // ---- Statement undo (driven by the store, under its write lock) ----
  void begin_undo();
  void commit_undo();
  void rollback_undo();

 private:
  // The name was bound to `before` (nullptr: unbound) until the statement
  // registered or dropped it.
  struct MapChange {
    std::string name;
    HierarchyEntryHandle before;
  };
  // A rebuild replaced the entry's contents.
  struct ContentChange {
    HierarchyEntryHandle entry;
    std::unique_ptr<HierarchyEntry> before;
  };
  struct StaleChange {
    HierarchyEntryHandle entry;
  };
  struct MeasureChange {
    HierarchyEntryHandle entry;
    graph::NodeId node;
    std::optional<MeasureValue> before;
  };
  // The node at `pos` gained (`lacked`) or lost the measure's label.
  struct LabelChange {
    HierarchyEntryHandle entry;
    Pos pos;
    bool lacked;
  };
  using UndoStep = std::variant<MapChange, ContentChange, StaleChange, MeasureChange, LabelChange>;

  // Whether the entry's index holds every node.
  static bool index_holds(const HierarchyEntry& entry, std::span<const graph::NodeId> nodes);
  // Calls f(handle, entry) for every entry in name order under its write lock.
  template <class F>
  void write_each(F&& f);
  // Marks the entry stale, recording the change.
  void set_stale(const HierarchyEntryHandle& handle, HierarchyEntry& entry);
  // Notes whether the node at `pos` lacks the measure's label, recording the change.
  void set_unlabelled(const HierarchyEntryHandle& handle, HierarchyEntry& entry, Pos pos, bool lacks);
  // OehIndex::update_measure, recording the value it replaces.
  bool change_measure(const HierarchyEntryHandle& handle, HierarchyEntry& entry, graph::NodeId node,
                      std::optional<MeasureValue> value);

  mutable std::shared_mutex lock_;
  std::map<std::string, HierarchyEntryHandle, std::less<>> entries_;
  // Mirrors entries_.size() so the store's hooks skip without taking a lock.
  std::atomic<std::size_t> entry_count_{0};

  bool recording_ = false;
  std::vector<UndoStep> undo_;
};

}  // namespace tavrisk::index::hierarchy
