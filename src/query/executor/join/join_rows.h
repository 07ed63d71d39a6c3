// What the hash join, the left outer join and the Cartesian product share:
// a store of one side's rows kept as chunks, the key of a row read from its
// join-variable columns, a hash table from key to the first stored row with
// a chain to the next, and the writing of joined rows into an output chunk
// column by column.
//
// Every piece belongs to one operator's run state and is used on its thread;
// no locks. The table's hasher and equality point back into the table, so a
// table stays where it was made (its state lives on the heap).
#pragma once

#include <absl/container/flat_hash_map.h>
#include <absl/hash/hash.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "base/hash_growth.h"
#include "query/executor/operator/memory.h"
#include "query/executor/operator/deadline.h"
#include "query/executor/operator/physical_operator.h"

namespace tavrisk::executor {

// A stored row: its chunk's index in the store, shifted, and its row.
using StoredRow = std::uint32_t;
inline constexpr unsigned kStoredRowBits = 11;
static_assert((std::size_t{1} << kStoredRowBits) == kChunkCapacity);
inline constexpr StoredRow kNoStoredRow = std::numeric_limits<StoredRow>::max();

// One side's rows, in arrival order, kept in the chunks they arrived in: a
// chunk with most of its rows kept is taken whole (no cell is copied), the
// rows of a sparse one are copied into a chunk that gathers them, so what is
// kept stays within twice the rows' own size.
class RowStore {
 public:
  explicit RowStore(const std::vector<ColumnType>& types) : types_(types) {}

  // Keeps the selected rows of `chunk` for which keep(row) holds; `chunk`
  // may be swapped for an empty one of the same shape.
  template <class Keep>
  void add(Chunk& chunk, Keep&& keep) {
    const std::size_t n = chunk.selection().count(chunk.size());
    picked_.clear();
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t r = chunk.selection().row(i);
      if (keep(r)) picked_.push_back(static_cast<std::uint16_t>(r));
    }
    if (picked_.empty()) return;
    matched_ = matched_ || chunk.has_matched();
    if (picked_.size() * 2 >= chunk.size()) {
      const auto index = static_cast<StoredRow>(chunks_.size());
      for (std::uint16_t r : picked_) rows_.push_back(index << kStoredRowBits | r);
      chunks_.push_back(std::move(chunk));
      chunk = Chunk(types_);
      return;
    }
    for (std::uint16_t r : picked_) {
      if (gather_ == kNoStoredRow || chunks_[gather_].size() == kChunkCapacity) {
        gather_ = static_cast<StoredRow>(chunks_.size());
        chunks_.emplace_back(types_);
      }
      Chunk& to = chunks_[gather_];
      const std::size_t at = to.size();
      to.reserve(at + 1);
      for (std::size_t c = 0; c < types_.size(); ++c) copy_cell(chunk, c, r, to, c, at);
      if (chunk.has_matched() && !chunk.matched_of(r).empty()) {
        to.matched.resize(at + 1);
        const std::span<const std::uint64_t> used = chunk.matched_of(r);
        to.matched[at].assign(used.begin(), used.end());
      }
      to.set_size(at + 1);
      rows_.push_back(gather_ << kStoredRowBits | static_cast<StoredRow>(at));
    }
  }

  // The rows kept, in arrival order.
  const std::vector<StoredRow>& rows() const { return rows_; }
  std::size_t size() const { return rows_.size(); }
  const Chunk& chunk_of(StoredRow row) const { return chunks_[row >> kStoredRowBits]; }
  std::span<const Chunk> chunks() const { return chunks_; }
  static std::size_t row_of(StoredRow row) { return row & (kChunkCapacity - 1); }
  // Whether any kept row carries matched relationships.
  bool any_matched() const { return matched_; }

 private:
  std::vector<ColumnType> types_;
  std::vector<Chunk> chunks_;
  std::vector<StoredRow> rows_;
  std::vector<std::uint16_t> picked_;
  StoredRow gather_ = kNoStoredRow;  // the chunk sparse rows are copied into
  bool matched_ = false;
};

// The join variables' columns in one side's chunks. A row has a key when
// every join variable is bound and not null; keys compare by Value equality
// (a node reference equals a node copy with its id; 1 is not 1.0). Id and
// Value columns are read in place; a column of another type through its
// cells' Values.
class JoinKey {
 public:
  JoinKey() = default;
  JoinKey(const std::vector<std::string>& vars, const PhysicalOperator& side) {
    const Schema& names = side.schema();
    for (const std::string& v : vars) {
      const Slot slot = names.find(v);
      if (slot == kNoSlot) unbound_ = true;
      slots_.push_back(slot);
      kinds_.push_back(slot == kNoSlot ? ColumnType::Value : side.column_types()[slot]);
    }
  }

