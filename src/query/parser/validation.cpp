// Semantic validation and the ORDER BY scope rules.
#include "query/parser/validation.h"

#include "graph/model/hash.h"
#include "query/parser/builder_util.h"
#include "query/parser/clause_walk.h"
#include "query/parser/expression_walk.h"
#include "query/parser/star_expansion.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <type_traits>
#include <variant>

namespace tavrisk::query::parser {

// ---- Display texts ---------------------------------------------------------

namespace {

void append_name_list(std::string& out, const std::vector<std::string>& names) {
  out += '[';
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    graph::append_quoted(out, names[i]);
  }
  out += ']';
}

}  // namespace

std::string ValidationError::to_string() const {
  switch (kind_) {
    case Kind::DuplicateColumn:
      return fmt::format("Multiple result columns with the same name are not supported: `{}`", name_);
    case Kind::UnionColumnsDiffer: {
      std::string out = "All sub queries in an UNION must have the same column names: ";
      append_name_list(out, main_columns_);
      out += " vs ";
      append_name_list(out, part_columns_);
      return out;
    }
    case Kind::MixedUnion: return "Cannot mix UNION and UNION ALL in the same query";
    case Kind::CreateBoundNode:
      return fmt::format("Variable `{}` already declared; CREATE cannot add labels or properties to it", name_);
    case Kind::CreateTypeCount: return "Exactly one relationship type must be specified for CREATE";
    case Kind::CreateUndirected: return "Only directed relationships are supported in CREATE";
    case Kind::CreateVariableLength: return "Variable length relationships cannot be created";
    case Kind::CreateBoundRelationship:
      return fmt::format("Variable `{}` already declared; CREATE cannot rebind a relationship", name_);
    case Kind::MergeTypeCount:
      return "MERGE requires exactly one relationship type: `MERGE (a)-->(b)` does not say what kind of edge to "
             "create";
    case Kind::MergeVariableLength:
      return "MERGE cannot use a variable-length relationship: it does not say what the intermediate nodes are";
    case Kind::MergeBoundVariable:
      return fmt::format("MERGE cannot impose new labels or properties on `{}`, which is already bound; use SET instead",
                         name_);
    case Kind::MergeNullProperty:
      return fmt::format(
          "MERGE cannot create a relationship with a null property (`{}`): the pattern would never match what it "
          "creates",
          name_);
    case Kind::CollectionInPattern:
      return fmt::format("`{}` is bound to a collection and cannot be used as a node or relationship in a pattern",
                         name_);
    case Kind::PatternInSetValue:
      return "a relationship pattern cannot be used as a value on the right of SET; patterns belong in MATCH, WHERE "
             "or a pattern comprehension";
    case Kind::OrderByOutOfScope:
      return fmt::format(
          "`{0}` is not available to ORDER BY: the projection aggregates or is DISTINCT, so only its own columns "
          "survive. Project `{0}` if the sort needs it.",
          name_);
    case Kind::OrderByAggregateWithGrouping:
      return "an ORDER BY item that contains an aggregate may not also contain a grouping expression \u2014 it is "
             "ambiguous whether the expression means the grouped value or the value inside the aggregate. Sort by "
             "the projected alias instead.";
    case Kind::OrderByNewAggregate:
      return "ORDER BY introduces an aggregate that the projection does not have. Aggregate in the RETURN or WITH, "
             "then sort by its alias.";
    case Kind::NestedAggregate:
      return fmt::format(
          "aggregate functions cannot be nested: `{}` is used inside the argument of another aggregate. Aggregate "
          "in a WITH first, then aggregate its result.",
          name_);
    case Kind::AggregatePerElement:
      return fmt::format(
          "`{}` is an aggregate function and cannot be used where an expression runs once per list element (the "
          "filter or projection of a list or pattern comprehension, a quantifier's predicate, the step of reduce). "
          "Aggregate in a WITH first.",
          name_);
    case Kind::AggregateInWhere:
      return fmt::format(
          "`{}` is an aggregate function and cannot be used in WHERE. Aggregate in a WITH, then filter on its alias.",
          name_);
    case Kind::AggregateInClause:
      return fmt::format(
          "`{}` is an aggregate function and cannot be used in {}. Aggregate in a WITH, then use its alias.", name_,
          clause_);
    case Kind::UngroupedInAggregate:
      return fmt::format(
          "`{0}` is read outside an aggregate but is not one of the projection's grouping keys, so it has no single "
          "value per group. Project `{0}` as an item of its own or put it inside an aggregate.",
          name_);
    case Kind::UnboundWriteTarget:
      return fmt::format(
          "Variable `{}` is not defined; SET, REMOVE and DELETE change only what the query binds before them", name_);
    case Kind::UnboundVariable: return fmt::format("Variable not found: {}", name_);
    case Kind::TooManyRelationships:
      return fmt::format("query is too large: a path pattern may hold at most {} relationships, this one holds {}",
                         kMaxPathRelationships, count_);
    case Kind::TooManyPaths:
      return fmt::format("query is too large: a MATCH clause may hold at most {} comma-separated paths, this one "
                         "holds {}",
                         kMaxPatternPaths, count_);
    case Kind::TooManyClauses:
      return fmt::format("query is too large: a statement may hold at most {} clauses, this one holds {}",
                         kMaxStatementClauses, count_);
    case Kind::TooManyItems:
      return fmt::format("query is too large: a RETURN, WITH or ORDER BY may hold at most {} items, this one holds {}",
                         kMaxProjectionItems, count_);
  }
  return "unknown validation error";
}

// ---- Expression walks ------------------------------------------------------

