#include "query/executor/eval/binary.h"

#include <re2/re2.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "query/executor/eval/temporal_math.h"

namespace tavrisk::executor {

namespace {

using graph::Duration;
using K = graph::PropertyKind;

ExecutionError overflow_error() { return ExecutionError::runtime("integer overflow"); }

PropertyValue pv_bool(bool b) { return PropertyValue::boolean(b); }
PropertyValue pv_null() { return PropertyValue::null(); }

std::int64_t wrapping_negate(std::int64_t v) noexcept {
  return static_cast<std::int64_t>(std::uint64_t{0} - static_cast<std::uint64_t>(v));
}

// ---- three-valued equality of IN ----

enum class Tri : std::uint8_t { False, True, Null };

Tri tri_equal(const PropertyValue& a, const PropertyValue& b);

Tri tri_fold(bool any_null) { return any_null ? Tri::Null : Tri::True; }

Tri tri_equal(const PropertyValue& a, const PropertyValue& b) {
  if (a.is_null()) return Tri::Null;
  if (b.is(K::Array) && a.is(K::Array)) {
    const auto& xa = a.as_array();
    const auto& xb = b.as_array();
    if (xa.size() != xb.size()) return Tri::False;
    bool any_null = false;
    for (std::size_t i = 0; i < xa.size(); ++i) {
      const Tri t = tri_equal(xa[i], xb[i]);
      if (t == Tri::False) return Tri::False;
      any_null |= t == Tri::Null;
    }
    return tri_fold(any_null);
  }
  if (b.is(K::Map) && a.is(K::Map)) {
    const auto& ma = a.as_map();
    const auto& mb = b.as_map();
    if (ma.size() != mb.size()) return Tri::False;
    bool any_null = false;
    for (const auto& [key, va] : ma) {
      auto it = mb.find(key);
      if (it == mb.end()) return Tri::False;
      const Tri t = tri_equal(va, it->second);
      if (t == Tri::False) return Tri::False;
      any_null |= t == Tri::Null;
    }
    return tri_fold(any_null);
  }
  if (!b.is(K::Array) && !b.is(K::Map) && b.is_null()) return Tri::Null;
  if (a == b) return Tri::True;
  const bool an = a.is(K::Integer) || a.is(K::Float);
  const bool bn = b.is(K::Integer) || b.is(K::Float);
  if (an && bn) {
    const double x = a.is(K::Float) ? a.as_float() : static_cast<double>(a.as_integer());
    const double y = b.is(K::Float) ? b.as_float() : static_cast<double>(b.as_integer());
    return x == y ? Tri::True : Tri::False;
  }
  return Tri::False;
}

// ---- regular expressions ----

// Compiled patterns are kept per thread: compiling is far costlier than
// matching, and a filter evaluates the same pattern on every row.
class RegexCache {
 public:
  const RE2& get(std::string_view pattern) {
    for (auto& slot : slots_) {
      if (slot && slot->pattern() == pattern) return *slot;
    }
    RE2::Options options;
    options.set_log_errors(false);
    auto& slot = slots_[next_];
    next_ = (next_ + 1) % slots_.size();
    slot = std::make_unique<RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
    return *slot;
  }

