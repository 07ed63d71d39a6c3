/*
 * Turns a predicate made of ANDed comparisons into a flat list and runs it over a chunk's columns,
 * shrinking the chunk's selection to the rows that pass. Compiling yields nothing for a shape the
 * list cannot express, and applying returns false, with the selection untouched, when a cell it
 * needs is not an id, a node or a list; either way the caller must evaluate the predicate by other
 * means. The comparisons run in order over one array of row numbers kept in the scratch, so each
 * reads only what the earlier ones left. The scratch also remembers the last list searched, from
 * one row to the next.
 */
#include "query/executor/filter/column_predicate.h"

#include <algorithm>
#include <limits>

#include "graph/store.h"
#include "query/executor/eval/functions.h"
#include "query/executor/eval/prop_view.h"
#include "query/executor/filter/filter_eval.h"

namespace tavrisk::executor {

namespace {

using query::BinaryOp;
using K = graph::PropertyKind;

bool comparable(BinaryOp op) { return query::is_comparison(op) || query::is_string_predicate(op); }

// The literal kinds a property comparison may carry; any other kind makes compile give up on the
// whole predicate.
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

// Collects the comparisons of an AND tree, left to right, each with
// whether a NOT stands over it.
template <class Add>
bool flatten(const BoundExpr& e, Add&& add) {
  // NOT is passed down only over a single binary expression. NOT (a AND b) is really an OR of two
  // negations, which a list of ANDed comparisons cannot hold, so it falls to the return false
  // below.
  if (e.kind == BoundKind::Unary && e.unary_op() == query::UnaryOp::Not && e.args.size() == 1 &&
      e.args[0].kind == BoundKind::Binary && e.args[0].binary_op() != BinaryOp::And) {
    return add(e.args[0], true);
  }
  if (e.kind != BoundKind::Binary) return false;
  // Stops at the first part that is refused. Comparisons already collected from the left side are
  // then of no use, as compile drops its whole result.
  if (e.binary_op() == BinaryOp::And) return flatten(e.args[0], add) && flatten(e.args[1], add);
  return add(e, false);
}

// The cell at position `i` as a view, whatever the column's storage. A string cell is not copied,
// so its view must not outlive the column's contents.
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

// Whatever operator is not named is answered as >=, so callers must pass only the six comparison
// operators; a string predicate would get a wrong answer instead of an error.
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

bool id_column(ColumnType t) { return t == ColumnType::NodeId || t == ColumnType::EdgeId; }

// A variable held in an id column, read whole or through id(), or a node
// variable held as values (read whole; each row's cell must hold a node).
struct IdOperand {
  Slot slot;
  ColumnType type;
  bool through_id;
};
// Nothing when `e` is not such a variable. A slot beyond `types` is refused, and so is id() over a
// value column, which leaves id() to columns that hold raw ids.
std::optional<IdOperand> id_operand(const BoundExpr& e, const std::vector<ColumnType>& types) {
  static const FunctionDef* const id = resolve_function("id");
  bool through_id = false;
  const BoundExpr* v = &e;
  if (e.kind == BoundKind::Call && e.function == id && e.args.size() == 1) {
    through_id = true;
    v = &e.args.front();
  }
  if (v->kind != BoundKind::Variable || v->path || v->slot >= types.size()) return std::nullopt;
  if (!id_column(types[v->slot]) && !(types[v->slot] == ColumnType::Value && !through_id)) return std::nullopt;
  return IdOperand{v->slot, types[v->slot], through_id};
}

// A node variable held in either form: its ids compare as the nodes do.
bool node_operand(const IdOperand& o) { return o.type == ColumnType::NodeId || o.type == ColumnType::Value; }

// The raw id in row `row` of an id column, or of a value cell holding a
// node, which must be valid there.
std::uint64_t id_at(const Chunk& chunk, Slot slot, ColumnType type, std::size_t row) {
  if (type == ColumnType::NodeId) return chunk.column<NodeColumn>(slot)[row].value;
  if (type == ColumnType::Value) return chunk.column<ValueColumn>(slot)[row].node_id()->value;
  return chunk.column<runtime::EdgeIdVector>(slot)[row].value;
}

// Must be true for a cell before id_at reads it: for a value cell id_at dereferences node_id()
// without a test of its own.
bool id_valid(const Chunk& chunk, Slot slot, ColumnType type, std::size_t row) {
  if (type == ColumnType::NodeId) return chunk.column<NodeColumn>(slot).valid(row);
  if (type == ColumnType::Value) return chunk.column<ValueColumn>(slot)[row].is_node();
  return chunk.column<runtime::EdgeIdVector>(slot).valid(row);
}

}  // namespace

std::optional<ColumnPredicate> ColumnPredicate::compile(const BoundExpr& predicate,
                                                        const std::vector<ColumnType>& types) {
  ColumnPredicate out;
  auto add = [&](const BoundExpr& b, bool negated) {
    const BoundExpr& l = b.args[0];
    const BoundExpr& r = b.args[1];
    const auto li = id_operand(l, types);
    // A node in a list a variable holds: the list's nodes filed by id.
    if (b.binary_op() == BinaryOp::In) {
      // The type shows only that the right side is a value column. Whether each row's cell really
      // holds a list is checked in apply, before any row is dropped.
      if (!li || li->through_id || !node_operand(*li) || r.kind != BoundKind::Variable || r.path ||
          r.slot >= types.size() || types[r.slot] != ColumnType::Value) {
        return false;
      }
      // There is no literal here, nor in the comparison of two variables below, so neither kind
      // may reach narrow, narrow_both or holds, which dereference it. apply handles both before it
      // reads a property.
      Comparison c{li->slot, std::string(), BinaryOp::In, nullptr, false};
      c.other = r.slot;
      c.slot_type = li->type;
      c.other_type = ColumnType::Value;
      c.membership = true;
      c.negated = negated;
      out.comparisons_.push_back(std::move(c));
      return true;
    }
    if (!comparable(b.binary_op())) return false;
    // Two nodes (or two relationships) are equal when they are one; their
    // id() values are integers, and compare as such. Of two that are
    // neither null, NOT of one equality is the other.
    const auto ri = id_operand(r, types);
    if (li && ri) {
      BinaryOp op = b.binary_op();
      // Both sides go through id() or neither does: a node is not an integer. With id() on both, a
      // node's id may be compared with a relationship's, and ordering is allowed too; without it
      // only = and <> pass the next test.
      if (li->through_id != ri->through_id || !query::is_comparison(op)) return false;
      if (!li->through_id && (op != BinaryOp::Eq && op != BinaryOp::Ne)) return false;
      if (!li->through_id && li->type != ri->type && !(node_operand(*li) && node_operand(*ri))) return false;
      // The operator is turned round only for = and <>, so NOT a = b is stored as a <> b, while
      // NOT id(a) < id(b) is refused.
      if (negated && op != BinaryOp::Eq && op != BinaryOp::Ne) return false;
      if (negated) op = op == BinaryOp::Eq ? BinaryOp::Ne : BinaryOp::Eq;
      Comparison c{li->slot, std::string(), op, nullptr, false};
      c.other = ri->slot;
      c.slot_type = li->type;
      c.other_type = ri->type;
      out.comparisons_.push_back(std::move(c));
      return true;
    }
    if (negated) return false;
    const bool literal_left = l.kind == BoundKind::Literal && r.kind == BoundKind::Property;
    if (!literal_left && !(l.kind == BoundKind::Property && r.kind == BoundKind::Literal)) return false;
    const BoundExpr& property = literal_left ? r : l;
    const BoundExpr& literal = literal_left ? l : r;
    // apply reads properties through a column of node ids, so a property of a relationship, or of
    // a node held as a value, is refused.
    if (property.slot >= types.size() || types[property.slot] != ColumnType::NodeId) return false;
    if (!is_scalar(literal.literal())) return false;
    // The literal is kept by pointer, so the bound predicate must outlive the compiled one.
    // `literal_left` records the written order: 5 < n.x must not be tested as n.x < 5.
    out.comparisons_.push_back(
        Comparison{property.slot, std::string(property.key.text()), b.binary_op(), &literal.literal(), literal_left});
    return true;
  };
  if (!flatten(predicate, add)) return std::nullopt;
  return out;
}

// Only a Boolean true keeps the row; null, a failed evaluation or any other kind drops it. `i` is
// a position in the column just read, not a row number of the chunk.
bool ColumnPredicate::holds(const Comparison& c, const graph::PropertyColumn& column, std::size_t i) {
  if (!column.valid(i)) return false;  // a missing property compares to null
  const graph::PropertyValue& lit = *c.literal;
  const PropView cell = cell_view(column, i);
  const PropView literal = PropView::of(lit);
  auto r = c.literal_left ? filter_eval::binary_views(c.op, literal, cell) : filter_eval::binary_views(c.op, cell, literal);
  return r && r->is(K::Boolean) && r->as_bool();
}

namespace {

// Keeps rows[i] for the rows i where test(i) holds, in order; how many.
template <class Test>
std::size_t keep_if(std::uint16_t* rows, std::size_t live, Test&& test) {
  // The row is written before it is tested and the count moves on only for a hit, so the loop does
  // not branch on the result. As `kept` never passes `i`, rows[i] still holds its own row when
  // `test` reads it. Rows 3, 5, 8 with only 5 failing end as 3, 8 and a count of 2.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < live; ++i) {
    rows[kept] = rows[i];
    kept += test(i) ? 1 : 0;
  }
  return kept;
}

// The integer comparison with its operator fixed for the whole loop.
template <BinaryOp Op>
std::size_t keep_integers(const graph::PropertyColumn& column, std::int64_t literal, bool literal_left,
                          std::uint16_t* rows, std::size_t live) {
  const std::int64_t* v = column.integers().data();
  if (literal_left) {
    return keep_if(rows, live, [&](std::size_t i) { return column.valid(i) && compare(Op, literal, v[i]); });
  }
  return keep_if(rows, live, [&](std::size_t i) { return column.valid(i) && compare(Op, v[i], literal); });
}

}  // namespace

