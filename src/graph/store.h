// GraphStore: the in-memory property graph.
//
// Ownership: the store owns every node, the edge tables, the per-node
// adjacency lists, the two column stores, the label index, the catalog, the
// cached statistics snapshot, and shared handles to the three index
// registries: property indexes and unique constraints, vector indexes and
// hierarchy indexes (clear() swaps in new registries; holders of an old
// handle keep the old registry).
//
// Locking: the store has NO lock of its own over its tables. Its owner keeps
// it behind a std::shared_mutex: every non-const member runs under the
// exclusive lock, every const member under the shared lock. Pointers,
// references and spans returned by reads stay valid until the next write.
// Registries behind the shared handles lock themselves; the statistics cache
// and the readers' kept data (kept_derived.h) have a mutex of their own, so
// that readers holding the shared lock can fill them. Every write empties
// both first and advances the write version.
//
// Index maintenance: a node property write checks unique constraints before
// anything is written, then writes the column, the hierarchy measure and the
// node, then moves the node between property-index, constraint and vector
// entries. Deleting a node, adding a label and removing one hand the node's
// values to the registries as an IndexEvent, applied at once.
//
// Layout: nodes, adjacency lists, edge ends and edge type codes sit in tables
// indexed directly by the id's number; freed ids are reused, most recently
// freed first, before new ones are handed out. The tables end after the last
// live entity once a statement that deleted commits, and give back room they
// no longer use after a rollback; a node deleted by an open statement stays
// in its record, not live, until the statement ends (undo::NodesDeleted).
// Each node has one flat sorted array per direction (see adjacency.h). Edge
// types are interned into 16-bit codes stored per edge and inside each
// adjacency entry, so type-filtered walks compare codes without leaving the
// list. The edge-type index is the code table itself plus a live-edge count
// per code: listing a type's edges scans two bytes per edge slot instead of
// keeping a hash set of every edge.
#pragma once

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <absl/functional/function_ref.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/relocating_array.h"
#include "graph/adjacency.h"
#include "graph/catalog.h"
#include "graph/kept_derived.h"
#include "graph/model/edge.h"
#include "graph/model/error.h"
#include "graph/model/event.h"
#include "graph/model/hash.h"
#include "graph/model/label_members.h"
#include "graph/model/node.h"
#include "graph/model/property.h"
#include "graph/model/property_column.h"
#include "graph/node_table.h"
#include "graph/statement_undo.h"
#include "graph/statistics.h"
#include "graph/storage/columnar.h"
#include "graph/model/types.h"
#include "index/hierarchy/manager.h"
#include "index/manager.h"
#include "vector/manager.h"

namespace tavrisk::graph {

using NodeIdSet = absl::flat_hash_set<NodeId>;

// Optional list of edge type codes: nullopt admits every type, an empty span none.
using TypeCodeFilter = std::optional<std::span<const std::uint16_t>>;

struct EdgeEnds {
  NodeId source;
  NodeId target;
  friend bool operator==(const EdgeEnds&, const EdgeEnds&) = default;
};

// An outgoing edge without its properties.
struct EdgeTarget {
  EdgeId edge;
  NodeId source;
  NodeId target;
  EdgeType edge_type;
  friend bool operator==(const EdgeTarget&, const EdgeTarget&) = default;
};

class GraphStore final : public index::hierarchy::HierarchySource {
 public:
  GraphStore();
  // A large store's memory goes back to the system once its tables are freed.
  ~GraphStore();
  GraphStore(const GraphStore&) = delete;
  GraphStore& operator=(const GraphStore&) = delete;
  GraphStore(GraphStore&&) = default;
  GraphStore& operator=(GraphStore&&) = default;

  // The store's version stamp; every node and edge is at this version.
  static constexpr std::uint64_t current_version = 1;

  // ---- Structural writes --------------------------------------------------

  // Empties the store: ids restart at 1, the registries are replaced by new
  // empty ones. The tables' room, and the memory a large store held, go back.
  void clear();

  // A new node carrying the labels (duplicates collapse); never fails.
  NodeId create_node_with_labels(const std::vector<Label>& labels);
  // ids.size() new nodes carrying the labels, their ids written into `ids`:
  // the same nodes and ids as that many create_node_with_labels calls, with
  // the statistics dropped, the label entries found and the catalog counted
  // once for the batch. Never fails. Each node's own map gets room for
  // `properties` entries, so that writing that many grows it once.
  void create_nodes_with_labels(const std::vector<Label>& labels, std::span<NodeId> ids,
                                std::size_t properties = 0);

