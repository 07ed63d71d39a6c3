#include "query/executor/join/membership_join.h"

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <utility>

#include "query/executor/eval/expression_text.h"
#include "query/executor/eval/in_list_set.h"
#include "query/executor/filter/filter_eval.h"
#include "query/executor/operator/memory.h"

namespace tavrisk::executor {

using graph::PropertyValue;
using K = graph::PropertyKind;

namespace {

// One item as IN compares it: a scalar by its InListSet key, a node or a
// relationship by its identifier.
struct MemberKey {
  enum class Tag : std::uint8_t { Scalar, Node, Edge };
  Tag tag = Tag::Scalar;
  std::uint64_t id = 0;
  InListSet::Key scalar;

  friend bool operator==(const MemberKey& a, const MemberKey& b) noexcept {
    if (a.tag != b.tag) return false;
    return a.tag == Tag::Scalar ? a.scalar == b.scalar : a.id == b.id;
  }
  template <class H>
  friend H AbslHashValue(H h, const MemberKey& k) {
    if (k.tag != Tag::Scalar) return H::combine(std::move(h), k.tag, k.id);
    // Only what the key's class holds: a number's bits, a text.
    switch (k.scalar.cls) {
      case InListSet::Key::Class::String: return H::combine(std::move(h), k.scalar.cls, k.scalar.text);
      case InListSet::Key::Class::Duration: return H::combine(std::move(h), k.scalar);
      default: return H::combine(std::move(h), k.scalar.cls, k.scalar.bits);
    }
  }
};

// What one side of the test gives for a row.
enum class Gives : std::uint8_t {
  Nothing,  // a null or NaN value: true for no list
  Keys,     // a key (a value) or the keys of its items (a list)
  Every,    // no key: the row pairs with every row of the other side
};

std::optional<MemberKey> scalar_key(const PropertyValue& p) {
  const std::optional<InListSet::Key> k = InListSet::key_of(PropView::of(p));
  if (!k) return std::nullopt;
  MemberKey out;
  out.scalar = *k;
  return out;
}

std::optional<MemberKey> entity_key(const Value& v) {
  if (const std::optional<NodeId> id = v.node_id()) return MemberKey{MemberKey::Tag::Node, id->value, {}};
  if (const std::optional<EdgeId> id = v.edge_id()) return MemberKey{MemberKey::Tag::Edge, id->value, {}};
  return std::nullopt;
}

// The key of a searched value into `key`.
Gives value_key(const Value& v, MemberKey& key) {
  if (v.is_null()) return Gives::Nothing;
  if (const std::optional<MemberKey> k = entity_key(v)) {
    key = *k;
    return Gives::Keys;
  }
  const PropertyValue* p = v.as_property();
  // A path, list or map searched is compared item by item.
  if (p == nullptr || p->is(K::Array) || p->is(K::Map) || p->is(K::Vector)) return Gives::Every;
  const std::optional<MemberKey> k = scalar_key(*p);
  // A NaN equals nothing.
  if (!k) return Gives::Nothing;
  key = *k;
  return Gives::Keys;
}

// The keys of a list's items, each handed to `add`. An item without a key
// (null, NaN, a list or a map) equals no value that has one; a value without
// one pairs with every row anyway.
template <class Add>
Gives list_keys(const Value& list, Add&& add) {
  if (const Value::List* items = list.as_list()) {
    for (const Value& item : *items) {
      if (const PropertyValue* p = item.as_property()) {
        if (const std::optional<MemberKey> k = scalar_key(*p)) add(*k);
      } else if (const std::optional<MemberKey> k = entity_key(item)) {
        add(*k);
      }
    }
    return Gives::Keys;
  }
  const PropertyValue* p = list.as_property();
  if (p != nullptr && p->is(K::Array)) {
    for (const PropertyValue& item : p->as_array()) {
      if (const std::optional<MemberKey> k = scalar_key(item)) add(*k);
    }
    return Gives::Keys;
  }
  // A vector, or no list at all (null too, which the filter's IN refuses).
  return Gives::Every;
}

}  // namespace

MembershipJoinOperator::MembershipJoinOperator(OperatorPtr left, OperatorPtr right, query::Expression value,
                                               query::Expression list, ListSide list_side)
    : left_(std::move(left)),
      right_(std::move(right)),
      value_(std::move(value)),
      list_(std::move(list)),
      list_side_(list_side) {}

const JoinLayout& MembershipJoinOperator::layout() const {
  if (!layout_) layout_.emplace(JoinLayout::of(*left_, *right_, schema()));
  return *layout_;
}

struct MembershipJoinOperator::State : OperatorState {
  State(const PhysicalOperator& left, const PhysicalOperator& right)
      : left_state(left.make_state()),
        right_state(right.make_state()),
        left_in(left.make_chunk()),
        left_rows(left.column_types()) {
    right_chunk.emplace_back(right.make_chunk());
  }