  std::size_t width() const { return slots_.size(); }
  // The id of a one-column key on an id column (the row has a key).
  std::uint64_t first_id(const Chunk& chunk, std::size_t row) const {
    return chunk.column<NodeColumn>(slots_[0])[row].value;
  }

  // Whether every key column is an id column.
  bool all_ids() const {
    for (ColumnType t : kinds_) {
      if (t != ColumnType::NodeId) return false;
    }
    return true;
  }

  bool has_key(const Chunk& chunk, std::size_t row) const {
    if (unbound_) return false;
    for (std::size_t k = 0; k < slots_.size(); ++k) {
      switch (kinds_[k]) {
        case ColumnType::NodeId:
          if (!chunk.column<NodeColumn>(slots_[k]).valid(row)) return false;
          break;
        case ColumnType::Value:
          if (chunk.column<ValueColumn>(slots_[k])[row].is_null()) return false;
          break;
        default:
          if (chunk_value(chunk, slots_[k], row).is_null()) return false;
          break;
      }
    }
    return true;
  }

  // The key's hash. With `by_id` (both sides key on id columns alone) the
  // ids are hashed directly; otherwise every cell hashes as its Value, so a
  // node id and a node value of that id hash alike.
  std::uint64_t hash(const Chunk& chunk, std::size_t row, bool by_id) const {
    std::uint64_t h = slots_.size();
    for (std::size_t k = 0; k < slots_.size(); ++k) {
      const Slot s = slots_[k];
      if (by_id) {
        h = absl::HashOf(h, chunk.column<NodeColumn>(s)[row].value);
      } else if (kinds_[k] == ColumnType::NodeId) {
        h = absl::HashOf(h, Value::node_ref(chunk.column<NodeColumn>(s)[row]).hash());
      } else if (kinds_[k] == ColumnType::Value) {
        h = absl::HashOf(h, chunk.column<ValueColumn>(s)[row].hash());
      } else {
        h = absl::HashOf(h, chunk_value(chunk, s, row).hash());
      }
    }
    return h;
  }

  // Whether row `a` of `ac` (keyed by this) and row `b` of `bc` (keyed by
  // `other`) have equal keys; both rows have keys.
  bool same(const Chunk& ac, std::size_t a, const JoinKey& other, const Chunk& bc, std::size_t b) const {
    for (std::size_t k = 0; k < slots_.size(); ++k) {
      const Slot sa = slots_[k];
      const Slot sb = other.slots_[k];
      const ColumnType ta = kinds_[k];
      const ColumnType tb = other.kinds_[k];
      if (ta == ColumnType::NodeId && tb == ColumnType::NodeId) {
        if (ac.column<NodeColumn>(sa)[a] != bc.column<NodeColumn>(sb)[b]) return false;
      } else if (ta == ColumnType::NodeId && tb == ColumnType::Value) {
        const Value& v = bc.column<ValueColumn>(sb)[b];
        if (!v.is_node() || *v.node_id() != ac.column<NodeColumn>(sa)[a]) return false;
      } else if (ta == ColumnType::Value && tb == ColumnType::NodeId) {
        const Value& v = ac.column<ValueColumn>(sa)[a];
        if (!v.is_node() || *v.node_id() != bc.column<NodeColumn>(sb)[b]) return false;
      } else if (ta == ColumnType::Value && tb == ColumnType::Value) {
        if (!(ac.column<ValueColumn>(sa)[a] == bc.column<ValueColumn>(sb)[b])) return false;
      } else if (!(chunk_value(ac, sa, a) == chunk_value(bc, sb, b))) {
        return false;
      }
    }
    return true;
  }

 private:
  std::vector<Slot> slots_;
  std::vector<ColumnType> kinds_;  // the column type of each key slot
  bool unbound_ = false;           // a join variable the side never binds: no row has a key
};

// The build side's rows by key: a flat hash map from a key (standing for the
// first stored row that has it) to that row and the last one, and per stored
// row the next with the same key, so a key's rows come out in arrival order.
class JoinTable {
 public:
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

  JoinTable(const RowStore& build, JoinKey build_key, JoinKey probe_key)
      : build_(build),
        build_key_(std::move(build_key)),
        probe_key_(std::move(probe_key)),
        by_id_(build_key_.all_ids() && probe_key_.all_ids()),
        one_id_(by_id_ && build_key_.width() == 1),
        map_(0, Hasher{this}, Equal{this}) {}
  JoinTable(const JoinTable&) = delete;
  JoinTable& operator=(const JoinTable&) = delete;