  // Fails with InvalidEdgeSource / InvalidEdgeTarget when an end holds no node,
  // and with ConstraintViolation when the type would be a 65536th distinct
  // name. A failure changes nothing and consumes no id.
  std::expected<EdgeId, GraphError> create_edge(NodeId source, NodeId target, std::string_view edge_type);

  // Edges of one type between each pair of `ends`, in order, with ids taken
  // as create_edge takes them (appended to `ids`): the type is interned and
  // the statistics dropped once for the batch. Fails as create_edge does for
  // the first bad pair, and then writes none of the batch.
  std::expected<void, GraphError> create_edges(std::span<const EdgeEnds> ends, std::string_view edge_type,
                                               std::vector<EdgeId>* ids = nullptr);

  // The removed edge with the properties it had, or EdgeNotFound.
  std::expected<Edge, GraphError> delete_edge(EdgeId id);

  // Deletes the node with all its edges; the removed node, or NodeNotFound.
  // `tenant` (the caller's graph name) only travels to the index hooks.
  std::expected<Node, GraphError> delete_node(std::string_view tenant, NodeId id);

  // Adds the label (refreshing updated_at even when it was there), or
  // NodeNotFound. A label new to the node fails with ConstraintViolation,
  // changing nothing, when one of the node's values is held by another node
  // under a unique constraint of that label.
  std::expected<void, GraphError> add_label_to_node(std::string_view tenant, NodeId id, std::string_view label);

  // Whether the node carried the label, or NodeNotFound.
  std::expected<bool, GraphError> remove_label_from_node(NodeId id, std::string_view label);

  // Asked once for each label a batch below looks at; false stops the batch.
  using KeepGoing = absl::FunctionRef<bool()>;
  // Adds the labels to the node as add_label_to_node would one after another
  // (a label given twice, or one the node carries, only refreshes
  // updated_at), at a cost linear in the labels given and the node's own:
  // the node's label set is numbered once for the batch, not once a label.
  // Returns how many labels were new to the node. The first label that a
  // unique constraint refuses fails the batch with nothing changed.
  // `keep_going` is asked while the labels are checked, and again while the
  // indexes take them in; when it answers false the call returns at once,
  // with nothing changed in the first case and the labels added and the
  // indexes told of some in the second: only a statement's rollback should
  // follow (the caller knows why it stopped).
  std::expected<std::size_t, GraphError> add_labels_to_node(std::string_view tenant, NodeId id,
                                                           std::span<const std::string_view> labels,
                                                           KeepGoing keep_going = [] { return true; });
  // Removes the labels the node carries, as remove_label_from_node would one
  // after another, at a cost linear in the labels given and the node's own.
  // Returns how many the node carried. `keep_going` is asked as by
  // add_labels_to_node.
  std::expected<std::size_t, GraphError> remove_labels_from_node(NodeId id, std::span<const std::string_view> labels,
                                                                KeepGoing keep_going = [] { return true; });

  // ---- Property writes ----------------------------------------------------

  // Writes the value into the node column and the node's own map. Fails with
  // NodeNotFound (before anything is written) or ConstraintViolation.
  std::expected<void, GraphError> set_node_property(std::string_view tenant, NodeId id, std::string key,
                                                    PropertyValue value);
  // Writes the values of nodes that the open statement has itself just created
  // (create_nodes_with_labels): node ids[i] gets the (key, value) pairs
  // values[i * w, (i + 1) * w), w = values.size() / ids.size(), the keys in
  // the same order for every node. Checks, writes and index upkeep are
  // set_node_property's, value after value, but each key's column is found
  // once for the batch, the clock is read once, and no value is recorded for
  // rollback: taking back the node's creation takes back its row and its map.
  // Fails as set_node_property does, at the first failing value.
  std::expected<void, GraphError> set_created_node_properties(
      std::span<const NodeId> ids, std::span<std::pair<const std::string*, PropertyValue>> values);
  // Writes the value into the edge column and the edge's own map. Writes to
  // an id that holds no edge are dropped, so no later edge inherits them.
  void set_edge_property(EdgeId id, std::string key, PropertyValue value);
  // Writes the values of edges that the open statement has itself just
  // created (create_edges), laid out as set_created_node_properties takes
  // them: edge ids[i] gets values[i * w, (i + 1) * w). The same column and
  // own-map writes as set_edge_property, value after value, with each key's
  // column found once for the batch and no value recorded for rollback:
  // taking back the edge's creation takes back its row and its map.
  void set_created_edge_properties(std::span<const EdgeId> ids,
                                   std::span<std::pair<const std::string*, PropertyValue>> values);
  // Writes only the edge's own map (same rule for dead ids).
  void set_edge_property_sparse(EdgeId id, std::string key, PropertyValue value);
  void remove_edge_property(EdgeId id, std::string_view key);
  // Takes the key out of the node's column row and its own map; nothing for
  // a node or key that is absent. `tenant` only travels to the index hook.
  void remove_node_property(std::string_view tenant, NodeId id, std::string_view key);