 private:
  std::array<std::unique_ptr<RE2>, 8> slots_;
  std::size_t next_ = 0;
};

ExecResult<PropertyValue> regex_match(std::string_view text, std::string_view pattern) {
  thread_local RegexCache cache;
  const RE2& re = cache.get(pattern);
  if (!re.ok()) return std::unexpected(ExecutionError::runtime("Invalid regex: " + re.error()));
  return pv_bool(RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re));
}

// ---- arithmetic ----

ExecResult<PropertyValue> duration_sum(const Duration& a, const Duration& b, bool subtract) {
  Duration out;
  bool bad = false;
  if (subtract) {
    bad |= __builtin_sub_overflow(a.months, b.months, &out.months);
    bad |= __builtin_sub_overflow(a.days, b.days, &out.days);
    bad |= __builtin_sub_overflow(a.seconds, b.seconds, &out.seconds);
    bad |= __builtin_sub_overflow(a.nanos, b.nanos, &out.nanos);
  } else {
    bad |= __builtin_add_overflow(a.months, b.months, &out.months);
    bad |= __builtin_add_overflow(a.days, b.days, &out.days);
    bad |= __builtin_add_overflow(a.seconds, b.seconds, &out.seconds);
    bad |= __builtin_add_overflow(a.nanos, b.nanos, &out.nanos);
  }
  if (bad) return std::unexpected(overflow_error());
  return PropertyValue::duration(out);
}

PropertyValue shift_datetime(std::int64_t millis, const Duration& d, bool subtract) {
  if (subtract) {
    return add_duration_to_datetime(millis, wrapping_negate(d.months), wrapping_negate(d.days),
                                    wrapping_negate(d.seconds));
  }
  return add_duration_to_datetime(millis, d.months, d.days, d.seconds);
}

ExecResult<PropertyValue> add(const PropView& l, const PropView& r) {
  if (l.is_null() || r.is_null()) return pv_null();
  if (l.is(K::String) && r.is(K::String)) {
    std::string out;
    out.reserve(l.s.size() + r.s.size());
    out.append(l.s);
    out.append(r.s);
    return PropertyValue::string(out);
  }
  if (l.is(K::Integer) && r.is(K::Integer)) {
    std::int64_t out;
    if (__builtin_add_overflow(l.i, r.i, &out)) return std::unexpected(overflow_error());
    return PropertyValue::integer(out);
  }
  if (l.is_numeric() && r.is_numeric()) return PropertyValue::floating(l.as_double() + r.as_double());
  if (l.is(K::Array) && r.is(K::Array)) {
    PropertyValue::Array out;
    out.reserve(l.full->as_array().size() + r.full->as_array().size());
    out.insert(out.end(), l.full->as_array().begin(), l.full->as_array().end());
    out.insert(out.end(), r.full->as_array().begin(), r.full->as_array().end());
    return PropertyValue::array(std::move(out));
  }
  if (l.is(K::Array)) {
    PropertyValue::Array out;
    out.reserve(l.full->as_array().size() + 1);
    out = l.full->as_array();
    out.push_back(r.materialize());
    return PropertyValue::array(std::move(out));
  }
  if (r.is(K::Array)) {
    PropertyValue::Array out;
    out.reserve(r.full->as_array().size() + 1);
    out.push_back(l.materialize());
    out.insert(out.end(), r.full->as_array().begin(), r.full->as_array().end());
    return PropertyValue::array(std::move(out));
  }
  if (l.is(K::DateTime) && r.is(K::Duration)) return shift_datetime(l.i, r.full->as_duration(), false);
  if (l.is(K::Duration) && r.is(K::DateTime)) return shift_datetime(r.i, l.full->as_duration(), false);
  if (l.is(K::Duration) && r.is(K::Duration)) {
    return duration_sum(l.full->as_duration(), r.full->as_duration(), false);
  }
  return std::unexpected(ExecutionError::type("Add requires numeric or string operands"));
}

ExecResult<PropertyValue> subtract(const PropView& l, const PropView& r) {
  if (l.is_null() || r.is_null()) return pv_null();
  if (l.is(K::Integer) && r.is(K::Integer)) {
    std::int64_t out;
    if (__builtin_sub_overflow(l.i, r.i, &out)) return std::unexpected(overflow_error());
    return PropertyValue::integer(out);
  }
  if (l.is_numeric() && r.is_numeric()) return PropertyValue::floating(l.as_double() - r.as_double());
  if (l.is(K::DateTime) && r.is(K::DateTime)) {
    std::int64_t d;
    if (__builtin_sub_overflow(l.i, r.i, &d)) return std::unexpected(overflow_error());
    Duration out;
    out.days = d / 86400000;
    out.seconds = (d / 1000) % 86400;
    out.nanos = static_cast<std::int32_t>((d % 1000) * 1000000);
    return PropertyValue::duration(out);
  }
  if (l.is(K::DateTime) && r.is(K::Duration)) return shift_datetime(l.i, r.full->as_duration(), true);
  if (l.is(K::Duration) && r.is(K::Duration)) {
    return duration_sum(l.full->as_duration(), r.full->as_duration(), true);
  }
  return std::unexpected(ExecutionError::type("Sub requires numeric operands"));
}

ExecResult<PropertyValue> multiply(const PropView& l, const PropView& r) {
  if (l.is_null() || r.is_null()) return pv_null();
  if (l.is(K::Integer) && r.is(K::Integer)) {
    std::int64_t out;
    if (__builtin_mul_overflow(l.i, r.i, &out)) return std::unexpected(overflow_error());
    return PropertyValue::integer(out);
  }
  if (l.is_numeric() && r.is_numeric()) return PropertyValue::floating(l.as_double() * r.as_double());
  return std::unexpected(ExecutionError::type("Mul requires numeric operands"));
}

ExecResult<PropertyValue> divide(const PropView& l, const PropView& r) {
  if (l.is_null() || r.is_null()) return pv_null();
  if (l.is(K::Integer) && r.is(K::Integer)) {
    if (r.i == 0) return std::unexpected(ExecutionError::runtime("Division by zero"));
    if (l.i == std::numeric_limits<std::int64_t>::min() && r.i == -1) return std::unexpected(overflow_error());
    return PropertyValue::integer(l.i / r.i);
  }
  if (l.is_numeric() && r.is_numeric()) return PropertyValue::floating(l.as_double() / r.as_double());
  return std::unexpected(ExecutionError::type("Div requires numeric operands"));
}

ExecResult<PropertyValue> modulo(const PropView& l, const PropView& r) {
  if (l.is_null() || r.is_null()) return pv_null();
  if (l.is(K::Integer) && r.is(K::Integer)) {
    if (r.i == 0) return std::unexpected(ExecutionError::runtime("Modulo by zero"));
    if (l.i == std::numeric_limits<std::int64_t>::min() && r.i == -1) return std::unexpected(overflow_error());
    return PropertyValue::integer(l.i % r.i);
  }
  if (l.is_numeric() && r.is_numeric()) return PropertyValue::floating(std::fmod(l.as_double(), r.as_double()));
  return std::unexpected(ExecutionError::type("Mod requires numeric operands"));
}

ExecResult<PropertyValue> power(const PropView& l, const PropView& r) {
  if (l.is_null() || r.is_null()) return pv_null();
  if (l.is_numeric() && r.is_numeric()) return PropertyValue::floating(std::pow(l.as_double(), r.as_double()));
  return std::unexpected(ExecutionError::type("^ requires numeric operands"));
}

// ---- logic ----

enum class Logic : std::uint8_t { True, False, Null, Other };

Logic logic_of(const PropView& v) {
  if (v.is_null()) return Logic::Null;
  if (v.is(K::Boolean)) return v.b ? Logic::True : Logic::False;
  return Logic::Other;
}

ExecResult<PropertyValue> logical_and(const PropView& l, const PropView& r) {
  const Logic a = logic_of(l);
  const Logic b = logic_of(r);
  if (a == Logic::False || b == Logic::False) return pv_bool(false);
  if (a == Logic::True && b == Logic::True) return pv_bool(true);
  // Null beside anything but false is null; what is left pairs a non-Boolean
  // with true or with another non-Boolean.
  if (b == Logic::Null || a == Logic::Null) return pv_null();
  return std::unexpected(ExecutionError::type("AND requires booleans"));
}

ExecResult<PropertyValue> logical_or(const PropView& l, const PropView& r) {
  const Logic a = logic_of(l);
  const Logic b = logic_of(r);
  if (a == Logic::True || b == Logic::True) return pv_bool(true);
  if (a == Logic::False && b == Logic::False) return pv_bool(false);
  // Null beside anything but true is null; what is left pairs a non-Boolean
  // with false or with another non-Boolean.
  if (a == Logic::Null || b == Logic::Null) return pv_null();
  return std::unexpected(ExecutionError::type("OR requires booleans"));
}

ExecResult<PropertyValue> logical_xor(const PropView& l, const PropView& r) {
  if (l.is_null()) return pv_null();
  if (l.is(K::Boolean) && r.is(K::Boolean)) return pv_bool(l.b != r.b);
  if (r.is_null()) return pv_null();
  return std::unexpected(ExecutionError::type("XOR requires boolean operands"));
}

// ---- membership ----

ExecResult<PropertyValue> membership(const PropView& l, const PropView& r) {
  if (r.is(K::Array)) {
    const auto& items = r.full->as_array();
    if (items.empty()) return pv_bool(false);
    const PropertyValue left = l.materialize();
    bool any_null = false;
    for (const PropertyValue& item : items) {
      const Tri t = tri_equal(left, item);
      if (t == Tri::True) return pv_bool(true);
      any_null |= t == Tri::Null;
    }
    return any_null ? pv_null() : pv_bool(false);
  }
  if (r.is(K::Vector)) {
    const auto& items = r.full->as_vector();
    if (items.empty()) return pv_bool(false);
    const PropertyValue left = l.materialize();
    bool any_null = false;
    for (float f : items) {
      const Tri t = tri_equal(left, PropertyValue::floating(f));
      if (t == Tri::True) return pv_bool(true);
      any_null |= t == Tri::Null;
    }
    return any_null ? pv_null() : pv_bool(false);
  }
  return std::unexpected(ExecutionError::type("IN requires a list on the right"));
}

PropertyValue compare(BinaryOp op, const PropView& l, const PropView& r) {
  if (l.is_null() || r.is_null()) return pv_null();
  if (op == BinaryOp::Eq) return pv_bool(views_equal(l, r));
  if (op == BinaryOp::Ne) return pv_bool(!views_equal(l, r));
  const std::partial_ordering o = cypher_ordering(l, r);
  if (o == std::partial_ordering::unordered) return pv_null();
  switch (op) {
    case BinaryOp::Lt:
      return pv_bool(o < 0);
    case BinaryOp::Le:
      return pv_bool(o <= 0);
    case BinaryOp::Gt:
      return pv_bool(o > 0);
    default:
      return pv_bool(o >= 0);
  }
}

// ---- runtime lists ----

// Three-valued equality of two runtime values, for lists that hold nodes,
// relationships or paths (which have no property-value form).
Tri tri_equal_values(const Value& a, const Value& b) {
  std::optional<PropertyValue> pa = to_property_value(a);
  std::optional<PropertyValue> pb = to_property_value(b);
  if (pa && pb) return tri_equal(*pa, *pb);
  if (a.is_null() || b.is_null()) return Tri::Null;
  return a == b ? Tri::True : Tri::False;
}

Value::List list_items_of(const Value& v) {
  if (const Value::List* list = v.as_list()) return *list;
  Value::List out;
  if (const PropertyValue* p = v.as_property()) {
    if (auto items = p->as_list_items()) {
      out.reserve(items->size());
      for (PropertyValue& item : *items) out.emplace_back(std::move(item));
    }
  }
  return out;
}

bool is_list_like(const Value& v) {
  if (v.is(Value::Kind::List)) return true;
  const PropertyValue* p = v.as_property();
  return p && (p->is(K::Array) || p->is(K::Vector));
}

// A runtime list acts as a list wherever one is expected. One whose items all
// have a property-value form behaves exactly as the Array with those items;
// the others (lists of nodes, relationships or paths) support membership,
// equality and concatenation by value.
std::optional<ExecResult<Value>> list_binary(BinaryOp op, const Value& l, const Value& r) {
  std::optional<PropertyValue> lp = to_property_value(l);
  std::optional<PropertyValue> rp = to_property_value(r);
  if (lp && rp) {
    auto out = binary_on_views(op, PropView::of(*lp), PropView::of(*rp));
    if (!out) return ExecResult<Value>(std::unexpected(std::move(out.error())));
    return ExecResult<Value>(Value(std::move(*out)));
  }
  switch (op) {
    case BinaryOp::In: {
      if (!r.is(Value::Kind::List)) return std::nullopt;
      const Value::List& items = *r.as_list();
      bool any_null = false;
      for (const Value& item : items) {
        const Tri t = tri_equal_values(l, item);
        if (t == Tri::True) return ExecResult<Value>(Value(pv_bool(true)));
        any_null |= t == Tri::Null;
      }
      return ExecResult<Value>(Value(any_null ? pv_null() : pv_bool(false)));
    }
    case BinaryOp::Eq:
    case BinaryOp::Ne: {
      if (l.is_null() || r.is_null()) return ExecResult<Value>(Value(pv_null()));
      const bool equal = l == r;
      return ExecResult<Value>(Value(pv_bool(op == BinaryOp::Eq ? equal : !equal)));
    }
    case BinaryOp::Add: {
      if (l.is_null() || r.is_null()) return ExecResult<Value>(Value(pv_null()));
      Value::List out;
      if (is_list_like(l)) {
        out = list_items_of(l);
      } else {
        out.push_back(l);
      }
      if (is_list_like(r)) {
        Value::List tail = list_items_of(r);
        out.insert(out.end(), std::make_move_iterator(tail.begin()), std::make_move_iterator(tail.end()));
      } else {
        out.push_back(r);
      }
      return ExecResult<Value>(Value(std::move(out)));
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

ExecResult<std::int64_t> checked_negate(std::int64_t v) {
  if (v == std::numeric_limits<std::int64_t>::min()) return std::unexpected(overflow_error());
  return -v;
}

ExecResult<std::int64_t> checked_abs(std::int64_t v) {
  if (v == std::numeric_limits<std::int64_t>::min()) return std::unexpected(overflow_error());
  return v < 0 ? -v : v;
}

std::partial_ordering cypher_ordering(const PropView& a, const PropView& b) {
  switch (a.kind) {
    case K::String:
      if (b.is(K::String)) return a.s.compare(b.s) <=> 0;
      break;
    case K::Integer:
    case K::DateTime:
      if (b.is(K::Integer) || b.is(K::DateTime)) return a.i <=> b.i;
      if (a.is(K::Integer) && b.is(K::Float)) return static_cast<double>(a.i) <=> b.f;
      break;
    case K::Float:
      if (b.is(K::Float)) return a.f <=> b.f;
      if (b.is(K::Integer)) return a.f <=> static_cast<double>(b.i);
      break;
    case K::Boolean:
      if (b.is(K::Boolean)) return a.b <=> b.b;
      break;
    case K::Duration:
      if (b.is(K::Duration)) {
        const Duration& x = a.full->as_duration();
        const Duration& y = b.full->as_duration();
        if (auto c = x.months <=> y.months; c != 0) return c;
        if (auto c = x.days <=> y.days; c != 0) return c;
        if (auto c = x.seconds <=> y.seconds; c != 0) return c;
        return x.nanos <=> y.nanos;
      }
      break;
    default:
      break;
  }
  return std::partial_ordering::unordered;
}

std::partial_ordering cypher_ordering(const PropertyValue& a, const PropertyValue& b) {
  return cypher_ordering(PropView::of(a), PropView::of(b));
}

std::optional<PropertyValue> eval_in_list(const PropertyValue& value, const PropertyValue& list) {
  if (!list.is(K::Array) && !list.is(K::Vector)) return std::nullopt;
  auto out = membership(PropView::of(value), PropView::of(list));
  if (!out) return std::nullopt;
  return std::move(*out);
}

PropertyValue string_position_op(const PropertyValue& a, const PropertyValue& b) {
  if (!a.is(K::String) || !b.is(K::String)) return pv_null();
  return pv_bool(a.as_string().find(b.as_string()) != std::string_view::npos);
}

std::optional<PropertyValue> to_property_value(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Property:
      return *value.as_property();
    case Value::Kind::Null:
      return PropertyValue::null();
    case Value::Kind::List: {
      PropertyValue::Array out;
      out.reserve(value.as_list()->size());
      for (const Value& item : *value.as_list()) {
        std::optional<PropertyValue> p = to_property_value(item);
        if (!p) return std::nullopt;
        out.push_back(std::move(*p));
      }
      return PropertyValue::array(std::move(out));
    }
    case Value::Kind::Map: {
      PropertyValue::Map out;
      for (const auto& [key, item] : value.as_map()->entries()) {
        std::optional<PropertyValue> p = to_property_value(item);
        if (!p) return std::nullopt;
        out.emplace(key, std::move(*p));
      }
      return PropertyValue::map(std::move(out));
    }
    default:
      return std::nullopt;
  }
}

ExecResult<PropertyValue> binary_on_views(BinaryOp op, const PropView& l, const PropView& r) {
  switch (op) {
    case BinaryOp::Eq:
    case BinaryOp::Ne:
    case BinaryOp::Lt:
    case BinaryOp::Le:
    case BinaryOp::Gt:
    case BinaryOp::Ge:
      return compare(op, l, r);
    case BinaryOp::And:
      return logical_and(l, r);
    case BinaryOp::Or:
      return logical_or(l, r);
    case BinaryOp::Xor:
      return logical_xor(l, r);
    case BinaryOp::Add:
      return add(l, r);
    case BinaryOp::Sub:
      return subtract(l, r);
    case BinaryOp::Mul:
      return multiply(l, r);
    case BinaryOp::Div:
      return divide(l, r);
    case BinaryOp::Mod:
      return modulo(l, r);
    case BinaryOp::Pow:
      return power(l, r);
    case BinaryOp::StartsWith:
      if (l.is(K::String) && r.is(K::String)) return pv_bool(l.s.starts_with(r.s));
      return pv_null();
    case BinaryOp::EndsWith:
      if (l.is(K::String) && r.is(K::String)) return pv_bool(l.s.ends_with(r.s));
      return pv_null();
    case BinaryOp::Contains:
      if (l.is(K::String) && r.is(K::String)) return pv_bool(l.s.find(r.s) != std::string_view::npos);
      return pv_null();
    case BinaryOp::In:
      return membership(l, r);
    case BinaryOp::RegexMatch:
      if (l.is_null() || r.is_null()) return pv_null();
      if (l.is(K::String) && r.is(K::String)) return regex_match(l.s, r.s);
      return std::unexpected(ExecutionError::type("=~ requires string operands"));
  }
  return pv_null();
}

ExecResult<Value> eval_binary_op(BinaryOp op, Value left, Value right) {
  if ((op == BinaryOp::Eq || op == BinaryOp::Ne) && left.is_node() && right.is_node()) {
    const bool same = *left.node_id() == *right.node_id();
    return Value(pv_bool(op == BinaryOp::Eq ? same : !same));
  }
  if (left.is(Value::Kind::List) || right.is(Value::Kind::List)) {
    if (auto out = list_binary(op, left, right)) return std::move(*out);
  }
  static const PropertyValue kNull;
  const PropertyValue* lp = left.is(Value::Kind::Null) ? &kNull : left.as_property();
  if (!lp) return std::unexpected(ExecutionError::type("Binary op requires property values"));
  const PropertyValue* rp = right.is(Value::Kind::Null) ? &kNull : right.as_property();
  if (!rp) return std::unexpected(ExecutionError::type("Binary op requires property values"));
  auto out = binary_on_views(op, PropView::of(*lp), PropView::of(*rp));
  if (!out) return std::unexpected(std::move(out.error()));
  return Value(std::move(*out));
}

}  // namespace tavrisk::executor