namespace {

// Calls `f` on the operands the analyses look into: both sides of a binary
// operator, an index and what it indexes, a unary operand, function
// arguments, list elements and map values. Other kinds are opaque.
template <class F>
void for_each_operand(const Expression& e, F&& f) {
  using X = Expression;
  switch (e.kind()) {
    case ExprKind::Binary: {
      const auto& b = *e.as<X::Binary>();
      if (b.left) f(*b.left);
      if (b.right) f(*b.right);
      break;
    }
    case ExprKind::Index: {
      const auto& i = *e.as<X::Index>();
      if (i.expr) f(*i.expr);
      if (i.index) f(*i.index);
      break;
    }
    case ExprKind::Unary: {
      const auto& u = *e.as<X::Unary>();
      if (u.expr) f(*u.expr);
      break;
    }
    case ExprKind::Function:
      for (const Expression& a : e.as<X::Function>()->args) f(a);
      break;
    case ExprKind::ListExpr:
      for (const Expression& item : e.as<X::ListExpr>()->items) f(item);
      break;
    case ExprKind::MapExpr:
      for (const auto& entry : e.as<X::MapExpr>()->entries) f(entry.second);
      break;
    default: break;
  }
}

// Visits `e` and, while `visit(node, declared)` answers true, its
// sub-expressions, with the names the expression declares around them
// (a comprehension's element and the like: not variables of the row).
template <class F>
void walk_scoped(const Expression& e, DeclaredNames& declared, F&& visit) {
  if (!visit(e, std::as_const(declared))) return;
  for_each_subexpression(e, [&](const Expression& child, const DeclaredNames& names) {
    const std::size_t mark = declared.size();
    declared.insert(declared.end(), names.begin(), names.end());
    walk_scoped(child, declared, visit);
    declared.resize(mark);
  });
}

template <class F>
void walk_scoped(const Expression& e, F&& visit) {
  DeclaredNames declared;
  walk_scoped(e, declared, visit);
}

bool declares(const DeclaredNames& declared, std::string_view name) {
  return std::find(declared.begin(), declared.end(), name) != declared.end();
}

// The aggregate calls, not looking inside one once found.
void collect_aggregates(const Expression& e, std::vector<const Expression*>& out) {
  walk_scoped(e, [&](const Expression& x, const DeclaredNames&) {
    if (!is_aggregate_call(x)) return true;
    out.push_back(&x);
    return false;
  });
}

// The variables of the row an expression reads (a property access gives its
// variable), with repeats; those inside aggregate calls only when asked.
void collect_vars(const Expression& e, bool inside_aggregates, std::vector<std::string_view>& out) {
  walk_scoped(e, [&](const Expression& x, const DeclaredNames& declared) {
    if (const auto* v = x.as<Expression::Variable>()) {
      if (!declares(declared, v->name)) out.push_back(v->name);
      return false;
    }
    if (const auto* p = x.as<Expression::Property>()) {
      if (!declares(declared, p->variable)) out.push_back(p->variable);
      return false;
    }
    return inside_aggregates || !is_aggregate_call(x);
  });
}

// The variables and property accesses of the row read outside aggregate
// calls and outside the parts for which `grouped` answers true.
template <class Grouped>
void collect_leaves_outside_aggregates(const Expression& e, Grouped&& grouped, std::vector<const Expression*>& out) {
  walk_scoped(e, [&](const Expression& x, const DeclaredNames& declared) {
    if (is_aggregate_call(x) || grouped(x)) return false;
    const std::string* name = nullptr;
    if (const auto* v = x.as<Expression::Variable>()) name = &v->name;
    if (const auto* v = x.as<Expression::PathVariable>()) name = &v->name;
    if (const auto* p = x.as<Expression::Property>()) name = &p->variable;
    if (name == nullptr) return true;
    if (!declares(declared, *name)) out.push_back(&x);
    return false;
  });
}

// The name ORDER BY may refer to an item by: its alias, or the text of a
// plain variable or property access.
std::optional<std::string> column_name_at(const ReturnItem& item) {
  if (item.alias) return *item.alias;
  if (const auto* p = item.expression.as<Expression::Property>()) return p->variable + "." + p->property;
  if (const auto* v = item.expression.as<Expression::Variable>()) return v->name;
  return std::nullopt;
}

std::string_view leaf_variable(const Expression& leaf) {
  if (const auto* p = leaf.as<Expression::Property>()) return p->variable;
  if (const auto* v = leaf.as<Expression::PathVariable>()) return v->name;
  return leaf.as<Expression::Variable>()->name;
}

std::string rendered_leaf(const Expression& leaf) {
  if (const auto* p = leaf.as<Expression::Property>()) return p->variable + "." + p->property;
  return std::string(leaf_variable(leaf));
}

bool equals_any(const Expression& e, const std::vector<const Expression*>& list) {
  return std::any_of(list.begin(), list.end(), [&](const Expression* x) { return *x == e; });
}

// The grouping expressions of a projection, with the plain variables and
// property accesses among them looked up by key, so testing an ORDER BY leaf
// against a projection of many items stays cheap.
class GroupingSet {
 public:
  void add(const Expression& e) {
    if (auto k = key(e)) {
      leaves_.insert(std::move(*k));
    } else {
      others_.push_back(&e);
    }
  }
  bool contains(const Expression& e) const {
    if (auto k = key(e)) return leaves_.contains(*k);
    return equals_any(e, others_);
  }

 private:
  // "v" and the name for a variable; "p", the variable's length, ":", the
  // variable and the key for a property access: no two leaves share a key.
  static std::optional<std::string> key(const Expression& e) {
    if (const auto* v = e.as<Expression::Variable>()) return "v" + v->name;
    if (const auto* p = e.as<Expression::Property>()) {
      return "p" + std::to_string(p->variable.size()) + ":" + p->variable + p->property;
    }
    return std::nullopt;
  }
  StringSet leaves_;
  std::vector<const Expression*> others_;
};

}  // namespace