  // The node's own properties plus, for keys it lacks, the column values at
  // its row. Every write fills a live node's own map and its row together,
  // and a deletion empties the row, so a live node's map already holds its
  // row's values: the copy costs the node's own size, not the number of
  // columns. Only an id without a node has its row read column by column.
  PropertyMap node_properties_full(NodeId id) const;

  // ---- Index maintenance ----------------------------------------------------

  // The node's `key` changed from `old_value` to `new_value` (nullptr when
  // absent: a first write, or a removal): moves the node between the
  // property-index and constraint entries of its labels and replaces (or
  // drops) its vectors. `node` supplies the labels.
  void apply_property_set(NodeId id, const Node& node, std::string_view key, const PropertyValue* old_value,
                          const PropertyValue* new_value);
  // Applies the event to the property, constraint, vector and hierarchy indexes at once.
  void handle_index_event(const IndexEvent& event);

  // ---- Index and constraint definitions -------------------------------------

  // Registers a property index on (label, property) and enters the values the
  // label's nodes already hold. A pair that has an index keeps it unchanged.
  void create_property_index(Label label, std::string property);
  // Registers a unique constraint (and its property index) and enters the
  // values the label's nodes already hold. Fails with ConstraintViolation,
  // registering nothing, when two of those nodes hold the same value.
  std::expected<void, GraphError> create_unique_constraint(Label label, std::string property);

  // ---- Hierarchy index definitions ------------------------------------------
  // The registry's create, rebuild and drop, as statements of the store: an
  // open statement's record takes them back (see HierarchyIndexManager).
  std::expected<index::hierarchy::HierarchyInfo, index::hierarchy::HierarchyError> create_hierarchy_index(
      index::hierarchy::HierarchySpec spec);
  std::expected<index::hierarchy::HierarchyInfo, index::hierarchy::HierarchyError> rebuild_hierarchy_index(
      std::string_view name);
  std::expected<void, index::hierarchy::HierarchyError> drop_hierarchy_index(std::string_view name);

  // ---- Vector indexes -------------------------------------------------------

  // Registers a new index on (label, property), replacing any the pair had,
  // and fills it with the vectors the label's nodes already hold.
  void create_vector_index(std::string label, std::string property, std::size_t dimensions,
                           vector::DistanceMetric metric);
  // The k nearest nodes by the index's metric; empty for a pair without an
  // index, DimensionMismatch for a query of the wrong length.
  std::expected<std::vector<vector::Neighbor>, vector::VectorError> vector_search(std::string_view label,
                                                                                std::string_view property,
                                                                                std::span<const float> query,
                                                                                std::size_t k) const;
  // Rebuilds every vector index from the nodes of its label: the property in
  // the node's own map when it has a vector form, else the column value.
  void rebuild_vector_index();

  // ---- Statistics -----------------------------------------------------------

  // The current snapshot, computed first when the cache is empty. Safe to call
  // from many readers at once.
  std::shared_ptr<const GraphStatistics> statistics() const;
  // A new snapshot of the store as it is now (not cached).
  GraphStatistics compute_statistics() const;
  // Empties the cached snapshot and counts a write; every write does this itself.
  void invalidate_statistics_cache() { invalidate_statistics(); }

  // ---- Readers' kept data -----------------------------------------------------

  // Changes with every write (a rolled-back statement included, and a write
  // that ends in an error), so that what a reader derived at one version
  // holds for as long as the version stays.
  std::uint64_t write_version() const { return write_version_; }
  // What readers derived and keep for later readers; emptied by every write.
  KeptDerived& kept_derived() const { return kept_derived_; }