  StatePtr left_state;
  StatePtr right_state;
  Chunk left_in;
  RowStore left_rows;
  bool left_done = false;
  bool built = false;
  // The left side's values, kept while their keys point into them.
  std::vector<Value> kept;
  // The filed keys: a key's left rows are rows[offsets[k], offsets[k + 1]),
  // ascending, each once.
  // Nodes (most lists hold nodes) and relationships by identifier, other
  // items by their scalar key; each to its key's number.
  absl::flat_hash_map<std::uint64_t, std::uint32_t> node_keys;
  absl::flat_hash_map<std::uint64_t, std::uint32_t> edge_keys;
  absl::flat_hash_map<MemberKey, std::uint32_t> scalar_keys;
  std::uint32_t key_count = 0;
  // The key's number, or none when nothing was filed under it.
  std::optional<std::uint32_t> find(const MemberKey& key) const {
    switch (key.tag) {
      case MemberKey::Tag::Node:
        if (auto it = node_keys.find(key.id); it != node_keys.end()) return it->second;
        return std::nullopt;
      case MemberKey::Tag::Edge:
        if (auto it = edge_keys.find(key.id); it != edge_keys.end()) return it->second;
        return std::nullopt;
      case MemberKey::Tag::Scalar:
        if (auto it = scalar_keys.find(key); it != scalar_keys.end()) return it->second;
        return std::nullopt;
    }
    return std::nullopt;
  }
  std::uint32_t file(const MemberKey& key) {
    const std::uint32_t next = key_count;
    std::uint32_t got = next;
    switch (key.tag) {
      case MemberKey::Tag::Node: got = node_keys.try_emplace(key.id, next).first->second; break;
      case MemberKey::Tag::Edge: got = edge_keys.try_emplace(key.id, next).first->second; break;
      case MemberKey::Tag::Scalar: got = scalar_keys.try_emplace(key, next).first->second; break;
    }
    key_count += got == next;
    return got;
  }
  std::vector<std::uint32_t> offsets;
  std::vector<std::uint32_t> rows;
  std::vector<std::uint32_t> every;  // left rows that pair with every right row, ascending
  // The right chunk being paired (its row r is stored row r of chunk 0), the
  // position in its selection, the current right row and its left rows.
  std::vector<Chunk> right_chunk;
  std::size_t right_position = 0;
  std::optional<StoredRow> current_right;
  std::vector<std::uint32_t> partners;
  std::size_t partner_position = 0;
  bool right_done = false;
  // The right input's second chunk, read to learn whether the first holds
  // every right row; taken up when the first is done.
  std::optional<Chunk> pending;
  // Few right rows against many items: the pairs found from the left side
  // (right row's place in the first chunk's selection, left row), in the
  // order they go up.
  bool scanned = false;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  std::size_t pair_position = 0;
  std::array<StoredRow, kChunkCapacity> lrows{};
  std::array<StoredRow, kChunkCapacity> rrows{};
  DeadlineTicker ticker;
};

StatePtr MembershipJoinOperator::make_state() const { return std::make_unique<State>(*left_, *right_); }

std::expected<void, ExecutionError> MembershipJoinOperator::build(ExecContext& ctx, State& st) const {
  const BoundExpr& side = list_side_ == ListSide::Left ? *bound_list_ : *bound_value_;
  const std::vector<StoredRow>& stored = st.left_rows.rows();
  const Schema& names = left_->schema();
  // Each row's side of the test first (the items counted, so the tables
  // are sized once), then filed.
  st.kept.clear();
  st.every.clear();
  st.node_keys.clear();
  st.edge_keys.clear();
  st.scalar_keys.clear();
  st.key_count = 0;
  st.kept.reserve(stored.size());
  std::vector<bool> failed(stored.size(), false);
  std::size_t items = 0;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    auto value = filter_eval::evaluate_expression(
        side, RowRef(st.left_rows.chunk_of(stored[i]), RowStore::row_of(stored[i]), names), ctx.store);
    if (!value) {
      failed[i] = true;
      st.kept.emplace_back();
      continue;
    }
    st.kept.push_back(std::move(*value));
    const Value& v = st.kept.back();
    const std::size_t size = list_side_ != ListSide::Left            ? 1
                             : v.as_list() != nullptr                ? v.as_list()->size()
                             : v.as_property() != nullptr && v.as_property()->is(K::Array) ? v.as_property()->as_array().size()
                                                                     : 0;
    items += size;
    if (auto s = st.ticker.tick(1 + size); !s) return s;
  }
  if (list_side_ == ListSide::Left && !st.pending && st.right_done) {
    const std::size_t right_rows = st.right_chunk.front().selection().count(st.right_chunk.front().size());
    if (right_rows * kScanRatio < items) {
      auto scanned = scan(ctx, st, failed);
      if (!scanned) return std::unexpected(std::move(scanned.error()));
      if (*scanned) {
        st.built = true;
        return {};
      }
    }
  }
  // (key, left row) in left-row order, then placed by key below.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> filed;
  if (auto s = charge_memory(stored.size() * sizeof(Value) + items * (sizeof(filed[0]) + 2 * sizeof(std::uint32_t) +
                                                                     sizeof(std::uint64_t)));
      !s) {
    return s;
  }
  filed.reserve(items);
  // The table of the first key's kind is sized for every item.
  for (const Value& v : st.kept) {
    std::optional<MemberKey> first;
    if (list_side_ == ListSide::Left) {
      list_keys(v, [&](const MemberKey& key) {
        if (!first) first = key;
      });
    } else if (MemberKey key; value_key(v, key) == Gives::Keys) {
      first = key;
    }
    if (!first) continue;
    if (first->tag == MemberKey::Tag::Node) st.node_keys.reserve(items);
    if (first->tag == MemberKey::Tag::Scalar) st.scalar_keys.reserve(items);
    break;
  }
  for (std::size_t i = 0; i < stored.size(); ++i) {
    const auto row = static_cast<std::uint32_t>(i);
    if (failed[i]) {
      st.every.push_back(row);
      continue;
    }
    const Value& v = st.kept[i];
    Gives gives = Gives::Nothing;
    if (list_side_ == ListSide::Left) {
      gives = list_keys(v, [&](const MemberKey& key) { filed.emplace_back(st.file(key), row); });
    } else {
      MemberKey key;
      gives = value_key(v, key);
      if (gives == Gives::Keys) filed.emplace_back(st.file(key), row);
    }
    if (gives == Gives::Every) st.every.push_back(row);
  }
  if (auto s = st.ticker.tick(items); !s) return s;
  // A key's rows in left order, each once: counted, then placed.
  st.offsets.assign(st.key_count + 1, 0);
  for (const auto& [key, row] : filed) ++st.offsets[key + 1];
  std::partial_sum(st.offsets.begin(), st.offsets.end(), st.offsets.begin());
  std::vector<std::uint32_t> fill(st.offsets.begin(), st.offsets.end() - 1);
  st.rows.assign(filed.size(), 0);
  for (const auto& [key, row] : filed) {
    const std::uint32_t at = fill[key];
    if (at > st.offsets[key] && st.rows[at - 1] == row) continue;  // an item the row's list repeats
    st.rows[at] = row;
    ++fill[key];
  }
  // Close the gaps the repeats left: each key's rows move down in place.
  std::uint32_t write = 0;
  for (std::size_t k = 0; k + 1 < st.offsets.size(); ++k) {
    const std::uint32_t begin = st.offsets[k];
    const std::uint32_t end = fill[k];
    st.offsets[k] = write;
    for (std::uint32_t r = begin; r < end; ++r) st.rows[write++] = st.rows[r];
  }
  st.offsets.back() = write;
  st.rows.resize(write);
  st.built = true;
  return {};
}