bool is_aggregate_call(const Expression& expr) noexcept {
  const auto* f = expr.as<Expression::Function>();
  if (f == nullptr) return false;
  static constexpr std::array<std::string_view, 10> kAggregates = {
      "count", "sum", "avg", "min", "max", "collect", "stdev", "stdevp", "percentilecont", "percentiledisc"};
  return std::any_of(kAggregates.begin(), kAggregates.end(),
                     [&](std::string_view name) { return detail::iequals(f->name, name); });
}

bool contains_aggregate(const Expression& expr) noexcept {
  if (is_aggregate_call(expr)) return true;
  bool found = false;
  for_each_operand(expr, [&](const Expression& c) { found = found || is_aggregate_call(c); });
  return found;
}

bool holds_aggregate(const Expression& expr) noexcept {
  bool found = false;
  walk_scoped(expr, [&](const Expression& x, const DeclaredNames&) {
    found = found || is_aggregate_call(x);
    return !found;
  });
  return found;
}

// ---- ORDER BY scope --------------------------------------------------------

Validated validate_order_by_scope(const std::vector<ReturnItem>& items, bool distinct,
                                  const std::optional<OrderByClause>& order_by) {
  using K = ValidationError::Kind;
  if (!order_by) return {};
  const bool aggregating =
      std::any_of(items.begin(), items.end(), [](const ReturnItem& i) { return holds_aggregate(i.expression); });
  if (!aggregating && !distinct) {
    for (const OrderByItem& o : order_by->items) {
      if (holds_aggregate(o.expression)) return std::unexpected(ValidationError(K::OrderByNewAggregate));
    }
    return {};
  }

  StringSet columns;
  std::vector<const Expression*> grouping;
  GroupingSet grouping_set;
  std::vector<const Expression*> projection_aggregates;
  for (const ReturnItem& item : items) {
    if (auto name = column_name_at(item)) columns.insert(std::move(*name));
    if (holds_aggregate(item.expression)) {
      collect_aggregates(item.expression, projection_aggregates);
    } else {
      grouping.push_back(&item.expression);
      grouping_set.add(item.expression);
    }
  }
  StringSet grouping_vars;
  StringSet grouped_variables;  // grouping expressions that are plain variables
  {
    std::vector<std::string_view> vars;
    for (const Expression* g : grouping) {
      collect_vars(*g, false, vars);
      if (const auto* v = g->as<Expression::Variable>()) grouped_variables.insert(v->name);
    }
    for (std::string_view v : vars) grouping_vars.insert(std::string(v));
  }

  for (const OrderByItem& o : order_by->items) {
    const Expression& e = o.expression;
    if (grouping_set.contains(e)) continue;

    std::vector<const Expression*> aggregates;
    collect_aggregates(e, aggregates);
    for (const Expression* a : aggregates) {
      if (equals_any(*a, projection_aggregates)) continue;
      std::vector<std::string_view> vars;
      collect_vars(*a, true, vars);
      for (std::string_view v : vars) {
        if (!columns.contains(v)) return std::unexpected(ValidationError(K::OrderByOutOfScope, std::string(v)));
      }
      return std::unexpected(ValidationError(K::OrderByNewAggregate));
    }

    std::vector<const Expression*> leaves;
    collect_leaves_outside_aggregates(
        e, [&](const Expression& x) { return grouping_set.contains(x); }, leaves);
    for (const Expression* leaf : leaves) {
      if (columns.contains(rendered_leaf(*leaf))) continue;
      if (const auto* p = leaf->as<Expression::Property>()) {
        if (columns.contains(p->variable) || grouped_variables.contains(p->variable)) continue;
      }
      const std::string_view v = leaf_variable(*leaf);
      if (!aggregates.empty() && grouping_vars.contains(v)) {
        return std::unexpected(ValidationError(K::OrderByAggregateWithGrouping));
      }
      return std::unexpected(ValidationError(K::OrderByOutOfScope, std::string(v)));
    }
  }
  return {};
}

// ---- Where aggregates stand -------------------------------------------------

namespace {

using K = ValidationError::Kind;

std::unexpected<ValidationError> named_error(K kind, const Expression& call) {
  return std::unexpected(ValidationError(kind, call.as<Expression::Function>()->name));
}

// An aggregate inside another's argument, or in a part that runs once per
// list element.
Validated check_aggregate_nesting(const Expression& e) {
  Validated result;
  walk_scoped(e, [&](const Expression& x, const DeclaredNames& declared) {
    if (!result) return false;
    if (!is_aggregate_call(x)) return true;
    if (!declared.empty()) {
      result = named_error(K::AggregatePerElement, x);
      return false;
    }
    std::vector<const Expression*> inner;
    for (const Expression& arg : x.as<Expression::Function>()->args) collect_aggregates(arg, inner);
    if (!inner.empty()) result = named_error(K::NestedAggregate, *inner.front());
    return false;
  });
  return result;
}

Validated check_where(const WhereClause& where) {
  std::vector<const Expression*> found;
  collect_aggregates(where.predicate, found);
  if (!found.empty()) return named_error(K::AggregateInWhere, *found.front());
  return {};
}

Validated check_where(const std::optional<WhereClause>& where) { return where ? check_where(*where) : Validated{}; }

// The values of a pattern's property map in the order of their keys, so
// which of several faults is reported does not depend on the map's order.
std::vector<const Expression*> values_by_key(const ExpressionMap& map) {
  std::vector<const std::pair<const std::string, Expression>*> entries;
  entries.reserve(map.size());
  for (const auto& entry : map) entries.push_back(&entry);
  std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  std::vector<const Expression*> out;
  out.reserve(entries.size());
  for (const auto* entry : entries) out.push_back(&entry->second);
  return out;
}

// The group keys of a projection that aggregates, and what the part of an
// item outside its aggregates may read: a part equal to a key, or a property
// of a key that is a plain variable. A pattern or an EXISTS inside the item
// reads the group's row by name, so there only a key kept under its own
// variable's name (RETURN n, ... but not n AS x) is bound.
class GroupKeys {
 public:
  explicit GroupKeys(const std::vector<ReturnItem>& items) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      const ReturnItem& item = items[i];
      if (holds_aggregate(item.expression)) {
        aggregating_ = true;
        continue;
      }
      grouping_.add(item.expression);
      if (const auto* v = item.expression.as<Expression::Variable>()) {
        variables_.insert(v->name);
        if (item.column_name(i) == v->name) row_names_.insert(v->name);
      }
    }
  }

  bool aggregating() const noexcept { return aggregating_; }
  bool is_key(const Expression& e) const { return grouping_.contains(e); }
  bool is_key_variable(std::string_view name) const { return variables_.contains(name); }
  bool in_row(std::string_view name) const { return row_names_.contains(name); }

 private:
  GroupingSet grouping_;
  StringSet variables_;
  StringSet row_names_;
  bool aggregating_ = false;
};

