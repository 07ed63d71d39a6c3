/*
 * Keeps a labelled property graph in memory: nodes in slots by id, edges in parallel arrays by
 * edge id, and two adjacency lists per node, one for each direction. Property values live in a map
 * per record and, for most writes, in columns as well. Graph writes check their input, make room,
 * change the tables and then bring the catalog's triple counts and the property, vector and
 * hierarchy indexes into line. While undo_ is open they also append entries that a rollback can
 * walk backwards, so the order of those entries matters. Reads go by the live flag of a node and
 * the type code of an edge, so a freed slot reads as absent even while a deleted node still sits
 * in it.
 */
#include "graph/store.h"

#include <absl/container/inlined_vector.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "base/hash_growth.h"
#include "base/release_memory.h"

namespace tavrisk::graph {

namespace {

constexpr std::size_t kInitialNodeSlots = 1024;
constexpr std::size_t kInitialEdgeSlots = 4096;

using ValuePairs = std::vector<std::pair<PropertyValue, NodeId>>;

// The (value, node) pairs the label's nodes hold in their own maps under
// `property`, in node order; nulls only when `with_nulls`.
ValuePairs label_values(const GraphStore& store, std::string_view label, std::string_view property,
                        bool with_nulls) {
  // Only the node's own map is read, so a value that sits in a column alone is not listed. A node
  // without the key is left out even when `with_nulls` is set; that flag admits stored nulls, not
  // missing values.
  ValuePairs out;
  const LabelMembers* ids = store.nodes_with_label(label);
  if (ids == nullptr) return out;
  out.reserve(static_cast<std::size_t>(ids->size()));
  for (NodeId id : *ids) {
    const Node* node = store.get_node(id);
    if (node == nullptr) continue;
    auto it = node->properties.find(property);
    if (it == node->properties.end() || (!with_nulls && it->second.is_null())) continue;
    out.emplace_back(it->second, id);
  }
  return out;
}

// The failure a test injects into a statement's k-th mutating call, before
// the call changes anything. An exception, because some callers ignore a
// call's error value (a deletion of what is already gone).
[[noreturn]] void throw_injected_fault() { throw std::runtime_error("injected store fault"); }

}  // namespace

// One counter serves the whole process, so stamps taken by different stores differ too. The first
// call returns 1 and the next 2, which leaves 0 free for a stamp nobody has drawn. Relaxed order
// is enough, because the atomic addition alone keeps two callers from getting the same number, and
// nothing else is published through it.
std::uint64_t GraphStore::Stamp::next() noexcept {
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

GraphStore::GraphStore()
    : vector_indexes_(std::make_shared<vector::VectorIndexManager>()),
      property_indexes_(std::make_shared<index::IndexManager>()),
      hierarchy_indexes_(std::make_shared<index::hierarchy::HierarchyIndexManager>()) {
  // Capacity only: the tables still have size zero, and code that asks whether an id lies inside a
  // table goes by size. The edge arrays grow together, so they are reserved to the same length.
  outgoing_.reserve(kInitialNodeSlots);
  incoming_.reserve(kInitialNodeSlots);
  edge_endpoints_.reserve(kInitialEdgeSlots);
  edge_type_codes_.reserve(kInitialEdgeSlots);
}

// The size has to be asked here, while the tables still hold their contents. The body of a
// destructor runs before the members are destroyed, and give_back_ acts on the answer in its own
// destructor, by which time the members declared after it are gone and their memory can be
// returned.
GraphStore::~GraphStore() { give_back_.large = large(); }

GraphStore::GiveBackWhenFreed::~GiveBackWhenFreed() {
  if (large) base::release_free_memory();
}

// Slots and live counts are added up, so a store with long tables and few survivors can still
// count as large. With 1000 node slots, 5000 edge slots, 900 live nodes and 4000 live edges the
// sum is 10900.
bool GraphStore::large() const {
  return nodes_.size() + edge_endpoints_.size() + node_count_ + edge_count_ >= base::kReleaseMemoryAfter;
}

// ---------------------------------------------------------------------------
// Hook points: index maintenance

template <class Change>
void GraphStore::apply_lent(std::string_view tenant, NodeId id, Node& node, Change change) {
  // The property map is moved into the event and back out rather than copied, which keeps the cost
  // independent of how much the node holds. While the event is being handled the node's own map is
  // in a moved-from state, so index code reached from here must read the properties from the event
  // and not from the node.
  change.properties = std::move(node.properties);
  IndexEvent event{std::string(tenant), id, std::move(change)};
  handle_index_event(event);
  node.properties = std::move(std::get<Change>(event.change).properties);
}

// Runs while the node still has its labels and properties: delete_node calls it before it moves
// the node out of its slot. The labels are copied into the event, whereas the properties are lent
// by apply_lent, which is why the second field starts out empty.
void GraphStore::on_node_deleted(std::string_view tenant, NodeId id, Node& node) {
  apply_lent(tenant, id, node,
             IndexEvent::NodeDeleted{std::vector<Label>(node.labels.begin(), node.labels.end()), {}});
}

void GraphStore::on_label_added(std::string_view tenant, NodeId id, Node& node, const Label& label) {
  apply_lent(tenant, id, node, IndexEvent::LabelAdded{label, {}});
}

// By the time remove_labels_from_node calls this, the label has left the node's set, so the event
// must name it. The tenant is passed as empty because the removal path carries none.
void GraphStore::on_label_removed(NodeId id, Node& node, const Label& label) {
  apply_lent({}, id, node, IndexEvent::LabelRemoved{label, {}});
}

// Called once the key has left the node's map, so the old value has to come in as an argument. A
// null pointer as the new value is how the measure update and the index update are told of a
// removal.
void GraphStore::on_node_property_removed(std::string_view tenant, NodeId id, const Node& node, std::string_view key,
                                          const PropertyValue& old_value) {
  (void)tenant;
  if (!hierarchy_indexes_->is_empty()) hierarchy_indexes_->update_measure(id, node.labels, key, nullptr);
  apply_property_set(id, node, key, &old_value, nullptr);
}

std::expected<void, GraphError> GraphStore::check_unique_constraints(NodeId id, const Node& node,
                                                                     std::string_view key,
                                                                     const PropertyValue& value) const {
  return property_indexes_->check_unique(node.labels, key, value, id);
}

// Only the constraints on the label about to be added matter, so the check runs with a set of that
// one label and the node's present labels are not examined again. A constrained key the node has
// no value for is passed over. The first refusal is returned and the remaining keys are not looked
// at.
std::expected<void, GraphError> GraphStore::check_unique_for_new_label(NodeId id, const Node& node,
                                                                       std::string_view label,
                                                                       const ConstrainedKeys& constrained) const {
  auto keys = constrained.find(label);
  if (keys == constrained.end()) return {};
  const LabelSet just{label};
  for (const std::string& key : keys->second) {
    auto value = node.properties.find(key);
    if (value == node.properties.end()) continue;
    if (auto ok = property_indexes_->check_unique(just, key, value->second, id); !ok) return ok;
  }
  return {};
}

// Turns the optional into a pointer, where null says there was no value before. In
// apply_property_set a null old value thus means a first write, a null new value a removal, and
// two pointers a replacement.
void GraphStore::on_node_property_set(NodeId id, const Node& node, std::string_view key,
                                      const std::optional<PropertyValue>& old_value,
                                      const PropertyValue& new_value) {
  apply_property_set(id, node, key, old_value ? &*old_value : nullptr, &new_value);
}

// Both indexes are addressed by label, so an unlabelled node has no place in either and the call
// ends at once. Hierarchy measures are not handled here: the callers that write or remove a value
// update those themselves.
void GraphStore::apply_property_set(NodeId id, const Node& node, std::string_view key,
                                    const PropertyValue* old_value, const PropertyValue* new_value) {
  if (node.labels.empty()) return;
  property_indexes_->apply_property_set(node.labels, key, old_value, new_value, id);
  vector_indexes_->apply_property_set(node.labels, key, old_value, new_value, id);
}

// Label changes and deletions arrive here as events, while single property writes go through
// apply_property_set. The hierarchy manager is asked first whether it holds anything, so that a
// graph without hierarchies does not pay for the event.
void GraphStore::handle_index_event(const IndexEvent& event) {
  property_indexes_->apply_event(event);
  vector_indexes_->apply_event(event);
  if (!hierarchy_indexes_->is_empty()) hierarchy_indexes_->apply_event(event);
}

// ---------------------------------------------------------------------------
// Helpers

namespace {

// Whether two values are the same, down to the sign of a zero.
bool same_value(const PropertyValue& a, const PropertyValue& b) {
  // Equality alone is too weak for a float: 0.0 and -0.0 compare equal, yet their sign bits
  // differ, so this returns false for them. delete_node relies on that strictness, since a column
  // value judged the same as the node's own is not saved separately.
  if (!(a == b)) return false;
  return a.kind() != PropertyKind::Float || std::signbit(a.as_float()) == std::signbit(b.as_float());
}

}  // namespace

// A record may hold a node that the open statement deleted (see
// undo::NodesDeleted): the flags say whether the node is there.
Node* GraphStore::node_slot(NodeId id) {
  if (!node_exists(id)) return nullptr;
  return &*nodes_[id.value];
}

const Node* GraphStore::get_node(NodeId id) const {
  if (!node_exists(id)) return nullptr;
  return &*nodes_[id.value];
}

// Looks a name up without adding it. Readers take an empty result to mean that no edge can carry
// the type and return early with nothing found.
std::optional<std::uint16_t> GraphStore::edge_type_code(std::string_view name) const {
  auto it = edge_type_ids_.find(name);
  if (it == edge_type_ids_.end()) return std::nullopt;
  return it->second;
}

// A type's code is its index in edge_type_names_, and edges_per_type_ is indexed the same way, so
// the two must grow in step. With three types known, a new name gets code 3. A name already known
// returns its code before the limit is looked at, so a full table refuses new types only.
std::expected<std::uint16_t, GraphError> GraphStore::intern_edge_type(std::string_view name) {
  if (auto it = edge_type_ids_.find(name); it != edge_type_ids_.end()) return it->second;
  if (edge_type_names_.size() >= kMaxEdgeTypes) {
    return std::unexpected(GraphError::constraint_violation(
        "edge type limit reached: a graph holds at most 65535 distinct edge types, so `" + std::string(name) +
        "` cannot be added"));
  }
  const auto code = static_cast<std::uint16_t>(edge_type_names_.size());
  // Everything that can fail for want of memory comes first; the type then
  // enters every table at once, and the statement's undo knows of it.
  EdgeType type_name(name);
  std::string key(name);
  const std::size_t types = edge_type_names_.size();
  // Doubling plus one keeps repeated growth cheap and also works from an empty table: the
  // capacities asked for run 1, 3, 7 and so on. With the room in place, the two push_back calls
  // below do not have to reallocate.
  if (types == edge_type_names_.capacity()) edge_type_names_.reserve(types * 2 + 1);
  if (types == edges_per_type_.capacity()) edges_per_type_.reserve(types * 2 + 1);
  if (undo_.open) undo_.entries.make_room(1);
  base::grow_beside(edge_type_ids_);
  edge_type_names_.push_back(std::move(type_name));
  edge_type_ids_.emplace(std::move(key), code);
  edges_per_type_.push_back(0);
  if (undo_.open) undo_.entries.emplace_back(undo::EdgeTypeInterned{});
  return code;
}

// The id freed last is handed out first: after 5 and then 9 were freed, the next calls give 9,
// then 5, and then the counter's value. The limit is not checked here; create_edge and
// create_edges do that before they link anything.
EdgeId GraphStore::allocate_edge_id() {
  if (!free_edge_ids_.empty()) {
    const std::uint64_t id = free_edge_ids_.back();
    free_edge_ids_.pop_back();
    return EdgeId(id);
  }
  return EdgeId(next_edge_id_++);
}

void GraphStore::mark_hierarchy_stale(std::uint16_t code) {
  if (!hierarchy_indexes_->is_empty()) hierarchy_indexes_->mark_stale_for_edge_type(edge_type_names_[code]);
}

// Needs the id of a live edge. A released edge has kNoEdgeType as its code, which must not be used
// as an index into the type names. An edge without an entry in edge_properties_ comes back with an
// empty map, and values held in columns alone are not gathered.
Edge GraphStore::build_edge(EdgeId id) const {
  Edge e;
  e.id = id;
  e.version = current_version;
  e.source = edge_endpoints_[id.value].source;
  e.target = edge_endpoints_[id.value].target;
  e.edge_type = edge_type_names_[edge_type_codes_[id.value]];
  if (auto it = edge_properties_.find(id.value); it != edge_properties_.end()) e.properties = it->second;
  e.created_at = 0;
  return e;
}

// Clears what the edge tables hold for the id, but leaves the adjacency lists and the catalog to
// the caller. The code is passed in because the caller has read it already, and the slot's own
// copy is overwritten here. With a record, the values are moved to the undo pools instead of being
// dropped.
void GraphStore::release_edge(EdgeId id, std::uint16_t code, undo::EdgeReleased* record) {
  free_edge_ids_.push_back(id.value);
  --edges_per_type_[code];
  --edge_count_;
  edge_endpoints_[id.value] = EdgeEnds{};
  edge_type_codes_[id.value] = kNoEdgeType;
  if (record == nullptr) {
    edge_properties_.erase(id.value);
    edge_columns_.remove_row(id.value);
    return;
  }
  if (auto it = edge_properties_.find(id.value); it != edge_properties_.end()) {
    // kNone means nobody has saved the map yet, so it is moved to the pool here. delete_edge fills
    // this field beforehand, since it has already moved the stored map into the edge it returns;
    // pushing again would save an emptied map.
    if (record->properties == undo::kNone) {
      record->properties = static_cast<std::uint32_t>(undo_.maps.size());
      undo_.maps.push_back(std::move(it->second));
    }
    edge_properties_.erase(it);
  }
  // The column values go to one shared pool, and the record keeps only where they start and how
  // many there are. If the pool holds 10 values and the edge had values in three columns, the
  // record says 10 and 3.
  const std::size_t first = undo_.row_values.size();
  edge_columns_.take_row(id.value, undo_.row_values);
  record->columns = static_cast<std::uint32_t>(first);
  record->column_count = static_cast<std::uint32_t>(undo_.row_values.size() - first);
}

// ---------------------------------------------------------------------------
// Structural writes

void GraphStore::clear() {
  // Not a statement's operation: a statement open across it keeps recording
  // from here on, into the new registries.
  if (undo_.open) {
    // The recordings belong to the index managers that are replaced further down, so they are
    // closed on the old objects before those are let go. The matching begin_undo calls run on the
    // new managers once all tables are empty.
    property_indexes_->commit_undo();
    vector_indexes_->commit_undo();
    undo_.reset();
    undo_.node_slots = undo_.edge_slots = undo_.free_low = 0;
  }
  invalidate_statistics();
  statistics_cache_.forget_labels();
  // Asked before the tables are emptied, since afterwards all four numbers it adds up are zero.
  const bool was_large = large();
  nodes_.clear();
  node_flags_.clear();
  node_label_sets_.clear();
  edge_type_names_.clear();
  edge_type_ids_.clear();
  // Codes are handed out from 0 again once the names are gone, so a code remembered from before
  // this point may later stand for another type. The renewed stamp marks that break.
  edge_type_stamp_.renew();
  edge_type_codes_.clear();
  edge_endpoints_.clear();
  edge_properties_.clear();
  outgoing_.clear();
  incoming_.clear();
  free_node_ids_.clear();
  free_edge_ids_.clear();
  label_index_.clear();
  edges_per_type_.clear();
  // The managers are replaced, not emptied. Anyone who still holds a shared pointer to an old one
  // keeps that object with its old contents, while the store goes on with the new one.
  vector_indexes_ = std::make_shared<vector::VectorIndexManager>();
  property_indexes_ = std::make_shared<index::IndexManager>();
  hierarchy_indexes_ = std::make_shared<index::hierarchy::HierarchyIndexManager>();
  node_columns_ = storage::ColumnStore();
  edge_columns_ = storage::ColumnStore();
  // Ids taken from the counter start at 1, so slot 0 of the tables stays without a node or an edge
  // of its own. append_edges_of_type relies on this when it begins its walk at slot 1.
  next_node_id_ = 1;
  next_edge_id_ = 1;
  node_count_ = 0;
  edge_count_ = 0;
  catalog_.clear();
  if (undo_.open) {
    property_indexes_->begin_undo();
    vector_indexes_->begin_undo();
  }
  if (was_large) {
    give_back_room();
    base::release_free_memory();
  }
}

// A batch of one: the local id is lent as a span of length 1 and filled by the batch call, so both
// ways of creating a node share the same undo and failure handling.
NodeId GraphStore::create_node_with_labels(const std::vector<Label>& labels) {
  NodeId id;
  create_nodes_with_labels(labels, std::span<NodeId>(&id, 1));
  return id;
}

// Gives each node the same labels and fills `ids` with the new ids. The order is: choose ids,
// build the nodes, enter the labels, set the flags, and only then take the ids from the free list
// and the counter. `properties` is a size hint for each node's map, and no property is written
// here.
void GraphStore::create_nodes_with_labels(const std::vector<Label>& labels, std::span<NodeId> ids,
                                          std::size_t properties) {
  if (ids.empty()) return;
  if (fault_due()) throw_injected_fault();
  invalidate_statistics();
  // Ids as one call per node takes them: the most recently freed first.
  // They are taken from the free list and the counter only once nothing
  // below can fail.
  const std::size_t reused = std::min(ids.size(), free_node_ids_.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // With a free list of 4, 7, a counter at 10 and three nodes wanted, the ids come out as 7, 4
    // and 10. The free list and the counter are only read here and still hold their old state if
    // something below throws.
    ids[i] = i < reused ? NodeId(free_node_ids_[free_node_ids_.size() - 1 - i]) : NodeId(next_node_id_ + (i - reused));
  }
  const Node prototype = Node::with_labels(NodeId(), labels);
  // Reused ids come in no particular order, so the largest has to be searched for. It decides
  // whether the node tables must grow, and to what length: top + 1.
  std::uint64_t top = 0;
  for (NodeId id : ids) top = std::max(top, id.value);
  // An id this statement freed comes back while its record still holds the
  // deleted node: that node moves to the displaced pool, room for which is
  // had before anything changes.
  std::vector<bool> displaces;
  // Without an open statement, or when the statement has deleted no node, a freed slot has no
  // deleted node to keep, so the scan is skipped and `displaces` stays empty. The later test of
  // its size covers that case.
  if (undo_.open && undo_.nodes_deleted > 0) {
    std::size_t held = 0;
    displaces.resize(reused);
    for (std::size_t i = 0; i < reused; ++i) {
      displaces[i] = ids[i].value < nodes_.size() && std::as_const(nodes_)[ids[i].value].has_value();
      held += displaces[i] ? 1 : 0;
    }
    if (held > 0) undo_.displaced.make_room(held);
  }
  // A statement's rollback knows only of calls that completed. When memory
  // runs out part-way, what this call did is taken back here before the
  // failure goes on, so that the rollback finds the store as it was.
  const std::size_t slots = nodes_.size();
  std::size_t made = 0;      // slots holding their new node
  std::size_t moved = 0;     // deleted nodes moved to the displaced pool
  std::size_t listed = 0;    // labels whose members hold every id (the next one some)
  std::size_t counted = 0;   // labels the catalog counts the nodes under
  try {
    if (top >= slots) resize_node_tables(top + 1);
    for (NodeId id : ids) {
      NodeTable::Slot& slot = nodes_.slot_for_write(id.value);
      if (slot) {
        // The counter of moved nodes can be one ahead of the counter of made ones, when the new
        // node cannot be built after the old one was taken out. The catch block therefore unwinds
        // the two separately.
        undo_.displaced.emplace_back(std::move(*slot));
        ++moved;
        slot.reset();
      }
      Node& node = slot.emplace(prototype);
      ++made;
      node.id = id;
      node.version = current_version;
      if (properties > 0) node.properties.reserve(properties);
    }
    // Nodes created together have the same labels, so one label set id is looked up and then
    // written to each slot.
    const GraphCatalog::LabelSetId label_set = catalog_.label_set_id(prototype.labels);
    labels_changed(prototype.labels);
    // The set, not the list: a label written twice is carried, and counted, once.
    for (std::string_view label : prototype.labels) {
      auto it = label_index_.find(label);
      if (it == label_index_.end()) {
        // Pooling the name and making room for the entry come before the label's key is created.
        // Once the key exists, appending the entry that tells the rollback to remove it has its
        // room already.
        const std::uint32_t name = undo_.open ? undo_.name(label) : 0;
        if (undo_.open) undo_.entries.make_room(1);
        std::string key(label);
        base::grow_beside(label_index_);
        it = label_index_.emplace(std::move(key), LabelMembers{}).first;
        if (undo_.open) undo_.entries.emplace_back(undo::LabelKeyCreated{name, true});
      }
      // Raised before the inserts, so that an insert failing part-way still has this label's ids
      // erased in the catch block. Compare `counted` below, which is raised after its call because
      // the catalog's count must only be lowered if it went up.
      ++listed;
      for (NodeId id : ids) it->second.insert(id);
      // The catalog is asked before it is told of the nodes, because afterwards it would already
      // count the label. Only the first use of a label needs an entry; the flag `false` tells it
      // apart from the entry for a new key in label_index_.
      const bool record = undo_.open && !catalog_.counts_label(label);
      const std::uint32_t name = record ? undo_.name(label) : 0;
      if (record) undo_.entries.make_room(1);
      catalog_.on_label_added(label, ids.size());
      ++counted;
      if (record) undo_.entries.emplace_back(undo::LabelKeyCreated{name, false});
    }
    // A batch of fresh ids is one unbroken run and needs a single entry. As soon as one id is
    // reused, each node gets its own: three fresh nodes take one entry, while three nodes with one
    // reused id take three.
    if (undo_.open) undo_.entries.make_room(reused == 0 && ids.size() > 1 ? 1 : ids.size());
    const std::uint8_t node_flags = prototype.labels.empty() ? kLive : kLive | kLabelled;
    for (NodeId id : ids) {
      // This is the point where the nodes become visible: node_slot and get_node go by the flags,
      // so until now the ids read as absent even though their slots were filled.
      node_flags_[id.value] = node_flags;
      node_label_sets_[id.value] = label_set;
    }
    // The new nodes' slots stood under label set 0, the one a slot without a node has, and now
    // move to the shared set in a single step, which keeps the number of carriers per set right.
    catalog_.move_label_set_carriers(0, label_set, ids.size());
  } catch (...) {
    // Steps that cannot fail first; the label members' erasures, which
    // only give back what this call added, last.
    for (std::size_t m = 0; m < made; ++m) {
      const std::uint64_t slot = ids[m].value;
      nodes_[slot].reset();
      if (slot < slots) {
        node_flags_[slot] = 0;
        node_label_sets_[slot] = 0;
      }
    }
    // Walks the displaced pool from its end, as that is where this call put its nodes. Each node
    // goes back to the slot named by its own id, which is still the old one. This has to follow
    // the loop that empties the slots of the new nodes.
    for (; moved > 0; --moved) {
      Node& deleted = undo_.displaced.back();
      nodes_[deleted.id.value] = std::move(deleted);
      undo_.displaced.pop_back();
    }
    resize_node_tables(slots);  // a growth that failed part-way included
    std::size_t i = 0;
    // The prototype's labels are walked in the same order as on the way in, so the first `counted`
    // of them are exactly those the catalog was raised for. It was raised by the whole batch at
    // once and is lowered here one node at a time.
    for (std::string_view label : prototype.labels) {
      if (i >= counted) break;
      for (std::size_t n = 0; n < ids.size(); ++n) catalog_.on_label_removed(label);
      ++i;
    }
    i = 0;
    for (std::string_view label : prototype.labels) {
      if (i >= listed) break;
      if (auto it = label_index_.find(label); it != label_index_.end()) {
        for (NodeId id : ids) it->second.erase(id);
      }
      ++i;
    }
    throw;
  }
  // Only now are the ids really consumed. In the example of free ids 4 and 7 and the counter at
  // 10, three nodes leave the free list empty and the counter at 11.
  free_node_ids_.resize(free_node_ids_.size() - reused);
  // Keeps the shortest length the free list has had during the statement. Everything below that
  // mark has not been touched by it, so only the part above can have changed.
  if (undo_.open) undo_.free_low = std::min(undo_.free_low, free_node_ids_.size());
  next_node_id_ += ids.size() - reused;
  node_count_ += ids.size();
  if (!undo_.open) return;
  undo_.work += ids.size();
  if (reused == 0 && ids.size() > 1) {
    // The first id and a count describe the whole batch, because fresh ids follow one another
    // without gaps.
    undo_.entries.emplace_back(undo::NodesCreated{ids.front(), ids.size()});
    return;
  }
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // The first flag says whether the id came from the counter, which holds from position `reused`
    // on; the second says whether a deleted node was moved aside for it.
    undo_.entries.emplace_back(undo::NodeCreated{ids[i], i >= reused, i < displaces.size() && displaces[i]});
  }
}

// All refusals that concern the ends or the id limit come before the type is interned, so a
// refused edge does not leave a new type behind. The type limit is the last thing that can refuse
// the call; after it the edge is linked.
std::expected<EdgeId, GraphError> GraphStore::create_edge(NodeId source, NodeId target, std::string_view edge_type) {
  if (fault_due()) throw_injected_fault();
  invalidate_statistics();
  // The bounds are tested because the ids have not been checked yet, and an id past the table must
  // not be used as an index, not even to form an address for the prefetch.
  if (source.value < outgoing_.size()) __builtin_prefetch(&outgoing_[source.value]);
  if (target.value < incoming_.size()) __builtin_prefetch(&incoming_[target.value]);
  const std::uint8_t source_flags = flags(source), target_flags = flags(target);
  if ((source_flags & kLive) == 0) return std::unexpected(GraphError::invalid_edge_source(source));
  if ((target_flags & kLive) == 0) return std::unexpected(GraphError::invalid_edge_target(target));
  // A freed id can be used again at any time, so the limit matters only when the free list is
  // empty and the counter would have to be used.
  if (free_edge_ids_.empty() && next_edge_id_ > kMaxEdgeId) {
    return std::unexpected(GraphError::constraint_violation("edge limit reached: a graph holds at most " +
                                                            std::to_string(kMaxEdgeId) + " edges"));
  }
  const auto code = intern_edge_type(edge_type);
  if (!code) return std::unexpected(code.error());
  // Both lists' misses overlap; a batch (create_edges) loads them pairs ahead instead.
  outgoing_[source.value].prefetch();
  incoming_[target.value].prefetch();
  return link_edge(source, target, *code, source_flags, target_flags);
}

// Expects both ends to be live, the type interned and an id available; nothing of that is checked
// here. `record` is false when create_edges links a run of fresh ids, for which it writes one
// entry itself at the end.
EdgeId GraphStore::link_edge(NodeId source, NodeId target, std::uint16_t code, std::uint8_t source_flags,
                             std::uint8_t target_flags, bool record) {
  if (record && undo_.open) undo_.entries.make_room(1);
  // The catalog first: a triple new to it takes room, and when that fails
  // nothing else has changed yet. An unlabelled end forms no triple.
  if ((source_flags & target_flags & kLabelled) != 0) {
    catalog_.on_edge_created(source, node_label_sets_[source.value], edge_type_names_[code], target,
                             node_label_sets_[target.value]);
  }
  AdjacencyList& out = outgoing_[source.value];
  AdjacencyList& in = incoming_[target.value];
  // Must be asked before the id is taken, since taking the last freed id empties the list and the
  // answer would then be wrong. The undo entry keeps it to know where the id came from.
  const bool fresh = free_edge_ids_.empty();
  const EdgeId id = allocate_edge_id();
  mark_hierarchy_stale(code);
  // Each edge has two entries with the same id and code. The source's outgoing list names the
  // target, and the target's incoming list names the source, so a self-loop stands in both lists
  // of the same node.
  out.insert(AdjEntry(target, id, code));
  in.insert(AdjEntry(source, id, code));
  // The arrays grow together and only when a fresh id lies past their end. New slots get
  // kNoEdgeType, so an id inside the array but not in use still reads as absent. In a run from
  // create_edges the arrays have their full length already.
  if (id.value >= edge_endpoints_.size()) {
    edge_endpoints_.resize(id.value + 1);
    edge_type_codes_.resize(id.value + 1, kNoEdgeType);
  }
  edge_endpoints_[id.value] = EdgeEnds{source, target};
  edge_type_codes_[id.value] = code;
  ++edges_per_type_[code];
  ++edge_count_;
  if (record && undo_.open) undo_.entries.emplace_back(undo::EdgeCreated{id, fresh});
  return id;
}

// Links one edge of the same type for each pair and appends the new ids to `ids` when it is given.
// Ids already in that vector stay there. An empty batch returns before anything else, so it does
// not use up an injected fault or intern the type.
std::expected<void, GraphError> GraphStore::create_edges(std::span<const EdgeEnds> ends, std::string_view edge_type,
                                                         std::vector<EdgeId>* ids) {
  if (ends.empty()) return {};
  if (fault_due()) throw_injected_fault();
  // Every pair is checked before anything is written, so a bad one leaves the
  // batch unwritten.
  for (const EdgeEnds& e : ends) {
    if ((flags(e.source) & kLive) == 0) return std::unexpected(GraphError::invalid_edge_source(e.source));
    if ((flags(e.target) & kLive) == 0) return std::unexpected(GraphError::invalid_edge_target(e.target));
  }
  // Counts only the ids the free list cannot supply. With 3 freed ids, 5 pairs and the counter at
  // 100, two fresh ids are needed, and the last of them, 100 + 2 - 1 = 101, is what is compared
  // with the limit.
  if (free_edge_ids_.size() < ends.size() && next_edge_id_ + (ends.size() - free_edge_ids_.size()) - 1 > kMaxEdgeId) {
    return std::unexpected(GraphError::constraint_violation("edge limit reached: a graph holds at most " +
                                                            std::to_string(kMaxEdgeId) + " edges"));
  }
  invalidate_statistics();
  const auto code = intern_edge_type(edge_type);
  if (!code) return std::unexpected(code.error());
  // Fresh ids only: they form one run, which one undo entry takes back. It
  // is recorded once the run is linked; a failure part-way takes back here
  // what was linked, so that the rollback finds the store as it was.
  const bool run = free_edge_ids_.empty();
  const EdgeId first(next_edge_id_);
  const std::size_t slots = edge_endpoints_.size();
  const std::size_t ids_before = ids ? ids->size() : 0;
  // With this room reserved, the push_back after each linked pair has no need to allocate.
  if (ids) ids->reserve(ids_before + ends.size());
  constexpr std::size_t kAhead = 8;
  std::size_t linked = 0;
  try {
    if (run) {
      // This is a length and not an id: with the counter at 10 and four pairs, the ids are 10 to
      // 13 and the arrays need length 14. Growing them once here spares link_edge from growing
      // them edge by edge.
      const std::size_t last = next_edge_id_ + ends.size();
      if (last > edge_endpoints_.size()) {
        edge_endpoints_.resize(last);
        edge_type_codes_.resize(last, kNoEdgeType);
      }
      if (undo_.open) undo_.entries.make_room(1);
    }
    for (std::size_t i = 0; i < ends.size(); ++i) {
      // The lists of a few pairs ahead are loaded while this pair is linked:
      // first their headers, then, once those are at hand, their entries.
      if (i + 2 * kAhead < ends.size()) {
        // The two distances work as stages. While pair 0 is linked, the list headers of pair 16
        // and the entries of pair 8 are requested; eight pairs later the headers of pair 16 should
        // be at hand and its entries can be asked for. The tests against the batch size keep both
        // from reading past its end.
        __builtin_prefetch(&outgoing_[ends[i + 2 * kAhead].source.value]);
        __builtin_prefetch(&incoming_[ends[i + 2 * kAhead].target.value]);
      }
      if (i + kAhead < ends.size()) {
        outgoing_[ends[i + kAhead].source.value].prefetch();
        incoming_[ends[i + kAhead].target.value].prefetch();
      }
      const EdgeEnds& e = ends[i];
      const EdgeId id = link_edge(e.source, e.target, *code, flags(e.source), flags(e.target), !run);
      ++linked;
      if (ids) ids->push_back(id);
    }
  } catch (...) {
    if (run) {
      // The linked edges are taken back newest first, the reverse of the order in which they were
      // made, and the arrays are then cut to their old length. Outside a run this is not needed
      // for a statement, because link_edge has already recorded each edge on its own.
      for (std::size_t k = linked; k-- > 0;) undo_edge_created({EdgeId(first.value + k), true});
      edge_endpoints_.resize(slots);
      edge_type_codes_.resize(slots);
    }
    // The caller is not handed the ids of relationships taken back.
    if (ids) ids->resize(ids_before);
    throw;
  }
  if (run && undo_.open) {
    undo_.entries.emplace_back(undo::EdgesCreated{first, ends.size()});
    undo_.work += ends.size();
  }
  return {};
}

// Returns the edge as it was, so everything the result needs is read before release_edge clears
// the slot. An id without a live edge gives an error and changes none of the graph's tables.
std::expected<Edge, GraphError> GraphStore::delete_edge(EdgeId id) {
  if (fault_due()) throw_injected_fault();
  invalidate_statistics();
  const std::uint16_t code = edge_code(id);
  if (code == kNoEdgeType) return std::unexpected(GraphError::edge_not_found(id));
  Edge edge;
  edge.id = id;
  edge.version = current_version;
  edge.source = edge_endpoints_[id.value].source;
  edge.target = edge_endpoints_[id.value].target;
  edge.edge_type = edge_type_names_[code];
  const auto props = edge_properties_.find(id.value);
  const bool had_properties = props != edge_properties_.end();
  // The map is moved to the result, which leaves an emptied map in the table until release_edge
  // erases it. That is why the undo branch below copies from the result and not from the table.
  if (had_properties) edge.properties = std::move(props->second);
  mark_hierarchy_stale(code);
  // The places the two entries had in their lists are kept for the undo record, so that a rollback
  // can put them back where they stood without searching.
  const std::size_t out_pos = outgoing_[edge.source.value].erase_at(edge.target, id);
  const std::size_t in_pos = incoming_[edge.target.value].erase_at(edge.source, id);
  if (undo_.open) {
    undo::EdgeReleased record{id,
                              edge.source,
                              edge.target,
                              label_set_of(edge.source),
                              label_set_of(edge.target),
                              position(out_pos),
                              position(in_pos),
                              undo::kNone,
                              0,
                              0,
                              code};
    if (had_properties) {
      record.properties = static_cast<std::uint32_t>(undo_.maps.size());
      undo_.maps.push_back(edge.properties);
    }
    release_edge(id, code, &record);
    undo_.entries.emplace_back(record);
  } else {
    release_edge(id, code);
  }
  // The type is taken from the returned edge, since the slot's own code is gone by now. The label
  // sets belong to the two nodes, which this call does not change, so they may be read this late.
  catalog_.on_edge_deleted(edge.source, label_set_of(edge.source), edge.edge_type, edge.target,
                           label_set_of(edge.target));
  return edge;
}

// Removes a node together with its edges and returns the node. There are three ways through: no
// statement open, where all is dropped; a plain node, which has no edges and whose columns repeat
// its own map, where a counted entry is enough; and other nodes, where columns, lists and edges
// are recorded one by one.
std::expected<Node, GraphError> GraphStore::delete_node(std::string_view tenant, NodeId id) {
  if (fault_due()) throw_injected_fault();
  invalidate_statistics();
  if (node_slot(id) == nullptr) return std::unexpected(GraphError::node_not_found(id));
  Node& stored = *nodes_[id.value];
  labels_changed(stored.labels);
  // Kept in a local because the slot's label set is reset to 0 further down, while the catalog and
  // the edge records still need the set the node had.
  const GraphCatalog::LabelSetId labels = node_label_sets_[id.value];
  // The node's record goes first, so that it is undone after its edges (see
  // undo::NodesDeleted and undo::NodeDeleted).
  const bool record = undo_.open;
  bool plain = false;
  if (record) {
    const bool lists = has_edges(id);
    plain = !lists && values_are_own(id, stored);
    undo_.entries.make_room(1);
    if (!plain) undo_.deleted_columns.make_room(node_columns_.columns().size());
    if (lists) undo_.lists.make_room(1);
    undo::Entry* last = undo_.entries.empty() ? nullptr : &undo_.entries.back();
    // Plain nodes deleted one after the other with the same label set share an entry: three in a
    // row give one entry with count 3. The entry holds no ids; those are pushed to the free list
    // in the order of deletion. Any other entry in between starts a new run.
    auto* run = plain && last != nullptr ? std::get_if<undo::NodesDeleted>(last) : nullptr;
    if (run != nullptr && run->label_set == labels) {
      ++run->count;
    } else if (plain) {
      undo_.entries.emplace_back(undo::NodesDeleted{1, labels});
    } else {
      undo_.entries.emplace_back(undo::NodeDeleted{0, labels, lists});
    }
    ++undo_.nodes_deleted;
  }
  free_node_ids_.push_back(id.value);
  for (std::string_view label : stored.labels) {
    // The label's key stays in label_index_ even if its last member goes here, so a reader may
    // find a member set that is empty. remove_labels_from_node, by contrast, drops such a key.
    if (auto it = label_index_.find(label); it != label_index_.end()) it->second.erase(id);
    catalog_.on_label_removed(label);
  }
  // The indexes need the node's properties to find its entries, so they are told before the node
  // is moved out or its column values are taken away.
  on_node_deleted(tenant, id, stored);
  // Under a statement the node stays in its record, which reads as empty
  // once its flags are cleared, until the statement commits; what is
  // handed back is a copy.
  std::optional<Node> node;
  if (plain) {
    node.emplace(stored);
    node_columns_.remove_row(id.value);
  } else if (record) {
    node.emplace(stored);
    std::uint32_t columns = 0;
    node_columns_.take_row(id.value, [&](std::uint32_t column, PropertyValue value) {
      auto own = stored.properties.find(node_columns_.names()[column]);
      // A column value that equals the node's own need not be stored twice: the column's number is
      // kept, and the value can be read from the node that stays in its slot. Otherwise the number
      // is marked with kValueKept and the value itself goes to the second pool, in the same order.
      if (own != stored.properties.end() && same_value(own->second, value)) {
        undo_.deleted_columns.emplace_back(column);
      } else {
        undo_.deleted_columns.emplace_back(column | undo::kValueKept);
        undo_.deleted_values.emplace_back(std::move(value));
      }
      ++columns;
    });
    // Nothing was recorded after the node's entry yet.
    std::get<undo::NodeDeleted>(undo_.entries.back()).columns = columns;
  } else {
    // No statement can ask for the node again, so it is moved to the result without a copy and the
    // slot is emptied.
    node.emplace(std::move(stored));
    node_columns_.remove_row(id.value);
    nodes_[id.value].reset();
  }
  // From here on the node reads as absent, although under a statement its slot is still filled.
  // Label set 0 stands for no labels, and label_set_of now returns it for this id, which is why
  // the edge loops below use the saved `labels` for the deleted node.
  node_flags_[id.value] = 0;
  set_label_set(id.value, 0);
  --node_count_;

  // The node's edges go with it, outgoing first, each list in order, so their
  // ids come back in the reverse of that order. The node's own lists are taken
  // out whole; only the other end's list needs an entry removed. The catalog
  // is lowered with the deleted node's labels, so its triples stay exact.
  AdjacencyList out = std::move(outgoing_[id.value]);
  AdjacencyList in = std::move(incoming_[id.value]);
  for (const AdjEntry& e : out) {
    const std::uint16_t code = edge_code(e.edge());
    if (code == kNoEdgeType) continue;
    const NodeId other = e.neighbor();
    mark_hierarchy_stale(code);
    // A self-loop has its second entry in the incoming list that was just moved out whole, so
    // there is nothing to erase and the position is absent. For other edges the entry in the
    // neighbour's incoming list is removed and its place noted.
    const std::size_t pos = other != id ? incoming_[other.value].erase_at(id, e.edge()) : AdjacencyList::kAbsent;
    const GraphCatalog::LabelSetId other_labels = other == id ? labels : label_set_of(other);
    if (record) {
      // The position in the deleted node's own list is left at kNone, because that list is saved
      // whole in undo_.lists. Only the place in the other end's list is needed to restore the edge
      // there.
      undo::EdgeReleased r{e.edge(), id, other, labels, other_labels, undo::kNone, position(pos), undo::kNone, 0, 0,
                           code};
      release_edge(e.edge(), code, &r);
      undo_.entries.emplace_back(r);
    } else {
      release_edge(e.edge(), code);
    }
    catalog_.on_edge_deleted(id, labels, edge_type_names_[code], other, other_labels);
  }
  for (const AdjEntry& e : in) {
    const std::uint16_t code = edge_code(e.edge());
    if (code == kNoEdgeType) continue;  // a self-loop, already gone with the outgoing list
    const NodeId other = e.neighbor();
    mark_hierarchy_stale(code);
    // The other end cannot be the deleted node here: a self-loop was released in the outgoing
    // pass, its code reads kNoEdgeType, and it was skipped above.
    const std::size_t pos = outgoing_[other.value].erase_at(id, e.edge());
    if (record) {
      undo::EdgeReleased r{e.edge(), other, id, label_set_of(other), labels, position(pos), undo::kNone, undo::kNone,
                           0, 0, code};
      release_edge(e.edge(), code, &r);
      undo_.entries.emplace_back(r);
    } else {
      release_edge(e.edge(), code);
    }
    catalog_.on_edge_deleted(other, label_set_of(other), edge_type_names_[code], id, labels);
  }
  if (record && (!out.empty() || !in.empty())) undo_.lists.emplace_back(std::pair(std::move(out), std::move(in)));
  return std::move(*node);
}

// True when the columns hold exactly what the node's map holds, so that either could be rebuilt
// from the other. A column value that is missing from the map or differs from it ends the check at
// once. For a map with keys a and b but a column value for a alone, one match against two keys
// gives false. It looks at each column of the store, not just at the node's keys.
bool GraphStore::values_are_own(NodeId id, const Node& node) const {
  std::size_t held = 0;
  const std::vector<storage::Column>& columns = node_columns_.columns();
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (!columns[i].has(id.value)) continue;
    auto own = node.properties.find(node_columns_.names()[i]);
    if (own == node.properties.end() || !same_value(own->second, columns[i].get(id.value))) return false;
    ++held;
  }
  // Each held value matched a key of its own: every key had one.
  return held == node.properties.size();
}

