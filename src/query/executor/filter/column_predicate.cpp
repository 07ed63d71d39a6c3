#include "query/executor/filter/column_predicate.h"

#include "graph/store.h"
#include "query/executor/eval/prop_view.h"
#include "query/executor/filter/filter_eval.h"

namespace tavrisk::executor {

namespace {

using query::BinaryOp;
using K = graph::PropertyKind;

bool comparable(BinaryOp op) {
  switch (op) {
    case BinaryOp::Eq:
    case BinaryOp::Ne:
    case BinaryOp::Lt:
    case BinaryOp::Le:
    case BinaryOp::Gt:
    case BinaryOp::Ge:
    case BinaryOp::StartsWith:
    case BinaryOp::EndsWith:
    case BinaryOp::Contains:
      return true;
    default:
      return false;
  }
}

bool is_scalar(const graph::PropertyValue& v) {
  switch (v.kind()) {
    case K::Integer:
    case K::Float:
    case K::Boolean:
    case K::String:
      return true;
    default:
      return false;
  }
}

// Collects the comparisons of an AND tree, left to right.
template <class Add>
bool flatten(const BoundExpr& e, Add&& add) {
  if (e.kind != BoundKind::Binary) return false;
  if (e.binary_op() == BinaryOp::And) return flatten(e.args[0], add) && flatten(e.args[1], add);
  return add(e);
}

PropView cell_view(const graph::PropertyColumn& column, std::size_t i) {
  if (!column.valid(i)) return PropView::null();
  switch (column.kind()) {
    case graph::PropertyColumn::Kind::Integer:
      return PropView::integer(column.integers()[i]);
    case graph::PropertyColumn::Kind::Float: {
      PropView v;
      v.kind = K::Float;
      v.f = column.floats()[i];
      return v;
    }
    case graph::PropertyColumn::Kind::Boolean: {
      PropView v;
      v.kind = K::Boolean;
      v.b = column.booleans()[i] != 0;
      return v;
    }
    case graph::PropertyColumn::Kind::String: {
      PropView v;
      v.kind = K::String;
      v.s = column.strings()[i];
      return v;
    }
    case graph::PropertyColumn::Kind::Value:
      return PropView::of(column.values()[i]);
    case graph::PropertyColumn::Kind::Null:
      break;
  }
  return PropView::null();
}

template <class T>
bool compare(BinaryOp op, T a, T b) {
  switch (op) {
    case BinaryOp::Eq:
      return a == b;
    case BinaryOp::Ne:
      return a != b;
    case BinaryOp::Lt:
      return a < b;
    case BinaryOp::Le:
      return a <= b;
    case BinaryOp::Gt:
      return a > b;
    default:
      return a >= b;
  }
}

}  // namespace

std::optional<ColumnPredicate> ColumnPredicate::compile(const BoundExpr& predicate,
                                                        const std::vector<ColumnType>& types) {
  ColumnPredicate out;
  auto add = [&](const BoundExpr& b) {
    if (!comparable(b.binary_op())) return false;
    const BoundExpr& l = b.args[0];
    const BoundExpr& r = b.args[1];
    const bool literal_left = l.kind == BoundKind::Literal && r.kind == BoundKind::Property;
    if (!literal_left && !(l.kind == BoundKind::Property && r.kind == BoundKind::Literal)) return false;
    const BoundExpr& property = literal_left ? r : l;
    const BoundExpr& literal = literal_left ? l : r;
    if (property.slot >= types.size() || types[property.slot] != ColumnType::NodeId) return false;
    if (!is_scalar(literal.literal())) return false;
    out.comparisons_.push_back(
        Comparison{property.slot, std::string(property.key.text()), b.binary_op(), &literal.literal(), literal_left});
    return true;
  };
  if (!flatten(predicate, add)) return std::nullopt;
  return out;
}

bool ColumnPredicate::holds(const Comparison& c, const graph::PropertyColumn& column, std::size_t i) {
  if (!column.valid(i)) return false;  // a missing property compares to null
  const graph::PropertyValue& lit = *c.literal;
  // The common pairings directly; their results are those of the filter's
  // own rules below (integers compare and equal as integers, strings by
  // their bytes).
  if (column.kind() == graph::PropertyColumn::Kind::Integer && lit.is(K::Integer) && c.op != BinaryOp::StartsWith &&
      c.op != BinaryOp::EndsWith && c.op != BinaryOp::Contains) {
    const std::int64_t v = column.integers()[i];
    return c.literal_left ? compare(c.op, lit.as_integer(), v) : compare(c.op, v, lit.as_integer());
  }
  if (column.kind() == graph::PropertyColumn::Kind::String && lit.is(K::String) && !c.literal_left) {
    const std::string_view v = column.strings()[i];
    switch (c.op) {
      case BinaryOp::StartsWith:
        return v.starts_with(lit.as_string());
      case BinaryOp::EndsWith:
        return v.ends_with(lit.as_string());
      case BinaryOp::Contains:
        return v.find(lit.as_string()) != std::string_view::npos;
      case BinaryOp::Eq:
        return v == lit.as_string();
      case BinaryOp::Ne:
        return v != lit.as_string();
      default:
        break;
    }
  }
  const PropView cell = cell_view(column, i);
  const PropView literal = PropView::of(lit);
  auto r = c.literal_left ? filter_eval::binary_views(c.op, literal, cell) : filter_eval::binary_views(c.op, cell, literal);
  return r && r->is(K::Boolean) && r->as_bool();
}

bool ColumnPredicate::apply(Chunk& chunk, const graph::GraphStore& store, Scratch& scratch) const {
  SelectionVector& selection = chunk.selection();
  const std::size_t n = selection.count(chunk.size());
  scratch.ids.resize(n);
  scratch.rows.resize(n);
  // Every comparison reads one variable; all of them must hold nodes here.
  for (const Comparison& c : comparisons_) {
    const NodeColumn& ids = chunk.column<NodeColumn>(c.slot);
    for (std::size_t i = 0; i < n; ++i) {
      if (!ids.valid(selection.row(i))) return false;
    }
  }
  for (std::size_t i = 0; i < n; ++i) scratch.rows[i] = static_cast<std::uint16_t>(selection.row(i));
  std::size_t live = n;
  for (const Comparison& c : comparisons_) {
    if (live == 0) break;
    const NodeColumn& ids = chunk.column<NodeColumn>(c.slot);
    for (std::size_t i = 0; i < live; ++i) scratch.ids[i] = ids[scratch.rows[i]];
    store.read_node_property(c.key, std::span<const NodeId>(scratch.ids.data(), live), scratch.column);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < live; ++i) {
      scratch.rows[kept] = scratch.rows[i];
      kept += holds(c, scratch.column, i) ? 1 : 0;
    }
    live = kept;
  }
  selection.assign(std::span<const std::uint16_t>(scratch.rows.data(), live));
  return true;
}

}  // namespace tavrisk::executor