ExecResult<bool> MembershipJoinOperator::scan(ExecContext& ctx, State& st, const std::vector<bool>& failed) const {
  const Chunk& right = st.right_chunk.front();
  const std::size_t right_rows = right.selection().count(right.size());
  // The right rows' values by key, each to the places of its rows (the
  // values kept while their keys point into them).
  std::vector<Value> held(right_rows);
  absl::flat_hash_map<MemberKey, std::vector<std::uint32_t>> values;
  std::vector<std::uint32_t> every;  // right rows that pair with every left row
  for (std::size_t p = 0; p < right_rows; ++p) {
    const auto place = static_cast<std::uint32_t>(p);
    auto value = filter_eval::evaluate_expression(*bound_value_, RowRef(right, right.selection().row(p), right_->schema()),
                                                  ctx.store);
    if (value) held[p] = std::move(*value);
    MemberKey key;
    const Gives gives = value ? value_key(held[p], key) : Gives::Every;
    if (gives == Gives::Keys) values[key].push_back(place);
    if (gives == Gives::Every) every.push_back(place);
  }
  st.pairs.clear();
  for (std::size_t i = 0; i < st.kept.size(); ++i) {
    const auto row = static_cast<std::uint32_t>(i);
    if (failed[i] || list_keys(st.kept[i], [&](const MemberKey& key) {
                       const auto it = values.find(key);
                       if (it == values.end()) return;
                       for (std::uint32_t place : it->second) st.pairs.emplace_back(place, row);
                     }) == Gives::Every) {
      for (std::size_t p = 0; p < right_rows; ++p) st.pairs.emplace_back(static_cast<std::uint32_t>(p), row);
    } else {
      for (std::uint32_t place : every) st.pairs.emplace_back(place, row);
    }
    // The pairs are held whole: past a bound the rows are paired as they
    // stream instead.
    if (st.pairs.size() > kMaxScanPairs) {
      st.pairs.clear();
      st.pairs.shrink_to_fit();
      return false;
    }
  }
  if (auto s = st.ticker.tick(st.kept.size() + st.pairs.size()); !s) return std::unexpected(std::move(s.error()));
  if (auto s = charge_memory(st.pairs.size() * sizeof(st.pairs[0])); !s) return std::unexpected(std::move(s.error()));
  std::sort(st.pairs.begin(), st.pairs.end());
  st.pairs.erase(std::unique(st.pairs.begin(), st.pairs.end()), st.pairs.end());
  st.scanned = true;
  return true;
}

