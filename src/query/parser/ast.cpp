/*
 * Gives expression trees their copying, moving and destruction, a depth check and a debug text,
 * and picks the column names of returned items. The destructor and exceeds_depth share one walk
 * over direct children, for_each_child, with is_leaf_kind as a shortcut that has to agree with it.
 * Destruction also keeps two per-thread variables, through which nested destructors pass deep
 * children to the outermost one. The debug text comes from mutually recursive append_debug
 * overloads that all append to the caller's string; they switch over the kinds themselves, because
 * field names and absent children must show too.
 */
#include "query/parser/ast.h"

#include <algorithm>
#include <new>

namespace tavrisk::query {

// The returned views refer to string literals, so they stay valid for the whole run of the
// program.
std::string_view debug_name(BinaryOp op) noexcept {
  switch (op) {
    case BinaryOp::Eq: return "Eq";
    case BinaryOp::Ne: return "Ne";
    case BinaryOp::Lt: return "Lt";
    case BinaryOp::Le: return "Le";
    case BinaryOp::Gt: return "Gt";
    case BinaryOp::Ge: return "Ge";
    case BinaryOp::And: return "And";
    case BinaryOp::Or: return "Or";
    case BinaryOp::Add: return "Add";
    case BinaryOp::Sub: return "Sub";
    case BinaryOp::Mul: return "Mul";
    case BinaryOp::Div: return "Div";
    case BinaryOp::Pow: return "Pow";
    case BinaryOp::Xor: return "Xor";
    case BinaryOp::Mod: return "Mod";
    case BinaryOp::StartsWith: return "StartsWith";
    case BinaryOp::EndsWith: return "EndsWith";
    case BinaryOp::Contains: return "Contains";
    case BinaryOp::In: return "In";
    case BinaryOp::RegexMatch: return "RegexMatch";
  }
  // Reached only when `op` holds a value that none of the cases lists.
  return "?";
}

std::string_view debug_name(UnaryOp op) noexcept {
  switch (op) {
    case UnaryOp::Not: return "Not";
    case UnaryOp::Minus: return "Minus";
    case UnaryOp::IsNull: return "IsNull";
    case UnaryOp::IsNotNull: return "IsNotNull";
  }
  return "?";
}

std::string_view debug_name(Direction d) noexcept {
  switch (d) {
    case Direction::Outgoing: return "Outgoing";
    case Direction::Incoming: return "Incoming";
    case Direction::Both: return "Both";
  }
  return "?";
}

std::string_view debug_name(PathType t) noexcept {
  switch (t) {
    case PathType::Normal: return "Normal";
    case PathType::Shortest: return "Shortest";
    case PathType::AllShortest: return "AllShortest";
  }
  return "?";
}

// ---------------------------------------------------------------------------
// Children of an expression, for the walks that treat all kinds alike.

namespace {

// Calls `f(Expression&)` for every direct child expression, including those
// inside patterns (property expressions) and WHERE clauses. Works on const and
// non-const expressions alike.
template <class E, class F>
void for_each_child(E& e, F&& f);

// Visits only the `property_exprs` maps, since literal properties contain no expressions. The
// start node comes first, then each segment's edge before its node; within one map the order is
// the map's own, so callers must not depend on it.
template <class P, class F>
void for_each_pattern_child(P& pattern, F&& f) {
  auto maps = [&](auto& element) {
    if (element.property_exprs) {
      for (auto& entry : *element.property_exprs) f(entry.second);
    }
  };
  for (auto& path : pattern.paths) {
    maps(path.start);
    for (auto& seg : path.segments) {
      maps(seg.edge);
      maps(seg.node);
    }
  }
}

// Hands out direct children only; going deeper is up to `f`. The constness of `e` carries over to
// the children, which lets the destructor move them out while exceeds_depth only reads them. `f`
// is called many times and is therefore passed on as an lvalue, never forwarded. For `CASE x WHEN
// 1 THEN 2 END` it sees x, 1 and 2, and nothing for the missing ELSE.
template <class E, class F>
void for_each_child(E& e, F&& f) {
  using X = Expression;
  // A box can be empty because the part is optional, such as a slice bound, or because its child
  // was already moved out during destruction, so it is tested before use.
  auto box = [&](auto& b) {
    if (b) f(*b);
  };
  // There is no default case: a kind that is not listed would be walked as if it had no children,
  // and those children would escape both the deferred destruction and the depth check. A new kind
  // needs a case here.
  switch (e.kind()) {
    case ExprKind::Property:
    case ExprKind::Literal:
    case ExprKind::Variable:
    case ExprKind::PathVariable:
    case ExprKind::Parameter:
      return;
    case ExprKind::Binary: {
      auto& b = *e.template as<X::Binary>();
      box(b.left);
      box(b.right);
      return;
    }
    case ExprKind::Unary:
      box(e.template as<X::Unary>()->expr);
      return;
    case ExprKind::Function:
      for (auto& a : e.template as<X::Function>()->args) f(a);
      return;
    case ExprKind::Case: {
      auto& c = *e.template as<X::Case>();
      box(c.operand);
      // The bindings are references into the vector, so `f` receives the stored expressions
      // themselves and may move from them.
      for (auto& [w, t] : c.when_clauses) {
        f(w);
        f(t);
      }
      box(c.else_result);
      return;
    }
    case ExprKind::Index: {
      auto& i = *e.template as<X::Index>();
      box(i.expr);
      box(i.index);
      return;
    }
    case ExprKind::ListSlice: {
      auto& s = *e.template as<X::ListSlice>();
      box(s.expr);
      box(s.start);
      box(s.end);
      return;
    }
    case ExprKind::ExistsSubquery: {
      auto& x = *e.template as<X::ExistsSubquery>();
      // Expressions inside the pattern count as direct children of the subquery, so the pattern
      // adds no level of its own in exceeds_depth.
      for_each_pattern_child(x.pattern, f);
      if (x.where_clause) f(x.where_clause->predicate);
      return;
    }
    case ExprKind::ListComprehension: {
      auto& l = *e.template as<X::ListComprehension>();
      box(l.list_expr);
      box(l.filter);
      box(l.map_expr);
      return;
    }
    case ExprKind::PredicateFunction: {
      auto& p = *e.template as<X::PredicateFunction>();
      box(p.list_expr);
      box(p.predicate);
      return;
    }
    case ExprKind::Reduce: {
      auto& r = *e.template as<X::Reduce>();
      box(r.init);
      box(r.list_expr);
      box(r.expression);
      return;
    }
    case ExprKind::PatternComprehension: {
      auto& p = *e.template as<X::PatternComprehension>();
      for_each_pattern_child(p.pattern, f);
      box(p.filter);
      box(p.projection);
      return;
    }
    case ExprKind::ListExpr:
      for (auto& item : e.template as<X::ListExpr>()->items) f(item);
      return;
    case ExprKind::MapExpr:
      for (auto& entry : e.template as<X::MapExpr>()->entries) f(entry.second);
      return;
  }
}

// Must name exactly the kinds for which for_each_child returns without calling `f`. The destructor
// and exceeds_depth stop on this answer alone, so a kind with children listed here would have them
// skipped by both.
bool is_leaf_kind(ExprKind k) noexcept {
  switch (k) {
    case ExprKind::Property:
    case ExprKind::Literal:
    case ExprKind::Variable:
    case ExprKind::PathVariable:
    case ExprKind::Parameter:
      return true;
    default:
      return false;
  }
}

// Destruction runs recursively up to this depth; children below it are moved
// to a per-thread list that the outermost destructor drains in a loop. So a
// tree of any depth is destroyed within a bounded stack.
constexpr unsigned kInlineTeardownDepth = 128;
// How many destructors of non-leaf expressions are now past the deferral check on this thread, one
// inside the other.
thread_local unsigned t_teardown_depth = 0;
// Points at the local list of the outermost running destructor, and is null when no expression
// with children is being destroyed on this thread. The list is borrowed, not owned.
thread_local std::vector<Expression>* t_deferred = nullptr;

}  // namespace

Expression::Expression(const Expression&) = default;
Expression::Expression(Expression&&) noexcept = default;
Expression& Expression::operator=(const Expression& other) {
  if (this != &other) {
    // If the copy throws, this tree stays as it was, because the move that follows is noexcept.
    Expression copy(other);  // `other` may live inside this tree
    *this = std::move(copy);
  }
  return *this;
}
Expression& Expression::operator=(Expression&& other) noexcept {
  if (this != &other) {
    // Keep the old tree alive until the move is done: `other` may live inside it.
    Expression dropped;
    // Assigning to `x + y` its own left child shows the order: `dropped` takes over the Binary
    // node, node_ then receives the content of x, and only at the end of the block is the Binary
    // destroyed, with y and the emptied x.
    dropped.node_ = std::move(node_);
    node_ = std::move(other.node_);
  }
  return *this;
}

// Take a chain of 1000 nested NOTs. The first 128 destructors enter at depths 0 to 127 and destroy
// their child inline; the 129th enters at 128, moves its child to the list and returns. Once the
// stack has unwound, the outermost destructor pops that child and destroys it at depth 1, so each
// further round handles 128 more levels before deferring again.
Expression::~Expression() {
  if (is_leaf_kind(kind())) return;
  if (t_teardown_depth >= kInlineTeardownDepth && t_deferred != nullptr) {
    for_each_child(*this, [](Expression& child) {
      try {
        t_deferred->push_back(std::move(child));
      } catch (const std::bad_alloc&) {
        // No memory to defer it (the heap ran dry): it goes now, one level
        // deeper, rather than end the process from a destructor.
        Expression now(std::move(child));
      }
    });
    return;  // the moved-from children hold nothing
  }
  // Decided before any child is touched, so exactly one destructor in the nest owns the list.
  // Inner ones also have a local `deferred`, but it stays empty and unpublished.
  const bool outermost = t_deferred == nullptr;
  std::vector<Expression> deferred;
  if (outermost) t_deferred = &deferred;
  ++t_teardown_depth;
  // Left to the implicit member destruction, the children would go only after this body has ended,
  // when the depth count has been lowered and the list is no longer published.
  node_.emplace<Variable>();  // destroys the children now, inside the depth count
  if (outermost) {
    while (!deferred.empty()) {
      // The element is moved out and popped before `next` is destroyed at the end of the
      // iteration, because that destructor may push more children onto `deferred` and reallocate
      // it.
      Expression next = std::move(deferred.back());
      deferred.pop_back();
    }
    // Cleared before `deferred` goes out of scope; otherwise the next destruction on this thread
    // would take itself for a nested one and use a dead list.
    t_deferred = nullptr;
  }
  --t_teardown_depth;
}

// Tells whether the tree has more than `max_depth` levels, the root counting as one. For `a + b` a
// limit of 2 gives false, while a limit of 1 reaches the operands with 0 left and gives true. The
// recursion stops at the limit, so its stack use depends on `max_depth` and not on how deep the
// tree really is.
bool exceeds_depth(const Expression& expr, std::size_t max_depth) {
  if (max_depth == 0) return true;
  if (is_leaf_kind(expr.kind())) return false;
  bool deeper = false;
  for_each_child(expr, [&](const Expression& child) {
    // The walk cannot be broken off, so once a deep child is found the remaining siblings are
    // visited but not descended into.
    if (!deeper && exceeds_depth(child, max_depth - 1)) deeper = true;
  });
  return deeper;
}

// ---------------------------------------------------------------------------
// Debug text.

namespace {

// Names, labels, types and map keys all pass through here, so they are quoted the same way
// throughout the debug text.
void append_text(std::string& out, std::string_view s) { graph::append_quoted(out, s); }

void append_bool(std::string& out, bool b) { out += b ? "true" : "false"; }

void append_opt_text(std::string& out, const std::optional<std::string>& s) {
  if (!s) {
    out += "None";
    return;
  }
  out += "Some(";
  append_text(out, *s);
  out += ')';
}

// For children that may be absent: the Some(...) wrapper marks the field as optional, while
// append_box prints a required child bare.
void append_opt_box(std::string& out, const Box<Expression>& b) {
  if (!b) {
    out += "None";
    return;
  }
  out += "Some(";
  append_debug(out, *b);
  out += ')';
}

void append_box(std::string& out, const Box<Expression>& b) {
  if (b) {
    append_debug(out, *b);
  } else {
    out += "None";  // never built: an owned child is always present
  }
}

// Writes only the brackets and separators; `each` must append the item to the same `out`. An empty
// vector gives `[]`.
template <class T, class F>
void append_list(std::string& out, const std::vector<T>& items, F&& each) {
  out += '[';
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ", ";
    first = false;
    each(item);
  }
  out += ']';
}

void append_text_list(std::string& out, const std::vector<std::string>& items) {
  append_list(out, items, [&](const std::string& s) { append_text(out, s); });
}

// Hash maps have no order of their own; keys are shown sorted so the text is
// the same on every run.
template <class Map, class F>
void append_map(std::string& out, const Map& map, F&& value) {
  // Pointers are sorted instead of copied entries, which spares copying whole expressions. They
  // remain valid because the map is not changed while they are in use.
  std::vector<const typename Map::value_type*> entries;
  entries.reserve(map.size());
  for (const auto& entry : map) entries.push_back(&entry);
  std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  out += '{';
  bool first = true;
  for (const auto* entry : entries) {
    if (!first) out += ", ";
    first = false;
    append_text(out, entry->first);
    out += ": ";
    value(entry->second);
  }
  out += '}';
}

// An absent map and an empty one stay distinguishable: the first prints None, the second Some({}).
template <class Map, class F>
void append_opt_map(std::string& out, const std::optional<Map>& map, F&& value) {
  if (!map) {
    out += "None";
    return;
  }
  out += "Some(";
  append_map(out, *map, value);
  out += ')';
}

// Prints two fields without enclosing braces, so the caller has to supply the separator before
// them and the closing brace after them.
void append_property_maps(std::string& out, const std::optional<PropertyValue::Map>& literals,
                          const std::optional<ExpressionMap>& exprs) {
  out += "properties: ";
  append_opt_map(out, literals, [&](const PropertyValue& v) { v.append_debug(out); });
  out += ", property_exprs: ";
  append_opt_map(out, exprs, [&](const Expression& e) { append_debug(out, e); });
}

// A present zero prints as Some(0), distinct from None.
void append_opt_u64(std::string& out, const std::optional<std::uint64_t>& v) {
  if (!v) {
    out += "None";
    return;
  }
  out += "Some(";
  out += std::to_string(*v);
  out += ')';
}

}  // namespace

