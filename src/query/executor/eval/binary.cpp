/*
 * Evaluates the query language's binary operators on property values and on runtime values.
 * eval_binary_op takes runtime values: it settles node identity, comparisons with null and runtime
 * lists first, then sends plain property values through binary_on_views to binary_into, which
 * switches on the operator. The operator functions write to an Out sink: a scalar goes into the
 * view, a larger result into the storage the view is assigned from, and a failure into the error
 * slot with false returned. Patterns compiled for =~ are kept per thread between calls.
 */
#include "query/executor/eval/binary.h"

#include <re2/re2.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "base/assert.h"
#include "query/executor/operator/deadline.h"
#include "query/executor/operator/memory.h"
#include "query/executor/eval/temporal_math.h"

namespace tavrisk::executor {

namespace {

using graph::Duration;
using K = graph::PropertyKind;

ExecutionError overflow_error() { return ExecutionError::runtime("integer overflow"); }

PropertyValue pv_bool(bool b) { return PropertyValue::boolean(b); }
PropertyValue pv_null() { return PropertyValue::null(); }

// ---- three-valued equality of IN ----

enum class Tri : std::uint8_t { False, True, Null };

// Verdict for two lists or maps in which no pair differed: one unknown pair makes the whole
// unknown. So [1, null] against [1, 2] is Null, while against [2, 2] the first pair has already
// given False.
Tri tri_fold(bool any_null) { return any_null ? Tri::Null : Tri::True; }

// a = the searched value, b = an item of the list.
Tri tri_equal(const PropView& a, const PropertyValue& b) {
  // Null is unknown beside anything, another null included, so null IN [null] ends as null and not
  // as true.
  if (a.is_null()) return Tri::Null;
  if (b.is(K::Array) && a.is(K::Array)) {
    const auto& xa = a.full->as_array();
    const auto& xb = b.as_array();
    // Lengths are compared before items, so [null] against [null, null] is False and not Null: no
    // values in place of the nulls could make the two equal.
    if (xa.size() != xb.size()) return Tri::False;
    bool any_null = false;
    for (std::size_t i = 0; i < xa.size(); ++i) {
      const Tri t = tri_equal(PropView::of(xa[i]), xb[i]);
      if (t == Tri::False) return Tri::False;
      // The loop goes on after an unknown pair, because a later pair that differs still makes the
      // whole result False.
      any_null |= t == Tri::Null;
    }
    return tri_fold(any_null);
  }
  if (b.is(K::Map) && a.is(K::Map)) {
    const auto& ma = a.full->as_map();
    const auto& mb = b.as_map();
    // With equal sizes, finding each key of one map in the other proves that both have the same
    // keys, so the second map needs no pass of its own. A missing key is a difference, not an
    // unknown.
    if (ma.size() != mb.size()) return Tri::False;
    bool any_null = false;
    for (const auto& [key, va] : ma) {
      auto it = mb.find(key);
      if (it == mb.end()) return Tri::False;
      const Tri t = tri_equal(PropView::of(va), it->second);
      if (t == Tri::False) return Tri::False;
      any_null |= t == Tri::Null;
    }
    return tri_fold(any_null);
  }
  if (b.is_null()) return Tri::Null;
  const PropView bv = PropView::of(b);
  if (views_equal(a, bv)) return Tri::True;
  if (a.is_numeric() && bv.is_numeric()) return a.as_double() == bv.as_double() ? Tri::True : Tri::False;
  return Tri::False;
}

Tri tri_equal(const PropertyValue& a, const PropertyValue& b) { return tri_equal(PropView::of(a), b); }

// ---- result sink ----

struct Out {
  PropView& view;
  // Holds a result that is built as a whole PropertyValue, such as a string, list or duration. The
  // view is assigned from it, so the caller keeps it alive for as long as the view is read.
  std::optional<PropertyValue>& storage;
  std::optional<ExecutionError>& error;