// Keeps the rows whose value passes `c`. Value `i` of `column` belongs to rows[i], so the column
// must have been read for exactly these `live` rows in this order. The typed loops are shortcuts;
// any other mix of kinds or operators goes through holds.
std::size_t ColumnPredicate::narrow(const Comparison& c, const graph::PropertyColumn& column, std::uint16_t* rows,
                                    std::size_t live) {
  const graph::PropertyValue& lit = *c.literal;
  if (column.kind() == graph::PropertyColumn::Kind::Integer && lit.is(K::Integer)) {
    const std::int64_t l = lit.as_integer();
    switch (c.op) {
      case BinaryOp::Eq:
        return keep_integers<BinaryOp::Eq>(column, l, c.literal_left, rows, live);
      case BinaryOp::Ne:
        return keep_integers<BinaryOp::Ne>(column, l, c.literal_left, rows, live);
      case BinaryOp::Lt:
        return keep_integers<BinaryOp::Lt>(column, l, c.literal_left, rows, live);
      case BinaryOp::Le:
        return keep_integers<BinaryOp::Le>(column, l, c.literal_left, rows, live);
      case BinaryOp::Gt:
        return keep_integers<BinaryOp::Gt>(column, l, c.literal_left, rows, live);
      case BinaryOp::Ge:
        return keep_integers<BinaryOp::Ge>(column, l, c.literal_left, rows, live);
      default:
        break;
    }
  }
  // A literal on the left is left to holds, since STARTS WITH, ENDS WITH and CONTAINS change
  // meaning when their sides are swapped.
  if (column.kind() == graph::PropertyColumn::Kind::String && lit.is(K::String) && !c.literal_left) {
    const std::string_view* v = column.strings().data();
    const std::string_view l = lit.as_string();
    switch (c.op) {
      case BinaryOp::StartsWith:
        return keep_if(rows, live, [&](std::size_t i) { return column.valid(i) && v[i].starts_with(l); });
      case BinaryOp::EndsWith:
        return keep_if(rows, live, [&](std::size_t i) { return column.valid(i) && v[i].ends_with(l); });
      case BinaryOp::Contains:
        return keep_if(rows, live,
                       [&](std::size_t i) { return column.valid(i) && v[i].find(l) != std::string_view::npos; });
      case BinaryOp::Eq:
        return keep_if(rows, live, [&](std::size_t i) { return column.valid(i) && v[i] == l; });
      default:
        break;
    }
  }
  return keep_if(rows, live, [&](std::size_t i) { return holds(c, column, i); });
}