// `changed` holds the labels gained or lost, `rest` the labels without them, and `all` the labels
// with them. Take a self-loop with rest {A}, changed {B} and all {A, B}: changed x all gives B-A
// and B-B, and rest x changed gives A-B. With A-A, which stays as it is, these are the four
// triples of {A, B} on both ends.
void GraphStore::count_label_change_in_triples(NodeId id, GraphCatalog::LabelSetId changed,
                                               GraphCatalog::LabelSetId rest, GraphCatalog::LabelSetId all,
                                               bool added) {
  // Triples an edge counts in are its ends' labels crossed. Gaining or losing
  // the labels of `changed` on this node adds or removes exactly the triples
  // that name one of them on this node's side; for a self-loop both sides
  // are this node, whose triples go from rest x rest to all x all: changed x
  // all and rest x changed.
  // Counts the change (or, with `add` false, its reverse) for the first
  // `limit` steps; the steps done so far in `done`.
  auto walk = [&](bool add, std::size_t limit, std::size_t& done) {
    auto apply = [&](NodeId s, GraphCatalog::LabelSetId sl, std::string_view type, NodeId t,
                     GraphCatalog::LabelSetId tl) {
      // The limit lets a second walk stop exactly where a failed one did. Both walks go through
      // the same lists in the same order, so the first `limit` steps are the same steps, provided
      // nothing changes the lists in between.
      if (done == limit) return false;
      if (add) {
        catalog_.on_edge_created(s, sl, type, t, tl);
      } else {
        catalog_.on_edge_deleted(s, sl, type, t, tl);
      }
      ++done;
      return true;
    };
    for (const AdjEntry& e : outgoing(id)) {
      const std::string_view type = edge_type_names_[e.type_code()];
      if (e.neighbor() != id) {
        if (!apply(id, changed, type, e.neighbor(), label_set_of(e.neighbor()))) return;
        continue;
      }
      if (!apply(id, changed, type, id, all)) return;
      if (!apply(id, rest, type, id, changed)) return;
    }
    // A self-loop also stands in the incoming list, but both of its sides were counted in the
    // outgoing pass, so it is skipped here.
    for (const AdjEntry& e : incoming(id)) {
      if (e.neighbor() == id) continue;
      if (!apply(e.neighbor(), label_set_of(e.neighbor()), edge_type_names_[e.type_code()], id, changed)) return;
    }
  };
  std::size_t done = 0;
  if (!added) {
    walk(false, static_cast<std::size_t>(-1), done);
    return;
  }
  try {
    walk(true, static_cast<std::size_t>(-1), done);
  } catch (...) {
    // A triple new to the catalog found no room: the edges counted so far
    // are taken out again (which needs none), and the catalog is as it was.
    std::size_t undone = 0;
    // Passes the number of steps that succeeded as the limit and counts in the opposite direction.
    // The step that threw was not added to `done`, so it is not taken back.
    walk(false, done, undone);
    throw;
  }
}