  // The setters return true, null included, and fail returns false, so an operator function can
  // end by returning the sink's answer directly. A null result is a success.
  bool null() {
    view.set_null();
    return true;
  }
  bool boolean(bool b) {
    view.set_bool(b);
    return true;
  }
  bool integer(std::int64_t i) {
    view.set_int(i);
    return true;
  }
  bool floating(double f) {
    view.set_float(f);
    return true;
  }
  bool owned(PropertyValue v) {
    view.assign(storage.emplace(std::move(v)));
    return true;
  }
  // The view keeps whatever it held before, so a caller must look at the returned false before
  // reading it.
  bool fail(ExecutionError e) {
    error.emplace(std::move(e));
    return false;
  }
  bool tri(Tri t) { return t == Tri::Null ? null() : boolean(t == Tri::True); }
};

// ---- regular expressions ----

// Compiled patterns are kept per thread: compiling is far costlier than
// matching, and a filter evaluates the same pattern on every row.
class RegexCache {
 public:
  // Finds the pattern by its exact text or compiles it into the slot whose turn it is. The
  // reference holds until a later miss reuses that slot, so it is for immediate use. A pattern
  // that does not compile is kept too, which spares compiling it again on the next row; the caller
  // has to test ok().
  const RE2& get(std::string_view pattern) {
    for (auto& slot : slots_) {
      if (slot && slot->pattern() == pattern) return *slot;
    }
    RE2::Options options;
    // A bad pattern reaches the user as a query error; without this setting RE2 would write it to
    // the log as well.
    options.set_log_errors(false);
    auto& slot = slots_[next_];
    // Slots are refilled in turn, however recently they were used: with 8 slots, the ninth
    // distinct pattern replaces the first.
    next_ = (next_ + 1) % slots_.size();
    slot = std::make_unique<RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
    return *slot;
  }