// Finds the first name an aggregating item reads, outside its aggregates,
// that is not a group key. A node or relationship variable of a pattern
// (of a pattern comprehension or an EXISTS) that names a variable of the
// incoming rows reads it too: were it left unbound, the pattern would match
// the whole graph. The names the item declares itself (a comprehension's
// element, the new variables of a pattern) are not the row's.
class UngroupedRead {
 public:
  UngroupedRead(const GroupKeys& keys, const StarScope& incoming) : keys_(keys), incoming_(incoming) {}

  std::optional<std::string> first(const Expression& e) {
    found_.reset();
    declared_.clear();
    walk(e, false);
    return std::move(found_);
  }

 private:
  // `nested`: inside a pattern's property maps or an EXISTS, where the
  // item's reads are not rewritten onto the group keys.
  void walk(const Expression& e, bool nested) {
    if (found_ || is_aggregate_call(e)) return;
    if (!nested && keys_.is_key(e)) return;
    const std::string* name = nullptr;
    if (const auto* v = e.as<Expression::Variable>()) name = &v->name;
    if (const auto* v = e.as<Expression::PathVariable>()) name = &v->name;
    const auto* p = e.as<Expression::Property>();
    if (p != nullptr) name = &p->variable;
    if (name != nullptr) {
      if (declares(declared_, *name)) return;
      const bool kept = nested ? keys_.in_row(*name) : p != nullptr && keys_.is_key_variable(*name);
      if (!kept) found_ = rendered_leaf(e);
      return;
    }
    const std::size_t mark = declared_.size();
    if (const auto* x = e.as<Expression::ExistsSubquery>()) {
      pattern(x->pattern);
      if (x->where_clause) walk(x->where_clause->predicate, true);
      declared_.resize(mark);
      return;
    }
    if (const auto* x = e.as<Expression::PatternComprehension>()) {
      pattern(x->pattern);
      declared_.resize(mark);
    }
    for_each_subexpression(e, [&](const Expression& child, const DeclaredNames& names) {
      declared_.insert(declared_.end(), names.begin(), names.end());
      walk(child, nested);
      declared_.resize(mark);
    });
  }

  // The pattern's variables against the incoming rows, then its property
  // maps with its names declared (left declared for the caller to drop).
  void pattern(const Pattern& p) {
    auto check = [&](const std::optional<std::string>& variable) {
      if (found_ || !variable || declares(declared_, *variable)) return;
      if (incoming_.contains(*variable) && !keys_.in_row(*variable)) found_ = *variable;
    };
    for (const PathPattern& path : p.paths) {
      check(path.start.variable);
      for (const PathSegment& s : path.segments) {
        check(s.edge.variable);
        check(s.node.variable);
      }
    }
    append_pattern_names(p, declared_);
    auto properties = [&](const std::optional<ExpressionMap>& map) {
      if (!map) return;
      for (const Expression* value : values_by_key(*map)) walk(*value, true);
    };
    for (const PathPattern& path : p.paths) {
      properties(path.start.property_exprs);
      for (const PathSegment& s : path.segments) {
        properties(s.edge.property_exprs);
        properties(s.node.property_exprs);
      }
    }
  }

  const GroupKeys& keys_;
  const StarScope& incoming_;
  DeclaredNames declared_;
  std::optional<std::string> found_;
};

// An item that aggregates reads, outside its aggregates, only the group
// keys. `incoming` holds the names bound where the projection stands.
Validated check_grouped_reads(const std::vector<ReturnItem>& items, const StarScope& incoming) {
  const GroupKeys keys(items);
  if (!keys.aggregating()) return {};
  UngroupedRead reads(keys, incoming);
  for (const ReturnItem& item : items) {
    if (auto name = reads.first(item.expression)) {
      return std::unexpected(ValidationError(K::UngroupedInAggregate, std::move(*name)));
    }
  }
  return {};
}

Validated check_projection(const std::vector<ReturnItem>& items, const std::optional<OrderByClause>& order_by,
                           const StarScope& incoming) {
  for (const ReturnItem& item : items) {
    if (auto v = check_aggregate_nesting(item.expression); !v) return v;
  }
  if (order_by) {
    for (const OrderByItem& key : order_by->items) {
      if (auto v = check_aggregate_nesting(key.expression); !v) return v;
    }
  }
  return check_grouped_reads(items, incoming);
}

// A clause that works on one row at a time has no group for an aggregate to
// run over (and over no rows at all it would quietly write the aggregate's
// empty value), wherever in its expressions the call stands.
Validated check_row_clause(const Expression& e, std::string_view clause) {
  std::vector<const Expression*> found;
  collect_aggregates(e, found);
  if (found.empty()) return {};
  return std::unexpected(
      ValidationError::aggregate_in(found.front()->as<Expression::Function>()->name, std::string(clause)));
}

// The property maps of a pattern.
Validated check_row_clause(const Pattern& pattern, std::string_view clause) {
  return walk_property_maps(pattern, [&](const ExpressionMap& map) -> Validated {
    for (const Expression* value : values_by_key(map)) {
      if (auto v = check_row_clause(*value, clause); !v) return v;
    }
    return {};
  });
}