namespace {

// Where each of a node's labels stands in its set: a scan while the node has
// a few, a table once it has many, so that a batch of labels costs a
// constant for each rather than a look through all of the node's labels.
class LabelPositions {
 public:
  static constexpr std::uint32_t kAbsent = static_cast<std::uint32_t>(-1);

  // Keeps a reference to the label set and, in the table, views of its labels, so the set must not
  // change while this object is in use. The callers hold it in a block of its own that ends before
  // they touch the node's labels.
  explicit LabelPositions(const LabelSet& labels) : labels_(labels) {
    if (labels.size() <= kScanned) return;
    table_.reserve(labels.size());
    std::uint32_t at = 0;
    for (const MapKey& label : labels) table_.emplace(label.view(), at++);
  }
  std::uint32_t find(std::string_view label) const {
    if (labels_.size() > kScanned) {
      auto it = table_.find(label);
      return it == table_.end() ? kAbsent : it->second;
    }
    std::uint32_t at = 0;
    for (const MapKey& l : labels_) {
      if (l.view() == label) return at;
      ++at;
    }
    return kAbsent;
  }

 private:
  // Up to 16 labels are scanned, and from 17 on the table is used. The constructor and find
  // compare the same size against this limit, so they agree on which of the two is in use.
  static constexpr std::size_t kScanned = 16;
  const LabelSet& labels_;
  absl::flat_hash_map<std::string_view, std::uint32_t> table_;
};

// The names of a batch, each kept at its first mention: a scan while they are
// few, a table once they are many.
class FirstMentions {
 public:
  // Whether the name is new to the batch (and now kept).
  bool take(std::string_view name) {
    // An empty table means that names are still being scanned. The 17th distinct name copies all
    // names so far into the table, and from then on the table alone decides what is new. The names
    // are views, so the caller's strings must outlive this object.
    if (seen_.empty()) {
      if (std::find(names_.begin(), names_.end(), name) != names_.end()) return false;
      names_.push_back(name);
      if (names_.size() > kScanned) seen_.insert(names_.begin(), names_.end());
      return true;
    }
    if (!seen_.insert(name).second) return false;
    names_.push_back(name);
    return true;
  }
  std::span<const std::string_view> names() const { return names_; }

