#include "query/executor/operator/memory.h"
#include "query/executor/aggregate/aggregator_state.h"

#include <algorithm>
#include <cmath>

#include "base/assert.h"
#include "base/hash_growth.h"
#include "query/executor/eval/binary.h"

namespace tavrisk::executor {

using graph::PropertyKind;
using graph::PropertyValue;

namespace {

ExecutionError overflow_error() { return ExecutionError::runtime("integer overflow"); }

// Ascending, NaN last, so the samples have one order whatever they hold.
bool sample_before(double a, double b) { return a < b || (!std::isnan(a) && std::isnan(b)); }

PropertyValue scalar_of(const PropView& v) {
  switch (v.kind) {
    case PropertyKind::Integer:
      return PropertyValue::integer(v.i);
    case PropertyKind::Float:
      return PropertyValue::floating(v.f);
    case PropertyKind::Boolean:
      return PropertyValue::boolean(v.b);
    case PropertyKind::DateTime:
      return PropertyValue::datetime(v.i);
    case PropertyKind::String:
      return PropertyValue::string(v.s);
    default:
      return v.full ? *v.full : PropertyValue::null();
  }
}

// PropertyValue::cmp(the property form of `items`, `kept`), read off the
// runtime items without building that form. Unknown where an item is a
// runtime map or the ranks of two kinds decide (left to the general road);
// NoForm where an item with no property form is met before the order is
// known.
enum class BuiltOrder : std::uint8_t { Less, Same, Greater, Unknown, NoForm };

BuiltOrder of_order(std::weak_ordering o) {
  return o < 0 ? BuiltOrder::Less : o > 0 ? BuiltOrder::Greater : BuiltOrder::Same;
}

BuiltOrder order_built(const Value::List& items, const PropertyValue& kept) {
  if (!kept.is(PropertyKind::Array)) return BuiltOrder::Unknown;
  const PropertyValue::Array& other = kept.as_array();
  const std::size_t n = std::min(items.size(), other.size());
  for (std::size_t i = 0; i < n; ++i) {
    const Value& item = items[i];
    BuiltOrder o;
    if (const PropertyValue* p = item.as_property()) {
      o = of_order(PropertyValue::cmp(*p, other[i]));
    } else if (item.is(Value::Kind::Null)) {
      o = of_order(PropertyValue::cmp(PropertyValue::null(), other[i]));
    } else if (const Value::List* nested = item.as_list()) {
      o = order_built(*nested, other[i]);
    } else if (item.as_map() != nullptr) {
      return BuiltOrder::Unknown;
    } else {
      return BuiltOrder::NoForm;
    }
    if (o != BuiltOrder::Same) return o;
  }
  return of_order(items.size() <=> other.size());
}

}  // namespace

bool CountDistinctSet::PropEq::operator()(const PropertyValue& a, const PropertyValue& b) const {
  return graph::same_key(a, b);
}

void CountDistinctSet::insert_prop(const PropertyValue& value) {
  if (value.is_null()) return;
  // Property lists and maps meet the runtime ones in one set.
  if (value.is(PropertyKind::Array) || value.is(PropertyKind::Map)) {
    base::reserve_one_more(others_);
    others_.insert(Value(value));
    return;
  }
  base::reserve_one_more(props_);
  props_.insert(value);
}

void CountDistinctSet::insert(const Value& value) {
  if (auto id = value.node_id()) {
    base::reserve_one_more(nodes_);
    nodes_.insert(id->value);
  } else if (auto edge = value.edge_id()) {
    base::reserve_one_more(edges_);
    edges_.insert(edge->value);
  } else if (const PropertyValue* p = value.as_property()) {
    insert_prop(*p);
  } else if (value.as_list() || value.as_map() || value.as_path()) {
    base::reserve_one_more(others_);
    others_.insert(value);
  }
}

void CountDistinctSet::merge(const CountDistinctSet& other) {
  base::reserve_more(nodes_, other.nodes_.size());
  nodes_.insert(other.nodes_.begin(), other.nodes_.end());
  base::reserve_more(edges_, other.edges_.size());
  edges_.insert(other.edges_.begin(), other.edges_.end());
  base::reserve_more(props_, other.props_.size());
  props_.insert(other.props_.begin(), other.props_.end());
  base::reserve_more(others_, other.others_.size());
  others_.insert(other.others_.begin(), other.others_.end());
}

AggregatorState::AggregatorState(const AggregateFunction& fn) {
  switch (fn.type) {
    case AggregateType::Count:
      kind_ = fn.distinct ? Kind::CountDistinct : Kind::Count;
      return;
    case AggregateType::Sum:
      kind_ = Kind::Sum;
      flag_ = true;
      break;
    case AggregateType::Avg:
      kind_ = Kind::Avg;
      break;
    case AggregateType::Min:
      kind_ = Kind::Min;
      return;  // DISTINCT changes nothing for the extremes
    case AggregateType::Max:
      kind_ = Kind::Max;
      return;
    case AggregateType::Collect:
      kind_ = Kind::Collect;
      break;
    case AggregateType::PercentileCont:
      kind_ = Kind::Percentile;
      flag_ = true;
      break;
    case AggregateType::PercentileDisc:
      kind_ = Kind::Percentile;
      break;
    case AggregateType::StDev:
      kind_ = Kind::StDev;
      break;
    case AggregateType::StDevP:
      kind_ = Kind::StDev;
      flag_ = true;
      break;
  }
  distinct_ = fn.distinct;
}

AggregatorState::~AggregatorState() = default;

bool AggregatorState::all_properties(const Value::List& items) {
  return std::all_of(items.begin(), items.end(), [](const Value& v) { return v.as_property() != nullptr; });
}

AggregatorState::Side& AggregatorState::side() {
  if (!side_) side_ = std::make_unique<Side>();
  return *side_;
}

bool AggregatorState::takes_views() const noexcept {
  if (distinct_) return false;
  switch (kind_) {
    case Kind::Count:
    case Kind::Sum:
    case Kind::Avg:
    case Kind::Min:
    case Kind::Max:
    case Kind::Percentile:
    case Kind::StDev:
      return true;
    default:
      return false;
  }
}

ExecResult<void> AggregatorState::fold_number(PropertyKind kind, std::int64_t i, double f) {
  const double x = kind == PropertyKind::Integer ? static_cast<double>(i) : f;
  switch (kind_) {
    case Kind::Sum:
      if (kind == PropertyKind::Integer) {
        if (flag_) {
          if (__builtin_add_overflow(int_sum_, i, &int_sum_)) return std::unexpected(overflow_error());
        } else {
          float_sum_ += x;
        }
      } else {
        if (flag_) {
          flag_ = false;
          float_sum_ = static_cast<double>(int_sum_);
        }
        float_sum_ += f;
      }
      return {};
    case Kind::Avg:
      float_sum_ += x;
      ++count_;
      return {};
    case Kind::Percentile:
    case Kind::StDev:
      side().samples.push_back(x);
      return {};
    default:
      return {};
  }
}

ExecResult<void> AggregatorState::update_integers(const std::int64_t* values, const std::uint8_t* null,
                                                   std::size_t n) {
  switch (kind_) {
    case Kind::Count:
      for (std::size_t i = 0; i < n; ++i) count_ += null[i] == 0 ? 1 : 0;
      return {};
    case Kind::Sum:
      if (flag_) {
        std::int64_t sum = int_sum_;
        bool overflow = false;
        for (std::size_t i = 0; i < n; ++i) {
          std::int64_t next = sum;
          overflow |= null[i] == 0 && __builtin_add_overflow(sum, values[i], &next);
          sum = null[i] == 0 ? next : sum;
        }
        // An overflow part way fails the whole fold, as the first row past
        // the range does.
        if (overflow) return std::unexpected(overflow_error());
        int_sum_ = sum;
        return {};
      }
      break;
    default:
      break;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (null[i] != 0) continue;
    if (auto u = update(PropView::integer(values[i])); !u) return u;
  }
  return {};
}

ExecResult<void> AggregatorState::update(const PropView& v) {
  switch (kind_) {
    case Kind::Count:
      if (v.kind != PropertyKind::Null) ++count_;
      return {};
    case Kind::Min:
    case Kind::Max: {
      if (v.kind == PropertyKind::Null) return {};
      if (current_ && current_->is(PropertyKind::Integer) && v.kind == PropertyKind::Integer) {
        const std::int64_t held = current_->as_integer();
        if (kind_ == Kind::Min ? v.i < held : v.i > held) *current_ = PropertyValue::integer(v.i);
        return {};
      }
      if (current_ && current_->is(PropertyKind::String) && v.kind == PropertyKind::String) {
        // Texts order by their bytes: compared in place, copied only when kept.
        const int order = v.s.compare(current_->as_string());
        if (kind_ == Kind::Min ? order < 0 : order > 0) *current_ = PropertyValue::string(v.s);
        return {};
      }
      PropertyValue candidate = scalar_of(v);
      if (!current_) {
        current_ = std::move(candidate);
        return {};
      }
      const auto order = PropertyValue::cmp(candidate, *current_);
      if (kind_ == Kind::Min ? order < 0 : order > 0) current_ = std::move(candidate);
      return {};
    }
    default:
      if (v.kind == PropertyKind::Integer || v.kind == PropertyKind::Float) return fold_number(v.kind, v.i, v.f);
      return {};
  }
}

ExecResult<void> AggregatorState::fold(const Value& value) {
  switch (kind_) {
    case Kind::Count:
      if (!value.is_null()) ++count_;
      return {};
    case Kind::CountDistinct:
      side().distinct_count.insert(value);
      return {};
    case Kind::Collect: {
      if (value.is_null()) return {};
      // Measured before the copy held here shares the value's blocks.
      const ValueFootprint held = held_footprint(value);
      if (held.too_deep) return std::unexpected(nested_too_deeply());
      return hold(value, held.bytes);
    }
    case Kind::Min:
    case Kind::Max:
      return fold_extreme(value);
    default: {
      const PropertyValue* p = value.as_property();
      if (!p) return {};
      return update(PropView::of(*p));
    }
  }
}

ExecResult<void> AggregatorState::fold_extreme(const Value& value) {
  const PropertyValue* p = value.as_property();
  if (p != nullptr && !p->is(PropertyKind::Array) && !p->is(PropertyKind::Map)) return update(PropView::of(*p));
  // A list or map built at run time ranks as the property list or map with
  // the same items, which is what a literal one is; one holding a node, a
  // relationship or a path has no such form and is passed over, as those
  // values are. A list is first ranked against the kept value item by item,
  // so a row that does not replace it builds nothing.
  std::optional<PropertyValue> built;
  if (p == nullptr) {
    if (value.as_list() == nullptr && value.as_map() == nullptr) return {};
    if (current_ && value.as_list() != nullptr) {
      const BuiltOrder order = order_built(*value.as_list(), *current_);
      if (order == BuiltOrder::NoForm) return {};
      const BuiltOrder better = kind_ == Kind::Min ? BuiltOrder::Less : BuiltOrder::Greater;
      if (order != BuiltOrder::Unknown && order != better) return {};
    }
    built = to_property_value(value);
    if (!built) return {};
    p = &*built;
  }
  if (current_) {
    const auto order = PropertyValue::cmp(*p, *current_);
    if (kind_ == Kind::Min ? order >= 0 : order <= 0) return {};
  }
  // A list the row built is the state's alone once kept: it counts toward
  // the statement's memory as far as it holds more than the largest one kept
  // before, so a group costs its largest extreme, not one per row that
  // replaced another. One the store or a parameter holds costs nothing.
  const std::uint64_t bytes = held_footprint(value).bytes;
  if (bytes > count_) {
    if (auto m = charge_memory(bytes - count_); !m) return m;
    count_ = bytes;
  }
  current_ = built ? std::move(*built) : *p;
  return {};
}

ExecResult<void> AggregatorState::hold(Value value, std::uint64_t held_bytes) {
  auto& items = distinct_ && (side_ || kind_ != Kind::Collect) ? side().items : collected_.items_to_change();
  // The list counts toward the statement's memory as it doubles, and so
  // does what each item holds.
  std::uint64_t bytes = held_bytes;
  if (items.size() == items.capacity()) bytes += (items.capacity() + 1) * sizeof(Value);
  if (bytes != 0) {
    if (auto m = charge_memory(bytes); !m) return m;
  }
  items.push_back(std::move(value));
  return {};
}

ExecResult<bool> AggregatorState::first_sight(const Value& value, bool counted) {
  // collect(DISTINCT): a group's first few values stay in the list the
  // result shares and are compared in turn, so a group of a handful costs
  // no side block, no hashes and no copy of its list at the end.
  if (kind_ == Kind::Collect && !side_) {
    const Value::List& listed = collected_.items();
    if (listed.size() < Side::kListedItems) {
      for (const Value& item : listed) {
        if (same_key(value, item)) return false;
      }
      return take_first(value, counted);
    }
    Side& s = side();
    s.items = std::move(collected_.items_to_change());
    collected_ = SharedList();
    s.hashes.reserve(s.items.size());
    for (const Value& item : s.items) s.hashes.push_back(item.hash());
  }
  Side& s = side();
  const std::size_t hash = value.hash();
  // A group's first few values are compared in turn; the set of them is
  // made only for a group that holds more (most groups hold a handful, and
  // a set each would cost an allocation each).
  const bool hashed = s.items.size() >= Side::kListedItems;
  if (hashed) {
    for (auto i = static_cast<std::uint32_t>(s.seen.size()); i < s.items.size(); ++i) s.seen.insert(i);
    if (s.seen.contains(std::pair<const Value*, std::size_t>(&value, hash))) return false;
  } else {
    for (std::size_t i = 0; i < s.items.size(); ++i) {
      if (s.hashes[i] == hash && same_key(value, s.items[i])) return false;
    }
  }
  // Measured before it is copied, while the row alone holds what it built;
  // a list made at run time is measured as made, its property copy holding
  // as much.
  auto held = take_first(value, counted);
  if (!held) return held;
  s.hashes.push_back(hash);
  if (hashed) {
    base::reserve_one_more(s.seen);
    s.seen.insert(static_cast<std::uint32_t>(s.items.size() - 1));
  }
  return true;
}

ExecResult<bool> AggregatorState::take_first(const Value& value, bool counted) {
  ValueFootprint footprint;
  if (!counted) footprint = held_footprint(value);
  if (footprint.too_deep && kind_ == Kind::Collect) return std::unexpected(nested_too_deeply());
  // A list or map made at run time is kept as the property list or map with
  // its items, the value it is one key with, so that a collected list of
  // them is the property list that holds them.
  std::optional<PropertyValue> p;
  if (value.as_list() != nullptr || value.as_map() != nullptr) p = to_property_value(value);
  auto held = p ? hold(Value(std::move(*p)), footprint.bytes) : hold(value, footprint.bytes);
  if (!held) return std::unexpected(std::move(held.error()));
  return true;
}

ExecResult<void> AggregatorState::update(const Value& value) {
  if (!distinct_) return fold(value);
  return update_distinct(value, false);
}

ExecResult<void> AggregatorState::update_distinct(const Value& value, bool counted) {
  if (value.is_null()) return {};
  auto fresh = first_sight(value, counted);
  if (!fresh) return std::unexpected(std::move(fresh.error()));
  // A distinct value collected is held already.
  if (!*fresh || kind_ == Kind::Collect) return {};
  return fold(value);
}

ExecResult<void> AggregatorState::set_fraction(const Value& fraction) {
  const PropertyValue* p = fraction.as_property();
  double f = std::nan("");
  if (p && p->is(PropertyKind::Integer)) f = static_cast<double>(p->as_integer());
  if (p && p->is(PropertyKind::Float)) f = p->as_float();
  if (!(f >= 0.0 && f <= 1.0)) {
    return std::unexpected(ExecutionError::runtime("The percentile must be a number between 0.0 and 1.0"));
  }
  fraction_ = f;
  return {};
}

ExecResult<void> AggregatorState::merge(AggregatorState&& o) {
  if (distinct_) {
    // What the other state's items hold was counted when it took them.
    if (kind_ == Kind::Collect && !o.side_) {
      for (const Value& v : o.collected_.items()) {
        if (auto s = update_distinct(v, true); !s) return s;
      }
      return {};
    }
    if (!o.side_) return {};
    for (const Value& v : o.side_->items) {
      if (auto s = update_distinct(v, true); !s) return s;
    }
    fraction_ = o.fraction_;
    return {};
  }
  switch (kind_) {
    case Kind::Count:
      count_ += o.count_;
      return {};
    case Kind::CountDistinct:
      if (o.side_) side().distinct_count.merge(o.side_->distinct_count);
      return {};
    case Kind::Sum:
      if (flag_ && o.flag_) {
        if (__builtin_add_overflow(int_sum_, o.int_sum_, &int_sum_)) return std::unexpected(overflow_error());
        return {};
      }
      if (flag_) {
        flag_ = false;
        float_sum_ = static_cast<double>(int_sum_);
      }
      float_sum_ += o.flag_ ? static_cast<double>(o.int_sum_) : o.float_sum_;
      return {};
    case Kind::Avg:
      float_sum_ += o.float_sum_;
      count_ += o.count_;
      return {};
    case Kind::Min:
    case Kind::Max:
      count_ += o.count_;
      if (!o.current_) return {};
      if (!current_) {
        current_ = std::move(o.current_);
        return {};
      }
      if (kind_ == Kind::Min ? PropertyValue::cmp(*o.current_, *current_) < 0
                             : PropertyValue::cmp(*o.current_, *current_) > 0) {
        current_ = std::move(o.current_);
      }
      return {};
    case Kind::Collect:
      if (!o.collected_.items().empty()) {
        auto& items = collected_.items_to_change();
        auto& more = o.collected_.items_to_change();
        items.insert(items.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
      }
      return {};
    case Kind::Percentile:
    case Kind::StDev:
      if (o.side_) {
        auto& samples = side().samples;
        samples.insert(samples.end(), o.side_->samples.begin(), o.side_->samples.end());
        fraction_ = o.fraction_;
      }
      return {};
  }
  TAVRISK_ASSERT(false);
  return {};
}

Value AggregatorState::take_result() {
  if (kind_ == Kind::Collect && distinct_ && side_) {
    auto& items = side_->items;
    if (!std::all_of(items.begin(), items.end(), [](const Value& v) { return v.as_property() != nullptr; })) {
      return Value(std::move(items));
    }
  }
  if (kind_ == Kind::Collect && !side_ && !all_properties(collected_.items())) {
    return Value::list(std::move(collected_));
  }
  return result();
}

Value AggregatorState::result() const {
  switch (kind_) {
    case Kind::Count:
      return Value(PropertyValue::integer(static_cast<std::int64_t>(count_)));
    case Kind::CountDistinct:
      return Value(PropertyValue::integer(side_ ? static_cast<std::int64_t>(side_->distinct_count.size()) : 0));
    case Kind::Sum:
      return Value(flag_ ? PropertyValue::integer(int_sum_) : PropertyValue::floating(float_sum_));
    case Kind::Avg:
      if (count_ == 0) return Value::null();
      return Value(PropertyValue::floating(float_sum_ / static_cast<double>(count_)));
    case Kind::Min:
    case Kind::Max:
      return current_ ? Value(*current_) : Value::null();
    case Kind::Collect: {
      // Without a side block the items are in the list the result shares.
      if (!side_) {
        // Nodes, relationships and paths come in the order they arrived.
        if (!all_properties(collected_.items())) return Value::list(collected_);
        if (collected_.items().empty()) return Value(PropertyValue::array({}));
      }
      const auto& items = side_ ? side_->items : collected_.items();
      if (!all_properties(items)) return Value(Value::List(items));
      PropertyValue::Array out;
      out.reserve(items.size());
      for (const Value& v : items) out.push_back(*v.as_property());
      // Distinct property values come in ascending order; no two of them
      // are one key, so the order is total.
      if (distinct_) {
        std::stable_sort(out.begin(), out.end(), [](const PropertyValue& a, const PropertyValue& b) {
          return PropertyValue::cmp(a, b) < 0;
        });
      }
      return Value(PropertyValue::array(std::move(out)));
    }
    case Kind::Percentile: {
      if (!side_ || side_->samples.empty()) return Value::null();
      std::vector<double> v = side_->samples;
      std::sort(v.begin(), v.end(), sample_before);
      const std::size_t n = v.size();
      if (flag_) {
        const double pos = static_cast<double>(n - 1) * fraction_;
        const auto lo = static_cast<std::size_t>(std::floor(pos));
        const std::size_t hi = std::min(n - 1, static_cast<std::size_t>(std::ceil(pos)));
        const double frac = pos - static_cast<double>(lo);
        return Value(PropertyValue::floating(frac * v[hi] + (1.0 - frac) * v[lo]));
      }
      const double c = std::ceil(static_cast<double>(n) * fraction_);
      std::size_t i = c <= 0.0 ? 0 : static_cast<std::size_t>(c) - 1;
      i = std::min(i, n - 1);
      return Value(PropertyValue::floating(v[i]));
    }
    case Kind::StDev: {
      if (!side_ || side_->samples.empty()) return Value::null();
      const auto& v = side_->samples;
      const double n = static_cast<double>(v.size());
      double sum = 0.0;
      for (double x : v) sum += x;
      const double mean = sum / n;
      double ss = 0.0;
      for (double x : v) ss += (x - mean) * (x - mean);
      const double divisor = flag_ ? n : std::max(n - 1.0, 1.0);
      return Value(PropertyValue::floating(std::sqrt(ss / divisor)));
    }
  }
  TAVRISK_ASSERT(false);
  return Value::null();
}

}  // namespace tavrisk::executor