Validated check_set_items(const std::vector<SetItem>& items, const std::vector<SetEntityItem>& entities,
                          std::string_view clause) {
  for (const SetItem& item : items) {
    if (auto v = check_row_clause(item.value, clause); !v) return v;
  }
  for (const SetEntityItem& item : entities) {
    if (auto v = check_row_clause(item.value, clause); !v) return v;
  }
  return {};
}

// Walks a query's clauses in text order, with the names bound so far, and
// checks where each holds its aggregates: the projections (against the
// names bound where they stand), every WHERE, and the clauses that work
// row by row.
class AggregatePlacement {
 public:
  Validated check(const Query& query) { return walk_clauses(query, *this); }

  Validated projection(const ReturnClause& ret, const std::optional<OrderByClause>& order_by) {
    if (auto v = check_projection(ret.items, order_by, scope_); !v) return v;
    project(ret.items);
    return {};
  }
  Validated subquery(const Query& sub) {
    if (sub.return_clause) scope_.bind_listed(sub.return_clause->items);
    return {};
  }

  // A MATCH pattern's property values are refused at planning unless they
  // are literals, an aggregate among them too.
  Validated step(const MatchClause& c) {
    scope_.bind_match(c.pattern);
    return {};
  }
  Validated step(const WhereClause& c) { return check_where(c); }
  Validated step(const UnwindClause& c) {
    if (auto v = check_row_clause(c.expression, "UNWIND"); !v) return v;
    scope_.add(c.variable);
    return {};
  }
  Validated step(const WithClause& c) {
    if (auto v = check_projection(c.items, c.order_by, scope_); !v) return v;
    project(c.items);
    return check_where(c.where_clause);
  }
  Validated step(const CreateClause& c) {
    if (auto v = check_row_clause(c.pattern, "CREATE"); !v) return v;
    scope_.bind_written(c.pattern);
    return {};
  }
  Validated step(const MergeClause& c) {
    if (auto v = check_row_clause(c.pattern, "MERGE"); !v) return v;
    if (auto v = check_set_items(c.on_create, c.on_create_entities, "ON CREATE SET"); !v) return v;
    if (auto v = check_set_items(c.on_match, c.on_match_entities, "ON MATCH SET"); !v) return v;
    scope_.bind_written(c.pattern);
    return {};
  }
  Validated step(const SetClause& c) { return check_set_items(c.items, c.entity_items, "SET"); }
  Validated step(const RemoveClause&) { return {}; }
  Validated step(const DeleteClause& c) {
    for (const Expression& e : c.expressions) {
      if (auto v = check_row_clause(e, "DELETE"); !v) return v;
    }
    return {};
  }
  Validated step(const ForeachClause& c) {
    if (auto v = check_row_clause(c.list, "FOREACH"); !v) return v;
    for (const CreateClause& create : c.create_clauses) {
      if (auto v = check_row_clause(create.pattern, "CREATE"); !v) return v;
    }
    for (const SetClause& set : c.set_clauses) {
      if (auto v = step(set); !v) return v;
    }
    for (const DeleteClause& del : c.delete_clauses) {
      if (auto v = step(del); !v) return v;
    }
    return {};
  }
  Validated step(const CallClause& c) {
    for (const Expression& e : c.arguments) {
      if (auto v = check_row_clause(e, "CALL"); !v) return v;
    }
    scope_.bind_yield(c);
    return {};
  }

 private:
  // Only the names a projection lists stay bound after it.
  void project(const std::vector<ReturnItem>& items) {
    StarScope next(budget_);
    next.bind_listed(items);
    scope_ = std::move(next);
  }

  StarBudget budget_;
  StarScope scope_{budget_};
};

}  // namespace

Validated validate_aggregate_placement(const Query& query) { return AggregatePlacement().check(query); }

// ---- The query rules -------------------------------------------------------

namespace {

using K = ValidationError::Kind;

// The names a projection passes on: an alias, or a plain variable's name.
std::vector<std::string> listed_names(const std::vector<ReturnItem>& items) {
  std::vector<std::string> out;
  for (const ReturnItem& item : items) {
    if (item.alias) {
      out.push_back(*item.alias);
    } else if (const auto* v = item.expression.as<Expression::Variable>()) {
      out.push_back(v->name);
    }
  }
  return out;
}

// Every item names a column, aliased or not: RETURN n.v, n.v would give two
// columns "n.v" that no reader could tell apart.
Validated check_duplicate_columns(const std::vector<ReturnItem>& items) {
  StringSet seen;
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::string name = items[i].column_name(i);
    if (seen.contains(name)) return std::unexpected(ValidationError(K::DuplicateColumn, std::move(name)));
    seen.insert(std::move(name));
  }
  return {};
}

Validated check_union(const Query& query) {
  const bool any_all = std::any_of(query.union_queries.begin(), query.union_queries.end(),
                                   [](const UnionPart& p) { return p.all; });
  const bool any_distinct = std::any_of(query.union_queries.begin(), query.union_queries.end(),
                                        [](const UnionPart& p) { return !p.all; });
  if (any_all && any_distinct) return std::unexpected(ValidationError(K::MixedUnion));
  const std::vector<std::string> main =
      query.return_clause ? listed_names(query.return_clause->items) : std::vector<std::string>{};
  for (const UnionPart& part : query.union_queries) {
    std::vector<std::string> names =
        part.query.return_clause ? listed_names(part.query.return_clause->items) : std::vector<std::string>{};
    if (!main.empty() && !names.empty() && main != names) {
      return std::unexpected(ValidationError::union_columns_differ(main, std::move(names)));
    }
    if (auto v = validate(part.query); !v) return v;
  }
  return {};
}

// ---- CREATE and MERGE

enum class WriteKind : std::uint8_t { Create, Merge };

bool carries_labels_or_properties(const NodePattern& node) {
  return !node.labels.empty() || (node.properties && !node.properties->empty()) ||
         (node.property_exprs && !node.property_exprs->empty());
}