 private:
  std::array<std::unique_ptr<RE2>, 8> slots_;
  std::size_t next_ = 0;
};

bool regex_match(std::string_view text, std::string_view pattern, Out& o) {
  thread_local RegexCache cache;
  const RE2& re = cache.get(pattern);
  if (!re.ok()) return o.fail(ExecutionError::runtime("Invalid regex: " + re.error()));
  return o.boolean(RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re));
}

// ---- arithmetic ----

bool duration_sum(const Duration& a, const Duration& b, bool subtract, Out& o) {
  // Each field is combined on its own, with no carry into the next: 11 months plus 2 months is 13
  // months, and 86000 seconds plus 1000 seconds is 87000 seconds with the days unchanged.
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
  // One field that overflows fails the whole result, even if the other three fit.
  if (bad) return o.fail(overflow_error());
  return o.owned(PropertyValue::duration(out));
}

bool shift_datetime(std::int64_t millis, const Duration& d, bool subtract, Out& o) {
  if (subtract) return o.owned(subtract_duration_from_datetime(millis, d.months, d.days, d.seconds));
  return o.owned(add_duration_to_datetime(millis, d.months, d.days, d.seconds));
}

bool add(const PropView& l, const PropView& r, Out& o) {
  // Null is tested before the list cases, so [1] + null is null and does not append a null item.
  if (l.is_null() || r.is_null()) return o.null();
  if (l.is(K::Integer) && r.is(K::Integer)) {
    std::int64_t out;
    if (__builtin_add_overflow(l.i, r.i, &out)) return o.fail(overflow_error());
    return o.integer(out);
  }
  // Two integers have been dealt with above, so at least one side here is not an integer and the
  // sum is a float: 1 + 0.5 is 1.5. A sum too large for a double becomes infinity instead of an
  // overflow error.
  if (l.is_numeric() && r.is_numeric()) return o.floating(l.as_double() + r.as_double());
  if (l.is(K::String) && r.is(K::String)) {
    // A string built up in a loop is copied whole at each step: the copy
    // counts toward the deadline by its length.
    if (auto t = tick_expression((l.s.size() + r.s.size()) / kBytesPerTick); !t) return o.fail(std::move(t.error()));
    // The size is checked before the string is reserved, so a result over the limit fails as a
    // query error without first taking the memory.
    if (auto m = check_value_memory(l.s.size() + r.s.size()); !m) return o.fail(std::move(m.error()));
    std::string out;
    out.reserve(l.s.size() + r.s.size());
    out.append(l.s);
    out.append(r.s);
    return o.owned(PropertyValue::string(out));
  }
  if (l.is(K::Array) || r.is(K::Array)) {
    // A side that is not a list counts as the one item it will become: [1, 2] + 3 is charged as 3
    // items, both for the deadline and for memory.
    const std::size_t items = (l.is(K::Array) ? l.full->as_array().size() : 1) +
                              (r.is(K::Array) ? r.full->as_array().size() : 1);
    if (auto t = tick_expression(items); !t) return o.fail(std::move(t.error()));
    if (auto m = check_value_memory(items * sizeof(PropertyValue)); !m) return o.fail(std::move(m.error()));
  }
  // Joining two lists leaves each item at the depth it had, so the nesting check is needed only
  // when a lone value goes into a list.
  if (l.is(K::Array) != r.is(K::Array)) {
    // Appending a map nests it one level deeper.
    const PropView& item = l.is(K::Array) ? r : l;
    if (item.is(K::Map) && property_deeper_than(*item.full, kMaxValueNesting - 1)) return o.fail(nested_too_deeply());
  }
  if (l.is(K::Array) && r.is(K::Array)) {
    PropertyValue::Array out;
    out.reserve(l.full->as_array().size() + r.full->as_array().size());
    out.insert(out.end(), l.full->as_array().begin(), l.full->as_array().end());
    out.insert(out.end(), r.full->as_array().begin(), r.full->as_array().end());
    return o.owned(PropertyValue::array(std::move(out)));
  }
  if (l.is(K::Array)) {
    PropertyValue::Array out;
    out.reserve(l.full->as_array().size() + 1);
    out = l.full->as_array();
    out.push_back(r.materialize());
    return o.owned(PropertyValue::array(std::move(out)));
  }
  if (r.is(K::Array)) {
    PropertyValue::Array out;
    out.reserve(r.full->as_array().size() + 1);
    // The lone value goes in first, so operand order is kept: 1 + [2, 3] is [1, 2, 3].
    out.push_back(l.materialize());
    out.insert(out.end(), r.full->as_array().begin(), r.full->as_array().end());
    return o.owned(PropertyValue::array(std::move(out)));
  }
  // A datetime and a duration can be added in either order; subtract accepts them only with the
  // datetime on the left.
  if (l.is(K::DateTime) && r.is(K::Duration)) return shift_datetime(l.i, r.full->as_duration(), false, o);
  if (l.is(K::Duration) && r.is(K::DateTime)) return shift_datetime(r.i, l.full->as_duration(), false, o);
  if (l.is(K::Duration) && r.is(K::Duration)) {
    return duration_sum(l.full->as_duration(), r.full->as_duration(), false, o);
  }
  return o.fail(ExecutionError::type("Add requires numeric or string operands"));
}

bool subtract(const PropView& l, const PropView& r, Out& o) {
  if (l.is_null() || r.is_null()) return o.null();
  if (l.is(K::Integer) && r.is(K::Integer)) {
    std::int64_t out;
    if (__builtin_sub_overflow(l.i, r.i, &out)) return o.fail(overflow_error());
    return o.integer(out);
  }
  if (l.is_numeric() && r.is_numeric()) return o.floating(l.as_double() - r.as_double());
  if (l.is(K::DateTime) && r.is(K::DateTime)) {
    std::int64_t d;
    if (__builtin_sub_overflow(l.i, r.i, &d)) return o.fail(overflow_error());
    // The difference in milliseconds is split into days, seconds within the day and nanoseconds
    // within the second. For 90061500 that is 1 day, 90061 % 86400 = 3661 seconds and 500 *
    // 1000000 = 500000000 nanoseconds. Division truncates toward zero, so a negative difference
    // gives fields that are negative or 0: -1500 becomes 0 days, -1 second and -500000000
    // nanoseconds.
    Duration out;
    out.days = d / 86400000;
    out.seconds = (d / 1000) % 86400;
    out.nanos = static_cast<std::int32_t>((d % 1000) * 1000000);
    return o.owned(PropertyValue::duration(out));
  }
  if (l.is(K::DateTime) && r.is(K::Duration)) return shift_datetime(l.i, r.full->as_duration(), true, o);
  if (l.is(K::Duration) && r.is(K::Duration)) {
    return duration_sum(l.full->as_duration(), r.full->as_duration(), true, o);
  }
  return o.fail(ExecutionError::type("Sub requires numeric operands"));
}

bool multiply(const PropView& l, const PropView& r, Out& o) {
  if (l.is_null() || r.is_null()) return o.null();
  if (l.is(K::Integer) && r.is(K::Integer)) {
    std::int64_t out;
    if (__builtin_mul_overflow(l.i, r.i, &out)) return o.fail(overflow_error());
    return o.integer(out);
  }
  if (l.is_numeric() && r.is_numeric()) return o.floating(l.as_double() * r.as_double());
  return o.fail(ExecutionError::type("Mul requires numeric operands"));
}

bool divide(const PropView& l, const PropView& r, Out& o) {
  if (l.is_null() || r.is_null()) return o.null();
  if (l.is(K::Integer) && r.is(K::Integer)) {
    if (r.i == 0) return o.fail(ExecutionError::runtime("Division by zero"));
    // The lowest 64-bit integer divided by -1 would be 2^63, one more than the type can hold, and
    // the division itself is undefined in C++, so the pair has to be refused before dividing.
    if (l.i == std::numeric_limits<std::int64_t>::min() && r.i == -1) return o.fail(overflow_error());
    // The quotient is cut toward zero: 7 / 2 is 3 and -7 / 2 is -3.
    return o.integer(l.i / r.i);
  }
  // A zero divisor is an error between integers only: with a float on either side the double rules
  // apply, and 1 / 0.0 is infinity.
  if (l.is_numeric() && r.is_numeric()) return o.floating(l.as_double() / r.as_double());
  return o.fail(ExecutionError::type("Div requires numeric operands"));
}

bool modulo(const PropView& l, const PropView& r, Out& o) {
  if (l.is_null() || r.is_null()) return o.null();
  if (l.is(K::Integer) && r.is(K::Integer)) {
    if (r.i == 0) return o.fail(ExecutionError::runtime("Modulo by zero"));
    // The remainder would be 0, but C++ leaves % undefined when the matching quotient does not
    // fit, so this pair is refused as in divide.
    if (l.i == std::numeric_limits<std::int64_t>::min() && r.i == -1) return o.fail(overflow_error());
    // The result takes the sign of the left operand, as fmod does for floats: -7 % 3 is -1.
    return o.integer(l.i % r.i);
  }
  if (l.is_numeric() && r.is_numeric()) return o.floating(std::fmod(l.as_double(), r.as_double()));
  return o.fail(ExecutionError::type("Mod requires numeric operands"));
}

bool power(const PropView& l, const PropView& r, Out& o) {
  if (l.is_null() || r.is_null()) return o.null();
  // Two integers give a float here as well, unlike in the other arithmetic operators: 2 ^ 3 is 8.0
  // and 2 ^ -1 is 0.5. No integer overflow can arise.
  if (l.is_numeric() && r.is_numeric()) return o.floating(std::pow(l.as_double(), r.as_double()));
  return o.fail(ExecutionError::type("^ requires numeric operands"));
}

// ---- logic ----

enum class Logic : std::uint8_t { True, False, Null, Other };

// Sorts an operand for AND and OR. Other stands for a value that is neither Boolean nor null; it
// is kept apart instead of failing at once, because the opposite operand may settle the result
// alone.
Logic logic_of(const PropView& v) {
  if (v.is(K::Boolean)) return v.b ? Logic::True : Logic::False;
  if (v.is_null()) return Logic::Null;
  return Logic::Other;
}

bool logical_and(const PropView& l, const PropView& r, Out& o) {
  const Logic a = logic_of(l);
  const Logic b = logic_of(r);
  // A single false settles AND before the other side's type matters, so false AND null is false,
  // and so is false AND 3.
  if (a == Logic::False || b == Logic::False) return o.boolean(false);
  if (a == Logic::True && b == Logic::True) return o.boolean(true);
  // Null beside anything but false is null; what is left pairs a non-Boolean
  // with true or with another non-Boolean.
  if (b == Logic::Null || a == Logic::Null) return o.null();
  return o.fail(ExecutionError::type("AND requires booleans"));
}

bool logical_or(const PropView& l, const PropView& r, Out& o) {
  const Logic a = logic_of(l);
  const Logic b = logic_of(r);
  // A single true settles OR in the same way, so true OR null and true OR 3 are both true.
  if (a == Logic::True || b == Logic::True) return o.boolean(true);
  if (a == Logic::False && b == Logic::False) return o.boolean(false);
  // Null beside anything but true is null; what is left pairs a non-Boolean
  // with false or with another non-Boolean.
  if (a == Logic::Null || b == Logic::Null) return o.null();
  return o.fail(ExecutionError::type("OR requires booleans"));
}

// No single operand can settle XOR, so a null on either side gives null, even beside a
// non-Boolean: null XOR 3 is null, while true XOR 3 is a type error.
bool logical_xor(const PropView& l, const PropView& r, Out& o) {
  if (l.is_null()) return o.null();
  if (l.is(K::Boolean) && r.is(K::Boolean)) return o.boolean(l.b != r.b);
  if (r.is_null()) return o.null();
  return o.fail(ExecutionError::type("XOR requires boolean operands"));
}

// ---- membership ----

bool membership(const PropView& l, const PropView& r, Out& o) {
  if (r.is(K::Array)) {
    bool any_null = false;
    for (const PropertyValue& item : r.full->as_array()) {
      const Tri t = tri_equal(l, item);
      // A match ends the search and outweighs nulls met before it: 2 IN [null, 2] is true.
      if (t == Tri::True) return o.boolean(true);
      any_null |= t == Tri::Null;
    }
    // A miss is certain only if no comparison was unknown: 3 IN [null, 2] is null, 3 IN [1, 2] is
    // false. An empty list has nothing to compare, so even null IN [] is false.
    return any_null ? o.null() : o.boolean(false);
  }
  if (r.is(K::Vector)) {
    bool any_null = false;
    for (float f : r.full->as_vector()) {
      const Tri t = tri_equal(l, PropertyValue::floating(f));
      if (t == Tri::True) return o.boolean(true);
      // The items are numbers, so Null arises here only when the searched value is itself null.
      any_null |= t == Tri::Null;
    }
    return any_null ? o.null() : o.boolean(false);
  }
  return o.fail(ExecutionError::type("IN requires a list on the right"));
}

bool compare(BinaryOp op, const PropView& l, const PropView& r, Out& o) {
  if (l.is_null() || r.is_null()) return o.null();
  // Between two values that are not null, equality gives true or false whatever their kinds. The
  // ordering operators below give null for kinds with no order between them, as in 1 < 'a'.
  if (op == BinaryOp::Eq) return o.boolean(views_equal(l, r));
  if (op == BinaryOp::Ne) return o.boolean(!views_equal(l, r));
  const std::partial_ordering c = cypher_ordering(l, r);
  if (c == std::partial_ordering::unordered) return o.null();
  switch (op) {
    case BinaryOp::Lt:
      return o.boolean(c < 0);
    case BinaryOp::Le:
      return o.boolean(c <= 0);
    case BinaryOp::Gt:
      return o.boolean(c > 0);
    // Only Ge is left for the default: binary_into sends no operators here but the six
    // comparisons, and Eq and Ne have already returned.
    default:
      return o.boolean(c >= 0);
  }
}

// ---- runtime lists ----

// Three-valued equality of two runtime values, for lists that hold nodes,
// relationships or paths (which have no property-value form).
Tri tri_equal_values(const Value& a, const Value& b) {
  // When both sides convert, nulls inside lists and maps follow the three-valued rules of
  // tri_equal. Otherwise only a null operand itself is unknown, and Value's own equality decides
  // the rest.
  std::optional<PropertyValue> pa = to_property_value(a);
  std::optional<PropertyValue> pb = to_property_value(b);
  if (pa && pb) return tri_equal(*pa, *pb);
  if (a.is_null() || b.is_null()) return Tri::Null;
  return a == b ? Tri::True : Tri::False;
}

// Returns a copy of the items. A value without items gives an empty list, which looks the same as
// a list that is empty, so list_binary asks is_list_like before calling this.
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

// IN where one side has no property-value form: a node, relationship or
// path (or a list holding one) searched in a list, or any value searched in
// a runtime list that holds one. Nodes and relationships are found by
// identity, paths by their nodes and relationships; a null item or searched
// value makes a miss null; an empty list gives false.
ExecResult<Value> membership_of_values(const Value& l, const Value& r) {
  bool any_null = false;
  if (const Value::List* items = r.as_list()) {
    // A node or a relationship equals only itself and is unknown beside a
    // null: its identifier is compared with each item's, with no value
    // converted per item.
    if (l.is_node() || l.is_edge()) {
      const bool node = l.is_node();
      const std::uint64_t id = node ? l.node_id()->value : l.edge_id()->value;
      for (const Value& item : *items) {
        // The kind is tested together with the identifier, since a node and a relationship may
        // carry the same number and still be different things.
        if (node ? item.is_node() && item.node_id()->value == id : item.is_edge() && item.edge_id()->value == id) {
          return Value(pv_bool(true));
        }
        any_null |= item.is_null();
      }
      return Value(any_null ? pv_null() : pv_bool(false));
    }
    for (const Value& item : *items) {
      const Tri t = tri_equal_values(l, item);
      if (t == Tri::True) return Value(pv_bool(true));
      any_null |= t == Tri::Null;
    }
  } else if (const PropertyValue* p = r.as_property(); p && (p->is(K::Array) || p->is(K::Vector))) {
    // A property value never equals what has none: only a null item leaves
    // a miss unknown.
    if (p->is(K::Array)) {
      for (const PropertyValue& item : p->as_array()) any_null |= item.is_null();
    }
  } else {
    return std::unexpected(ExecutionError::type("IN requires a list on the right"));
  }
  return Value(any_null ? pv_null() : pv_bool(false));
}

// A runtime list acts as a list wherever one is expected. One whose items all
// have a property-value form behaves exactly as the Array with those items;
// the others (lists of nodes, relationships or paths) support membership,
// equality and concatenation by value.
std::optional<ExecResult<Value>> list_binary(BinaryOp op, const Value& l, const Value& r) {
  // Returning nullopt hands the operands back to eval_binary_op, which goes on with its own rules;
  // a value or an error from here is final.
  std::optional<PropertyValue> lp = to_property_value(l);
  // A node or a relationship has no property form, so neither does a list
  // beside it: the right side is not converted item by item for nothing.
  std::optional<PropertyValue> rp = lp ? to_property_value(r) : std::nullopt;
  // Once both sides have a property form, the operator runs through the same code as for stored
  // arrays, so a list gives one answer however it was made.
  if (lp && rp) {
    auto out = binary_on_views(op, PropView::of(*lp), PropView::of(*rp));
    if (!out) return ExecResult<Value>(std::unexpected(std::move(out.error())));
    return ExecResult<Value>(Value(std::move(*out)));
  }
  switch (op) {
    case BinaryOp::In:
      // In this case the runtime list is the left side. eval_binary_op then calls
      // membership_of_values itself, which accepts an Array or a Vector on the right and refuses
      // anything else.
      if (!r.is(Value::Kind::List)) return std::nullopt;
      return membership_of_values(l, r);
    case BinaryOp::Eq:
    case BinaryOp::Ne: {
      if (l.is_null() || r.is_null()) return ExecResult<Value>(Value(pv_null()));
      const bool equal = l == r;
      return ExecResult<Value>(Value(pv_bool(op == BinaryOp::Eq ? equal : !equal)));
    }
    case BinaryOp::Add: {
      if (l.is_null() || r.is_null()) return ExecResult<Value>(Value(pv_null()));
      // Appending a map nests it one level deeper.
      if (!is_list_like(l) && too_deep_to_hold(l)) return ExecResult<Value>(std::unexpected(nested_too_deeply()));
      if (!is_list_like(r) && too_deep_to_hold(r)) return ExecResult<Value>(std::unexpected(nested_too_deeply()));
      // Both sides are copied whole into the new list, a slot per item.
      auto copied = [](const Value& v) -> std::uint64_t {
        // A value that is not a list is appended whole and takes one slot.
        std::uint64_t items = 1;
        if (const Value::List* list = v.as_list()) items = list->size();
        if (const PropertyValue* p = v.as_property(); p && p->is(K::Array)) items = p->as_array().size();
        if (const PropertyValue* p = v.as_property(); p && p->is(K::Vector)) items = p->as_vector().size();
        return items * sizeof(Value) + value_footprint(v, kMaxValueNesting).bytes;
      };
      const std::uint64_t bytes = copied(l) + copied(r);
      if (auto m = check_value_memory(bytes); !m) return ExecResult<Value>(std::unexpected(std::move(m.error())));
      Value::List out;
      if (is_list_like(l)) {
        out = list_items_of(l);
      } else {
        out.push_back(l);
      }
      if (is_list_like(r)) {
        Value::List tail = list_items_of(r);
        // The tail is already a copy made for this call, so its items are moved and not copied a
        // second time.
        out.insert(out.end(), std::make_move_iterator(tail.begin()), std::make_move_iterator(tail.end()));
      } else {
        out.push_back(r);
      }
      if (auto t = tick_expression(out.size()); !t) return ExecResult<Value>(std::unexpected(std::move(t.error())));
      return ExecResult<Value>(Value(std::move(out)));
    }
    default:
      // Other operators have no meaning for a list that holds nodes, relationships or paths; back
      // in eval_binary_op they end in its type error.
      return std::nullopt;
  }
}

}  // namespace