void MembershipJoinOperator::partners(ExecContext& ctx, State& st, std::size_t row) const {
  st.partners.clear();
  st.partner_position = 0;
  const std::size_t left_count = st.left_rows.size();
  auto every_row = [&] {
    st.partners.resize(left_count);
    std::iota(st.partners.begin(), st.partners.end(), 0U);
  };
  auto add_key = [&](const MemberKey& key) {
    const std::optional<std::uint32_t> k = st.find(key);
    if (!k) return;
    st.partners.insert(st.partners.end(), st.rows.begin() + st.offsets[*k], st.rows.begin() + st.offsets[*k + 1]);
  };
  const BoundExpr& side = list_side_ == ListSide::Right ? *bound_list_ : *bound_value_;
  auto value = filter_eval::evaluate_expression(side, RowRef(st.right_chunk.front(), row, right_->schema()), ctx.store);
  if (!value) {
    every_row();
    return;
  }
  std::size_t runs = 0;  // sorted runs gathered so far
  Gives gives = Gives::Nothing;
  if (list_side_ == ListSide::Right) {
    gives = list_keys(*value, [&](const MemberKey& key) {
      const std::size_t before = st.partners.size();
      add_key(key);
      runs += st.partners.size() > before;
    });
  } else {
    MemberKey key;
    gives = value_key(*value, key);
    if (gives == Gives::Keys) {
      add_key(key);
      runs = 1;
    }
  }
  if (gives == Gives::Every) {
    every_row();
    return;
  }
  if (!st.every.empty()) {
    st.partners.insert(st.partners.end(), st.every.begin(), st.every.end());
    ++runs;
  }
  if (runs > 1) {
    std::sort(st.partners.begin(), st.partners.end());
    st.partners.erase(std::unique(st.partners.begin(), st.partners.end()), st.partners.end());
  }
}

