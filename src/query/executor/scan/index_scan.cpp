#include "query/executor/scan/index_scan.h"

#include <absl/container/inlined_vector.h>

#include <algorithm>
#include <compare>
#include <cstdint>
#include <iterator>
#include <utility>

#include "base/assert.h"
#include "graph/store.h"
#include "index/manager.h"
#include "index/property_index.h"
#include "query/executor/eval/binary.h"
#include "query/executor/eval/in_list_set.h"
#include "query/executor/filter/filter_eval.h"

namespace tavrisk::executor {

namespace {

using graph::PropertyValue;
using query::BinaryOp;
using K = graph::PropertyKind;
using Map = index::PropertyIndex::Map;
using Iter = Map::const_iterator;
// The keys one lookup finds: mostly one, so they stay off the heap.
using Keys = absl::InlinedVector<Iter, 4>;

std::string_view comparison_text(BinaryOp op) {
  switch (op) {
    case BinaryOp::Eq: return "=";
    case BinaryOp::Lt: return "<";
    case BinaryOp::Le: return "<=";
    case BinaryOp::Gt: return ">";
    case BinaryOp::Ge: return ">=";
    case BinaryOp::In: return "IN";
    default: return "?";
  }
}

// Keys of one kind group lie together in index order (the numbers, integers
// and floats mixed, form one group).
enum class Group { Numeric, DateTime, String, Boolean, Duration };

bool in_group(K kind, Group g) {
  switch (g) {
    case Group::Numeric: return kind == K::Integer || kind == K::Float;
    case Group::DateTime: return kind == K::DateTime;
    case Group::String: return kind == K::String;
    case Group::Boolean: return kind == K::Boolean;
    case Group::Duration: return kind == K::Duration;
  }
  TAVRISK_ASSERT(false);
  return false;
}

bool passes(BinaryOp op, std::partial_ordering o) {
  if (o == std::partial_ordering::unordered) return false;
  switch (op) {
    case BinaryOp::Lt: return o < 0;
    case BinaryOp::Le: return o <= 0;
    case BinaryOp::Gt: return o > 0;
    default:
      TAVRISK_ASSERT(op == BinaryOp::Ge);
      return o >= 0;
  }
}

bool upward(BinaryOp op) { return op == BinaryOp::Gt || op == BinaryOp::Ge; }

// The keys of one group that satisfy `key <op> value` (and `other`, when
// given), ascending. Inside a group the index order agrees with the
// comparison for every pair the comparison orders, so the walk starts at
// the literal's place and stops at the first key ordered on the wrong side
// (of `other` too, when it is an upper end and the walk goes up); unordered
// keys (NaN, floats against a date-time) are stepped over and never taken.
void range_in_group(const Map& map, Group g, const PropertyValue& pivot, BinaryOp op, const PropertyValue& value,
                    const IndexScanOperator::Bound* other, Keys& out) {
  const bool up = upward(op);
  const bool capped = other != nullptr && up && !upward(other->op);
  auto kept = [&](const PropertyValue& key, std::partial_ordering o) {
    return passes(op, o) && (other == nullptr || passes(other->op, cypher_ordering(key, *other->value)));
  };
  const Iter start = map.lower_bound(pivot);
  Keys below;
  for (Iter it = start; it != map.begin();) {
    --it;
    if (!in_group(it->first.kind(), g)) break;
    const std::partial_ordering o = cypher_ordering(it->first, value);
    if (up && o < 0) break;
    if (kept(it->first, o)) below.push_back(it);
  }
  out.insert(out.end(), below.rbegin(), below.rend());
  for (Iter it = start; it != map.end() && in_group(it->first.kind(), g); ++it) {
    const std::partial_ordering o = cypher_ordering(it->first, value);
    if (!up && o > 0) break;
    if (capped && cypher_ordering(it->first, *other->value) > 0) break;
    if (kept(it->first, o)) out.push_back(it);
  }
}

// The groups of keys a range's value orders against, in index order, each
// with the value's place among that group's keys.
struct Place {
  Group group;
  PropertyValue pivot;
};
absl::InlinedVector<Place, 2> places_of(const PropertyValue& value) {
  switch (value.kind()) {
    case K::Integer:
      return {Place{Group::Numeric, value}, Place{Group::DateTime, PropertyValue::datetime(value.as_integer())}};
    case K::Float: return {Place{Group::Numeric, value}};
    case K::DateTime:
      return {Place{Group::Numeric, PropertyValue::integer(value.as_datetime())}, Place{Group::DateTime, value}};
    case K::String: return {Place{Group::String, value}};
    case K::Boolean: return {Place{Group::Boolean, value}};
    case K::Duration: return {Place{Group::Duration, value}};
    default: return {};  // null, lists, maps and vectors order against nothing
  }
}

// The keys `key <op> value` keeps (and `other`, when given), group by group.
// A key both ends keep lies in a group both order against; the walk starts
// at the lower end when there is one.
void range_keys(const Map& map, BinaryOp op, const PropertyValue& value, std::optional<IndexScanOperator::Bound> other,
                Keys& out) {
  if (other && !upward(op) && upward(other->op)) {
    const IndexScanOperator::Bound swapped{op, &value};
    range_keys(map, other->op, *other->value, swapped, out);
    return;
  }
  const auto others = other ? places_of(*other->value) : absl::InlinedVector<Place, 2>{};
  for (const Place& place : places_of(value)) {
    if (other && std::none_of(others.begin(), others.end(), [&](const Place& p) { return p.group == place.group; })) {
      continue;
    }
    range_in_group(map, place.group, place.pivot, op, value, other ? &*other : nullptr, out);
  }
}

void find_exact(const Map& map, const PropertyValue& key, Keys& out) {
  const Iter it = map.find(key);
  if (it != map.end()) out.push_back(it);
}

// Every spelling of `word` in upper and lower case ASCII letters.
std::vector<std::string> case_variants(std::string_view word) {
  std::vector<std::string> out{std::string()};
  for (char c : word) {
    std::vector<std::string> next;
    next.reserve(out.size() * 2);
    for (const std::string& s : out) {
      next.push_back(s + c);
      next.push_back(s + static_cast<char>(c - 'a' + 'A'));
    }
    out = std::move(next);
  }
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Whether the index may hold a date-time key. They sort after every
// boolean, number and string, so an index whose last key is one of those
// holds none, and an integer's lookup skips a descent for them.
bool may_hold_datetimes(const Map& map) {
  if (map.empty()) return false;
  const K last = std::prev(map.end())->first.kind();
  return last != K::Boolean && last != K::Integer && last != K::Float && last != K::String;
}

// The keys that the filter's equality finds equal to `value`.
void equal_keys(const Map& map, const PropertyValue& value, Keys& out) {
  switch (value.kind()) {
    case K::Null:
      return;
    case K::Integer:
    case K::Float: {
      if (value.is(K::Float) && value.as_float() != value.as_float()) return;  // NaN equals nothing
      // Numbers equal to the literal form one run around its place (0, -0.0
      // and 0.0 included); an integer far beyond 2^53 may also equal a float
      // that sits behind other integers, so that float is looked up directly.
      const Iter start = map.lower_bound(value);
      Keys below;
      for (Iter it = start; it != map.begin();) {
        --it;
        if (!in_group(it->first.kind(), Group::Numeric) || !coerced_eq(it->first, value)) break;
        below.push_back(it);
      }
      out.insert(out.end(), below.rbegin(), below.rend());
      for (Iter it = start; it != map.end() && in_group(it->first.kind(), Group::Numeric); ++it) {
        if (!coerced_eq(it->first, value)) break;
        out.push_back(it);
      }
      if (value.is(K::Integer)) {
        // Below 2^53 the float equal to an integer is that integer's
        // neighbour in the run, found above.
        constexpr std::int64_t kExact = std::int64_t{1} << 53;
        const std::int64_t v = value.as_integer();
        if (v >= kExact || v <= -kExact) {
          const Iter f = map.find(PropertyValue::floating(static_cast<double>(v)));
          if (f != map.end() && std::find(out.begin(), out.end(), f) == out.end()) out.push_back(f);
        }
        if (may_hold_datetimes(map)) find_exact(map, PropertyValue::datetime(value.as_integer()), out);
      }
      return;
    }
    case K::DateTime:
      find_exact(map, PropertyValue::integer(value.as_datetime()), out);
      find_exact(map, value, out);
      return;
    case K::String: {
      find_exact(map, value, out);
      const std::string lower = ascii_lower(value.as_string());
      if (lower == "true") find_exact(map, PropertyValue::boolean(true), out);
      if (lower == "false") find_exact(map, PropertyValue::boolean(false), out);
      return;
    }
    case K::Boolean:
      find_exact(map, value, out);
      for (const std::string& s : case_variants(value.as_bool() ? "true" : "false")) {
        find_exact(map, PropertyValue::string(s), out);
      }
      return;
    default: {
      // Lists, maps, vectors and durations equal only a key of the same
      // content (a NaN inside never equals).
      const Iter it = map.find(value);
      if (it != map.end() && it->first == value) out.push_back(it);
      return;
    }
  }
}

}  // namespace

IndexScanOperator::IndexScanOperator(std::string var, graph::Label label, std::string property,
                                     query::BinaryOp comparison, graph::PropertyValue value)
    : IndexScanOperator(std::move(var), std::vector<graph::Label>{std::move(label)}, std::move(property), comparison,
                        std::move(value)) {}

IndexScanOperator::IndexScanOperator(std::string var, std::vector<graph::Label> labels, std::string property,
                                     query::BinaryOp comparison, graph::PropertyValue value)
    : var_text_(std::move(var)),
      var_(var_text_),
      labels_(std::move(labels)),
      property_(std::move(property)),
      value_(std::move(value)),
      comparison_(comparison) {}

IndexScanOperator& IndexScanOperator::with_index_registry(std::shared_ptr<index::IndexManager> registry) {
  registry_ = std::move(registry);
  return *this;
}

IndexScanOperator& IndexScanOperator::with_other_end(query::BinaryOp op, graph::PropertyValue value) {
  other_end_.emplace(op, std::move(value));
  return *this;
}

bool IndexScanOperator::keeps(const PropertyValue& key, BinaryOp op, const PropertyValue& value) {
  return passes(op, cypher_ordering(key, value));
}

std::vector<NodeId> IndexScanOperator::lookup(const index::PropertyIndex& index, BinaryOp op,
                                              const PropertyValue& value) {
  std::vector<NodeId> ids;
  lookup_into(index, op, value, ids);
  return ids;
}

void IndexScanOperator::lookup_into(const index::PropertyIndex& index, BinaryOp op, const PropertyValue& value,
                                    std::vector<NodeId>& ids, std::optional<Bound> other) {
  const Map& map = index.entries();
  Keys keys;
  switch (op) {
    case BinaryOp::In: {
      // One probe per distinct item; the filter's equality finds a few keys
      // IN does not accept ('true' for true, an integer for a date-time), so
      // each found key is kept only when IN's equality takes it.
      const InListSet items(value);
      Keys found;
      for (const PropertyValue* item : items.distinct_items()) {
        found.clear();
        equal_keys(map, *item, found);
        for (const Iter& it : found) {
          if (items.contains(PropView::of(it->first))) keys.push_back(it);
        }
      }
      std::sort(keys.begin(), keys.end(), [&](const Iter& a, const Iter& b) {
        return PropertyValue::cmp(a->first, b->first) < 0;
      });
      keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
      break;
    }
    case BinaryOp::Eq:
      if (value.is(K::Integer) && !may_hold_datetimes(map)) {
        std::optional<NodeId> id;
        if (index.find_integer(value.as_integer(), id)) {
          if (id) ids.push_back(*id);
          return;
        }
      }
      equal_keys(map, value, keys);
      // Ascending index order, whatever order the lookups found them in.
      if (keys.size() > 1) {
        std::sort(keys.begin(), keys.end(), [&](const Iter& a, const Iter& b) {
          return PropertyValue::cmp(a->first, b->first) < 0;
        });
      }
      break;
    case BinaryOp::Lt:
    case BinaryOp::Le:
    case BinaryOp::Gt:
    case BinaryOp::Ge:
      range_keys(map, op, value, other, keys);
      break;
    default:
      break;
  }
  for (const Iter& it : keys) it->second.for_each([&](NodeId id) { ids.push_back(id); });
}

struct IndexScanOperator::State : OperatorState {
  std::vector<NodeId> ids;
  std::size_t position = 0;  // next index into ids
};

StatePtr IndexScanOperator::make_state() const { return std::make_unique<State>(); }

void IndexScanOperator::initialize(State& st, const GraphStore& store) const {
  if (!st.ids.empty()) return;
  const std::shared_ptr<index::IndexManager>& registry = registry_ ? registry_ : store.property_indexes();
  if (!registry) return;
  if (labels_.size() == 1) {
    const index::IndexManager::Handle handle = registry->get_index(labels_.front(), property_);
    if (!handle) return;
    handle->read([&](const index::PropertyIndex& ix) { lookup_into(ix, comparison_, value_, st.ids, other_end()); });
    return;
  }
  // Several labels: only all their indexes together list every node.
  std::vector<index::IndexManager::Handle> handles;
  handles.reserve(labels_.size());
  for (const graph::Label& label : labels_) {
    handles.push_back(registry->get_index(label, property_));
    if (!handles.back()) return;
  }
  for (const index::IndexManager::Handle& handle : handles) {
    handle->read([&](const index::PropertyIndex& ix) { lookup_into(ix, comparison_, value_, st.ids, other_end()); });
  }
  // A node of several of the labels is in several indexes: it comes once.
  std::sort(st.ids.begin(), st.ids.end());
  st.ids.erase(std::unique(st.ids.begin(), st.ids.end()), st.ids.end());
}

ExecResult<bool> IndexScanOperator::pull(ExecContext& ctx, OperatorState& state, Chunk& out) const {
  auto& st = static_cast<State&>(state);
  out.clear();
  const GraphStore& store = ctx.store;
  initialize(st, store);
  const std::size_t room = std::min(kChunkCapacity, st.ids.size() - st.position);
  if (room == 0) return false;
  out.reserve(room);
  NodeColumn& col = out.column<NodeColumn>(0);
  std::size_t n = 0;
  // Ids whose nodes are gone since they were indexed are skipped.
  while (n < kChunkCapacity && st.position < st.ids.size()) {
    const NodeId id = st.ids[st.position++];
    if (store.node_exists(id)) col.set(n++, id);
  }
  out.set_size(n);
  return n > 0;
}

OperatorDescription IndexScanOperator::describe() const {
  std::string details = "var=" + var_text_ + ", ";
  for (std::size_t i = 0; i < labels_.size(); ++i) {
    if (i > 0) details += '|';
    details += labels_[i];
  }
  details += "." + property_ + " ";
  details += comparison_text(comparison_);
  details += ' ';
  value_.append_debug(details);
  if (other_end_) {
    details += " AND ";
    details += comparison_text(other_end_->first);
    details += ' ';
    other_end_->second.append_debug(details);
  }
  return OperatorDescription{"IndexScan", std::move(details), {}};
}

}  // namespace tavrisk::executor