// The 64-bit range reaches one further below zero than above it, so the lowest value has no
// positive counterpart, and negating it would be undefined in C++.
ExecResult<std::int64_t> checked_negate(std::int64_t v) {
  if (v == std::numeric_limits<std::int64_t>::min()) return std::unexpected(overflow_error());
  return -v;
}

// The lowest value is refused for the same reason as in checked_negate, since its absolute value
// does not fit either.
ExecResult<std::int64_t> checked_abs(std::int64_t v) {
  if (v == std::numeric_limits<std::int64_t>::min()) return std::unexpected(overflow_error());
  return v < 0 ? -v : v;
}

// Gives the order behind <, <=, > and >=. A pair of kinds without a branch here, null included, is
// unordered, which compare turns into a null result.
std::partial_ordering cypher_ordering(const PropView& a, const PropView& b) {
  switch (a.kind) {
    case K::String:
      // compare may return any negative or positive number; comparing that with 0 keeps only its
      // sign as the ordering. The comparison goes byte by byte, so 'Z' comes before 'a'.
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
        // The first field that differs decides, from months down to nanoseconds, with no
        // conversion between units: 1 month ranks above 40 days because the months differ before
        // the days are looked at.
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

// nullopt stands both for a right side that is no list and for a failed evaluation, so a caller
// that needs the error itself has to use binary_on_views. An unknown result is not nullopt but a
// null value.
std::optional<PropertyValue> eval_in_list(const PropertyValue& value, const PropertyValue& list) {
  if (!list.is(K::Array) && !list.is(K::Vector)) return std::nullopt;
  auto out = binary_on_views(BinaryOp::In, PropView::of(value), PropView::of(list));
  if (!out) return std::nullopt;
  return std::move(*out);
}

// Tells whether b occurs in a, as a Boolean and not as a position. Operands that are not both
// strings give null; an empty b is found in every string.
PropertyValue string_position_op(const PropertyValue& a, const PropertyValue& b) {
  if (!a.is(K::String) || !b.is(K::String)) return pv_null();
  return pv_bool(a.as_string().find(b.as_string()) != std::string_view::npos);
}

// Builds a deep copy in property form, or gives nullopt if the value is, or holds at any depth,
// something without one, such as a node. The cost grows with the whole value, which is why
// list_binary converts its right side only after the left has succeeded.
std::optional<PropertyValue> to_property_value(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Property:
      return *value.as_property();
    case Value::Kind::Null:
      // Null has a property form, so null items do not keep a list from converting.
      return PropertyValue::null();
    case Value::Kind::List: {
      PropertyValue::Array out;
      out.reserve(value.as_list()->size());
      for (const Value& item : *value.as_list()) {
        std::optional<PropertyValue> p = to_property_value(item);
        // One item without a property form gives up the whole list, as leaving it out would change
        // the length and the meaning.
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

// Returns false exactly when it has set error, and the view is meaningful only on true. The
// storage is not cleared here, so a caller that reuses it across calls must read the result from
// the view and not judge by whether the storage is filled.
bool binary_into(BinaryOp op, const PropView& l, const PropView& r, PropView& view,
                 std::optional<PropertyValue>& storage, std::optional<ExecutionError>& error) {
  Out o{view, storage, error};
  switch (op) {
    case BinaryOp::Eq:
    case BinaryOp::Ne:
    case BinaryOp::Lt:
    case BinaryOp::Le:
    case BinaryOp::Gt:
    case BinaryOp::Ge:
      return compare(op, l, r, o);
    case BinaryOp::And:
      return logical_and(l, r, o);
    case BinaryOp::Or:
      return logical_or(l, r, o);
    case BinaryOp::Xor:
      return logical_xor(l, r, o);
    case BinaryOp::Add:
      return add(l, r, o);
    case BinaryOp::Sub:
      return subtract(l, r, o);
    case BinaryOp::Mul:
      return multiply(l, r, o);
    case BinaryOp::Div:
      return divide(l, r, o);
    case BinaryOp::Mod:
      return modulo(l, r, o);
    case BinaryOp::Pow:
      return power(l, r, o);
    case BinaryOp::StartsWith:
      if (l.is(K::String) && r.is(K::String)) return o.boolean(l.s.starts_with(r.s));
      // STARTS WITH, ENDS WITH and CONTAINS give null for an operand that is not a string, where
      // =~ below reports a type error.
      return o.null();
    case BinaryOp::EndsWith:
      if (l.is(K::String) && r.is(K::String)) return o.boolean(l.s.ends_with(r.s));
      return o.null();
    case BinaryOp::Contains:
      if (l.is(K::String) && r.is(K::String)) return o.boolean(l.s.find(r.s) != std::string_view::npos);
      return o.null();
    case BinaryOp::In:
      return membership(l, r, o);
    case BinaryOp::RegexMatch:
      if (l.is_null() || r.is_null()) return o.null();
      if (l.is(K::String) && r.is(K::String)) return regex_match(l.s, r.s, o);
      return o.fail(ExecutionError::type("=~ requires string operands"));
  }
  // The switch has no default, which lets the compiler warn when an operator lacks a case. This
  // point is reached only by a value that matches none of the cases above.
  TAVRISK_ASSERT(false);
  return o.null();
}

ExecResult<PropertyValue> binary_on_views(BinaryOp op, const PropView& l, const PropView& r) {
  PropView view;
  std::optional<PropertyValue> storage;
  std::optional<ExecutionError> error;
  if (!binary_into(op, l, r, view, storage, error)) return std::unexpected(std::move(*error));
  // The storage starts empty in this call, so it is filled only if the operator built an owned
  // result, which is moved out. Any other result is made from the view.
  if (storage) return std::move(*storage);
  return view.materialize();
}

ExecResult<Value> eval_binary_op(BinaryOp op, Value left, Value right) {
  // Nodes have no property form and would end in the type error below, so equality between two of
  // them is settled here by identifier.
  if ((op == BinaryOp::Eq || op == BinaryOp::Ne) && left.is_node() && right.is_node()) {
    const bool same = *left.node_id() == *right.node_id();
    return Value(pv_bool(op == BinaryOp::Eq ? same : !same));
  }
  // Null compares as null beside anything: a node, relationship, path, list
  // or map no less than a property value (an OPTIONAL MATCH's missing node
  // meets a bound one in `b = a`).
  if (query::is_comparison(op) && (left.is_null() || right.is_null())) return Value(pv_null());
  // This has to come before the property steps: a runtime list is not a property value, and even
  // [1] + 2 would be refused there.
  if (left.is(Value::Kind::List) || right.is(Value::Kind::List)) {
    if (auto out = list_binary(op, left, right)) return std::move(*out);
  }
  // Stands in for a runtime null, so that the null rules of binary_into apply to it. It is static,
  // so its address stays valid and it is built once.
  static const PropertyValue kNull;
  const PropertyValue* lp = left.is(Value::Kind::Null) ? &kNull : left.as_property();
  // A value without a property form can still be looked for in a list: the answer is false, or
  // null if the list holds a null. This test must come before the type error on the next line.
  if (!lp && op == BinaryOp::In && !left.is(Value::Kind::Map)) return membership_of_values(left, right);
  if (!lp) return std::unexpected(ExecutionError::type("Binary op requires property values"));
  const PropertyValue* rp = right.is(Value::Kind::Null) ? &kNull : right.as_property();
  if (!rp) return std::unexpected(ExecutionError::type("Binary op requires property values"));
  auto out = binary_on_views(op, PropView::of(*lp), PropView::of(*rp));
  if (!out) return std::unexpected(std::move(out.error()));
  return Value(std::move(*out));
}

}  // namespace tavrisk::executor