 private:
  static constexpr std::size_t kScanned = 16;
  absl::InlinedVector<std::string_view, 8> names_;
  absl::flat_hash_set<std::string_view> seen_;
};

}  // namespace

std::expected<void, GraphError> GraphStore::add_label_to_node(std::string_view tenant, NodeId id,
                                                              std::string_view label) {
  auto added = add_labels_to_node(tenant, id, std::span<const std::string_view>(&label, 1));
  if (!added) return std::unexpected(std::move(added.error()));
  return {};
}

// The count is at most 1 for a single label, so it turns into a yes or no: false means the node
// did not carry the label.
std::expected<bool, GraphError> GraphStore::remove_label_from_node(NodeId id, std::string_view label) {
  auto removed = remove_labels_from_node(id, std::span<const std::string_view>(&label, 1));
  if (!removed) return std::unexpected(std::move(removed.error()));
  return *removed != 0;
}

// Adds the labels the node lacks and returns how many there were. It first collects and checks,
// then makes room and counts the triples, and only then changes the node, the label index and the
// catalog's label counts. The index events come last.
std::expected<std::size_t, GraphError> GraphStore::add_labels_to_node(std::string_view tenant, NodeId id,
                                                                      std::span<const std::string_view> labels,
                                                                      KeepGoing keep_going) {
  if (fault_due()) throw_injected_fault();
  invalidate_statistics();
  Node* node = node_slot(id);
  if (node == nullptr) return std::unexpected(GraphError::node_not_found(id));
  // The labels new to the node, each once, in the order given. A new label
  // must not bring the node under a unique constraint that one of its values
  // breaks; nothing is changed when one would.
  FirstMentions fresh;
  {
    const LabelPositions carried(node->labels);
    ConstrainedKeys constrained;
    // Constraints matter only if the node has values that could break one, so the list is not
    // fetched for a node without properties. It is grouped by label once, so each new label costs
    // one lookup instead of a pass through all constraints.
    if (!node->properties.empty() && property_indexes_->has_any_unique_constraints()) {
      for (index::PropertyIndexKey& key : property_indexes_->list_constraints()) {
        constrained[key.label].push_back(std::move(key.property));
      }
    }
    for (std::string_view label : labels) {
      // Nothing on the node has been changed at this point, so stopping here leaves it as it was.
      // The result is then 0, the same as when there was nothing to add.
      if (!keep_going()) return 0;
      if (carried.find(label) != LabelPositions::kAbsent || !fresh.take(label)) continue;
      if (constrained.empty()) continue;
      if (auto unique = check_unique_for_new_label(id, *node, label, constrained); !unique) {
        return std::unexpected(std::move(unique.error()));
      }
    }
  }
  const std::span<const std::string_view> added = fresh.names();
  const std::int64_t updated_before = node->updated_at;
  const GraphCatalog::LabelSetId set_before = node_label_sets_[id.value];
  const std::size_t size_before = node->labels.size();
  if (undo_.open) undo_.entries.make_room(1);
  // The node carries each of the labels already, but the call still counts as an update of the
  // node: its time is set, and the undo entry, with a label count of zero, brings the old time
  // back.
  if (added.empty()) {
    node->updated_at = now_millis();
    if (undo_.open) undo_.entries.emplace_back(undo::LabelsAdded{id, updated_before, 0, set_before, 0});
    return 0;
  }
  // The undo entry stores the number of added labels in 32 bits, and LabelPositions numbers them
  // in 32 bits too, so a set that would outgrow that is refused before anything changes.
  if (added.size() > std::numeric_limits<std::uint32_t>::max() - size_before) throw std::bad_alloc();
  // Room in every table the labels enter, and the node's new label sets
  // numbered, while nothing has changed: a growth that fails then leaves
  // the store as it was.
  std::size_t new_keys = 0;
  std::size_t new_counts = 0;
  for (std::string_view label : added) {
    new_keys += label_index_.contains(label) ? 0 : 1;
    new_counts += catalog_.counts_label(label) ? 0 : 1;
  }
  node->labels.reserve(size_before + added.size());
  base::grow_beside(label_index_, new_keys);
  // The two label sets are the node's full new set and the set of the added labels alone, which is
  // needed only when the node has edges.
  catalog_.make_room(new_counts, 2);
  if (undo_.open) {
    undo_.entries.make_room(new_keys + new_counts + 1);
    undo_.names.reserve(undo_.names.size() + new_keys + new_counts);
  }
  GraphCatalog::LabelSetId set_after;
  {
    std::vector<std::string_view> all;
    all.reserve(size_before + added.size());
    for (const MapKey& label : node->labels) all.push_back(label.view());
    all.insert(all.end(), added.begin(), added.end());
    set_after = catalog_.label_set_id(all);
  }
  // The node's edges count in the triples its new labels form; when there
  // is no room for one, that counting takes itself back.
  GraphCatalog::LabelSetId changed = 0;
  if (has_edges(id)) {
    std::vector<std::string_view> names(added.begin(), added.end());
    changed = catalog_.label_set_id(names);
    // This is the last step that may fail. It runs while the node and the label index still have
    // their old state, so a failure leaves only reserved room and numbered label sets behind.
    count_label_change_in_triples(id, changed, set_before, set_after, true);
  }
  // From here on nothing is refused: the room is made.
  for (std::string_view label : added) {
    // append_absent is usable because the labels were filtered above: each is missing from the
    // node and appears once in the list. Appending also keeps the old labels at the front, which
    // the loop over the new ones at the end depends on.
    node->labels.append_absent(label);
    statistics_cache_.label_changed(label);
    auto it = label_index_.find(label);
    if (it == label_index_.end()) {
      it = label_index_.emplace(std::string(label), LabelMembers{}).first;
      if (undo_.open) undo_.entries.emplace_back(undo::LabelKeyCreated{undo_.name(label), true});
    }
    it->second.insert(id);
    if (catalog_.on_label_added(label) && undo_.open) {
      undo_.entries.emplace_back(undo::LabelKeyCreated{undo_.name(label), false});
    }
  }
  node_flags_[id.value] |= kLabelled;
  set_label_set(id.value, set_after);
  node->updated_at = now_millis();
  if (undo_.open) {
    undo_.entries.emplace_back(
        undo::LabelsAdded{id, updated_before, static_cast<std::uint32_t>(added.size()), set_before, changed});
  }
  // The indexes take the node in under each new label: the last of the
  // node's labels now.
  for (std::size_t i = size_before; i < node->labels.size(); ++i) {
    if (!keep_going()) break;
    on_label_added(tenant, id, *node, Label(node->labels.begin()[i].view()));
  }
  return added.size();
}