// Walks a query's clauses in text order with the variables bound so far and
// checks each CREATE and MERGE pattern against them as it is met. A WITH
// does not take names out of the set: a write must not reuse any name the
// query has bound before it.
class WriteChecker {
 public:
  Validated check(const Query& query) {
    if (query.pipeline_form) {
      for (const Clause& clause : query.clauses) {
        if (auto v = std::visit([&](const auto& c) { return step(c); }, clause); !v) return v;
      }
      return {};
    }
    // Every reading clause of the fixed form stands before its writes.
    for (const MatchClause& m : query.match_clauses) add_read(m.pattern);
    for (const WithStage& stage : query.with_chain) {
      add_listed(stage.with.items);
      if (stage.unwind) add(stage.unwind->variable);
      for (const MatchClause& m : stage.matches) add_read(m.pattern);
    }
    if (query.with_clause) add_listed(query.with_clause->items);
    if (query.unwind_clause) add(query.unwind_clause->variable);
    for (const UnwindClause& u : query.unwind_clauses) add(u.variable);
    if (query.call_clause) add_yield(*query.call_clause);
    if (query.call_subquery && query.call_subquery->return_clause) add_listed(query.call_subquery->return_clause->items);
    if (query.create_clause) {
      if (auto v = write(WriteKind::Create, query.create_clause->pattern); !v) return v;
    }
    if (query.merge_clause) {
      if (auto v = step(*query.merge_clause); !v) return v;
    }
    for (const SetClause& set : query.set_clauses) {
      if (auto v = step(set); !v) return v;
    }
    for (const RemoveClause& remove : query.remove_clauses) {
      if (auto v = step(remove); !v) return v;
    }
    if (query.delete_clause) {
      if (auto v = step(*query.delete_clause); !v) return v;
    }
    if (query.foreach_clause) return step(*query.foreach_clause);
    return {};
  }

 private:
  Validated step(const MatchClause& c) {
    add_read(c.pattern);
    return {};
  }
  Validated step(const UnwindClause& c) {
    add(c.variable);
    return {};
  }
  Validated step(const WithClause& c) {
    add_listed(c.items);
    return {};
  }
  Validated step(const ReturnClause& c) {
    add_listed(c.items);
    return {};
  }
  Validated step(const CallClause& c) {
    add_yield(c);
    return {};
  }
  Validated step(const CreateClause& c) { return write(WriteKind::Create, c.pattern); }
  Validated step(const MergeClause& c) {
    // A MERGE of one node written without a name binds it as `n`.
    const bool lone_node = c.pattern.paths.size() == 1 && c.pattern.paths.front().segments.empty();
    if (lone_node && c.pattern.paths.front().start.variable.value_or("").empty()) add("n");
    return write(WriteKind::Merge, c.pattern);
  }
  // The loop variable and what the body creates are bound inside the body;
  // nothing writes after a FOREACH, so they may stay in the set.
  Validated step(const ForeachClause& c) {
    add(c.variable);
    return walk_foreach_body(c, [this](const auto& clause) { return step(clause); });
  }
  // What SET, REMOVE and DELETE change must be bound before them: a name
  // bound nowhere would make the write silently do nothing.
  Validated step(const SetClause& c) {
    for (const SetItem& item : c.items) {
      if (auto v = target(item.variable); !v) return v;
    }
    for (const SetLabelItem& item : c.label_items) {
      if (auto v = target(item.variable); !v) return v;
    }
    for (const SetEntityItem& item : c.entity_items) {
      if (auto v = target(item.variable); !v) return v;
    }
    return {};
  }
  Validated step(const RemoveClause& c) {
    for (const RemoveItem& item : c.items) {
      const std::string& variable =
          std::visit([](const auto& i) -> const std::string& { return i.variable; }, item);
      if (auto v = target(variable); !v) return v;
    }
    return {};
  }
  Validated step(const DeleteClause& c) {
    for (const Expression& item : c.expressions) {
      if (const auto* variable = item.as<Expression::Variable>()) {
        if (auto v = target(variable->name); !v) return v;
      }
    }
    return {};
  }
  Validated target(const std::string& variable) const {
    if (bound_.contains(variable)) return {};
    return std::unexpected(ValidationError(K::UnboundWriteTarget, variable));
  }
  template <class T>
  Validated step(const T&) {
    return {};
  }

  void add(std::string_view name) { bound_.emplace(name); }
  void add_read(const Pattern& pattern) {
    for (const PathPattern& path : pattern.paths) {
      if (path.path_variable) add(*path.path_variable);
      if (path.start.variable) add(*path.start.variable);
      for (const PathSegment& s : path.segments) {
        if (s.edge.variable) add(*s.edge.variable);
        if (s.node.variable) add(*s.node.variable);
      }
    }
  }
  void add_listed(const std::vector<ReturnItem>& items) {
    for (std::string& name : listed_names(items)) bound_.insert(std::move(name));
  }
  void add_yield(const CallClause& call) {
    for (const YieldItem& y : call.yield_items) add(y.alias ? *y.alias : y.name);
  }