namespace {

// The integer comparison `c` as bounds on the column's value, narrowing
// [lo, hi]; false for an operator that is no bound. `none`: no value holds.
bool integer_bound(BinaryOp op, bool literal_left, std::int64_t l, std::int64_t& lo, std::int64_t& hi, bool& none) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // `l < v` is `v > l`.
  switch (literal_left ? query::turned_round(op) : op) {
    case BinaryOp::Eq:
      lo = std::max(lo, l);
      hi = std::min(hi, l);
      return true;
    case BinaryOp::Ge:
      lo = std::max(lo, l);
      return true;
    case BinaryOp::Gt:
      // With the largest integer as `l`, l + 1 would overflow, and no value is greater anyway, so
      // `none` is set instead. The smallest integer is treated the same way under Lt.
      if (l == kMax) none = true;
      else lo = std::max(lo, l + 1);
      return true;
    case BinaryOp::Le:
      hi = std::min(hi, l);
      return true;
    case BinaryOp::Lt:
      if (l == kMin) none = true;
      else hi = std::min(hi, l - 1);
      return true;
    default:
      return false;
  }
}

}  // namespace

// Both comparisons must be on the property `column` was read for. For v >= 18 AND v < 30 the
// bounds become 18 and 29, tested in one pass. Bounds that cross, as 10 and 5 do, let no value
// through. If either operator is no bound, such as <>, both are tested by holds.
std::size_t ColumnPredicate::narrow_both(const Comparison& a, const Comparison& b, const graph::PropertyColumn& column,
                                         std::uint16_t* rows, std::size_t live) {
  if (column.kind() == graph::PropertyColumn::Kind::Integer && a.literal->is(K::Integer) &&
      b.literal->is(K::Integer)) {
    std::int64_t lo = std::numeric_limits<std::int64_t>::min();
    std::int64_t hi = std::numeric_limits<std::int64_t>::max();
    bool none = false;
    if (integer_bound(a.op, a.literal_left, a.literal->as_integer(), lo, hi, none) &&
        integer_bound(b.op, b.literal_left, b.literal->as_integer(), lo, hi, none)) {
      if (none) return 0;
      const std::int64_t* v = column.integers().data();
      return keep_if(rows, live, [&](std::size_t i) { return column.valid(i) && v[i] >= lo && v[i] <= hi; });
    }
  }
  return keep_if(rows, live, [&](std::size_t i) { return holds(a, column, i) && holds(b, column, i); });
}