  const JoinKey& build_key() const { return build_key_; }
  const JoinKey& probe_key() const { return probe_key_; }

  // Files the store's rows from `from` on (each has a key) under their keys.
  void insert_from(std::size_t from) {
    const std::vector<StoredRow>& rows = build_.rows();
    next_.resize(rows.size(), kNone);
    if (one_id_) {
      by_id_map_.reserve(rows.size());
      // A node variable: the id itself is the key. The entry a few rows
      // ahead is requested early, since the ids come in any order.
      constexpr std::size_t kAhead = 16;
      base::reserve_more(by_id_map_, rows.size() - from);
      for (std::size_t i = from; i < rows.size(); ++i) {
        if (i + kAhead < rows.size()) {
          const StoredRow ahead = rows[i + kAhead];
          by_id_map_.prefetch(build_key_.first_id(build_.chunk_of(ahead), RowStore::row_of(ahead)));
        }
        const StoredRow at = rows[i];
        const auto index = static_cast<std::uint32_t>(i);
        auto [it, fresh] = by_id_map_.try_emplace(build_key_.first_id(build_.chunk_of(at), RowStore::row_of(at)),
                                                  Chain{index, index, at});
        if (!fresh) {
          next_[it->second.tail] = index;
          it->second.tail = index;
        }
      }
      return;
    }
    base::reserve_more(map_, rows.size() - from);
    for (std::size_t i = from; i < rows.size(); ++i) {
      const StoredRow at = rows[i];
      hashes_.push_back(build_key_.hash(build_.chunk_of(at), RowStore::row_of(at), by_id_));
      const auto index = static_cast<std::uint32_t>(i);
      auto [it, fresh] = map_.try_emplace(index, Chain{index, index, at});
      if (!fresh) {
        next_[it->second.tail] = index;
        it->second.tail = index;
      }
    }
  }

  // The stored rows with one key: the first and the last (indexes into the
  // store's rows; the rest follow next()) and the first's place, so a key
  // of one row costs no further look-up.
  struct Match {
    std::uint32_t index = kNone;
    std::uint32_t last = kNone;
    StoredRow row = kNoStoredRow;
  };
  // The stored rows whose key equals that of row `row` of the probe side's
  // `chunk` (index kNone for none).
  Match find(const Chunk& chunk, std::size_t row) const {
    if (!probe_key_.has_key(chunk, row)) return {};
    if (one_id_) {
      const auto it = by_id_map_.find(probe_key_.first_id(chunk, row));
      return it == by_id_map_.end() ? Match{} : Match{it->second.head, it->second.tail, it->second.head_row};
    }
    const Probe probe{&chunk, row, probe_key_.hash(chunk, row, by_id_)};
    const auto it = map_.find(probe);
    return it == map_.end() ? Match{} : Match{it->second.head, it->second.tail, it->second.head_row};
  }
  // The match's next row, index kNone after its last.
  void advance(Match& m) const {
    if (m.index == m.last) {
      m = Match{};
      return;
    }
    m.index = next_[m.index];
    m.row = build_.rows()[m.index];
  }
  // Starts loading the table's entry for row `row` of `chunk` (a probe a
  // few rows ahead), so the lookup finds it in cache.
  void prefetch(const Chunk& chunk, std::size_t row) const {
    if (one_id_ && probe_key_.has_key(chunk, row)) by_id_map_.prefetch(probe_key_.first_id(chunk, row));
  }

 private:
  struct Chain {
    std::uint32_t head;
    std::uint32_t tail;
    StoredRow head_row;
  };
  struct Probe {
    const Chunk* chunk;
    std::size_t row;
    std::uint64_t hash;
  };
  struct Hasher {
    using is_transparent = void;
    const JoinTable* table;
    std::size_t operator()(std::uint32_t index) const { return table->hashes_[index]; }
    std::size_t operator()(const Probe& p) const { return p.hash; }
  };
  struct Equal {
    using is_transparent = void;
    const JoinTable* table;
    bool operator()(std::uint32_t a, std::uint32_t b) const { return table->same_stored(a, b); }
    bool operator()(const Probe& p, std::uint32_t b) const { return table->same_probe(p, b); }
    bool operator()(std::uint32_t b, const Probe& p) const { return table->same_probe(p, b); }
  };