  // ---- Statement undo -------------------------------------------------------
  // A write statement runs between open_statement and commit_statement or
  // rollback_statement; see statement_undo.h. open_statement returns false,
  // and changes nothing, when a statement is already open: its opener alone
  // commits or rolls back.
  bool open_statement();
  // The statement succeeded: its undo record is dropped.
  void commit_statement();
  // The statement failed: every change it made is taken back, newest first,
  // so the store is observably as it was when the statement opened (ids and
  // their free order, adjacency order, labels, properties, index, constraint
  // and vector index contents, schema objects, catalog counts), and the
  // statistics snapshot is emptied.
  void rollback_statement();
  bool statement_open() const { return undo_.open; }

  // ---- Basic reads --------------------------------------------------------

  const Node* get_node(NodeId id) const;
  // Hints for a reader about to visit many nodes in an order the ids do not
  // follow: start loading the node's record (and its label set number) a few
  // nodes ahead of its turn, then, once the record is at hand, its
  // properties. Neither reads anything but the record, nor changes what any
  // read returns; an id that holds no node is let be.
  void prefetch_node(NodeId id) const noexcept {
    if (id.value >= nodes_.size()) return;
    const char* record = reinterpret_cast<const char*>(&nodes_[id.value]);
    __builtin_prefetch(record);
    __builtin_prefetch(record + sizeof(nodes_[0]) - 1);
    if (id.value < node_label_sets_.size()) __builtin_prefetch(&node_label_sets_[id.value]);
  }
  void prefetch_node_contents(NodeId id) const noexcept {
    if (id.value >= nodes_.size() || !nodes_[id.value]) return;
    const Node& node = *nodes_[id.value];
    // Any key brings in the start of a small table's storage.
    node.properties.prefetch(std::string_view());
  }
  // The number of the node's label set (catalog().label_set gives its
  // labels in name order); 0, the empty set, when the id holds no node.
  // Reads four bytes per node, not the node.
  GraphCatalog::LabelSetId label_set_of(NodeId id) const {
    return id.value < node_label_sets_.size() ? node_label_sets_[id.value] : 0;
  }
  // Whether the id holds a node; reads one byte per node, not the node.
  bool node_exists(NodeId id) const { return (flags(id) & kLive) != 0; }
  // Every stored node, ascending by id.
  std::vector<const Node*> all_nodes() const;
  std::uint64_t node_count() const { return node_count_; }
  std::uint64_t edge_count() const { return edge_count_; }
  // Node table size: every live node id is below it.
  std::size_t node_slot_count() const { return nodes_.size(); }

  // Hints for a reader about to read the own properties of many edges in an
  // order the ids do not follow: start loading the edge's entry of the
  // property table, then, once that is at hand, the slot of `key` in the
  // edge's map. Neither changes what any read returns.
  void prefetch_edge_entry(EdgeId id) const noexcept { edge_properties_.prefetch(id.value); }
  void prefetch_edge_property(EdgeId id, std::string_view key) const noexcept {
    if (auto it = edge_properties_.find(id.value); it != edge_properties_.end()) it->second.prefetch(key);
  }

  // The edge as a record (version 1, created_at 0, a copy of its properties).
  std::optional<Edge> get_edge_at_version(EdgeId id, std::uint64_t version) const;
  std::optional<EdgeEnds> edge_endpoints(EdgeId id) const;
  // The edge's own value for the key, as get_edge_at_version would copy it;
  // nullptr when the edge or the key is absent. Copies nothing.
  const PropertyValue* edge_property(EdgeId id, std::string_view key) const;
  bool edge_exists(EdgeId id) const { return edge_code(id) != kNoEdgeType; }

  // ---- Column reads ---------------------------------------------------------
  // Row i of `out` gets `key` of ids[i] as a property access reads it: the
  // column value, else the record's own value, else null (also for an id
  // that holds no node or relationship). `out` is the caller's and keeps its
  // room across calls; its strings point into the store and are valid until
  // the next write. Runs under the caller's shared lock; allocates nothing
  // once `out` has grown to the run's length, unless values of several kinds
  // meet in the run.
  void read_node_property(std::string_view key, std::span<const NodeId> ids, PropertyColumn& out) const;
  void read_edge_property(std::string_view key, std::span<const EdgeId> ids, PropertyColumn& out) const;