// Removes those of the given labels that the node carries and returns how many there were. If it
// carries none, the node is left untouched, its update time included, and no undo entry is
// written.
std::expected<std::size_t, GraphError> GraphStore::remove_labels_from_node(NodeId id,
                                                                          std::span<const std::string_view> labels,
                                                                          KeepGoing keep_going) {
  if (fault_due()) throw_injected_fault();
  invalidate_statistics();
  Node* node = node_slot(id);
  if (node == nullptr) return std::unexpected(GraphError::node_not_found(id));
  // Where the labels the node carries stand in its set, each once.
  std::vector<std::uint32_t> positions;
  {
    const LabelPositions carried(node->labels);
    FirstMentions taken;
    for (std::string_view label : labels) {
      if (!keep_going()) return 0;
      const std::uint32_t at = carried.find(label);
      // A label named twice must give one position only, since both the removal and the undo
      // record take each position to be distinct. Labels the node lacks are passed over without an
      // error.
      if (at != LabelPositions::kAbsent && taken.take(label)) positions.push_back(at);
    }
  }
  if (positions.empty()) return 0;
  // The positions were collected in the order of the request. The loop that builds the remaining
  // labels compares them with a rising counter, so it works only on sorted positions.
  std::sort(positions.begin(), positions.end());
  const std::int64_t updated_before = node->updated_at;
  const GraphCatalog::LabelSetId set_before = node_label_sets_[id.value];
  // The removed labels' names outlive their place in the node's set: the
  // record keeps them, and the indexes are told of them afterwards.
  std::vector<Label> removed;
  removed.reserve(positions.size());
  for (std::uint32_t at : positions) removed.emplace_back(node->labels.begin()[at].view());
  // Room made, and the node's new label sets numbered, first.
  catalog_.make_room(0, 2);
  if (undo_.open) {
    undo_.entries.make_room(1);
    undo_.names.reserve(undo_.names.size() + removed.size());
    undo_.positions.reserve(undo_.positions.size() + positions.size());
  }
  GraphCatalog::LabelSetId set_after;
  {
    std::vector<std::string_view> rest;
    rest.reserve(node->labels.size() - positions.size());
    std::size_t next = 0;
    std::uint32_t at = 0;
    for (const MapKey& label : node->labels) {
      // One pass over both sequences: for labels A, B, C, D and positions 1 and 3, B and D are
      // skipped and A and C remain.
      if (next < positions.size() && positions[next] == at) {
        ++next;
      } else {
        rest.push_back(label.view());
      }
      ++at;
    }
    set_after = catalog_.label_set_id(rest);
  }
  GraphCatalog::LabelSetId changed = 0;
  if (has_edges(id)) {
    std::vector<std::string_view> names(removed.begin(), removed.end());
    changed = catalog_.label_set_id(names);
    // The sets swap roles compared with adding: the labels that remain are `rest`, and the set
    // before the removal is `all`. It runs before the node's set is changed, and since counts are
    // only lowered, the call takes the path without a rollback.
    count_label_change_in_triples(id, changed, set_after, set_before, false);
  }
  // The offsets into the two shared pools are read before this call appends to them, so the undo
  // entry can find its own names and positions by start and count.
  const auto first = static_cast<std::uint32_t>(undo_.names.size());
  const auto at = static_cast<std::uint32_t>(undo_.positions.size());
  for (const Label& label : removed) {
    statistics_cache_.label_changed(label);
    if (auto it = label_index_.find(label); it != label_index_.end()) {
      it->second.erase(id);
      // An emptied member set is removed with its key, so nodes_with_label returns null for the
      // label afterwards. The iterator must not be used past this erase.
      if (it->second.empty()) label_index_.erase(it);
    }
    catalog_.on_label_removed(label);
  }
  if (undo_.open) {
    for (const Label& label : removed) undo_.names.push_back(label);
    undo_.positions.insert(undo_.positions.end(), positions.begin(), positions.end());
  }
  node->labels.erase_at(positions);
  // Without its labelled flag the node forms no triples, and link_edge does not call the catalog
  // for it.
  if (node->labels.empty()) node_flags_[id.value] = kLive;
  set_label_set(id.value, set_after);
  node->updated_at = now_millis();
  if (undo_.open) {
    undo_.entries.emplace_back(undo::LabelsRemoved{id, updated_before, first, at,
                                                   static_cast<std::uint32_t>(removed.size()), set_before, changed});
  }
  for (const Label& label : removed) {
    if (!keep_going()) break;
    on_label_removed(id, *node, label);
  }
  return removed.size();
}