  bool same_stored(std::uint32_t a, std::uint32_t b) const {
    if (a == b) return true;
    if (hashes_[a] != hashes_[b]) return false;
    const StoredRow x = build_.rows()[a];
    const StoredRow y = build_.rows()[b];
    return build_key_.same(build_.chunk_of(x), RowStore::row_of(x), build_key_, build_.chunk_of(y),
                           RowStore::row_of(y));
  }
  bool same_probe(const Probe& p, std::uint32_t b) const {
    if (hashes_[b] != p.hash) return false;
    const StoredRow y = build_.rows()[b];
    return probe_key_.same(*p.chunk, p.row, build_key_, build_.chunk_of(y), RowStore::row_of(y));
  }

  const RowStore& build_;
  JoinKey build_key_;
  JoinKey probe_key_;
  bool by_id_;
  bool one_id_;                        // one join variable, an id column on both sides
  std::vector<std::uint64_t> hashes_;  // per stored row (not kept when one_id_)
  std::vector<std::uint32_t> next_;    // per stored row
  absl::flat_hash_map<std::uint32_t, Chain, Hasher, Equal> map_;
  absl::flat_hash_map<std::uint64_t, Chain> by_id_map_;  // one_id_: node id to chain
};

// Where each output column of a join takes its cell from.
struct JoinLayout {
  enum class Side : std::uint8_t { Left, Right, Null };
  struct Source {
    Side side;
    Slot column;
  };
  // A joined row: the right row's cell for a name the right side binds (a
  // name on both sides takes the right value), else the left row's.
  std::vector<Source> joined;
  // A null-padded row (a left row without a partner): the left row's cell,
  // null for the right side's names and for `nulled` (empty when the join
  // pads no rows).
  std::vector<Source> padded;
  // The column types of the output: a name on both sides whose columns
  // differ in type is a Value column.
  std::vector<ColumnType> types;

  static JoinLayout of(const PhysicalOperator& left, const PhysicalOperator& right, const Schema& out,
                       const std::vector<Name>* nulled = nullptr) {
    JoinLayout layout;
    const Schema& ls = left.schema();
    const Schema& rs = right.schema();
    for (std::size_t c = 0; c < out.size(); ++c) {
      const Name& name = out.name(static_cast<Slot>(c));
      const Slot l = ls.find(name.view());
      const Slot r = rs.find(name.view());
      ColumnType type = ColumnType::Value;
      if (l != kNoSlot && r != kNoSlot) {
        if (left.column_types()[l] == right.column_types()[r]) type = left.column_types()[l];
      } else if (l != kNoSlot) {
        type = left.column_types()[l];
      } else if (r != kNoSlot) {
        type = right.column_types()[r];
      }
      layout.types.push_back(type);
      if (r != kNoSlot) {
        layout.joined.push_back(Source{Side::Right, r});
      } else {
        layout.joined.push_back(l != kNoSlot ? Source{Side::Left, l} : Source{Side::Null, kNoSlot});
      }
      if (nulled) {
        bool null = l == kNoSlot;
        for (const Name& n : *nulled) null = null || same_text(n.view(), name.view());
        layout.padded.push_back(null ? Source{Side::Null, kNoSlot} : Source{Side::Left, l});
      }
    }
    return layout;
  }
};

