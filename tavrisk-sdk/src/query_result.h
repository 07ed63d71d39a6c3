// QueryResultBuilder: the query-result conversion. It receives the engine's
// rows, as chunks from the plan's root or as records (executor::ResultSink),
// and turns them straight into the result model's cells, with the nodes and
// edges that cells hold directly gathered once each (the first occurrence
// decides: the node list holds that cell's object) and node references
// resolved against the store.
//
// Ownership: one builder per query; it borrows the store, whose lock the
// caller holds for the whole conversion. One thread.
#pragma once

#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <expected>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/stack_guard.h"
#include "graph/model/hash.h"
#include "graph/store.h"
#include "query/executor/result_sink.h"
#include "tavrisk-sdk/src/error.h"
#include "tavrisk-sdk/src/models.h"

namespace tavrisk::sdk {

// Lists and maps nested deeper than this in one result value are refused.
inline constexpr std::size_t kMaxResultDepth = 1000;

// Builds the result model from the rows the executor hands over. Cells are
// written column by column into rows added a slice at a time; a node, edge or
// path becomes an object of cells, its keys' texts written once per result.
class QueryResultBuilder final : public executor::ResultSink {
  using Cell = models::Cell;
  using Records = models::Records;
  using Value = executor::Value;
  using PropertyValue = graph::PropertyValue;

 public:
  explicit QueryResultBuilder(const graph::GraphStore& store) : store_(store) {}

  void begin(const std::vector<std::string>& columns) override {
    result_.columns = columns;
    rows().set_width(columns.size());
  }

  // The rows' cells at once; their blocks and texts once the first rows
  // show what a row takes.
  void expect_rows(std::size_t n) override {
    expected_rows_ = n;
    try {
      rows().reserve_rows(n);
    } catch (const std::bad_alloc&) {
      // A hint only: the cells grow as the rows come.
    } catch (const std::length_error&) {
    }
  }

  bool append(const executor::Chunk& chunk, const executor::Schema&, std::span<const executor::Slot> slots,
              std::size_t from, std::size_t to) override {
    if (failed_) return true;
    if (expected_rows_ != 0 && !rows().empty()) size_by_first_rows();
    const std::size_t n = to - from;
    const std::size_t width = slots.size();
    const std::size_t base = rows().add_rows(n);
    const executor::SelectionVector& selection = chunk.selection();
    for (std::size_t c = 0; c < width; ++c) {
      const executor::Slot slot = slots[c];
      if (slot == executor::kNoSlot) continue;  // a column the rows do not bind reads as null
      std::size_t at = base + c;
      switch (chunk.type(slot)) {
        case executor::ColumnType::NodeId:
          append_nodes(chunk.column<executor::NodeColumn>(slot), selection, from, to, at, width);
          break;
        case executor::ColumnType::Value: {
          const auto& column = chunk.column<executor::ValueColumn>(slot);
          for (std::size_t i = from; i < to; ++i, at += width) {
            const Value& value = column[selection.row(i)];
            // Numbers, a procedure's scores and counts, without the walk
            // through the kinds.
            if (const PropertyValue* p = value.as_property()) {
              if (p->kind() == PropertyValue::Kind::Float) {
                rows().cell_at(at) = Cell::real(p->as_float());
                continue;
              }
              if (p->kind() == PropertyValue::Kind::Integer) {
                rows().cell_at(at) = Cell::integer(p->as_integer());
                continue;
              }
            }
            std::optional<Cell> cell = value_cell(value, 0);
            if (!cell) return give_up();
            rows().cell_at(at) = *cell;
          }
          break;
        }
        default:
          for (std::size_t i = from; i < to; ++i, at += width) {
            std::optional<Cell> cell = value_cell(executor::chunk_value(chunk, slot, selection.row(i)), 0);
            if (!cell) return give_up();
            rows().cell_at(at) = *cell;
          }
          break;
      }
    }
    return true;
  }

  bool append(std::vector<executor::Record>&& records) override { return append_records(records); }