// ---------------------------------------------------------------------------
// Property writes

std::expected<void, GraphError> GraphStore::set_node_property(std::string_view tenant, NodeId id, std::string key,
                                                              PropertyValue value) {
  (void)tenant;
  if (fault_due()) throw_injected_fault();
  invalidate_statistics();
  // Looked up before anything is written: a value must never land in the
  // column at a row without a node, where a later node would inherit it.
  Node* node = node_slot(id);
  if (node == nullptr) return std::unexpected(GraphError::node_not_found(id));
  if (auto unique = check_unique_constraints(id, *node, key, value); !unique) {
    return std::unexpected(std::move(unique.error()));
  }
  labels_changed(node->labels);
  // The before-images come from the writes themselves, each found once.
  undo::NodeProperty record{id, node->updated_at, {}, {}, 0, false, false, false};
  if (undo_.open) {
    // Up to two entries follow: one if the write creates a column, and one for the property
    // itself. Both get their room before the first change.
    undo_.entries.make_room(2);
    const std::size_t columns = node_columns_.columns().size();
    // The exchange writes the new value and hands back what the column held before, together with
    // the column's index, so the before-image takes no second lookup. The record's `key` is a
    // column index here, with `named` left false.
    record.key = static_cast<std::uint32_t>(
        node_columns_.exchange_property(id.value, key, value, record.had_column, record.column_value));
    // A grown number of columns means that this write created one, at the index that was the old
    // count. Its entry goes before the property's, so that undoing in reverse restores the value
    // first and removes the column after it.
    if (node_columns_.columns().size() != columns) {
      undo_.entries.emplace_back(undo::ColumnsCreated{static_cast<std::uint32_t>(columns), false});
    }
  } else {
    node_columns_.set_property(id.value, key, value);
  }
  if (!hierarchy_indexes_->is_empty()) hierarchy_indexes_->update_measure(id, node->labels, key, &value);
  const std::optional<PropertyValue> old_value = node->set_property(key, value);
  if (undo_.open) {
    if (old_value) {
      record.had_own = true;
      record.own_value = *old_value;
    }
    undo_.entries.emplace_back(std::move(record));
  }
  // The indexes are told last, when the column and the node's map agree on the new value. The old
  // value is passed along because it can no longer be read from the node.
  on_node_property_set(id, *node, key, old_value, value);
  return {};
}

// Sets the same keys on each of a batch of nodes. `values` is laid out node by node: 6 values for
// 2 ids give a width of 3, and node 1 has entries 3 to 5. The keys are taken from the first node's
// entries, so each node must repeat them in the same order. Only new columns are recorded for
// undo, not the values, so the nodes have to be ones the open statement created.
std::expected<void, GraphError> GraphStore::set_created_node_properties(
    std::span<const NodeId> ids, std::span<std::pair<const std::string*, PropertyValue>> values) {
  if (ids.empty() || values.empty()) return {};
  if (fault_due()) throw_injected_fault();
  invalidate_statistics();
  const std::size_t width = values.size() / ids.size();
  constexpr std::size_t kNoColumn = static_cast<std::size_t>(-1);
  // A key without a column yet gets one from its first value.
  std::vector<std::size_t> columns(width, kNoColumn);
  for (std::size_t k = 0; k < width; ++k) columns[k] = node_columns_.find(*values[k].first).value_or(kNoColumn);
  // The chunk's keys, made once; when they are distinct, a node without
  // properties takes them without looking for each first.
  std::vector<MapKey> keys;
  keys.reserve(width);
  bool distinct = true;
  for (std::size_t k = 0; k < width; ++k) {
    // Compares each key with those before it and stops comparing at the first repeat. The work
    // grows with the square of the width, but it is done once for the batch and not per node.
    for (std::size_t j = 0; j < k && distinct; ++j) distinct = *values[j].first != *values[k].first;
    keys.emplace_back(*values[k].first);
  }
  const std::int64_t now = now_millis();
  // Asked once per chunk, not per value: no index, constraint or vector
  // index comes or goes while the store is being written.
  const bool constrained = property_indexes_->has_any_unique_constraints();
  const bool indexed = constrained || property_indexes_->has_any_index() || !vector_indexes_->empty();
  std::optional<GraphCatalog::LabelSetId> marked_set;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const NodeId id = ids[i];
    Node* node = node_slot(id);
    if (node == nullptr) return std::unexpected(GraphError::node_not_found(id));
    // A chunk's nodes share their labels: each set is marked changed once.
    if (node_label_sets_[id.value] != marked_set) {
      marked_set = node_label_sets_[id.value];
      labels_changed(node->labels);
    }
    // Two things must hold before a key may be stored without a search: the batch has no repeated
    // key, and the node's map is empty. If either fails, the slower path below handles the
    // overwrite.
    const bool fresh = distinct && node->properties.empty();
    for (std::size_t k = 0; k < width; ++k) {
      auto& [key, value] = values[i * width + k];
      if (constrained) {
        // This is asked for each value just before it is written, so a value set earlier in the
        // batch can conflict with a later one. A refusal ends the call at that value; what was
        // written before it stays for the statement's undo to take back.
        if (auto unique = check_unique_constraints(id, *node, *key, value); !unique) {
          return std::unexpected(std::move(unique.error()));
        }
      }
      if (columns[k] == kNoColumn) {
        const std::size_t before = node_columns_.columns().size();
        if (undo_.open) undo_.entries.make_room(1);
        node_columns_.set_property(id.value, *key, value);
        if (undo_.open && node_columns_.columns().size() != before) {
          undo_.entries.emplace_back(undo::ColumnsCreated{static_cast<std::uint32_t>(before), false});
        }
        // The first value for an unknown key goes in by name and creates the column. Its index is
        // then remembered, so the remaining nodes reach the column directly without looking up the
        // name again.
        columns[k] = *node_columns_.find(*key);
      } else {
        node_columns_.column_at(columns[k]).set(id.value, value);
      }
      if (!hierarchy_indexes_->is_empty()) hierarchy_indexes_->update_measure(id, node->labels, *key, &value);
      // Only a key written twice for the node finds a value before it.
      std::optional<PropertyValue> old_value;
      PropertyValue* stored;
      if (fresh) {
        stored = &node->properties.emplace_new(keys[k], std::move(value));
      } else {
        // The second move of the value depends on try_emplace leaving it alone when the key is
        // present. The exchange then stores the new value and yields the old one, which the
        // indexes need in order to drop it.
        auto [it, inserted] = node->properties.try_emplace(*key, std::move(value));
        if (!inserted) old_value = std::exchange(it->second, std::move(value));
        stored = &it->second;
      }
      // The stored value is passed and not `value`, which has been moved from by now.
      if (indexed) on_node_property_set(id, *node, *key, old_value, *stored);
    }
    node->updated_at = now;
  }
  return {};
}