  // ---- Edge types ---------------------------------------------------------

  // Interned names by code, and the inverse map.
  const std::vector<EdgeType>& edge_type_names() const { return edge_type_names_; }
  const StringMap<std::uint16_t>& edge_type_ids() const { return edge_type_ids_; }
  // The code of an interned name; nullopt when no edge ever had that type.
  std::optional<std::uint16_t> edge_type_code(std::string_view name) const;
  // A number that names this store's meaning of its edge-type codes: no other
  // store has it, and this store takes a new one whenever a code could come
  // to mean another name (clear() forgets the names, a rollback takes back
  // the names its statement interned, a move leaves the store moved from
  // empty). What a reader keeps by code beyond one statement (a thread's
  // cache of names) holds while the number stays.
  std::uint64_t edge_type_stamp() const { return edge_type_stamp_.value; }
  // The edge tables by id, for readers that sweep every edge in id order:
  // the ends ((0, 0) in a slot without an edge) and the type codes
  // (kNoEdgeType there). Valid until the next write.
  std::span<const EdgeEnds> edge_ends_by_id() const { return edge_endpoints_; }
  std::span<const std::uint16_t> edge_codes_by_id() const { return edge_type_codes_; }
  // The edge's code, kNoEdgeType when the id holds no edge.
  std::uint16_t edge_code(EdgeId id) const {
    return id.value < edge_type_codes_.size() ? edge_type_codes_[id.value] : kNoEdgeType;
  }
  // Live edges of the type with this code (0 for an unknown code).
  std::uint64_t edge_count_for_type(std::uint16_t code) const {
    return code < edges_per_type_.size() ? edges_per_type_[code] : 0;
  }

  // ---- Adjacency and structural reads -------------------------------------

  // The node's lists; empty for ids that hold no node or lie beyond the table.
  std::span<const AdjEntry> outgoing(NodeId id) const {
    return id.value < outgoing_.size() ? outgoing_[id.value].entries() : std::span<const AdjEntry>();
  }
  std::span<const AdjEntry> incoming(NodeId id) const {
    return id.value < incoming_.size() ? incoming_[id.value].entries() : std::span<const AdjEntry>();
  }

  // False for an id that holds no edge; else whether its code passes the filter.
  bool edge_type_matches(EdgeId id, TypeCodeFilter filter) const;
  std::optional<EdgeType> get_edge_type(EdgeId id) const;

  // Calls visit(neighbour, edge) for every entry of the node's list, in list
  // order, whose type passes the filter. Allocates nothing; the visitor must
  // not change the store.
  template <class Visitor>
  void for_each_outgoing_neighbor(NodeId id, TypeCodeFilter filter, Visitor&& visit) const {
    walk(outgoing(id), filter, visit);
  }
  template <class Visitor>
  void for_each_incoming_neighbor(NodeId id, TypeCodeFilter filter, Visitor&& visit) const {
    walk(incoming(id), filter, visit);
  }

  // Adds the neighbours reached over edges of the type to `out` (once each).
  void for_each_outgoing_neighbor_of_type(NodeId id, std::string_view edge_type, NodeIdSet& out) const;
  void for_each_incoming_neighbor_of_type(NodeId id, std::string_view edge_type, NodeIdSet& out) const;
  // Entries of the type in the node's list (parallel edges count one each).
  std::uint64_t outgoing_degree_for_type(NodeId id, std::string_view edge_type) const;
  std::uint64_t incoming_degree_for_type(NodeId id, std::string_view edge_type) const;

  // The first edge source -> target (of the type, when given) in list order.
  std::optional<EdgeId> edge_between(NodeId source, NodeId target,
                                     std::optional<std::string_view> edge_type = std::nullopt) const;
  // The edges source -> target (of the type, when given) among `list`'s
  // entries for `target`, found by binary search, in list order.
  std::vector<EdgeId> search_adjacency_slice(std::span<const AdjEntry> list, NodeId source, NodeId target,
                                             std::optional<std::string_view> edge_type) const;

  std::vector<Edge> get_outgoing_edges(NodeId id) const;
  std::vector<Edge> get_incoming_edges(NodeId id) const;
  std::vector<EdgeTarget> get_outgoing_edge_targets_owned(NodeId id) const;
  // The type's edges, ascending by id.
  std::vector<Edge> get_edges_by_type(std::string_view edge_type) const;