  // The relationships against the names bound before the clause, then the
  // nodes path by path, each path binding its names for the paths after it.
  // Afterwards the set holds the pattern's names as well.
  Validated write(WriteKind kind, const Pattern& pattern) {
    const bool create = kind == WriteKind::Create;
    // A relationship is made once: its variable may not name a second one
    // of the same pattern.
    StringSet relationships;
    for (const PathPattern& path : pattern.paths) {
      for (const PathSegment& segment : path.segments) {
        const EdgePattern& edge = segment.edge;
        if (edge.length) {
          return std::unexpected(ValidationError(create ? K::CreateVariableLength : K::MergeVariableLength));
        }
        if (edge.types.size() != 1) {
          return std::unexpected(ValidationError(create ? K::CreateTypeCount : K::MergeTypeCount));
        }
        if (create) {
          if (edge.direction == Direction::Both) return std::unexpected(ValidationError(K::CreateUndirected));
        } else if (edge.properties) {
          const MapKey* smallest = nullptr;
          for (const auto& [key, value] : *edge.properties) {
            if (value.is_null() && (smallest == nullptr || key < *smallest)) smallest = &key;
          }
          if (smallest != nullptr) return std::unexpected(ValidationError(K::MergeNullProperty, smallest->str()));
        }
        if (edge.variable && (bound_.contains(*edge.variable) || !relationships.insert(*edge.variable).second)) {
          return std::unexpected(
              ValidationError(create ? K::CreateBoundRelationship : K::MergeBoundVariable, *edge.variable));
        }
      }
    }

    const K bound_node = create ? K::CreateBoundNode : K::MergeBoundVariable;
    for (const PathPattern& path : pattern.paths) {
      if (path.segments.empty()) {
        if (path.start.variable && bound_.contains(*path.start.variable)) {
          return std::unexpected(ValidationError(bound_node, *path.start.variable));
        }
      } else {
        auto check = [&](const NodePattern& node) -> Validated {
          if (node.variable && bound_.contains(*node.variable) && carries_labels_or_properties(node)) {
            return std::unexpected(ValidationError(bound_node, *node.variable));
          }
          return {};
        };
        if (auto v = check(path.start); !v) return v;
        for (const PathSegment& s : path.segments) {
          if (auto v = check(s.node); !v) return v;
        }
      }
      if (path.start.variable) add(*path.start.variable);
      for (const PathSegment& s : path.segments) {
        if (s.node.variable) add(*s.node.variable);
        if (s.edge.variable) add(*s.edge.variable);
      }
    }
    return {};
  }

  StringSet bound_;
};

Validated check_writes(const Query& query) {
  // A CALL { } subquery is a query of its own and meets every rule.
  if (query.call_subquery) {
    if (auto v = validate(*query.call_subquery); !v) return v;
  }
  return WriteChecker().check(query);
}

// ---- SET values

bool holds_pattern(const Expression& e) {
  if (e.is<Expression::ExistsSubquery>() || e.is<Expression::PatternComprehension>()) return true;
  bool found = false;
  for_each_operand(e, [&](const Expression& c) { found = found || holds_pattern(c); });
  return found;
}

Validated check_set_clause(const SetClause& set) {
  for (const SetItem& item : set.items) {
    if (holds_pattern(item.value)) return std::unexpected(ValidationError(K::PatternInSetValue));
  }
  for (const SetEntityItem& item : set.entity_items) {
    if (holds_pattern(item.value)) return std::unexpected(ValidationError(K::PatternInSetValue));
  }
  return {};
}

Validated check_set_values(const Query& query) {
  for (const SetClause& set : query.set_clauses) {
    if (auto v = check_set_clause(set); !v) return v;
  }
  for (const Clause& clause : query.clauses) {
    if (const auto* set = std::get_if<SetClause>(&clause)) {
      if (auto v = check_set_clause(*set); !v) return v;
    }
  }
  return {};
}

// ---- Collection-bound variables

bool binds_collection(const ReturnItem& item) {
  const Expression& e = item.expression;
  if (e.is<Expression::ListExpr>() || e.is<Expression::MapExpr>()) return true;
  if (const auto* lit = e.as<Expression::Literal>()) {
    return lit->value.is(PropertyValue::Kind::Array) || lit->value.is(PropertyValue::Kind::Map);
  }
  return false;
}

void update_collections(StringSet& collections, const WithClause& with) {
  for (const ReturnItem& item : with.items) {
    if (!item.alias) continue;
    if (binds_collection(item)) {
      collections.insert(*item.alias);
    } else {
      collections.erase(*item.alias);
    }
  }
}

Validated check_collections(const StringSet& collections, const MatchClause& match) {
  if (collections.empty()) return {};
  auto test = [&](const std::optional<std::string>& v) -> Validated {
    if (v && collections.contains(*v)) return std::unexpected(ValidationError(K::CollectionInPattern, *v));
    return {};
  };
  for (const PathPattern& path : match.pattern.paths) {
    if (auto v = test(path.start.variable); !v) return v;
    for (const PathSegment& s : path.segments) {
      if (auto v = test(s.node.variable); !v) return v;
      if (auto v = test(s.edge.variable); !v) return v;
    }
  }
  return {};
}

Validated check_collection_bound(const Query& query) {
  StringSet collections;
  for (const Clause& clause : query.clauses) {
    if (const auto* with = std::get_if<WithClause>(&clause)) {
      update_collections(collections, *with);
    } else if (const auto* match = std::get_if<MatchClause>(&clause)) {
      if (auto v = check_collections(collections, *match); !v) return v;
    }
  }
  // The fixed form in text order: the closed WITH stages, then the last WITH
  // and the MATCH clauses after it.
  collections.clear();
  for (const WithStage& stage : query.with_chain) {
    update_collections(collections, stage.with);
    for (const MatchClause& m : stage.matches) {
      if (auto v = check_collections(collections, m); !v) return v;
    }
  }
  if (query.with_clause) {
    update_collections(collections, *query.with_clause);
    if (query.matches_before_with) {
      for (std::size_t i = *query.matches_before_with; i < query.match_clauses.size(); ++i) {
        if (auto v = check_collections(collections, query.match_clauses[i]); !v) return v;
      }
    }
  }
  return {};
}

// ---- Size limits