// The edge counterpart of the node batch, with the same layout of `values` and the same rule that
// only new columns are recorded. Edges have no constraints or property indexes to consult here,
// and an id without a live edge is skipped, its values included.
void GraphStore::set_created_edge_properties(std::span<const EdgeId> ids,
                                             std::span<std::pair<const std::string*, PropertyValue>> values) {
  if (ids.empty() || values.empty()) return;
  if (fault_due()) throw_injected_fault();
  invalidate_statistics();
  const std::size_t width = values.size() / ids.size();
  constexpr std::size_t kNoColumn = static_cast<std::size_t>(-1);
  std::vector<std::size_t> columns(width, kNoColumn);
  std::vector<MapKey> keys;
  keys.reserve(width);
  bool distinct = true;
  for (std::size_t k = 0; k < width; ++k) {
    columns[k] = edge_columns_.find(*values[k].first).value_or(kNoColumn);
    for (std::size_t j = 0; j < k && distinct; ++j) distinct = *values[j].first != *values[k].first;
    keys.emplace_back(*values[k].first);
  }
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const EdgeId id = ids[i];
    if (!edge_exists(id)) continue;
    // Creates the edge's map if it has none. The reference stays usable through the inner loop
    // because nothing there adds another edge to the table.
    PropertyMap& own = edge_properties_[id.value];
    // A fresh edge's map is empty: with distinct keys each entry goes in
    // without a look for it first.
    const bool fresh = distinct && own.empty();
    if (fresh) own.reserve(width);
    for (std::size_t k = 0; k < width; ++k) {
      auto& [key, value] = values[i * width + k];
      if (columns[k] == kNoColumn) {
        const std::size_t before = edge_columns_.columns().size();
        if (undo_.open) undo_.entries.make_room(1);
        edge_columns_.set_property(id.value, *key, value);
        if (undo_.open && edge_columns_.columns().size() != before) {
          undo_.entries.emplace_back(undo::ColumnsCreated{static_cast<std::uint32_t>(before), true});
        }
        columns[k] = *edge_columns_.find(*key);
      } else {
        edge_columns_.column_at(columns[k]).set(id.value, value);
      }
      if (fresh) {
        own.emplace_new(keys[k], std::move(value));
      } else {
        // When a key is repeated for one edge, the later value replaces the earlier one, in the
        // map as well as in the column.
        own.insert_or_assign(*key, std::move(value));
      }
    }
  }
}

void GraphStore::set_edge_property(EdgeId id, std::string key, PropertyValue value) {
  if (fault_due()) throw_injected_fault();
  invalidate_statistics();
  if (!edge_exists(id)) return;
  // The record reads the old values from the tables, so it has to be made before the write. The
  // value goes to the column by copy first, and only the last use may move it.
  if (undo_.open) record_edge_property(id, key, /*with_column=*/true);
  edge_columns_.set_property(id.value, key, value);
  write_edge_own(id, std::move(key), std::move(value));
}

// Writes the value to the edge's own map and to no column. A reader that looks only at columns
// does not see it, while edge_property does. If a column of that name exists, its value for the
// edge stays as it was.
void GraphStore::set_edge_property_sparse(EdgeId id, std::string key, PropertyValue value) {
  if (fault_due()) throw_injected_fault();
  invalidate_statistics();
  if (!edge_exists(id)) return;
  if (undo_.open) record_edge_property(id, key, /*with_column=*/false);
  write_edge_own(id, std::move(key), std::move(value));
}

void GraphStore::write_edge_own(EdgeId id, std::string key, PropertyValue value) {
  edge_properties_[id.value].insert_or_assign(std::move(key), std::move(value));
}

// Saves what the edge has under the key, in the column and in its map, before either changes. The
// three flags keep apart a missing map, a map without the key and a stored value, since a rollback
// must treat them differently. `with_column` says whether the coming write will create a missing
// column.
void GraphStore::record_edge_property(EdgeId id, std::string_view key, bool with_column) {
  undo::EdgeProperty r{id, {}, {}, undo::kNone, undo_.name(key), false, false, false};
  if (const auto column = edge_columns_.find(key)) {
    const storage::Column& c = edge_columns_.columns()[*column];
    r.column = static_cast<std::uint32_t>(*column);
    r.had_column = c.has(id.value);
    if (r.had_column) r.column_value = c.get(id.value);
  } else if (with_column) {
    // The write creates the column.
    r.column = static_cast<std::uint32_t>(edge_columns_.columns().size());
    undo_.entries.emplace_back(undo::ColumnsCreated{r.column, true});
  }
  if (auto it = edge_properties_.find(id.value); it != edge_properties_.end()) {
    r.had_map = true;
    if (auto p = it->second.find(key); p != it->second.end()) {
      r.had_own = true;
      r.own_value = p->second;
    }
  }
  undo_.entries.emplace_back(std::move(r));
}

void GraphStore::remove_node_property(std::string_view tenant, NodeId id, std::string_view key) {
  if (fault_due()) throw_injected_fault();
  invalidate_statistics();
  Node* node = node_slot(id);
  if (node == nullptr) return;
  labels_changed(node->labels);
  if (undo_.open) {
    undo::NodeProperty r{id, node->updated_at, {}, {}, 0, false, false, false};
    if (const auto column = node_columns_.find(key)) {
      const storage::Column& c = node_columns_.columns()[*column];
      r.key = static_cast<std::uint32_t>(*column);
      r.had_column = c.has(id.value);
      if (r.had_column) r.column_value = c.get(id.value);
    } else {
      // Without a column there is no index to record, so the name is put in the pool and `named`
      // tells how `key` is to be read.
      r.key = undo_.name(key);
      r.named = true;
    }
    if (auto it = node->properties.find(key); it != node->properties.end()) {
      r.had_own = true;
      r.own_value = it->second;
    }
    // If neither the column nor the map holds the key, the removal changes no value, and no entry
    // is written.
    if (r.had_column || r.had_own) undo_.entries.emplace_back(std::move(r));
  }
  node_columns_.remove_property(id.value, key);
  // The indexes hear of the removal only if the node's own map had the key, with the value it
  // held. A value that was in the column alone is dropped without that notice.
  if (std::optional<PropertyValue> old_value = node->remove_property(key)) {
    on_node_property_removed(tenant, id, *node, key, *old_value);
  }
}

void GraphStore::remove_edge_property(EdgeId id, std::string_view key) {
  if (fault_due()) throw_injected_fault();
  if (undo_.open) record_edge_property(id, key, /*with_column=*/false);
  edge_columns_.remove_property(id.value, key);
  // Only the key is erased. The edge keeps its map even if that was the last key in it.
  if (auto it = edge_properties_.find(id.value); it != edge_properties_.end()) {
    if (auto p = it->second.find(key); p != it->second.end()) it->second.erase(p);
  }
  invalidate_statistics();
}

// A live node answers from its own map, and the columns are not consulted. Only for an id without
// a live node are the values gathered column by column.
PropertyMap GraphStore::node_properties_full(NodeId id) const {
  if (const Node* node = get_node(id)) return node->properties;
  PropertyMap out;
  const auto& columns = node_columns_.columns();
  const auto& names = node_columns_.names();
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (!columns[i].has(id.value) || out.contains(names[i])) continue;
    out.emplace(names[i], columns[i].get(id.value));
  }
  return out;
}

// ---------------------------------------------------------------------------
// Index and constraint definitions

void GraphStore::create_property_index(Label label, std::string property) {
  if (fault_due()) throw_injected_fault();
  // Asking for an index that exists changes nothing, so its entries are not filled in a second
  // time.
  if (property_indexes_->has_index(label, property)) return;
  property_indexes_->create_index(label, property);
  const auto handle = property_indexes_->get_index(label, property);
  if (!handle) return;
  // Nodes written before the index existed are entered here in one go, stored nulls included.
  // Later writes reach the index through on_node_property_set.
  ValuePairs values = label_values(*this, label, property, true);
  handle->write([&](index::PropertyIndex& ix) { ix.insert_all(std::move(values)); });
}

std::expected<index::hierarchy::HierarchyInfo, index::hierarchy::HierarchyError> GraphStore::create_hierarchy_index(
    index::hierarchy::HierarchySpec spec) {
  if (fault_due()) throw_injected_fault();
  return hierarchy_indexes_->create(*this, std::move(spec));
}

std::expected<index::hierarchy::HierarchyInfo, index::hierarchy::HierarchyError> GraphStore::rebuild_hierarchy_index(
    std::string_view name) {
  if (fault_due()) throw_injected_fault();
  return hierarchy_indexes_->rebuild(*this, name);
}

std::expected<void, index::hierarchy::HierarchyError> GraphStore::drop_hierarchy_index(std::string_view name) {
  if (fault_due()) throw_injected_fault();
  return hierarchy_indexes_->drop_index(name);
}

// Refuses if two nodes with the label already share a value. Otherwise it registers the constraint
// and enters the present values. Nulls are left out of the check, so several nodes may hold a null
// under the property.
std::expected<void, GraphError> GraphStore::create_unique_constraint(Label label, std::string property) {
  if (fault_due()) throw_injected_fault();
  if (property_indexes_->has_unique_constraint(label, property)) return {};
  // The values the label's nodes hold now, keyed as the constraint keys them;
  // a value held twice refuses the constraint before anything is registered.
  index::PropertyIndex held;
  held.insert_all(label_values(*this, label, property, false));
  for (const auto& entry : held.entries()) {
    // A set of two or more nodes under one value proves a conflict, so the costly walk that words
    // the error runs only then. If nodes 3, 5 and 8 hold x, y and x, the walk stops at node 8 and
    // names the value x and its first holder, node 3.
    if (entry.second.size() < 2) continue;
    // Named as a walk in node order meets it: the first node whose value an
    // earlier node holds.
    index::PropertyIndex seen;
    for (auto& [value, id] : label_values(*this, label, property, false)) {
      if (const index::IdSet* holders = seen.find(value)) {
        return std::unexpected(GraphError::constraint_violation(
            index::constraint_violation_text(label, property, value, holders->first())));
      }
      seen.insert(std::move(value), id);
    }
  }
  // Must be asked before the constraint is registered, because registering may bring a property
  // index along and the answer would then be lost. An index that was there before is already
  // filled and gets no handle here.
  const bool had_index = property_indexes_->has_index(label, property);
  property_indexes_->create_unique_constraint(label, property);
  const auto index_handle = had_index ? nullptr : property_indexes_->get_index(label, property);
  for (const auto& [value, ids] : held.entries()) {
    ids.for_each([&](NodeId id) { property_indexes_->constraint_insert(label, property, value, id); });
  }
  // A property index that came with the constraint starts out with the
  // label's values too, nulls included, as writes would have entered them.
  if (index_handle) {
    ValuePairs values = label_values(*this, label, property, true);
    index_handle->write([&](index::PropertyIndex& ix) { ix.insert_all(std::move(values)); });
  }
  return {};
}

// ---------------------------------------------------------------------------
// Vector indexes

std::optional<std::vector<float>> GraphStore::node_vector(NodeId id, const Node& node,
                                                          std::string_view property) const {
  // The node's own value comes first, but only if it can be read as a vector. If it cannot, the
  // column's value is tried, and with neither the node is left out of the index.
  if (auto it = node.properties.find(property); it != node.properties.end()) {
    if (vector::has_vector_form(it->second)) return it->second.to_vector();
  }
  const PropertyValue column = node_columns_.get_property(id.value, property);
  if (vector::has_vector_form(column)) return column.to_vector();
  return std::nullopt;
}

void GraphStore::rebuild_vector_pair(std::string_view label, std::string_view property) {
  std::vector<vector::VectorIndexManager::Item> items;
  // A label without members leaves the list empty, and the rebuild is still called with it. Nodes
  // lacking a usable vector are skipped, so the list may be shorter than the reserved room.
  if (const LabelMembers* ids = nodes_with_label(label)) {
    items.reserve(ids->size());
    for (NodeId id : *ids) {
      const Node* node = get_node(id);
      if (node == nullptr) continue;
      if (auto v = node_vector(id, *node, property)) items.emplace_back(id, std::move(*v));
    }
  }
  vector_indexes_->rebuild_for_label(label, property, items);
}