  // The label's entry of the label index (possibly empty), or nullptr.
  const LabelMembers* nodes_with_label(std::string_view label) const;
  // The label's node ids ascending, at most `limit` of them (the smallest).
  std::vector<NodeId> node_ids_by_label(std::string_view label,
                                        std::optional<std::uint64_t> limit = std::nullopt) const;
  std::vector<const Node*> get_nodes_by_label(std::string_view label) const;

  // ---- Fields other subsystems read ----------------------------------------

  // Label -> nodes carrying it, ascending. Node deletion leaves an emptied
  // entry in place; removing a label from its last node removes the entry.
  const StringMap<LabelMembers>& label_index() const { return label_index_; }
  const storage::ColumnStore& node_columns() const { return node_columns_; }
  const storage::ColumnStore& edge_columns() const { return edge_columns_; }
  const GraphCatalog& catalog() const { return catalog_; }
  const std::shared_ptr<vector::VectorIndexManager>& vector_indexes() const { return vector_indexes_; }
  const std::shared_ptr<index::IndexManager>& property_indexes() const { return property_indexes_; }
  const std::shared_ptr<index::hierarchy::HierarchyIndexManager>& hierarchy_indexes() const {
    return hierarchy_indexes_;
  }

  // ---- What the hierarchy registry reads when it builds an index ----------
  void append_edges_of_type(std::string_view type, std::vector<std::pair<NodeId, NodeId>>& out) const override;
  bool node_has_label(NodeId node, std::string_view label) const override;
  // The column value, or the node's own when the columns hold none.
  PropertyValue node_property_value(NodeId node, std::string_view key) const override;

 private:
  template <class Visitor>
  static void walk(std::span<const AdjEntry> list, TypeCodeFilter filter, Visitor& visit) {
    if (!filter) {
      for (const AdjEntry& e : list) visit(e.neighbor(), e.edge());
      return;
    }
    const std::span<const std::uint16_t> codes = *filter;
    for (const AdjEntry& e : list) {
      const std::uint16_t code = e.type_code();
      for (std::uint16_t c : codes) {
        if (c == code) {
          visit(e.neighbor(), e.edge());
          break;
        }
      }
    }
  }

  Node* node_slot(NodeId id);
  std::uint8_t flags(NodeId id) const { return id.value < node_flags_.size() ? node_flags_[id.value] : 0; }
  std::expected<std::uint16_t, GraphError> intern_edge_type(std::string_view name);
  EdgeId allocate_edge_id();
  // The edge's records, both adjacency entries, counts, catalog triple and
  // (with `record`) undo entry; the ends are live and the type interned.
  EdgeId link_edge(NodeId source, NodeId target, std::uint16_t code, std::uint8_t source_flags,
                   std::uint8_t target_flags, bool record = true);
  Edge build_edge(EdgeId id) const;
  // Frees the id and resets its table slots, properties and columns; the
  // caller has already unlinked it from the adjacency lists it lives in.
  // With `record`, its properties and column values go into the undo record
  // instead of being dropped.
  void release_edge(EdgeId id, std::uint16_t code, undo::EdgeReleased* record = nullptr);
  // The store's writes that a statement's record must take back.
  void write_edge_own(EdgeId id, std::string key, PropertyValue value);
  // Counts a mutating call of an open statement; true for the call a test
  // asked to fail.
  bool fault_due() {
    if (!undo_.open) return false;
    return ++undo_.calls == undo_.fail_at;
  }
  std::uint32_t position(std::size_t pos) const { return static_cast<std::uint32_t>(pos); }
  void record_edge_property(EdgeId id, std::string_view key, bool with_column);
  void undo_entry(undo::Entry& entry);
  // Whether the open statement did enough that its end should give memory back.
  bool statement_was_large() const;
  // At commit: the nodes the statement deleted leave their records, and the
  // record segments left empty are given back.
  void settle_deleted_nodes();
  // The tables end after the last live node and the last live edge, and
  // give back the room they no longer use.
  void trim_tables();
  // Tables that hold less than half of their room give the rest back.
  void give_back_room();
  // What give_back_room leaves every table room for.
  static constexpr std::size_t kKeptSlots = 4096;
  void undo_node_created(const undo::NodeCreated& e);
  void undo_edge_created(const undo::EdgeCreated& e);
  void undo_edge_released(undo::EdgeReleased& e);
  // Whether the node's column values are exactly the values of its own map.
  bool values_are_own(NodeId id, const Node& node) const;
  // Puts back the node whose id is the free list's newest, with the label
  // set `label_set`; `kept`: what its deletion recorded beside it (nullptr
  // for a node whose values go back from its map).
  void undo_node_deleted(GraphCatalog::LabelSetId label_set, const undo::NodeDeleted* kept);
  void undo_labels_added(const undo::LabelsAdded& e);
  void undo_labels_removed(const undo::LabelsRemoved& e);
  void undo_node_property(undo::NodeProperty& e);
  void undo_edge_property(undo::EdgeProperty& e);
  friend struct GraphStoreTestAccess;
  void mark_hierarchy_stale(std::uint16_t code);
  // Keeps the catalog's triples exact when the node gains (`added`) or loses
  // the labels of set `changed`: `all` is the node's set with them, `rest`
  // without them (read only for a self-loop). Every edge of the node counts
  // in, or leaves, the triples that name one of them on the node's side.
  void count_label_change_in_triples(NodeId node, GraphCatalog::LabelSetId changed, GraphCatalog::LabelSetId rest,
                                     GraphCatalog::LabelSetId all, bool added);
  // The node slot's label set, the catalog's count of each set's nodes kept.
  void set_label_set(std::uint64_t slot, GraphCatalog::LabelSetId set) {
    catalog_.move_label_set_carriers(node_label_sets_[slot], set);
    node_label_sets_[slot] = set;
  }
  // Whether the node has an edge, in either direction.
  bool has_edges(NodeId id) const { return !outgoing(id).empty() || !incoming(id).empty(); }

