// The binary operators of the query language over evaluated operands, and the
// comparison order they use. Pure functions; a thread-local cache of compiled
// regular expressions is the only state.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>

#include "graph/model/property.h"
#include "query/executor/eval/prop_view.h"
#include "query/executor/record/execution_error.h"
#include "query/executor/record/value.h"
#include "query/parser/ast.h"

namespace tavrisk::executor {

using query::BinaryOp;

// Applies the operator to two evaluated operands; both are consumed.
ExecResult<Value> eval_binary_op(BinaryOp op, Value left, Value right);

// The operator over two property values (nulls included). Views borrow, so no
// operand is copied; only results that need it (a concatenated string, a
// built list) allocate.
ExecResult<graph::PropertyValue> binary_on_views(BinaryOp op, const PropView& left, const PropView& right);

// The same for hot paths: the result is written into `out`; a result that
// owns memory is put into `storage` and `out` views it. On failure `error` is
// set and false is returned.
bool binary_into(BinaryOp op, const PropView& left, const PropView& right, PropView& out,
                 std::optional<graph::PropertyValue>& storage, std::optional<ExecutionError>& error);

// The comparison order of <, <=, > and >=: unordered when the pair is not
// comparable (mixed kinds, NaN, lists, maps).
std::partial_ordering cypher_ordering(const graph::PropertyValue& a, const graph::PropertyValue& b);
std::partial_ordering cypher_ordering(const PropView& a, const PropView& b);

// Prefix test without a library call for the short prefixes queries use.
inline bool has_prefix(std::string_view text, std::string_view prefix) noexcept {
  if (prefix.size() > text.size()) return false;
  if (prefix.size() <= 16) {
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      if (text[i] != prefix[i]) return false;
    }
    return true;
  }
  return text.starts_with(prefix);
}

// The commonest operator shapes over two scalars of one kind, decided in
// place; false leaves the pair to binary_into. Agrees with binary_into on
// every pair it decides.
[[gnu::always_inline]] inline bool binary_scalar_fast(BinaryOp op, const PropView& l, const PropView& r,
                                                     PropView& out) noexcept {
  using K = graph::PropertyKind;
  if (l.kind != r.kind) return false;
  switch (l.kind) {
    case K::Integer:
      switch (op) {
        case BinaryOp::Eq: out.set_bool(l.i == r.i); return true;
        case BinaryOp::Ne: out.set_bool(l.i != r.i); return true;
        case BinaryOp::Lt: out.set_bool(l.i < r.i); return true;
        case BinaryOp::Le: out.set_bool(l.i <= r.i); return true;
        case BinaryOp::Gt: out.set_bool(l.i > r.i); return true;
        case BinaryOp::Ge: out.set_bool(l.i >= r.i); return true;
        default: return false;
      }
    case K::Boolean:
      switch (op) {
        case BinaryOp::And: out.set_bool(l.b && r.b); return true;
        case BinaryOp::Or: out.set_bool(l.b || r.b); return true;
        case BinaryOp::Eq: out.set_bool(l.b == r.b); return true;
        case BinaryOp::Ne: out.set_bool(l.b != r.b); return true;
        default: return false;
      }
    case K::String:
      switch (op) {
        case BinaryOp::StartsWith: out.set_bool(has_prefix(l.s, r.s)); return true;
        case BinaryOp::EndsWith: out.set_bool(l.s.ends_with(r.s)); return true;
        case BinaryOp::Eq: out.set_bool(l.s == r.s); return true;
        case BinaryOp::Ne: out.set_bool(l.s != r.s); return true;
        default: return false;
      }
    default:
      return false;
  }
}

// Membership with three-valued equality: a Boolean or the null value; nothing
// when `list` is not a list (an Array or a Vector).
std::optional<graph::PropertyValue> eval_in_list(const graph::PropertyValue& value, const graph::PropertyValue& list);

// Whether the string a contains the string b; null unless both are strings.
graph::PropertyValue string_position_op(const graph::PropertyValue& a, const graph::PropertyValue& b);

// A runtime list or map whose items are all property values (or nulls), at
// any depth, as one property value; nothing when an item is a node, a
// relationship or a path.
std::optional<graph::PropertyValue> to_property_value(const Value& value);

// Integer arithmetic that reports overflow instead of wrapping.
ExecResult<std::int64_t> checked_negate(std::int64_t v);
ExecResult<std::int64_t> checked_abs(std::int64_t v);

}  // namespace tavrisk::executor