// Looks the row's node up in its list; false when the cell is no list. A list is recognised by its
// address, not its contents: the first row with it scans it, the second files its nodes in a set,
// and later rows in an unbroken run only probe that set.
bool ColumnPredicate::member(const Chunk& chunk, const Comparison& c, std::size_t row, Scratch& scratch, bool& found,
                             bool& unknown) {
  const Value& cell = chunk.column<ValueColumn>(c.other)[row];
  const Value::List* items = cell.as_list();
  if (items == nullptr) return false;
  const std::uint64_t id = id_at(chunk, c.slot, c.slot_type, row);
  const Value::List* last = scratch.list.as_list();
  if (items == last && !scratch.filed) {
    // Met twice in a row: filed once for the rows to come.
    scratch.nodes.clear();
    scratch.any_null = false;
    for (const Value& item : *items) {
      if (item.is_node()) scratch.nodes.insert(item.node_id()->value);
      scratch.any_null |= item.is_null();
    }
    scratch.filed = true;
  }
  if (items == last) {
    found = scratch.nodes.contains(id);
    unknown = scratch.any_null;
    return true;
  }
  scratch.list = cell;
  scratch.filed = false;
  // Only nodes equal a node; a null item leaves a miss unknown.
  found = false;
  // For a list of node 1 and null, node 2 gives found false and unknown true, so both IN and NOT
  // IN drop the row. An empty list leaves both false, and NOT IN keeps the row.
  unknown = false;
  for (const Value& item : *items) {
    if (item.is_node() && item.node_id()->value == id) {
      found = true;
      break;
    }
    unknown |= item.is_null();
  }
  return true;
}