  // ---- Hook points for the indexes and the statistics cache ---------------
  // Each is called exactly where its effect belongs. The node hooks lend the
  // node's property map to the event they build and put it back, so no
  // write copies a node's properties for the indexes.

  // Empties the cached statistics snapshot and the readers' kept data and
  // counts the write; first step of every write.
  void invalidate_statistics() {
    statistics_cache_.clear();
    kept_derived_.clear();
    ++write_version_;
  }
  // Every table indexed by node id to `n` slots; new slots hold no node.
  // Shrinking never fails.
  void resize_node_tables(std::size_t n) {
    nodes_.resize(n);
    node_flags_.resize(n, 0);
    node_label_sets_.resize(n, 0);
    outgoing_.resize(n);
    incoming_.resize(n);
  }
  // The nodes of these labels changed (membership or properties): their
  // kept property statistics are sampled again for the next snapshot.
  void labels_changed(const LabelSet& labels) {
    for (std::string_view label : labels) statistics_cache_.label_changed(label);
  }
  // A node is being deleted: labels and own properties still as they were.
  // Its values leave every property index and constraint of its labels and
  // its vectors leave every vector index, so a node created later under the
  // same id inherits nothing.
  void on_node_deleted(std::string_view tenant, NodeId id, Node& node);
  // `label` was added to the node (also when it already carried it).
  void on_label_added(std::string_view tenant, NodeId id, Node& node, const Label& label);
  // `label` was removed from the node, which no longer carries it: its values
  // leave that label's property, constraint and vector indexes.
  void on_label_removed(NodeId id, Node& node, const Label& label);
  // The node lost the property `key`, which held `old_value`.
  void on_node_property_removed(std::string_view tenant, NodeId id, const Node& node, std::string_view key,
                                const PropertyValue& old_value);
  // Before a node property write: ConstraintViolation when another node holds
  // `value` under a unique constraint of one of the node's labels on `key`.
  std::expected<void, GraphError> check_unique_constraints(NodeId id, const Node& node, std::string_view key,
                                                           const PropertyValue& value) const;
  // The properties that unique constraints are on, by label.
  using ConstrainedKeys = StringMap<std::vector<std::string>>;
  // Before `label` is added to the node: the same test for each of its values
  // that a unique constraint of the label is on (`constrained`: all the
  // registry's constraints).
  std::expected<void, GraphError> check_unique_for_new_label(NodeId id, const Node& node, std::string_view label,
                                                             const ConstrainedKeys& constrained) const;
  // After a node property write: the old value leaves, and the new one enters,
  // the constraint and property indexes of the node's labels; the node's
  // vectors are replaced.
  void on_node_property_set(NodeId id, const Node& node, std::string_view key,
                            const std::optional<PropertyValue>& old_value, const PropertyValue& new_value);
  // Lends the node's property map to `event` (whose properties field must be
  // empty), applies it, and gives the map back.
  template <class Change>
  void apply_lent(std::string_view tenant, NodeId id, Node& node, Change change);
  // Fills the pair's vector index from the label's nodes.
  void rebuild_vector_pair(std::string_view label, std::string_view property);
  // A node's vector for the property: its own value, else its column value.
  std::optional<std::vector<float>> node_vector(NodeId id, const Node& node, std::string_view property) const;

