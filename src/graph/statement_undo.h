// StatementUndo: the undo record of the one write statement the store runs.
//
// While a statement is open, every mutating store operation appends what
// undoes it: a flat vector of tagged entries holding before-images of only
// what changed, with the rare large payloads (a deleted node's lists, an
// edge's property map, a row of column values) kept beside the entries in
// pools so that an entry stays small; a deleted node itself stays in its
// record until the statement ends. Rolling back applies the entries newest first,
// each the exact inverse of its operation given that everything after it has
// already been undone: ids go back onto the free stacks (or the counters go
// back) in the order they left, adjacency entries go back to the positions
// they held. Nothing is recorded while no statement is open.
//
// The index registries keep their own record of the same statement (see
// IndexManager and VectorIndexManager), opened, committed and rolled back
// together with this one by the store.
//
// Ownership: a member of the GraphStore, changed only under its exclusive lock.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "graph/adjacency.h"
#include "graph/catalog.h"
#include "graph/model/node.h"
#include "graph/model/property.h"
#include "graph/model/types.h"

namespace tavrisk::graph::undo {

inline constexpr std::uint32_t kNone = 0xFFFFFFFF;

// Undone by taking the node out again; `fresh` ids came from the counter.
// `displaced`: the id was freed by this statement, and the deleted node that
// its record still held went to the displaced pool.
struct NodeCreated {
  NodeId id;
  bool fresh;
  bool displaced = false;
};
struct EdgeCreated {
  EdgeId id;
  bool fresh;
};
// A batch's run of `count` fresh ids from `first` on, created in id order:
// one entry for a chunk instead of one per node or edge.
struct NodesCreated {
  NodeId first;
  std::uint64_t count;
};
struct EdgesCreated {
  EdgeId first;
  std::uint64_t count;
};
// The newest interned edge type name goes again.
struct EdgeTypeInterned {};
// Columns from position `count` on go again.
struct ColumnsCreated {
  std::uint32_t count;
  bool edge;
};
// A label index entry (`label_entry`) or a catalog label count came with the
// statement; `name` indexes the names pool.
struct LabelKeyCreated {
  std::uint32_t name;
  bool label_entry;
};
// Labels added to a node at once: the last `count` of its labels (rolling
// back what came after leaves them there), added to its set `set_before`;
// `changed` numbers the added labels' set when the node's edges were
// counted under it (0 when it had none).
struct LabelsAdded {
  NodeId id;
  std::int64_t updated_at;
  std::uint32_t count;
  GraphCatalog::LabelSetId set_before;
  GraphCatalog::LabelSetId changed;
};
// Labels removed from a node at once: names[first, first + count) that stood
// at positions[at, at + count) of its set `set_before` (ascending);
// `changed` as above.
struct LabelsRemoved {
  NodeId id;
  std::int64_t updated_at;
  std::uint32_t first;
  std::uint32_t at;
  std::uint32_t count;
  GraphCatalog::LabelSetId set_before;
  GraphCatalog::LabelSetId changed;
};
// A node property's column value and own value before a write or removal.
// The key is the name of the column at position `key`, or names[key] when
// `named` (a removal where no column had the name).
struct NodeProperty {
  NodeId id;
  std::int64_t updated_at;
  PropertyValue column_value;
  PropertyValue own_value;
  std::uint32_t key;
  bool named;
  bool had_column;
  bool had_own;
};
// The same for an edge; the key is names[name].
struct EdgeProperty {
  EdgeId id;
  PropertyValue column_value;
  PropertyValue own_value;
  std::uint32_t column;
  std::uint32_t name;
  bool had_column;
  bool had_own;
  bool had_map;
};
// An edge taken out of its tables. `out_pos` / `in_pos`: where it stood in
// the source's outgoing and the target's incoming list, kNone when that list
// went whole with a deleted node. `properties` indexes the maps pool,
// [columns, columns + column_count) the row values pool.
struct EdgeReleased {
  EdgeId id;
  NodeId source;
  NodeId target;
  GraphCatalog::LabelSetId source_labels;
  GraphCatalog::LabelSetId target_labels;
  std::uint32_t out_pos;
  std::uint32_t in_pos;
  std::uint32_t properties;
  std::uint32_t columns;
  std::uint32_t column_count;
  std::uint16_t code;
};
// A node deleted while the statement is open stays in its record, marked
// not live (its flags cleared): the record reads as empty, and the node
// goes for good when the statement commits. Its id is the free list's
// newest when its deletion is undone, its flags follow from its labels, and
// what left its other tables is recorded as follows.
//
// A node without relationships whose column values are exactly its own
// map's values (as every write leaves them) needs nothing more: the values
// go back from the map. `count` such nodes of the label set `label_set`,
// deleted one after another with nothing recorded between them, are one
// entry, so deleting millions of nodes records no more than their ids on
// the free list.
struct NodesDeleted {
  std::uint64_t count;
  GraphCatalog::LabelSetId label_set;
};
// Any other node: the newest `columns` entries of the deleted columns pool
// name the columns that held its values and, when `lists`, its two
// adjacency lists are the lists pool's newest entry.
struct NodeDeleted {
  std::uint32_t columns;
  GraphCatalog::LabelSetId label_set;
  bool lists;
};
// An entry of the deleted columns pool: the column's position, with
// kValueKept when its value is the deleted values pool's newest entry
// (else the value is the one the node's own map holds under the column's
// name).
inline constexpr std::uint32_t kValueKept = 0x80000000;

using Entry = std::variant<NodeCreated, EdgeCreated, NodesCreated, EdgesCreated, EdgeTypeInterned, ColumnsCreated,
                           LabelKeyCreated, LabelsAdded, LabelsRemoved, NodeProperty, EdgeProperty, EdgeReleased,
                           NodesDeleted, NodeDeleted>;
// What a property write costs the record; kept at one cache line.
static_assert(sizeof(Entry) <= 64);

// Records in blocks of fixed room: growing the log never moves what it
// already holds (a reference to a record stays valid), never copies it into
// a block twice the size, and a commit frees it block by block.
template <class T>
class BlockLog {
 public:
  template <class E>
  T& emplace_back(E&& entry) {
    if (blocks_.empty() || blocks_.back().size() == blocks_.back().capacity()) make_room(1);
    T& added = blocks_.back().emplace_back(std::forward<E>(entry));
    ++size_;
    return added;
  }
  // Room for `n` more records, so that recording them after a change
  // cannot fail for want of memory (a change without its record could not
  // be rolled back).
  void make_room(std::size_t n) {
    if (!blocks_.empty() && blocks_.back().capacity() - blocks_.back().size() >= n) return;
    blocks_.emplace_back();
    blocks_.back().reserve(std::max(kBlock, n));
  }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The newest record; the log is not empty. (Blocks past it may be empty:
  // room made ahead of a record.)
  T& back() {
    auto block = blocks_.rbegin();
    while (block->empty()) ++block;
    return block->back();
  }
  // Drops the newest record; blocks left empty are freed.
  void pop_back() {
    while (blocks_.back().empty()) blocks_.pop_back();
    blocks_.back().pop_back();
    if (blocks_.back().empty()) blocks_.pop_back();
    --size_;
  }
  template <class F>
  void for_each(F&& f) const {
    for (const auto& block : blocks_) {
      for (const T& e : block) f(e);
    }
  }
  // Newest first.
  template <class F>
  void for_each_reverse(F&& f) {
    for (auto block = blocks_.rbegin(); block != blocks_.rend(); ++block) {
      for (auto e = block->rbegin(); e != block->rend(); ++e) f(*e);
    }
  }
  // Forgets every record, keeping the room of the first block.
  // A first block made larger than usual (make_room for a large batch) is
  // given back too.
  void clear() {
    if (blocks_.size() > 1) blocks_.resize(1);
    if (!blocks_.empty() && blocks_.front().capacity() > kBlock) blocks_.clear();
    if (!blocks_.empty()) blocks_.front().clear();
    size_ = 0;
  }

 private:
  static constexpr std::size_t kBlock = 4096;
  std::vector<std::vector<T>> blocks_;
  std::size_t size_ = 0;
};

using EntryLog = BlockLog<Entry>;

struct StatementUndo {
  bool open = false;
  EntryLog entries;
  std::vector<std::string> names;
  // The positions removed labels held in their nodes' sets.
  std::vector<std::uint32_t> positions;
  std::vector<PropertyMap> maps;
  std::vector<std::pair<std::uint32_t, PropertyValue>> row_values;
  // Nodes deleted, and the free list's shortest length, while the statement
  // ran: the ids it freed and still holds free are the list's entries from
  // there on.
  std::uint64_t nodes_deleted = 0;
  std::size_t free_low = 0;
  // What the records of deleted nodes keep beside them (see NodeDeleted),
  // and the deleted nodes that a node created under the same id moved out
  // of their records (NodeCreated::displaced); each taken back newest first.
  BlockLog<std::uint32_t> deleted_columns;
  BlockLog<PropertyValue> deleted_values;
  BlockLog<std::pair<AdjacencyList, AdjacencyList>> lists;
  BlockLog<Node> displaced;
  // How much the statement did, counted by the entities and changes it
  // recorded: a large one gives the memory it freed back at its end.
  std::uint64_t work = 0;
  // The node and edge tables' lengths when the statement opened, which a
  // rollback gives them again.
  std::size_t node_slots = 0;
  std::size_t edge_slots = 0;
  // Mutating store calls made since the statement opened, and the call
  // that a test asks to fail (0: none).
  std::uint64_t calls = 0;
  std::uint64_t fail_at = 0;

  std::uint32_t name(std::string_view text) {
    names.emplace_back(text);
    return static_cast<std::uint32_t>(names.size() - 1);
  }
  // Forgets every entry; gives back the room of a very large record.
  void reset() {
    constexpr std::size_t kKeptEntries = std::size_t{1} << 16;
    entries.clear();
    nodes_deleted = 0;
    deleted_columns.clear();
    deleted_values.clear();
    lists.clear();
    displaced.clear();
    work = 0;
    if (row_values.capacity() > kKeptEntries) {
      std::vector<std::pair<std::uint32_t, PropertyValue>>().swap(row_values);
    } else {
      row_values.clear();
    }
    names.clear();
    positions.clear();
    maps.clear();
    // A batch of many labels leaves no room behind.
    if (names.capacity() > kKeptEntries) {
      std::vector<std::string>().swap(names);
      std::vector<std::uint32_t>().swap(positions);
    }
  }
};

}  // namespace tavrisk::graph::undo