// Narrows the chunk's selection to the rows where every comparison holds. False means it could not
// decide, and nothing in the chunk has changed.
bool ColumnPredicate::apply(Chunk& chunk, const graph::GraphStore& store, Scratch& scratch) const {
  SelectionVector& selection = chunk.selection();
  const std::size_t n = selection.count(chunk.size());
  scratch.ids.resize(n);
  scratch.rows.resize(n);
  // Every comparison reads its variables; all of them must hold ids (or
  // nodes, or lists) here.
  for (std::size_t k = 0; k < comparisons_.size(); ++k) {
    const Comparison& c = comparisons_[k];
    // A property comparison on the column the one before read was checked.
    if (k > 0 && !c.membership && c.other == kNoSlot && comparisons_[k - 1].slot == c.slot &&
        comparisons_[k - 1].slot_type == c.slot_type) {
      continue;
    }
    // All the checks come before the first comparison, so a false return cannot leave the
    // selection half narrowed, and id_at and member can later rely on what they read.
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t row = selection.row(i);
      if (!id_valid(chunk, c.slot, c.slot_type, row)) return false;
      if (c.membership) {
        if (!chunk.column<ValueColumn>(c.other)[row].is(Value::Kind::List)) return false;
      } else if (c.other != kNoSlot && !id_valid(chunk, c.other, c.other_type, row)) {
        return false;
      }
    }
  }
  // Row numbers are held in 16 bits, so a chunk must not have more than 65536 rows.
  for (std::size_t i = 0; i < n; ++i) scratch.rows[i] = static_cast<std::uint16_t>(selection.row(i));
  std::size_t live = n;
  // While every row of the chunk is in play, its id column is read as it is.
  bool all_rows = !selection.active();
  for (std::size_t k = 0; k < comparisons_.size(); ++k) {
    const Comparison& c = comparisons_[k];
    if (live == 0) break;
    if (c.membership) {
      const std::uint16_t* rows = scratch.rows.data();
      const std::size_t kept = keep_if(scratch.rows.data(), live, [&](std::size_t i) {
        bool found = false;
        bool unknown = false;
        [[maybe_unused]] const bool listed = member(chunk, c, rows[i], scratch, found, unknown);
        TAVRISK_ASSERT(listed);
        // IN keeps a hit; NOT IN keeps a miss that is known.
        return c.negated ? !found && !unknown : found;
      });
      all_rows = all_rows && kept == live;
      live = kept;
      continue;
    }
    if (c.other != kNoSlot) {
      const std::uint16_t* rows = scratch.rows.data();
      const std::size_t kept = keep_if(scratch.rows.data(), live, [&](std::size_t i) {
        return compare(c.op, id_at(chunk, c.slot, c.slot_type, rows[i]), id_at(chunk, c.other, c.other_type, rows[i]));
      });
      all_rows = all_rows && kept == live;
      live = kept;
      continue;
    }
    const NodeColumn& ids = chunk.column<NodeColumn>(c.slot);
    std::span<const NodeId> read(scratch.ids.data(), live);
    if (all_rows) {
      // No row has been dropped yet, so position `i` is row `i` and the ids need no copying. Once
      // a comparison drops a row, `all_rows` stays false and the surviving ids are gathered into
      // the scratch.
      read = ids.first(live);
    } else {
      for (std::size_t i = 0; i < live; ++i) scratch.ids[i] = ids[scratch.rows[i]];
    }
    store.read_node_property(c.key, read, scratch.column);
    // Two comparisons of one property in a row (a range) are tested in one
    // pass over the values read once.
    const Comparison* next = k + 1 < comparisons_.size() ? &comparisons_[k + 1] : nullptr;
    // Only neighbours in the list are paired. With n.x > 1 AND n.y = 2 AND n.x < 9 the property x
    // is read twice.
    const bool paired = next != nullptr && !next->membership && next->other == kNoSlot && next->slot == c.slot &&
                        next->slot_type == c.slot_type && next->key == c.key;
    const std::size_t kept = paired ? narrow_both(c, *next, scratch.column, scratch.rows.data(), live)
                                    : narrow(c, scratch.column, scratch.rows.data(), live);
    // The next comparison has been tested along with this one, so the loop steps over it.
    if (paired) ++k;
    all_rows = all_rows && kept == live;
    live = kept;
  }
  // The selection is replaced only here, after the last comparison; with no survivors it becomes
  // an empty selection.
  selection.assign(std::span<const std::uint16_t>(scratch.rows.data(), live));
  return true;
}

}  // namespace tavrisk::executor