  // ---- Tables --------------------------------------------------------------

  // Declared first, so freed last: when `large` is set (by the destructor),
  // the memory the store's tables held is given back to the system once
  // all of them are freed.
  struct GiveBackWhenFreed {
    bool large = false;
    GiveBackWhenFreed() = default;
    GiveBackWhenFreed(GiveBackWhenFreed&&) noexcept {}
    GiveBackWhenFreed& operator=(GiveBackWhenFreed&&) noexcept { return *this; }
    ~GiveBackWhenFreed();
  };
  GiveBackWhenFreed give_back_;
  // Whether the store holds enough that freeing it is worth giving back.
  bool large() const;

  NodeTable nodes_;  // slot 0 never used
  // Per node slot: kLive while a node is stored, kLabelled while it carries a
  // label. One byte per node keeps the existence and catalog tests of edge
  // writes off the (much larger) Node records.
  RelocatingArray<std::uint8_t> node_flags_;
  static constexpr std::uint8_t kLive = 1;
  static constexpr std::uint8_t kLabelled = 2;
  // Per node slot: the catalog's number of the node's label set (0 for none
  // and for an empty slot), so that edge writes count their triples without
  // reading the nodes' labels.
  RelocatingArray<GraphCatalog::LabelSetId> node_label_sets_;
  // Unique across the process; see edge_type_stamp().
  struct Stamp {
    std::uint64_t value = next();
    Stamp() = default;
    Stamp(const Stamp&) = delete;
    Stamp& operator=(const Stamp&) = delete;
    Stamp(Stamp&& other) noexcept : value(std::exchange(other.value, next())) {}
    Stamp& operator=(Stamp&& other) noexcept {
      value = std::exchange(other.value, next());
      return *this;
    }
    void renew() noexcept { value = next(); }
    static std::uint64_t next() noexcept;
  };
  std::vector<EdgeType> edge_type_names_;
  StringMap<std::uint16_t> edge_type_ids_;
  Stamp edge_type_stamp_;
  std::vector<std::uint16_t> edge_type_codes_;  // kNoEdgeType in a slot without an edge
  std::vector<EdgeEnds> edge_endpoints_;        // (0, 0) in a slot without an edge
  absl::flat_hash_map<std::uint64_t, PropertyMap> edge_properties_;
  RelocatingArray<AdjacencyList> outgoing_;
  RelocatingArray<AdjacencyList> incoming_;
  // Most recently freed last. Grown by realloc: a deletion of millions of
  // nodes does not hold the list twice while it doubles.
  RelocatingArray<std::uint64_t> free_node_ids_;
  std::vector<std::uint64_t> free_edge_ids_;
  StringMap<LabelMembers> label_index_;
  std::vector<std::uint64_t> edges_per_type_;  // by code
  std::shared_ptr<vector::VectorIndexManager> vector_indexes_;
  std::shared_ptr<index::IndexManager> property_indexes_;
  std::shared_ptr<index::hierarchy::HierarchyIndexManager> hierarchy_indexes_;
  storage::ColumnStore node_columns_;
  storage::ColumnStore edge_columns_;
  GraphCatalog catalog_;
  // Filled by readers; `mutable` because statistics() runs under the shared lock.
  mutable StatisticsCache statistics_cache_;
  mutable KeptDerived kept_derived_;
  std::uint64_t write_version_ = 0;

  undo::StatementUndo undo_;

  std::uint64_t next_node_id_ = 1;
  std::uint64_t next_edge_id_ = 1;
  std::uint64_t node_count_ = 0;
  std::uint64_t edge_count_ = 0;
};

}  // namespace tavrisk::graph