void GraphStore::create_vector_index(std::string label, std::string property, std::size_t dimensions,
                                     vector::DistanceMetric metric) {
  if (fault_due()) throw_injected_fault();
  vector_indexes_->create_index(label, property, dimensions, metric);
  rebuild_vector_pair(label, property);
}

std::expected<std::vector<vector::Neighbor>, vector::VectorError> GraphStore::vector_search(
    std::string_view label, std::string_view property, std::span<const float> query, std::size_t k) const {
  return vector_indexes_->search(label, property, query, k);
}

void GraphStore::rebuild_vector_index() {
  if (fault_due()) throw_injected_fault();
  for (const vector::IndexKey& key : vector_indexes_->list_indices()) rebuild_vector_pair(key.label, key.property);
}

// ---------------------------------------------------------------------------
// Reads

std::vector<const Node*> GraphStore::all_nodes() const {
  // The pointers refer to the store's own nodes and come in ascending order of id. Going by
  // node_exists leaves out nodes that the open statement has deleted but still keeps in their
  // slots.
  std::vector<const Node*> out;
  out.reserve(static_cast<std::size_t>(node_count_));
  for (std::size_t slot = 0; slot < nodes_.size(); ++slot) {
    if (node_exists(NodeId(slot))) out.push_back(&*nodes_[slot]);
  }
  return out;
}

std::optional<Edge> GraphStore::get_edge_at_version(EdgeId id, std::uint64_t version) const {
  (void)version;  // the store keeps one version of everything
  if (!edge_exists(id)) return std::nullopt;
  return build_edge(id);
}

const PropertyValue* GraphStore::edge_property(EdgeId id, std::string_view key) const {
  // Reads only the edge's own map, which both the plain and the sparse setter write. The pointer
  // leads into that map, so it should not be kept across a write to the edge's properties or its
  // deletion.
  auto it = edge_properties_.find(id.value);
  if (it == edge_properties_.end()) return nullptr;
  auto p = it->second.find(key);
  return p == it->second.end() ? nullptr : &p->second;
}

std::optional<EdgeEnds> GraphStore::edge_endpoints(EdgeId id) const {
  if (!edge_exists(id)) return std::nullopt;
  return edge_endpoints_[id.value];
}

bool GraphStore::edge_type_matches(EdgeId id, TypeCodeFilter filter) const {
  const std::uint16_t code = edge_code(id);
  // An edge that is gone matches nothing, even without a filter. A missing filter accepts any
  // type, whereas a filter that is present but empty accepts none.
  if (code == kNoEdgeType) return false;
  if (!filter) return true;
  return std::find(filter->begin(), filter->end(), code) != filter->end();
}

std::optional<EdgeType> GraphStore::get_edge_type(EdgeId id) const {
  const std::uint16_t code = edge_code(id);
  if (code == kNoEdgeType || code >= edge_type_names_.size()) return std::nullopt;
  return edge_type_names_[code];
}

void GraphStore::for_each_outgoing_neighbor_of_type(NodeId id, std::string_view edge_type, NodeIdSet& out) const {
  const auto code = edge_type_code(edge_type);
  if (!code) return;
  // Adds to whatever `out` already holds. As it is a set, two parallel edges to the same neighbour
  // leave one id.
  for (const AdjEntry& e : outgoing(id)) {
    if (e.type_code() == *code) out.insert(e.neighbor());
  }
}

void GraphStore::for_each_incoming_neighbor_of_type(NodeId id, std::string_view edge_type, NodeIdSet& out) const {
  const auto code = edge_type_code(edge_type);
  if (!code) return;
  for (const AdjEntry& e : incoming(id)) {
    if (e.type_code() == *code) out.insert(e.neighbor());
  }
}

namespace {

// Counts entries, not neighbours: three parallel edges of the type to one node count as three. A
// self-loop counts once in each direction's list.
std::uint64_t degree_for_code(std::span<const AdjEntry> list, std::uint16_t code) {
  std::uint64_t n = 0;
  for (const AdjEntry& e : list) n += e.type_code() == code ? 1 : 0;
  return n;
}

}  // namespace

std::uint64_t GraphStore::outgoing_degree_for_type(NodeId id, std::string_view edge_type) const {
  const auto code = edge_type_code(edge_type);
  return code ? degree_for_code(outgoing(id), *code) : 0;
}

std::uint64_t GraphStore::incoming_degree_for_type(NodeId id, std::string_view edge_type) const {
  const auto code = edge_type_code(edge_type);
  return code ? degree_for_code(incoming(id), *code) : 0;
}

std::vector<EdgeId> GraphStore::search_adjacency_slice(std::span<const AdjEntry> list, NodeId source, NodeId target,
                                                       std::optional<std::string_view> edge_type) const {
  std::vector<EdgeId> out;
  std::optional<std::uint16_t> code;
  if (edge_type) {
    code = edge_type_code(*edge_type);
    if (!code) return out;  // a type never interned: no edge carries it
  }
  // The list is ordered by neighbour, so the search jumps to the first entry for the target and
  // stops at the first entry for another node. The entries between are the parallel edges, whose
  // ends and type are then checked against the edge tables.
  for (std::size_t i = AdjacencyList::lower_bound(list, target); i < list.size() && list[i].neighbor() == target;
       ++i) {
    const EdgeId e = list[i].edge();
    const std::uint16_t c = edge_code(e);
    if (c == kNoEdgeType || (code && c != *code)) continue;
    const EdgeEnds& ends = edge_endpoints_[e.value];
    if (ends.source == source && ends.target == target) out.push_back(e);
  }
  return out;
}

std::optional<EdgeId> GraphStore::edge_between(NodeId source, NodeId target,
                                               std::optional<std::string_view> edge_type) const {
  std::optional<std::uint16_t> code;
  if (edge_type) {
    code = edge_type_code(*edge_type);
    if (!code) return std::nullopt;
  }
  const std::span<const AdjEntry> list = outgoing(source);
  // Works on the same ordered stretch as search_adjacency_slice, but returns the first edge that
  // fits and takes the type from the list entry, so the edge tables are not read. With parallel
  // edges, the one standing first in the list is returned.
  for (std::size_t i = AdjacencyList::lower_bound(list, target); i < list.size() && list[i].neighbor() == target;
       ++i) {
    if (!code || list[i].type_code() == *code) return list[i].edge();
  }
  return std::nullopt;
}

std::vector<Edge> GraphStore::get_outgoing_edges(NodeId id) const {
  std::vector<Edge> out;
  const auto list = outgoing(id);
  out.reserve(list.size());
  for (const AdjEntry& e : list) out.push_back(build_edge(e.edge()));
  return out;
}

std::vector<Edge> GraphStore::get_incoming_edges(NodeId id) const {
  std::vector<Edge> out;
  const auto list = incoming(id);
  out.reserve(list.size());
  for (const AdjEntry& e : list) out.push_back(build_edge(e.edge()));
  return out;
}

std::vector<EdgeTarget> GraphStore::get_outgoing_edge_targets_owned(NodeId id) const {
  std::vector<EdgeTarget> out;
  const auto list = outgoing(id);
  out.reserve(list.size());
  // Takes everything from the list entry and the type names, so it spares the property copy that
  // build_edge makes for each edge.
  for (const AdjEntry& e : list) out.push_back(EdgeTarget{e.edge(), id, e.neighbor(), edge_type_names_[e.type_code()]});
  return out;
}

std::vector<Edge> GraphStore::get_edges_by_type(std::string_view edge_type) const {
  std::vector<Edge> out;
  const auto code = edge_type_code(edge_type);
  if (!code) return out;
  out.reserve(static_cast<std::size_t>(edges_per_type_[*code]));
  // There is no list of edges per type, so the codes of all slots are scanned in order of id. The
  // count per type ends the scan early: if the two edges of a type are in slots 5 and 9, nothing
  // after slot 9 is read.
  for (std::size_t i = 0; i < edge_type_codes_.size() && out.size() < edges_per_type_[*code]; ++i) {
    if (edge_type_codes_[i] == *code) out.push_back(build_edge(EdgeId(i)));
  }
  return out;
}

// Null means the label has no key in the index. A non-null result may still be an empty set, for
// instance after delete_node has removed the last member, so callers should not take the pointer
// as proof of a member.
const LabelMembers* GraphStore::nodes_with_label(std::string_view label) const {
  auto it = label_index_.find(label);
  return it == label_index_.end() ? nullptr : &it->second;
}

void GraphStore::append_edges_of_type(std::string_view type, std::vector<std::pair<NodeId, NodeId>>& out) const {
  const std::optional<std::uint16_t> code = edge_type_code(type);
  if (!code || edge_count_for_type(*code) == 0) return;
  out.reserve(out.size() + edge_count_for_type(*code));
  // The filter is a view of this local array, which therefore has to live as long as the walk
  // below.
  const std::uint16_t one[1] = {*code};
  const TypeCodeFilter filter = std::span<const std::uint16_t>(one);
  // Every node's outgoing list, sources ascending and each list by target: a
  // stable order that copies nothing.
  for (std::size_t slot = 1; slot < node_slot_count(); ++slot) {
    const NodeId source(slot);
    for_each_outgoing_neighbor(source, filter, [&](NodeId target, EdgeId) { out.emplace_back(source, target); });
  }
}

bool GraphStore::node_has_label(NodeId node, std::string_view label) const {
  const Node* current = get_node(node);
  return current != nullptr && current->has_label(label);
}

PropertyValue GraphStore::node_property_value(NodeId node, std::string_view key) const {
  // The column is asked first, and the node's own map only if that gives null. A null result can
  // thus mean a stored null or no value at all; the two are not told apart.
  PropertyValue value = node_columns_.get_property(node.value, key);
  if (value.is_null()) {
    if (const Node* current = get_node(node)) {
      if (auto own = current->get_property(key)) value = std::move(*own);
    }
  }
  return value;
}

std::vector<NodeId> GraphStore::node_ids_by_label(std::string_view label, std::optional<std::uint64_t> limit) const {
  std::vector<NodeId> out;
  const LabelMembers* set = nodes_with_label(label);
  if (set == nullptr) return out;
  // A limit above the number of members is cut to that number, so the reservation stays within
  // what can be returned. A limit of 0 returns an empty list.
  const std::uint64_t n = limit ? std::min<std::uint64_t>(*limit, set->size()) : set->size();
  out.reserve(static_cast<std::size_t>(n));
  for (NodeId id : *set) {
    if (out.size() >= n) break;
    out.push_back(id);
  }
  return out;
}

std::vector<const Node*> GraphStore::get_nodes_by_label(std::string_view label) const {
  std::vector<const Node*> out;
  const LabelMembers* set = nodes_with_label(label);
  if (set == nullptr) return out;
  out.reserve(set->size());
  for (NodeId id : *set) {
    if (const Node* n = get_node(id)) out.push_back(n);
  }
  return out;
}

}  // namespace tavrisk::graph