  bool append_records(std::span<const executor::Record> records) {
    if (failed_) return true;
    const std::vector<std::string>& columns = result_.columns;
    const std::size_t width = columns.size();
    std::size_t at = rows().add_rows(records.size());
    for (const executor::Record& record : records) {
      for (std::size_t c = 0; c < width; ++c, ++at) {
        // A projection binds its columns in order: look there first, so a
        // wide row is not searched once per column.
        const Value* value = c < record.bindings.size() && record.bindings[c].name.view() == columns[c]
                                 ? &record.bindings[c].value
                                 : record.get(columns[c]);
        if (!value) continue;  // an unbound column reads as null
        std::optional<Cell> cell = value_cell(*value, 0);
        if (!cell) return give_up();
        rows().cell_at(at) = *cell;
      }
    }
    return true;
  }

  std::expected<models::QueryResult, TavriskError> finish() {
    if (failed_) {
      return std::unexpected(
          TavriskError::query("Result value nested more than " + std::to_string(kMaxResultDepth) + " levels deep"));
    }
    build_deferred_nodes();
    return std::move(result_);
  }

 private:
  Records& rows() { return result_.records; }

  // Reserves for the expected rows as many blocks, texts and nodes per row
  // as the rows so far took, and a quarter more: the arrays then do not
  // grow, each time copying all they hold, as the rows come. Once. First
  // rows much larger than the rest may ask for more than the allocator
  // grants: the arrays then grow as usual.
  void size_by_first_rows() {
    const std::size_t done = rows().size();
    const std::size_t expected = std::exchange(expected_rows_, 0);
    if (expected <= done) return;
    auto scaled = [&](std::size_t used) -> std::size_t {
      const double want =
          static_cast<double>(used) / static_cast<double>(done) * static_cast<double>(expected) * 1.25;
      return want < 0x1p40 ? static_cast<std::size_t>(want) : 0;
    };
    try {
      rows().reserve_blocks(scaled(rows().block_cells()));
      rows().reserve_text(scaled(rows().text_bytes()));
      result_.nodes.reserve(scaled(result_.nodes.size()));
      deferred_properties_.reserve(scaled(result_.nodes.size()));
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
  }

  // A value nested too deeply: the rest of the rows are let through
  // unconverted, so an error the query meets later still comes first, as it
  // would if the result were converted after the run.
  bool give_up() {
    failed_ = true;
    return true;
  }

  // The node cells of rows [from, to) of a column, the first at `at`, one
  // every `width`, a batch of rows at a time: first what the batch's node
  // objects read in the store, then the objects.
  void append_nodes(const executor::NodeColumn& column, const executor::SelectionVector& selection, std::size_t from,
                    std::size_t to, std::size_t at, std::size_t width) {
    constexpr std::size_t kBatch = 256;
    auto id_at = [&](std::size_t i) -> std::optional<graph::NodeId> {
      const std::size_t row = selection.row(i);
      if (!column.valid(row)) return std::nullopt;
      return column[row];
    };
    for (std::size_t start = from; start < to; start += kBatch) {
      const std::size_t end = std::min(to, start + kBatch);
      if (!seen_node_bits_.empty()) {
        // Many nodes: their properties wait for the end of the result, to
        // be read in the order of their ids. Their label set numbers are
        // read first in a loop of their own, whose cache misses overlap.
        graph::GraphCatalog::LabelSetId sets[kBatch];
        for (std::size_t i = start; i < end; ++i) {
          const std::size_t row = selection.row(i);
          sets[i - start] = column.valid(row) ? store_.label_set_of(column[row]) : 0;
        }
        for (std::size_t i = start; i < end; ++i, at += width) {
          const std::size_t row = selection.row(i);
          if (!column.valid(row)) continue;
          const graph::NodeId id = column[row];
          if (!defer_node(id, sets[i - start], at)) rows().cell_at(at) = node_cell(id, true);
        }
        continue;
      }
      warm_nodes(id_at, start, end);
      for (std::size_t i = start; i < end; ++i, at += width) {
        if (auto id = id_at(i)) rows().cell_at(at) = node_cell(*id, true);
      }
    }
  }

  // The node's object for the cell at `at`, gathered in its turn, with its
  // properties left to build_deferred_nodes (the cell meanwhile null);
  // false for an id beyond the store's ids when the many-node bitmap
  // began, which is built at once. Its id and labels (the number of its
  // label set, `labels`) are at hand.
  bool defer_node(graph::NodeId id, graph::GraphCatalog::LabelSetId labels, std::size_t at) {
    if (id.value >= seen_node_bits_.size() * 64) return false;
    if (deferred_bits_.empty()) deferred_bits_.assign(seen_node_bits_.size(), 0);
    deferred_bits_[id.value / 64] |= std::uint64_t{1} << (id.value % 64);
    const Cell object = open_node(id.value, label_set_cell(labels), true);
    deferred_properties_.push_back({object.bits + kPropertiesAt, id.value});
    rows().cell_at(at) = object;
    return true;
  }

  // Builds the deferred nodes' properties, each node's once and in
  // ascending id order: a result's nodes seldom come in that order, and each
  // read of a node's record and property table out of it would be a cache
  // miss and in a large store a page walk, where reading them in the order
  // they lie in the store lets the processor stream them. The objects
  // themselves lie in the order of the rows, as they are read. Objects of
  // the same node share its properties, whose cells are only ever read.
  void build_deferred_nodes() {
    if (deferred_properties_.empty()) return;
    std::vector<std::size_t> before(deferred_bits_.size());  // deferred ids in the words before each
    std::vector<graph::NodeId> ids;
    ids.reserve(deferred_properties_.size());
    for (std::size_t w = 0; w < deferred_bits_.size(); ++w) {
      before[w] = ids.size();
      for (std::uint64_t word = deferred_bits_[w]; word != 0; word &= word - 1) {
        ids.emplace_back(w * 64 + static_cast<std::uint64_t>(std::countr_zero(word)));
      }
    }
    // Each node's property table is an allocation of its own: fetched a
    // few nodes ahead, so the misses overlap.
    constexpr std::size_t kRecordAhead = 64;
    constexpr std::size_t kContentsAhead = 32;
    std::vector<Cell> built(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (i + kRecordAhead < ids.size()) store_.prefetch_node(ids[i + kRecordAhead]);
      if (i + kContentsAhead < ids.size()) store_.prefetch_node_contents(ids[i + kContentsAhead]);
      const graph::Node* node = store_.get_node(ids[i]);
      built[i] = node ? map_cell(node->properties) : Records::object(0, 0);
    }
    // Each object's place among the built ones, in place of its id; then
    // the objects take theirs, each fetched a few ahead.
    for (auto& [at, id] : deferred_properties_) {
      const std::uint64_t below = deferred_bits_[id / 64] & ((std::uint64_t{1} << (id % 64)) - 1);
      id = before[id / 64] + ones(below);
    }
    constexpr std::size_t kBuiltAhead = 16;
    const std::size_t n = deferred_properties_.size();
    for (std::size_t i = 0; i < n; ++i) {
      if (i + kBuiltAhead < n) __builtin_prefetch(&built[deferred_properties_[i + kBuiltAhead].second]);
      rows().block_cell(deferred_properties_[i].first) = built[deferred_properties_[i].second];
    }
  }

  // The set bits of a word, counted inline: built for any x86-64, the
  // standard count is a call into the runtime library.
  static std::size_t ones(std::uint64_t x) noexcept {
    x -= (x >> 1) & 0x5555555555555555ULL;
    x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
    return static_cast<std::size_t>((x * 0x0101010101010101ULL) >> 56);
  }

  // Reads the records and property tables of the nodes of rows [from, to).
  // A result's nodes seldom come in the order of their ids, so each is a
  // cache miss, in a large store a page walk too, that a prefetch does not
  // hide. This short loop lets the processor overlap them; the loop that
  // builds the objects, with its work per row, would meet them one at a time.
  // A batch's records and tables fit the caches and the address translation
  // buffer, so they are still there when the objects are built.
  template <class IdAt>
  void warm_nodes(const IdAt& id_at, std::size_t from, std::size_t to) {
    constexpr std::size_t kRecordAhead = 16;
    constexpr std::size_t kContentsAhead = 8;
    std::size_t touched = 0;
    for (std::size_t i = from; i < to; ++i) {
      if (i + kRecordAhead < to) {
        if (auto id = id_at(i + kRecordAhead)) store_.prefetch_node(*id);
      }
      if (i + kContentsAhead < to) {
        if (auto id = id_at(i + kContentsAhead)) store_.prefetch_node_contents(*id);
      }
      const std::optional<graph::NodeId> id = id_at(i);
      if (!id) continue;
      const graph::Node* node = store_.get_node(*id);
      if (node == nullptr) continue;
      touched += store_.label_set_of(*id);
      for (const auto& [k, v] : node->properties) touched += k.size() + static_cast<std::size_t>(v.kind());
    }
    warmed_ += touched;
  }

  // Whether a node is gathered for the first time. Ids are kept in a hash
  // set while few; once they are many, in a bitmap over the store's ids,
  // which costs no probe per row (an id beyond the store's stays in the set).
  bool first_node(std::uint64_t id) {
    if (seen_node_bits_.empty()) {
      const std::size_t slots = store_.node_slot_count();
      if (slots == 0 || seen_nodes_.size() < kSeenSetLimit || seen_nodes_.size() < slots / 128) {
        return seen_nodes_.insert(id).second;
      }
      seen_node_bits_.assign((slots + 63) / 64, 0);
      absl::flat_hash_set<std::uint64_t> beyond;
      for (const std::uint64_t seen : seen_nodes_) {
        if (seen < slots) {
          mark_seen(seen);
        } else {
          beyond.insert(seen);
        }
      }
      seen_nodes_.swap(beyond);
    }
    if (id >= seen_node_bits_.size() * 64) return seen_nodes_.insert(id).second;
    return mark_seen(id);
  }
  // Sets the id's bit; whether it was clear.
  bool mark_seen(std::uint64_t id) {
    std::uint64_t& word = seen_node_bits_[id / 64];
    const std::uint64_t bit = std::uint64_t{1} << (id % 64);
    const bool fresh = (word & bit) == 0;
    word |= bit;
    return fresh;
  }

  // The cell of a key's text, written once per result.
  Cell key(std::string_view text) {
    if (auto it = keys_.find(text); it != keys_.end()) return it->second;
    const Cell cell = rows().string(text);
    keys_.emplace(std::string(text), cell);
    return cell;
  }
  // The keys of node, edge and path objects, kept at hand once met.
  enum Fixed : std::size_t { kId, kLabels, kProperties, kSource, kTarget, kType, kEdges, kLength, kNodes, kFixed };
  Cell fixed(Fixed which) {
    static constexpr std::string_view kTexts[kFixed] = {"id",     "labels", "properties", "source", "target",
                                                        "type",   "edges",  "length",     "nodes"};
    if (!fixed_[which]) fixed_[which] = key(kTexts[which]);
    return *fixed_[which];
  }

  Cell id_cell(std::uint64_t id) { return rows().decimal(id); }

  // An object of `n` members whose keys are given in ascending order; its
  // values are filled by the caller at block + 2i + 1.
  std::size_t open_object(std::initializer_list<Cell> keys) {
    const std::size_t at = rows().add_block(keys.size() * 2);
    std::size_t i = at;
    for (const Cell& k : keys) {
      rows().block_cell(i) = k;
      i += 2;
    }
    return at;
  }

  Cell labels_cell(const graph::LabelSet& labels) {
    sorted_.clear();
    for (std::string_view label : labels) sorted_.push_back(label);
    std::sort(sorted_.begin(), sorted_.end());
    const std::size_t at = rows().add_block(sorted_.size());
    for (std::size_t i = 0; i < sorted_.size(); ++i) rows().block_cell(at + i) = key(sorted_[i]);
    return Records::array(at, sorted_.size());
  }

  // Members in ascending key order. The entries being sorted sit on a stack
  // shared by nested maps: a map inside a property value pushes its own
  // above them.
  template <class Map>
  Cell map_cell(const Map& map) {
    const std::size_t start = stack_.size();
    for (const auto& [k, v] : map) stack_.emplace_back(std::string_view(k), &v);
    std::sort(stack_.begin() + static_cast<std::ptrdiff_t>(start), stack_.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    const std::size_t n = stack_.size() - start;
    const std::size_t at = rows().add_block(n * 2);
    write_keys(start, n, at);
    for (std::size_t i = 0; i < n; ++i) {
      const Cell value = property_cell(*stack_[start + i].second);
      rows().block_cell(at + 2 * i + 1) = value;
    }
    stack_.resize(start);
    return Records::object(at, n);
  }

  // Writes the keys of the sorted entries stack_[start, start + n) into the
  // object block at `at`. Maps of a result mostly have the keys of the map
  // before (the nodes of one label have the same properties): their cells
  // are then taken from there, with no lookup per key.
  void write_keys(std::size_t start, std::size_t n, std::size_t at) {
    bool same = n == last_keys_.size();
    for (std::size_t i = 0; same && i < n; ++i) same = stack_[start + i].first == last_keys_[i];
    if (!same) {
      last_keys_.resize(n);
      last_key_cells_.resize(n);
      for (std::size_t i = 0; i < n; ++i) {
        last_keys_[i].assign(stack_[start + i].first);
        last_key_cells_[i] = key(stack_[start + i].first);
      }
    }
    for (std::size_t i = 0; i < n; ++i) rows().block_cell(at + 2 * i) = last_key_cells_[i];
  }

  // PropertyValue::to_json's form, as cells, except that a float that is
  // not finite stays the float (JSON has no form for it; Python has).
  Cell property_cell(const PropertyValue& p) {
    using K = PropertyValue::Kind;
    switch (p.kind()) {
      case K::String: return rows().string(p.as_string());
      case K::Integer: return Cell::integer(p.as_integer());
      case K::DateTime: return Cell::integer(p.as_datetime());
      case K::Float: return Cell::real(p.as_float());
      case K::Boolean: return Cell::boolean(p.as_bool());
      case K::Array: {
        const PropertyValue::Array& items = p.as_array();
        const std::size_t at = rows().add_block(items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
          const Cell item = property_cell(items[i]);
          rows().block_cell(at + i) = item;
        }
        return Records::array(at, items.size());
      }
      case K::Map: return map_cell(p.as_map());
      case K::Vector: {
        const auto& items = p.as_vector();
        const std::size_t at = rows().add_block(items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
          rows().block_cell(at + i) = Cell::real(static_cast<double>(items[i]));
        }
        return Records::array(at, items.size());
      }
      case K::Duration: {
        const graph::Duration& d = p.as_duration();
        const std::size_t at = open_object({key("days"), key("months"), key("nanos"), key("seconds")});
        rows().block_cell(at + 1) = Cell::integer(d.days);
        rows().block_cell(at + 3) = Cell::integer(d.months);
        rows().block_cell(at + 5) = Cell::integer(d.nanos);
        rows().block_cell(at + 7) = Cell::integer(d.seconds);
        return Records::object(at, 4);
      }
      case K::Null: return Cell::null();
    }
    return Cell::null();
  }

  // {"id", "labels", "properties"}, gathered into the node list the first
  // time its id is met when `gather`.
  Cell node_object(std::uint64_t id, const graph::LabelSet& labels, const graph::PropertyMap& properties,
                   bool gather) {
    return node_object(id, labels_cell(labels), &properties, gather);
  }
  Cell node_object(std::uint64_t id, Cell labels, const graph::PropertyMap* properties, bool gather) {
    const Cell object = open_node(id, labels, gather);
    const Cell properties_value = properties ? map_cell(*properties) : Records::object(0, 0);
    rows().block_cell(object.bits + kPropertiesAt) = properties_value;
    return object;
  }
  // A node object whose properties are still to be filled in, at its
  // block + kPropertiesAt.
  static constexpr std::size_t kPropertiesAt = 5;
  Cell open_node(std::uint64_t id, Cell labels, bool gather) {
    const std::size_t at = open_object({fixed(kId), fixed(kLabels), fixed(kProperties)});
    const Cell id_text_cell = id_cell(id);
    rows().block_cell(at + 1) = id_text_cell;
    rows().block_cell(at + 3) = labels;
    if (gather && first_node(id)) {
      result_.nodes.push_back(models::SdkNode{Records::object(at, 3)});
    }
    return Records::object(at, 3);
  }

  // A node by id, read from the store; an id the store does not have gives
  // the object with empty labels and properties.
  Cell node_cell(graph::NodeId id, bool gather) {
    if (const graph::Node* node = store_.get_node(id)) {
      return node_object(id.value, label_set_cell(store_.label_set_of(id)), &node->properties, gather);
    }
    return node_object(id.value, Records::array(0, 0), nullptr, gather);
  }

  // The labels array of a stored node's label set. Nodes with the same set
  // share one block of the result: its cells are only ever read.
  Cell label_set_cell(graph::GraphCatalog::LabelSetId set) {
    if (set < label_sets_.size() && label_sets_[set]) return *label_sets_[set];
    return new_label_set_cell(set);
  }
  [[gnu::noinline]] Cell new_label_set_cell(graph::GraphCatalog::LabelSetId set) {
    if (set >= label_sets_.size()) label_sets_.resize(set + 1);
    if (!label_sets_[set]) {
      const std::vector<graph::Label>& labels = store_.catalog().label_set(set);
      const std::size_t at = rows().add_block(labels.size());
      for (std::size_t i = 0; i < labels.size(); ++i) rows().block_cell(at + i) = key(labels[i]);
      label_sets_[set] = Records::array(at, labels.size());
    }
    return *label_sets_[set];
  }

  // {"id", "properties", "source", "target", "type"}.
  Cell edge_object(std::uint64_t id, std::uint64_t source, std::uint64_t target, const std::string& type,
                   const graph::PropertyMap* properties, bool gather) {
    const std::size_t at = open_object({fixed(kId), fixed(kProperties), fixed(kSource), fixed(kTarget), fixed(kType)});
    const Cell values[] = {id_cell(id), properties ? map_cell(*properties) : Records::object(0, 0), id_cell(source),
                           id_cell(target), key(type)};
    for (std::size_t i = 0; i < 5; ++i) rows().block_cell(at + 2 * i + 1) = values[i];
    if (gather && seen_edges_.insert(id).second) {
      result_.edges.push_back(models::SdkEdge{Records::object(at, 5)});
    }
    return Records::object(at, 5);
  }

  Cell id_array(const auto& ids) {
    const std::size_t at = rows().add_block(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const Cell text = id_cell(ids[i].value);
      rows().block_cell(at + i) = text;
    }
    return Records::array(at, ids.size());
  }

  // The cell of a value; only top-level nodes and edges are gathered.
  // Nothing for a list or map nested deeper than kMaxResultDepth.
  std::optional<Cell> value_cell(const Value& value, std::size_t depth) {
    const bool gather = depth == 0;
    switch (value.kind()) {
      case Value::Kind::Property: return property_cell(*value.as_property());
      case Value::Kind::Node: {
        const executor::NodeValue& n = *value.as_node();
        return node_object(n.id.value, n.node.labels, n.node.properties, gather);
      }
      case Value::Kind::NodeRef: return node_cell(value.as_node_ref()->id, gather);
      case Value::Kind::Edge: {
        const executor::EdgeValue& e = *value.as_edge();
        return edge_object(e.id.value, e.edge.source.value, e.edge.target.value, e.edge.edge_type,
                           &e.edge.properties, gather);
      }
      case Value::Kind::EdgeRef: {
        // Resolved against the store as a node reference is, so a
        // relationship reads the same wherever it sits: bound directly, in
        // a variable-length list, or inside a list or map.
        const executor::EdgeRef& e = *value.as_edge_ref();
        std::optional<graph::Edge> edge = store_.get_edge_at_version(e.id, graph::GraphStore::current_version);
        return edge_object(e.id.value, e.source.value, e.target.value, e.type.str(),
                           edge ? &edge->properties : nullptr, gather);
      }
      case Value::Kind::Path: {
        const executor::PathValue& p = *value.as_path();
        const std::size_t at = open_object({fixed(kEdges), fixed(kLength), fixed(kNodes)});
        const Cell edges = id_array(p.edges);
        const Cell nodes = id_array(p.nodes);
        rows().block_cell(at + 1) = edges;
        rows().block_cell(at + 3) = Cell::unsigned_integer(p.edges.size());
        rows().block_cell(at + 5) = nodes;
        return Records::object(at, 3);
      }
      case Value::Kind::List: {
        if (depth >= kMaxResultDepth || base::stack_exhausted()) return std::nullopt;
        const Value::List& items = *value.as_list();
        const std::size_t at = rows().add_block(items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
          std::optional<Cell> item = value_cell(items[i], depth + 1);
          if (!item) return std::nullopt;
          rows().block_cell(at + i) = *item;
        }
        return Records::array(at, items.size());
      }
      case Value::Kind::Map: {
        if (depth >= kMaxResultDepth || base::stack_exhausted()) return std::nullopt;
        const auto& entries = value.as_map()->entries();  // already in key order
        const std::size_t at = rows().add_block(entries.size() * 2);
        for (std::size_t i = 0; i < entries.size(); ++i) {
          rows().block_cell(at + 2 * i) = key(entries[i].first);
          std::optional<Cell> item = value_cell(entries[i].second, depth + 1);
          if (!item) return std::nullopt;
          rows().block_cell(at + 2 * i + 1) = *item;
        }
        return Records::object(at, entries.size());
      }
      case Value::Kind::Null: return Cell::null();
    }
    return Cell::null();
  }

  const graph::GraphStore& store_;
  models::QueryResult result_;
  bool failed_ = false;
  // Key texts already in the arena: the fixed ones, then property keys,
  // labels and type names as they are met.
  StringMap<Cell> keys_;
  std::optional<Cell> fixed_[kFixed];
  std::vector<std::string_view> sorted_;
  std::vector<std::optional<Cell>> label_sets_;  // by label set number, once met
  std::size_t warmed_ = 0;
  std::size_t expected_rows_ = 0;  // the rows expect_rows announced, until the first ones are in  // what warm_nodes read, kept so its reads are not dropped
  std::vector<std::pair<std::string_view, const PropertyValue*>> stack_;
  // The keys of the map written last, in order, and their cells.
  std::vector<std::string> last_keys_;
  std::vector<Cell> last_key_cells_;
  // Node and edge identifiers live in separate sets, so equal numbers do not collide.
  static constexpr std::size_t kSeenSetLimit = 4096;
  absl::flat_hash_set<std::uint64_t> seen_nodes_;
  std::vector<std::uint64_t> seen_node_bits_;  // bit i: node i was gathered; empty while the set serves
  // Node properties left to build_deferred_nodes: bit i, node i has some;
  // the block cells that wait for them.
  std::vector<std::uint64_t> deferred_bits_;
  std::vector<std::pair<std::size_t, std::uint64_t>> deferred_properties_;  // (cell, node id)
  absl::flat_hash_set<std::uint64_t> seen_edges_;
};

}  // namespace tavrisk::sdk