void append_debug(std::string& out, BinaryOp op) { out += debug_name(op); }
void append_debug(std::string& out, UnaryOp op) { out += debug_name(op); }
void append_debug(std::string& out, Direction d) { out += debug_name(d); }
void append_debug(std::string& out, PathType t) { out += debug_name(t); }

// Each level appends its opening text, recurses into its children and then closes, so nested text
// is built in one buffer without temporary strings. `NOT x` becomes `Unary { op: Not, expr:
// Variable(...) }`. The recursion uses stack in proportion to the depth of the tree.
void append_debug(std::string& out, const Expression& e) {
  using X = Expression;
  switch (e.kind()) {
    case ExprKind::Property: {
      const auto& p = *e.as<X::Property>();
      out += "Property { variable: ";
      append_text(out, p.variable);
      out += ", property: ";
      append_text(out, p.property);
      out += " }";
      return;
    }
    case ExprKind::Literal:
      out += "Literal(";
      e.as<X::Literal>()->value.append_debug(out);
      out += ')';
      return;
    case ExprKind::Binary: {
      const auto& b = *e.as<X::Binary>();
      out += "Binary { left: ";
      append_box(out, b.left);
      out += ", op: ";
      out += debug_name(b.op);
      out += ", right: ";
      append_box(out, b.right);
      out += " }";
      return;
    }
    case ExprKind::Unary: {
      const auto& u = *e.as<X::Unary>();
      out += "Unary { op: ";
      out += debug_name(u.op);
      out += ", expr: ";
      append_box(out, u.expr);
      out += " }";
      return;
    }
    case ExprKind::Function: {
      const auto& f = *e.as<X::Function>();
      out += "Function { name: ";
      append_text(out, f.name);
      out += ", args: ";
      append_list(out, f.args, [&](const Expression& a) { append_debug(out, a); });
      out += ", distinct: ";
      append_bool(out, f.distinct);
      out += " }";
      return;
    }
    case ExprKind::Variable:
      out += "Variable(";
      append_text(out, e.as<X::Variable>()->name);
      out += ')';
      return;
    case ExprKind::Case: {
      const auto& c = *e.as<X::Case>();
      out += "Case { operand: ";
      // None here means a CASE without an operand, whose WHEN parts are conditions in their own
      // right.
      append_opt_box(out, c.operand);
      out += ", when_clauses: ";
      // Each clause prints as a pair, the WHEN expression first and its THEN result second, in
      // stored order.
      append_list(out, c.when_clauses, [&](const std::pair<Expression, Expression>& wt) {
        out += '(';
        append_debug(out, wt.first);
        out += ", ";
        append_debug(out, wt.second);
        out += ')';
      });
      out += ", else_result: ";
      append_opt_box(out, c.else_result);
      out += " }";
      return;
    }
    case ExprKind::Index: {
      const auto& i = *e.as<X::Index>();
      out += "Index { expr: ";
      append_box(out, i.expr);
      out += ", index: ";
      append_box(out, i.index);
      out += " }";
      return;
    }
    case ExprKind::ListSlice: {
      const auto& s = *e.as<X::ListSlice>();
      out += "ListSlice { expr: ";
      append_box(out, s.expr);
      // A bound left out prints as None, which keeps an open slice apart from one whose bound is a
      // null literal.
      out += ", start: ";
      append_opt_box(out, s.start);
      out += ", end: ";
      append_opt_box(out, s.end);
      out += " }";
      return;
    }
    case ExprKind::ExistsSubquery: {
      const auto& x = *e.as<X::ExistsSubquery>();
      out += "ExistsSubquery { pattern: ";
      append_debug(out, x.pattern);
      out += ", where_clause: ";
      if (x.where_clause) {
        out += "Some(";
        append_debug(out, *x.where_clause);
        out += ')';
      } else {
        out += "None";
      }
      out += " }";
      return;
    }
    case ExprKind::ListComprehension: {
      const auto& l = *e.as<X::ListComprehension>();
      out += "ListComprehension { variable: ";
      append_text(out, l.variable);
      out += ", list_expr: ";
      append_box(out, l.list_expr);
      // Only the filter is optional here; the list and the mapped expression print without
      // Some(...).
      out += ", filter: ";
      append_opt_box(out, l.filter);
      out += ", map_expr: ";
      append_box(out, l.map_expr);
      out += " }";
      return;
    }
    case ExprKind::PredicateFunction: {
      const auto& p = *e.as<X::PredicateFunction>();
      out += "PredicateFunction { name: ";
      append_text(out, p.name);
      out += ", variable: ";
      append_text(out, p.variable);
      out += ", list_expr: ";
      append_box(out, p.list_expr);
      out += ", predicate: ";
      append_box(out, p.predicate);
      out += " }";
      return;
    }
    case ExprKind::Reduce: {
      const auto& r = *e.as<X::Reduce>();
      out += "Reduce { accumulator: ";
      append_text(out, r.accumulator);
      out += ", init: ";
      append_box(out, r.init);
      out += ", variable: ";
      append_text(out, r.variable);
      out += ", list_expr: ";
      append_box(out, r.list_expr);
      out += ", expression: ";
      append_box(out, r.expression);
      out += " }";
      return;
    }
    case ExprKind::PatternComprehension: {
      const auto& p = *e.as<X::PatternComprehension>();
      out += "PatternComprehension { pattern: ";
      append_debug(out, p.pattern);
      out += ", filter: ";
      append_opt_box(out, p.filter);
      out += ", projection: ";
      append_box(out, p.projection);
      out += " }";
      return;
    }
    case ExprKind::PathVariable:
      out += "PathVariable(";
      append_text(out, e.as<X::PathVariable>()->name);
      out += ')';
      return;
    case ExprKind::Parameter:
      out += "Parameter(";
      append_text(out, e.as<X::Parameter>()->name);
      out += ')';
      return;
    case ExprKind::ListExpr:
      out += "ListExpr(";
      append_list(out, e.as<X::ListExpr>()->items, [&](const Expression& item) { append_debug(out, item); });
      out += ')';
      return;
    case ExprKind::MapExpr:
      out += "MapExpr(";
      // The entries are a vector of pairs, not a hash map, so they print in stored order without
      // sorting, and a repeated key would show up twice.
      append_list(out, e.as<X::MapExpr>()->entries, [&](const std::pair<std::string, Expression>& entry) {
        out += '(';
        append_text(out, entry.first);
        out += ", ";
        append_debug(out, entry.second);
        out += ')';
      });
      out += ')';
      return;
  }
}