ExecResult<bool> MembershipJoinOperator::pull(ExecContext& ctx, OperatorState& state, Chunk& out) const {
  auto& st = static_cast<State&>(state);
  out.clear();
  if (!bound_value_) {
    const PhysicalOperator& value_side = list_side_ == ListSide::Left ? *right_ : *left_;
    const PhysicalOperator& list_side = list_side_ == ListSide::Left ? *left_ : *right_;
    bound_value_.emplace(compile_expression(value_, value_side.schema(), &ctx.store));
    bound_list_.emplace(compile_expression(list_, list_side.schema(), &ctx.store));
  }
  if (!st.left_done) {
    if (auto s = read_side(*left_, ctx, *st.left_state, st.left_in, &st.left_rows, st.ticker, keep_every_row); !s) {
      return std::unexpected(std::move(s.error()));
    }
    st.left_done = true;
  }
  // No left rows: the right input is never read.
  const std::vector<StoredRow>& left_rows = st.left_rows.rows();
  if (left_rows.empty()) return false;

  Chunk& right = st.right_chunk.front();
  if (!st.built) {
    // The right input's first rows come before the left rows are filed:
    // with none, nothing is paired and nothing need be filed.
    if (!st.right_done && st.right_position >= right.selection().count(right.size())) {
      auto more = right_->pull(ctx, *st.right_state, right);
      if (!more) return std::unexpected(std::move(more.error()));
      st.right_position = 0;
      if (!*more) st.right_done = true;
      if (auto s = st.ticker.tick(right.selection().count(right.size())); !s) {
        return std::unexpected(std::move(s.error()));
      }
    }
    if (st.right_done) return false;
    // Whether the first chunk holds every right row.
    if (!st.pending) {
      st.pending.emplace(right_->make_chunk());
      auto more = right_->pull(ctx, *st.right_state, *st.pending);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) {
        st.right_done = true;
        st.pending.reset();
      } else if (auto s = st.ticker.tick(st.pending->selection().count(st.pending->size())); !s) {
        return std::unexpected(std::move(s.error()));
      }
    }
    if (auto s = build(ctx, st); !s) return std::unexpected(std::move(s.error()));
  }
  if (st.scanned) {
    const std::size_t n = std::min(kChunkCapacity, st.pairs.size() - st.pair_position);
    if (n == 0) return false;
    for (std::size_t k = 0; k < n; ++k) {
      const auto& [place, row] = st.pairs[st.pair_position + k];
      st.lrows[k] = left_rows[row];
      st.rrows[k] = static_cast<StoredRow>(right.selection().row(place));
    }
    st.pair_position += n;
    emit_joined(layout(), st.left_rows, st.right_chunk, st.lrows.data(), st.rrows.data(), n, out, 0);
    out.set_size(n);
    return true;
  }
  std::size_t n = 0;
  while (n < kChunkCapacity) {
    if (st.current_right && st.partner_position < st.partners.size()) {
      const std::size_t take = std::min(kChunkCapacity - n, st.partners.size() - st.partner_position);
      for (std::size_t k = 0; k < take; ++k) {
        st.lrows[n + k] = left_rows[st.partners[st.partner_position + k]];
        st.rrows[n + k] = *st.current_right;
      }
      st.partner_position += take;
      n += take;
      continue;
    }
    st.current_right.reset();
    if (st.right_position >= right.selection().count(right.size())) {
      // The pairs written refer to the right chunk: they go up before it is refilled.
      if (n > 0) break;
      if (st.pending) {
        std::swap(right, *st.pending);
        st.pending.reset();
        st.right_position = 0;
      } else {
        if (st.right_done) break;
        auto more = right_->pull(ctx, *st.right_state, right);
        if (!more) return std::unexpected(std::move(more.error()));
        st.right_position = 0;
        if (!*more) {
          st.right_done = true;
          break;
        }
        if (auto s = st.ticker.tick(right.selection().count(right.size())); !s) {
          return std::unexpected(std::move(s.error()));
        }
      }
    }
    const std::size_t r = right.selection().row(st.right_position++);
    st.current_right = static_cast<StoredRow>(r);
    partners(ctx, st, r);
  }
  if (n == 0) return false;
  emit_joined(layout(), st.left_rows, st.right_chunk, st.lrows.data(), st.rrows.data(), n, out, 0);
  out.set_size(n);
  return true;
}

OperatorDescription MembershipJoinOperator::describe() const {
  OperatorDescription d{"MembershipJoin", format_expression(value_) + " IN " + format_expression(list_), {}};
  d.children.push_back(left_->describe());
  d.children.push_back(right_->describe());
  return d;
}

}  // namespace tavrisk::executor