// Walks a statement as written and counts its clauses; the first limit
// broken ends the walk.
class SizeCheck {
 public:
  Validated statement(const Query& q) {
    if (q.pipeline_form) {
      // The clause list is the whole statement; `return_clause` repeats its
      // last RETURN.
      for (const Clause& c : q.clauses) {
        if (auto v = std::visit([this](const auto& clause) { return this->clause(clause); }, c); !v) return v;
      }
    } else {
      for (const MatchClause& m : q.match_clauses) {
        if (auto v = clause(m); !v) return v;
      }
      // `where_clause` is the AND of the WHEREs read before the first WITH.
      clauses_ += std::max<std::size_t>(q.leading_wheres.size(), q.where_clause ? 1 : 0);
      clauses_ += q.where_after_with ? 1 : 0;
      clauses_ += (q.unwind_clause ? 1 : 0) + q.unwind_clauses.size() + q.set_clauses.size() + q.remove_clauses.size();
      clauses_ += (q.delete_clause ? 1 : 0) + (q.call_clause ? 1 : 0);
      if (q.with_clause) {
        if (auto v = clause(*q.with_clause); !v) return v;
      }
      for (const WithStage& stage : q.with_chain) {
        if (auto v = clause(stage.with); !v) return v;
        clauses_ += (stage.unwind ? 1 : 0) + (stage.where ? 1 : 0);
        for (const MatchClause& m : stage.matches) {
          if (auto v = clause(m); !v) return v;
        }
      }
      if (q.return_clause) {
        if (auto v = clause(*q.return_clause); !v) return v;
      }
      if (q.create_clause) {
        if (auto v = clause(*q.create_clause); !v) return v;
      }
      if (q.merge_clause) {
        if (auto v = clause(*q.merge_clause); !v) return v;
      }
      if (q.foreach_clause) {
        if (auto v = clause(*q.foreach_clause); !v) return v;
      }
    }
    if (q.order_by) {
      if (auto v = items(q.order_by->items.size()); !v) return v;
    }
    if (q.call_subquery) {
      if (auto v = statement(*q.call_subquery); !v) return v;
    }
    for (const UnionPart& part : q.union_queries) {
      if (auto v = statement(part.query); !v) return v;
    }
    return clause_count();
  }

 private:
  static std::unexpected<ValidationError> too_large(K kind, std::size_t count) {
    return std::unexpected(ValidationError::too_large(kind, count));
  }

  Validated clause_count() const {
    if (clauses_ > kMaxStatementClauses) return too_large(K::TooManyClauses, clauses_);
    return {};
  }

  static Validated items(std::size_t count) {
    if (count > kMaxProjectionItems) return too_large(K::TooManyItems, count);
    return {};
  }

  // Reading patterns become one join per path and an expansion (and maybe
  // a filter) per relationship; written ones are flat.
  Validated pattern(const Pattern& p, bool reading) {
    if (reading && p.paths.size() > kMaxPatternPaths) return too_large(K::TooManyPaths, p.paths.size());
    for (const PathPattern& path : p.paths) {
      if (path.segments.size() > kMaxPathRelationships) {
        return too_large(K::TooManyRelationships, path.segments.size());
      }
      if (reading) nesting_ += 1 + 2 * path.segments.size();
    }
    return {};
  }

  Validated clause(const MatchClause& c) {
    ++clauses_;
    return pattern(c.pattern, true);
  }
  Validated clause(const WithClause& c) {
    ++clauses_;
    if (auto v = items(c.items.size()); !v) return v;
    if (c.order_by) return items(c.order_by->items.size());
    return {};
  }
  Validated clause(const ReturnClause& c) {
    ++clauses_;
    return items(c.items.size());
  }
  Validated clause(const CreateClause& c) {
    ++clauses_;
    return pattern(c.pattern, false);
  }
  Validated clause(const MergeClause& c) {
    ++clauses_;
    return pattern(c.pattern, false);
  }
  Validated clause(const ForeachClause& c) {
    clauses_ += 1 + c.set_clauses.size() + c.remove_clauses.size() + c.delete_clauses.size();
    for (const CreateClause& create : c.create_clauses) {
      if (auto v = clause(create); !v) return v;
    }
    return {};
  }
  // Clauses with nothing to check but their number.
  template <class C>
  Validated clause(const C&) {
    ++clauses_;
    return {};
  }

  std::size_t clauses_ = 0;
  std::size_t nesting_ = 0;  // paths and relationships of reading patterns

 public:
  // Levels the statement's plans may nest, at most: an operator or two per
  // clause, path and relationship.
  std::size_t plan_nesting() const { return 2 * clauses_ + nesting_; }
};

}  // namespace

Validated check_size_limits(const Query& query) { return SizeCheck().statement(query); }

std::size_t plan_nesting_bound(const Query& query) {
  SizeCheck check;
  (void)check.statement(query);
  return check.plan_nesting();
}

Validated validate(const Query& query) {
  if (query.return_clause) {
    if (auto v = validate_order_by_scope(query.return_clause->items, query.return_clause->distinct, query.order_by);
        !v) {
      return v;
    }
  }
  // Every WITH, in text order, whatever its place.
  auto with_order_by = [](const WithClause& with) {
    return validate_order_by_scope(with.items, with.distinct, with.order_by);
  };
  for (const WithStage& stage : query.with_chain) {
    if (auto v = with_order_by(stage.with); !v) return v;
  }
  if (query.with_clause) {
    if (auto v = with_order_by(*query.with_clause); !v) return v;
  }
  for (const Clause& clause : query.clauses) {
    if (const auto* with = std::get_if<WithClause>(&clause)) {
      if (auto v = with_order_by(*with); !v) return v;
    }
  }
  if (auto v = validate_aggregate_placement(query); !v) return v;
  if (query.return_clause) {
    if (auto v = check_duplicate_columns(query.return_clause->items); !v) return v;
  }
  if (query.with_clause) {
    if (auto v = check_duplicate_columns(query.with_clause->items); !v) return v;
  }
  if (!query.union_queries.empty()) {
    if (auto v = check_union(query); !v) return v;
  }
  if (auto v = check_writes(query); !v) return v;
  if (auto v = check_set_values(query); !v) return v;
  return check_collection_bound(query);
}

}  // namespace tavrisk::query::parser