void append_debug(std::string& out, const Pattern& p) {
  out += "Pattern { paths: ";
  append_list(out, p.paths, [&](const PathPattern& path) { append_debug(out, path); });
  out += " }";
}

void append_debug(std::string& out, const PathPattern& p) {
  out += "PathPattern { path_variable: ";
  append_opt_text(out, p.path_variable);
  out += ", path_type: ";
  out += debug_name(p.path_type);
  out += ", start: ";
  append_debug(out, p.start);
  out += ", segments: ";
  // A path is its start node plus one segment per hop: `(a)-[]->(b)-[]->(c)` prints a as the start
  // and two segments, ending in b and c.
  append_list(out, p.segments, [&](const PathSegment& s) { append_debug(out, s); });
  out += " }";
}

void append_debug(std::string& out, const PathSegment& s) {
  out += "PathSegment { edge: ";
  append_debug(out, s.edge);
  out += ", node: ";
  append_debug(out, s.node);
  out += " }";
}

void append_debug(std::string& out, const NodePattern& n) {
  out += "NodePattern { variable: ";
  append_opt_text(out, n.variable);
  out += ", labels: ";
  append_text_list(out, n.labels);
  out += ", ";
  append_property_maps(out, n.properties, n.property_exprs);
  out += " }";
}

