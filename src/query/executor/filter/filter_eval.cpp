/*
 * Evaluates a bound expression against one row and reduces it to a value or to the verdict of a
 * WHERE. An Evaluator walks the tree recursively: operands land in Slots on the stack, are read as
 * property views, and go through one operator table, which applies null handling, coerced equality
 * and overflow checks. Operands that have no property value, such as nodes, take the path over
 * whole runtime values, which turns back to the table when both sides convert. Errors travel up as
 * unexpected results and end the evaluation. Both sides of a binary operator are evaluated before
 * the operator is chosen, AND and OR included.
 */
#include "query/executor/filter/filter_eval.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/assert.h"
#include "query/executor/eval/in_list_set.h"
#include "query/executor/eval/binary.h"
#include "query/executor/eval/comprehensions.h"
#include "query/executor/eval/evaluator.h"
#include "query/executor/eval/functions.h"
#include "query/executor/eval/structural.h"

namespace tavrisk::executor {

namespace {

using graph::PropertyValue;
using query::BinaryOp;
using query::Expression;
using query::UnaryOp;
using K = graph::PropertyKind;
using EK = query::ExprKind;
using Status = std::expected<void, ExecutionError>;

// Shared by the checked integer operators and unary minus, so that they all fail with one message.
ExecutionError overflow_error() { return ExecutionError::runtime("integer overflow"); }

// Whether `s` is `word` (lower case) in any mix of ASCII letter cases.
bool equals_word(std::string_view s, std::string_view word) {
  // Equal lengths let the loop index both strings with one counter; they also rule out padded text
  // such as "true ".
  if (s.size() != word.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // Folds A to Z only, without the locale: 'T' becomes 't', and other bytes must match exactly.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

// The Boolean picks the word to look for, so "TRUE" equals true, while "yes" equals neither true
// nor false.
bool string_bool_eq(std::string_view s, bool b) { return b ? equals_word(s, "true") : equals_word(s, "false"); }

}  // namespace

// Equality across kinds, with the same answer whichever side comes first: 1 equals 1.0 and 'True'
// equals true, but 1 does not equal '1'. Callers here that follow null rules test for null
// beforehand, since this function can only say true or false.
bool coerced_eq(const PropView& a, const PropView& b) {
  if (a.kind == b.kind) return views_equal(a, b);
  switch (a.kind) {
    case K::Integer:
      if (b.is(K::Float)) return static_cast<double>(a.i) == b.f;
      // An integer matches a date-time when the stored integers are the same; no unit is
      // converted.
      if (b.is(K::DateTime)) return a.i == b.i;
      return false;
    case K::Float:
      return b.is(K::Integer) && a.f == static_cast<double>(b.i);
    case K::DateTime:
      return b.is(K::Integer) && a.i == b.i;
    case K::String:
      return b.is(K::Boolean) && string_bool_eq(a.s, b.b);
    case K::Boolean:
      return b.is(K::String) && string_bool_eq(b.s, a.b);
    // The remaining mixed pairs are unequal rather than an error; an array and a vector differ
    // even when they hold the same numbers.
    default:
      return false;
  }
}

bool coerced_eq(const PropertyValue& a, const PropertyValue& b) { return coerced_eq(PropView::of(a), PropView::of(b)); }

namespace filter_eval {

// Three-valued AND. A false on either side decides before null and type are looked at, so the
// order of the tests matters: false AND 1 is false, null AND 1 is null, and true AND 1 is a type
// error.
ExecResult<PropertyValue> logical_and(const PropView& l, const PropView& r) {
  if (l.is(K::Boolean) && r.is(K::Boolean)) return PropertyValue::boolean(l.b && r.b);
  if ((l.is(K::Boolean) && !l.b) || (r.is(K::Boolean) && !r.b)) return PropertyValue::boolean(false);
  if (l.is_null() || r.is_null()) return PropertyValue::null();
  return std::unexpected(ExecutionError::type("AND requires boolean operands"));
}

// The mirror of logical_and, with true as the deciding value: true OR 1 is true, null OR false is
// null, false OR 1 is a type error.
ExecResult<PropertyValue> logical_or(const PropView& l, const PropView& r) {
  if (l.is(K::Boolean) && r.is(K::Boolean)) return PropertyValue::boolean(l.b || r.b);
  if ((l.is(K::Boolean) && l.b) || (r.is(K::Boolean) && r.b)) return PropertyValue::boolean(true);
  if (l.is_null() || r.is_null()) return PropertyValue::null();
  return std::unexpected(ExecutionError::type("OR requires boolean operands"));
}

// Adds numbers or joins strings. Null is tested first, so null + 'a' is null and not an error,
// whereas 1 + 'a' is a type error.
ExecResult<PropertyValue> arithmetic_add(const PropView& l, const PropView& r) {
  if (l.is_null() || r.is_null()) return PropertyValue::null();
  if (l.is(K::Integer) && r.is(K::Integer)) {
    std::int64_t out;
    // Signed overflow is undefined in C++, so the builtin detects it: 9223372036854775807 + 1
    // gives the error instead of a wrapped sum.
    if (__builtin_add_overflow(l.i, r.i, &out)) return std::unexpected(overflow_error());
    return PropertyValue::integer(out);
  }
  // Two integers have returned by now, so at least one side is a float and the sum is too: 1 + 2.5
  // gives 3.5.
  if (l.is_numeric() && r.is_numeric()) return PropertyValue::floating(l.as_double() + r.as_double());
  if (l.is(K::String) && r.is(K::String)) {
    std::string out;
    out.reserve(l.s.size() + r.s.size());
    out.append(l.s);
    out.append(r.s);
    return PropertyValue::string(out);
  }
  return std::unexpected(ExecutionError::type("Addition requires numeric or string operands"));
}

// Follows arithmetic_add in nulls, overflow and mixed numbers, but has no string form: 'ab' - 'b'
// is a type error.
ExecResult<PropertyValue> arithmetic_sub(const PropView& l, const PropView& r) {
  if (l.is_null() || r.is_null()) return PropertyValue::null();
  if (l.is(K::Integer) && r.is(K::Integer)) {
    std::int64_t out;
    if (__builtin_sub_overflow(l.i, r.i, &out)) return std::unexpected(overflow_error());
    return PropertyValue::integer(out);
  }
  if (l.is_numeric() && r.is_numeric()) return PropertyValue::floating(l.as_double() - r.as_double());
  return std::unexpected(ExecutionError::type("Subtraction requires numeric operands"));
}

// The same pattern again: integers stay integers with an overflow check, a float on either side
// makes the product a float.
ExecResult<PropertyValue> arithmetic_mul(const PropView& l, const PropView& r) {
  if (l.is_null() || r.is_null()) return PropertyValue::null();
  if (l.is(K::Integer) && r.is(K::Integer)) {
    std::int64_t out;
    if (__builtin_mul_overflow(l.i, r.i, &out)) return std::unexpected(overflow_error());
    return PropertyValue::integer(out);
  }
  if (l.is_numeric() && r.is_numeric()) return PropertyValue::floating(l.as_double() * r.as_double());
  return std::unexpected(ExecutionError::type("Multiplication requires numeric operands"));
}

// Integer division truncates toward zero, so 7 / 2 is 3 and -7 / 2 is -3. The zero check covers
// integer pairs only; with a float on either side the quotient follows floating-point rules, and 7
// / 2.0 is 3.5.
ExecResult<PropertyValue> arithmetic_div(const PropView& l, const PropView& r) {
  if (l.is_null() || r.is_null()) return PropertyValue::null();
  if (l.is(K::Integer) && r.is(K::Integer)) {
    if (r.i == 0) return std::unexpected(ExecutionError::runtime("Division by zero"));
    // The one integer quotient that does not fit: negating the smallest 64-bit value gives 2^63,
    // one more than the largest. Without this test the division would be undefined.
    if (l.i == std::numeric_limits<std::int64_t>::min() && r.i == -1) return std::unexpected(overflow_error());
    return PropertyValue::integer(l.i / r.i);
  }
  if (l.is_numeric() && r.is_numeric()) return PropertyValue::floating(l.as_double() / r.as_double());
  return std::unexpected(ExecutionError::type("Division requires numeric operands"));
}

// The remainder takes the sign of the dividend in both the integer and the float form: -7 % 3 is
// -1 and fmod(-7.0, 3.0) is -1.0.
ExecResult<PropertyValue> arithmetic_mod(const PropView& l, const PropView& r) {
  if (l.is_null() || r.is_null()) return PropertyValue::null();
  if (l.is(K::Integer) && r.is(K::Integer)) {
    // Must come before the % below, which is undefined for a zero divisor; the float branch leaves
    // zero to fmod.
    if (r.i == 0) return std::unexpected(ExecutionError::runtime("Modulo by zero"));
    if (r.i == -1) return PropertyValue::integer(0);  // also for the smallest integer, whose quotient overflows
    return PropertyValue::integer(l.i % r.i);
  }
  if (l.is_numeric() && r.is_numeric()) return PropertyValue::floating(std::fmod(l.as_double(), r.as_double()));
  return std::unexpected(ExecutionError::type("Modulo requires numeric operands"));
}

ExecResult<PropertyValue> regex_match(const PropView& text, const PropView& pattern) {
  // Same rules and messages as the general operator: null gives null, two
  // strings match unanchored, anything else is a type error.
  return binary_on_views(BinaryOp::RegexMatch, text, pattern);
}

// Checks the right side before the shared operator sees it: whatever is neither array nor vector,
// a null included, is a type error, even when the searched value is null.
ExecResult<PropertyValue> eval_in(const PropView& value, const PropView& list) {
  if (!list.is(K::Array) && !list.is(K::Vector)) {
    return std::unexpected(ExecutionError::type("IN requires a list on the right side"));
  }
  return binary_on_views(BinaryOp::In, value, list);
}

namespace {

// Declared ahead because binary_views, which other files can link to, is defined before the table
// it forwards to.
ExecResult<PropertyValue> on_views(BinaryOp op, const PropView& l, const PropView& r);

}  // namespace

// Gives the operator table external linkage. FilterOperator passes this function to
// ChunkExpression::compile, so evaluation by chunk applies the same rules as evaluation by row; a
// change to on_views reaches both.
ExecResult<PropertyValue> binary_views(BinaryOp op, const PropView& l, const PropView& r) { return on_views(op, l, r); }

namespace {

// The operator table for two property views. Each group settles null for itself: comparisons
// return null when either side is null, AND and OR may still decide, and the string tests return
// null for anything but two strings.
ExecResult<PropertyValue> on_views(BinaryOp op, const PropView& l, const PropView& r) {
  switch (op) {
    case BinaryOp::Eq:
      if (l.is_null() || r.is_null()) return PropertyValue::null();
      // Nulls are gone by here, so values of unrelated kinds compare as plain false, and as true
      // under <>.
      return PropertyValue::boolean(coerced_eq(l, r));
    case BinaryOp::Ne:
      if (l.is_null() || r.is_null()) return PropertyValue::null();
      return PropertyValue::boolean(!coerced_eq(l, r));
    case BinaryOp::Lt:
    case BinaryOp::Le:
    case BinaryOp::Gt:
    case BinaryOp::Ge: {
      if (l.is_null() || r.is_null()) return PropertyValue::null();
      const std::partial_ordering o = cypher_ordering(l, r);
      // Operands without an order between them (NaN is the usual case) give null, not false. The
      // difference shows under NOT: NOT null stays null and the row is still dropped, whereas NOT
      // false would keep it.
      if (o == std::partial_ordering::unordered) return PropertyValue::null();
      switch (op) {
        case BinaryOp::Lt: return PropertyValue::boolean(o < 0);
        case BinaryOp::Le: return PropertyValue::boolean(o <= 0);
        case BinaryOp::Gt: return PropertyValue::boolean(o > 0);
        default:
          // The outer case labels admit four operators and three are handled above, so only >= can
          // arrive here.
          TAVRISK_ASSERT(op == BinaryOp::Ge);
          return PropertyValue::boolean(o >= 0);
      }
    }
    case BinaryOp::And: return logical_and(l, r);
    case BinaryOp::Or: return logical_or(l, r);
    case BinaryOp::Add: return arithmetic_add(l, r);
    case BinaryOp::Sub: return arithmetic_sub(l, r);
    case BinaryOp::Mul: return arithmetic_mul(l, r);
    case BinaryOp::Div: return arithmetic_div(l, r);
    case BinaryOp::Mod: return arithmetic_mod(l, r);
    case BinaryOp::Pow:
    case BinaryOp::Xor: return binary_on_views(op, l, r);
    // The three string tests do not raise type errors: a number on either side gives null, so the
    // row fails the filter quietly.
    case BinaryOp::StartsWith:
      if (l.is(K::String) && r.is(K::String)) return PropertyValue::boolean(l.s.starts_with(r.s));
      return PropertyValue::null();
    case BinaryOp::EndsWith:
      if (l.is(K::String) && r.is(K::String)) return PropertyValue::boolean(l.s.ends_with(r.s));
      return PropertyValue::null();
    case BinaryOp::Contains:
      // An empty needle is found at position 0, so every string contains ''.
      if (l.is(K::String) && r.is(K::String)) return PropertyValue::boolean(l.s.find(r.s) != std::string_view::npos);
      return PropertyValue::null();
    case BinaryOp::In: return eval_in(l, r);
    case BinaryOp::RegexMatch: return regex_match(l, r);
  }
  // Each case above returns; this line only gives a result for a value outside the enumeration.
  return PropertyValue::null();
}

// The result of one sub-evaluation. Leaves (literals, variables, property
// reads) are evaluated by the general evaluator into a slot that borrows from
// the row, the expression or the store; operator results are property values
// of the slot's own, or runtime values. Views point into the slot, so it
// never moves.
class Slot {
 public:
  Slot() = default;
  // Deleting the copy operations also suppresses the implicit moves, which would leave view_
  // pointing into the old object.
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

  // Marks the slot as a leaf and hands out the part the general evaluator fills. Call it to write;
  // afterwards read through property(), value() or take().
  EvalSlot& leaf() {
    state_ = State::Leaf;
    return leaf_;
  }
  void set_scratch(PropertyValue p) {
    state_ = State::Scratch;
    // Move first, then take the view: a view of the parameter would dangle once this call returns.
    scratch_ = std::move(p);
    view_ = PropView::of(scratch_);
  }
  // Takes no view here; property() builds one on demand from the stored value.
  void set_owned(Value v) {
    state_ = State::Owned;
    owned_ = std::move(v);
  }

  // The property value, for a Property value or either null; nullptr for
  // nodes, relationships, paths, lists and maps.
  const PropView* property() {
    switch (state_) {
      case State::Leaf:
        return leaf_.property();
      case State::Scratch:
        return &view_;
      case State::Owned:
        if (const PropertyValue* p = owned_.as_property()) {
          view_ = PropView::of(*p);
          return &view_;
        }
        // A runtime null is shown as a null view, so operators meet one kind of null wherever it
        // came from.
        if (owned_.is(Value::Kind::Null)) {
          view_ = PropView::null();
          return &view_;
        }
        return nullptr;
    }
    TAVRISK_ASSERT(false);
    return nullptr;
  }

  // The value when it is not a property value (a node, relationship, path,
  // runtime list or map), read in place; nullptr otherwise.
  const Value* value() {
    // Callers ask property() first and come here only when it gave nullptr; that keeps an owned
    // runtime null on the property path.
    if (state_ == State::Leaf) return leaf_.property() ? nullptr : &leaf_.value();
    return state_ == State::Owned && !owned_.as_property() ? &owned_ : nullptr;
  }

  // Moves the content out, so it must be the last use of the slot: pointers obtained from
  // property() or value() are not to be read afterwards.
  Value take() {
    switch (state_) {
      case State::Leaf:
        return leaf_.take();
      case State::Scratch:
        return Value(std::move(scratch_));
      case State::Owned:
        return std::move(owned_);
    }
    TAVRISK_ASSERT(false);
    return Value::null();
  }

 private:
  enum class State : std::uint8_t { Leaf, Scratch, Owned };
  State state_ = State::Owned;
  EvalSlot leaf_;
  PropertyValue scratch_;
  PropView view_;
  Value owned_;
};

// The state of one evaluation. It borrows the row and the store, which must outlive it, and
// carries the depth that its recursive calls share.
struct Evaluator {
  const RowRef& record;
  const graph::GraphStore& store;
  std::size_t depth = 0;

  // The central dispatch: operands, CASE branches and the callbacks given to the shared helpers
  // come back through here, so the depth check sees them. On an error `out` holds no usable
  // result, and callers return at once.
  Status into(const BoundExpr& expr, Slot& out) {
    const DepthGuard level(depth);
    if (level.too_deep()) {
      // A very deep tree ends as an ordinary query error instead of exhausting the thread's stack.
      return std::unexpected(ExecutionError::runtime("Expression nested too deeply to evaluate"));
    }
    switch (expr.kind) {
      case BoundKind::Literal:
      case BoundKind::Property:
      case BoundKind::Variable:
        // The same rules in both evaluators: the general one borrows.
        return eval_into(expr, record, store, out.leaf());
      case BoundKind::Binary:
        return binary(expr, out);
      case BoundKind::Unary:
        return unary(expr, out);
      case BoundKind::Index:
        return index(expr, out);
      // The other kinds produce a whole Value, which the slot then owns; the cases above can avoid
      // that by borrowing or by computing a property value.
      default: {
        auto v = owned(expr);
        if (!v) return std::unexpected(std::move(v.error()));
        out.set_owned(std::move(*v));
        return {};
      }
    }
  }

  // For callers that need a value outliving the slot, such as the callbacks of eval_case and
  // eval_structural.
  ExecResult<Value> eval(const BoundExpr& expr) {
    Slot slot;
    if (auto s = into(expr, slot); !s) return std::unexpected(std::move(s.error()));
    return slot.take();
  }

  // There is no short circuit: in `false AND 1 / 0 = 1` the right side is evaluated too, and its
  // division error is the result.
  Status binary(const BoundExpr& b, Slot& out) {
    Slot left;
    if (auto s = into(b.args[0], left); !s) return s;
    Slot right;
    if (auto s = into(b.args[1], right); !s) return s;
    const PropView* l = left.property();
    const PropView* r = right.property();
    if (l && r) {
      // A list set attached to the expression itself may answer IN without a scan. When decide()
      // declines, nothing has been written and the ordinary path below takes over.
      if (b.in_set) {
        PropView decided;
        if (b.in_set->decide(*l, decided)) {
          out.set_scratch(decided.materialize());
          return {};
        }
      }
      // Here the set is looked up by the list this row supplies. The array test comes first
      // because the lookup dereferences the full value behind the view; no set, or no decision,
      // falls through to on_views.
      if (b.in_memo && r->is(K::Array)) {
        PropView decided;
        const InListSet* set = b.in_memo->find(*r->full);
        if (set && set->decide(*l, decided)) {
          out.set_scratch(decided.materialize());
          return {};
        }
      }
      auto v = on_views(b.binary_op(), *l, *r);
      if (!v) return std::unexpected(std::move(v.error()));
      out.set_scratch(std::move(*v));
      return {};
    }
    // With no property view on the right, the operand may be a runtime list. This attempt only
    // reads both slots, so they are still intact if it declines.
    if (const Value* list = b.in_memo && !r ? right.value() : nullptr; list && in_kept_set(b, left, l, *list, out)) {
      return {};
    }
    // Both slots are emptied here, so l and r must not be used past this point.
    auto v = evaluate_binary_op(b.binary_op(), left.take(), right.take());
    if (!v) return std::unexpected(std::move(v.error()));
    out.set_owned(std::move(*v));
    return {};
  }

  // IN of a runtime list of nodes and relationships answered by its set,
  // when there is one.
  [[gnu::noinline]] static bool in_kept_set(const BoundExpr& b, Slot& left, const PropView* l, const Value& list,
                                            Slot& out) {
    const InListSet* set = b.in_memo->find(list);
    if (set == nullptr) return false;
    PropView decided;
    const Value* searched = l ? nullptr : left.value();
    // The searched side is either a property view or a whole value such as a node, and each has
    // its own decide(). Returning false leaves `out` unwritten, and the caller carries on with the
    // general operator.
    if (l ? !set->decide(*l, decided) : searched == nullptr || !set->decide(*searched, decided)) return false;
    out.set_scratch(decided.materialize());
    return true;
  }

  // list[i] reads its operands in place, so a list bound in the row is not
  // copied to take one item out of it.
  Status index(const BoundExpr& e, Slot& out) {
    Slot container;
    if (auto s = into(e.args[0], container); !s) return s;
    Slot position;
    if (auto s = into(e.args[1], position); !s) return s;
    const PropView* list = container.property();
    std::optional<Value> item = list_item(list, list ? nullptr : container.value(), position.property());
    // The operands are moved out only if list_item gave nothing. eval_index then handles the rest,
    // from the original operands.
    out.set_owned(item ? std::move(*item) : eval_index(container.take(), position.take(), store));
    return {};
  }

  Status unary(const BoundExpr& u, Slot& out) {
    Slot operand;
    if (auto s = into(u.args[0], operand); !s) return s;
    const PropView* p = operand.property();
    switch (u.unary_op()) {
      case UnaryOp::IsNull:
      case UnaryOp::IsNotNull: {
        // Nodes, lists and other values without a property view are not null, so `n IS NOT NULL`
        // is true for a node.
        const bool is_null = p && p->is_null();
        out.set_scratch(PropertyValue::boolean(u.unary_op() == UnaryOp::IsNull ? is_null : !is_null));
        return {};
      }
      // Keeps three-valued logic: NOT null is null, which a filter drops just like false. Numbers,
      // strings and nodes are type errors.
      case UnaryOp::Not:
        if (p && p->is_null()) {
          out.set_scratch(PropertyValue::null());
          return {};
        }
        if (p && p->is(K::Boolean)) {
          out.set_scratch(PropertyValue::boolean(!p->b));
          return {};
        }
        return std::unexpected(ExecutionError::type("NOT requires boolean"));
      case UnaryOp::Minus:
        if (p && p->is_null()) {
          out.set_scratch(PropertyValue::null());
          return {};
        }
        if (p && p->is(K::Integer)) {
          // The smallest 64-bit integer has no positive counterpart, so negating it would
          // overflow.
          if (p->i == std::numeric_limits<std::int64_t>::min()) return std::unexpected(overflow_error());
          out.set_scratch(PropertyValue::integer(-p->i));
          return {};
        }
        if (p && p->is(K::Float)) {
          out.set_scratch(PropertyValue::floating(-p->f));
          return {};
        }
        return std::unexpected(ExecutionError::type("Negation requires numeric type"));
    }
    TAVRISK_ASSERT(false);
    return {};
  }

  // Evaluates the kinds whose result is a whole Value. List and map literals go to the general
  // evaluator with no callback into this one, while eval_structural receives `recurse` for its
  // subexpressions, so those keep the filter's rules.
  ExecResult<Value> owned(const BoundExpr& expr) {
    switch (expr.kind) {
      case BoundKind::Case:
        return eval_case(expr);
      case BoundKind::Parameter:
        return eval_parameter(expr, record);
      case BoundKind::List:
      case BoundKind::Map:
        return eval_bound(expr, record, store);
      default: {
        // Function calls, indexing, comprehensions and the like are common to
        // every evaluator; the kinds dispatch answers itself go back to it.
        auto recurse = [this](const BoundExpr& e) { return eval(e); };
        return eval_structural(expr, record, store, recurse, recurse);
      }
    }
  }

  // The first callback yields values, the second decides conditions. A condition that is null or
  // not Boolean counts as unmet and raises no error, unlike the top-level predicate in
  // evaluate_predicate.
  ExecResult<Value> eval_case(const BoundExpr& c) {
    return eval_case_expression(
        c, [this](const BoundExpr& e) { return eval(e); },
        [this](const BoundExpr& e) -> ExecResult<bool> {
          Slot w;
          if (auto s = into(e, w); !s) return std::unexpected(std::move(s.error()));
          const PropView* p = w.property();
          return p && p->is(K::Boolean) && p->b;
        });
  }
};

// A runtime list or map as the property value it stands for, when every item
// has one.
const PropertyValue* as_property_operand(const Value& v, std::optional<PropertyValue>& holder) {
  // Static, so the pointer returned for a null stays valid after the call.
  static const PropertyValue kNull;
  if (v.is(Value::Kind::Null)) return &kNull;
  if (const PropertyValue* p = v.as_property()) return p;
  if (v.is(Value::Kind::List) || v.is(Value::Kind::Map)) {
    // The converted copy lives in the caller's holder, which must therefore outlast the returned
    // pointer. A list that contains a node does not convert, and the result is nullptr.
    holder = to_property_value(v);
    if (holder) return &*holder;
  }
  return nullptr;
}

}  // namespace

// Applies an operator to whole values. Operands are first reduced to property values, so a runtime
// list [1, 2] is treated like a stored array; only if one side cannot be reduced does the general
// operator decide.
ExecResult<Value> evaluate_binary_op(BinaryOp op, Value left, Value right) {
  std::optional<PropertyValue> lh;
  std::optional<PropertyValue> rh;
  const PropertyValue* lp = as_property_operand(left, lh);
  const PropertyValue* rp = as_property_operand(right, rh);
  if (!lp || !rp) {
    // Catches cases such as `n IN 5` with a node on the left, so that they report the same error
    // as eval_in. A map on the left is left to the general operator.
    if (op == BinaryOp::In && lp == nullptr && !left.is(Value::Kind::Map) && rp != nullptr && !rp->is(K::Array) &&
        !rp->is(K::Vector)) {
      return std::unexpected(ExecutionError::type("IN requires a list on the right side"));
    }
    // Nodes, relationships, paths and the lists that hold them mean in a
    // filter what they mean everywhere else.
    return eval_binary_op(op, std::move(left), std::move(right));
  }
  // The views borrow from the operands and the two holders, all of which live until this function
  // returns.
  auto out = on_views(op, PropView::of(*lp), PropView::of(*rp));
  if (!out) return std::unexpected(std::move(out.error()));
  return Value(std::move(*out));
}

// Each call starts a new Evaluator, so nesting depth is counted from zero per expression.
ExecResult<Value> evaluate_expression(const BoundExpr& expr, const RowRef& record, const graph::GraphStore& store) {
  Evaluator ev{record, store};
  return ev.eval(expr);
}

// Turns the result into a verdict: true keeps the row, false and null drop it, and anything else,
// a node included, is an error. With a null age, `n.age > 30` is null and the row is dropped.
ExecResult<bool> evaluate_predicate(const BoundExpr& predicate, const RowRef& record,
                                    const graph::GraphStore& store) {
  Evaluator ev{record, store};
  Slot slot;
  if (auto s = ev.into(predicate, slot); !s) return std::unexpected(std::move(s.error()));
  const PropView* p = slot.property();
  if (p && p->is(K::Boolean)) return p->b;
  if (p && p->is_null()) return false;
  return std::unexpected(ExecutionError::type("Predicate must evaluate to boolean"));
}

// Compiles on every call, against an empty schema. The temporary bound expression lives until the
// call it is passed to has returned.
ExecResult<Value> evaluate_expression(const Expression& expr, const RowRef& record, const graph::GraphStore& store) {
  return evaluate_expression(compile_expression(expr, Schema{}, &store), record, store);
}

// The fallback for a predicate not yet bound: FilterOperator uses the bound overload once its
// first pull has compiled the predicate, which spares a compilation per row.
ExecResult<bool> evaluate_predicate(const Expression& predicate, const RowRef& record,
                                    const graph::GraphStore& store) {
  return evaluate_predicate(compile_expression(predicate, Schema{}, &store), record, store);
}

}  // namespace filter_eval
}  // namespace tavrisk::executor