// Writes the joined rows of the pairs (lrows[k], rrows[k]) as output rows
// [at, at + n); the right rows are stored rows of the chunks `right` (a
// store's, or one chunk being streamed), and a pair whose right row is
// kNoStoredRow is the left row null-padded. A joined row carries the left
// row's matched relationships.
inline void emit_joined(const JoinLayout& layout, const RowStore& left, std::span<const Chunk> right,
                        const StoredRow* lrows, const StoredRow* rrows, std::size_t n, Chunk& out, std::size_t at) {
  out.reserve(at + n);
  bool any_padded = false;
  for (std::size_t k = 0; k < n; ++k) any_padded = any_padded || rrows[k] == kNoStoredRow;
  auto chunk_of = [&](JoinLayout::Side side, std::size_t k) -> const Chunk& {
    return side == JoinLayout::Side::Left ? left.chunk_of(lrows[k]) : right[rrows[k] >> kStoredRowBits];
  };
  auto row_of = [&](JoinLayout::Side side, std::size_t k) {
    return RowStore::row_of(side == JoinLayout::Side::Left ? lrows[k] : rrows[k]);
  };
  // The left rows lie anywhere in the store: their cells are requested
  // before any is read, so the misses overlap.
  for (std::size_t c = 0; c < layout.joined.size(); ++c) {
    const JoinLayout::Source src = layout.joined[c];
    if (src.side != JoinLayout::Side::Left) continue;
    for (std::size_t k = 0; k < n; ++k) {
      const Chunk& from = left.chunk_of(lrows[k]);
      const std::size_t r = RowStore::row_of(lrows[k]);
      if (from.type(src.column) == ColumnType::Value) {
        __builtin_prefetch(&from.column<ValueColumn>(src.column)[r]);
      } else if (from.type(src.column) == ColumnType::NodeId) {
        __builtin_prefetch(&from.column<NodeColumn>(src.column)[r]);
      }
    }
  }
  for (std::size_t c = 0; c < layout.joined.size(); ++c) {
    const ColumnType type = out.type(c);
    const JoinLayout::Source joined = layout.joined[c];
    if (!any_padded && joined.side != JoinLayout::Side::Null && n > 0 &&
        chunk_of(joined.side, 0).type(joined.column) == type) {
      // Every cell of the column comes from one side's column of this type.
      if (type == ColumnType::NodeId) {
        NodeColumn& dst = out.column<NodeColumn>(c);
        for (std::size_t k = 0; k < n; ++k) {
          const NodeColumn& src = chunk_of(joined.side, k).column<NodeColumn>(joined.column);
          const std::size_t r = row_of(joined.side, k);
          if (src.valid(r)) {
            dst.set(at + k, src[r]);
          } else {
            dst.set_null(at + k);
          }
        }
        continue;
      }
      if (type == ColumnType::Value) {
        ValueColumn& dst = out.column<ValueColumn>(c);
        for (std::size_t k = 0; k < n; ++k) {
          dst[at + k] = chunk_of(joined.side, k).column<ValueColumn>(joined.column)[row_of(joined.side, k)];
        }
        continue;
      }
    }
    for (std::size_t k = 0; k < n; ++k) {
      const JoinLayout::Source src = rrows[k] == kNoStoredRow ? layout.padded[c] : joined;
      const std::size_t o = at + k;
      if (src.side == JoinLayout::Side::Null) {
        if (type == ColumnType::NodeId) {
          out.column<NodeColumn>(c).set_null(o);
        } else {
          out.column<ValueColumn>(c)[o] = Value();
        }
        continue;
      }
      const Chunk& from = chunk_of(src.side, k);
      const std::size_t r = row_of(src.side, k);
      if (from.type(src.column) == type) {
        copy_cell(from, src.column, r, out, c, o);
      } else {
        put_value(out, c, o, chunk_value(from, src.column, r));
      }
    }
  }
  if (left.any_matched()) {
    for (std::size_t k = 0; k < n; ++k) {
      const std::span<const std::uint64_t> used = left.chunk_of(lrows[k]).matched_of(RowStore::row_of(lrows[k]));
      if (used.empty() && out.matched.size() <= at + k) continue;
      if (out.matched.size() <= at + k) out.matched.resize(at + k + 1);
      out.matched[at + k].assign(used.begin(), used.end());
    }
  }
}

// Pulls `input` (with its run state, into `chunk`) to its end, keeping in
// `store` the rows for which keep(chunk, row) holds (nothing when `store` is
// null) and ticking the deadline with the rows read. After an error what was
// read stays kept, and the next call goes on where the input stands.
template <class Keep>
std::expected<void, ExecutionError> read_side(const PhysicalOperator& input, ExecContext& ctx, OperatorState& state,
                                              Chunk& chunk, RowStore* store, DeadlineTicker& ticker, Keep&& keep) {
  while (true) {
    auto more = input.pull(ctx, state, chunk);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return {};
    const std::size_t read = chunk.selection().count(chunk.size());
    if (store) {
      if (auto s = charge_memory(read * chunk.column_count() * sizeof(Value)); !s) return s;
      store->add(chunk, [&](std::size_t r) { return keep(chunk, r); });
    }
    if (auto s = ticker.tick(read); !s) return s;
  }
}

inline bool keep_every_row(const Chunk&, std::size_t) { return true; }

// The plan entry of a join on `vars` ("on=a,b") over its two inputs.
inline OperatorDescription describe_keyed_join(std::string name, const std::vector<std::string>& vars,
                                               const PhysicalOperator& left, const PhysicalOperator& right) {
  std::string details = "on=";
  for (std::size_t i = 0; i < vars.size(); ++i) {
    if (i > 0) details += ',';
    details += vars[i];
  }
  OperatorDescription d{std::move(name), std::move(details), {}};
  d.children.push_back(left.describe());
  d.children.push_back(right.describe());
  return d;
}

}  // namespace tavrisk::executor