void append_debug(std::string& out, const EdgePattern& e) {
  out += "EdgePattern { variable: ";
  append_opt_text(out, e.variable);
  out += ", types: ";
  append_text_list(out, e.types);
  out += ", direction: ";
  out += debug_name(e.direction);
  out += ", length: ";
  // No length at all prints None, whereas a length without bounds prints Some(LengthPattern { min:
  // None, max: None }), so the two cases can be told apart.
  if (e.length) {
    out += "Some(";
    append_debug(out, *e.length);
    out += ')';
  } else {
    out += "None";
  }
  out += ", ";
  append_property_maps(out, e.properties, e.property_exprs);
  out += " }";
}

void append_debug(std::string& out, const LengthPattern& l) {
  out += "LengthPattern { min: ";
  append_opt_u64(out, l.min);
  out += ", max: ";
  append_opt_u64(out, l.max);
  out += " }";
}

void append_debug(std::string& out, const WhereClause& w) {
  out += "WhereClause { predicate: ";
  append_debug(out, w.predicate);
  out += " }";
}

// ---------------------------------------------------------------------------

std::string ReturnItem::column_name(std::size_t position) const {
  // The first name present wins: the alias, then the source text, then a name derived from a plain
  // variable or property, and finally the position. Without alias and source text, the property
  // `age` of `n` gives `n.age`, and a sum at position 2 gives `col_2`. Presence alone decides, so
  // an alias that is set but empty is still returned.
  if (alias) return *alias;
  if (source_text) return *source_text;
  if (const auto* v = expression.as<Expression::Variable>()) return v->name;
  if (const auto* p = expression.as<Expression::Property>()) return p->variable + "." + p->property;
  return "col_" + std::to_string(position);
}

}  // namespace tavrisk::query
