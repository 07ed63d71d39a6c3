/*
 * Rewrites sort keys in two ways. Below a projection, a recursive substitution swaps column names
 * for the expressions behind them. After an aggregation, one reader object walks a copy of the
 * expression and redirects each part to a group key, a column or an aggregate alias, reporting
 * whether all of it could be read. Both walks carry a stack of names declared inside the
 * expression, which must win over columns of the same name. The ORDER BY entry point runs the
 * reader over projected rows first, then over the group's rows.
 */
#include "query/executor/planner/sort_keys.h"

#include "query/parser/expression_walk.h"

#include <string_view>

namespace tavrisk::executor {

using query::Expression;

namespace {

// The first column of that name wins; the pointer is into `projections`, and null means no such
// column.
const std::pair<Expression, std::string>* column_named(const ProjectionList& projections, std::string_view name) {
  for (const auto& p : projections) {
    if (p.second == name) return &p;
  }
  return nullptr;
}

const std::pair<Expression, std::string>* item_equal_to(const ProjectionList& projections, const Expression& key) {
  for (const auto& p : projections) {
    if (p.first == key) return &p;
  }
  return nullptr;
}

}  // namespace

namespace {

// Names declared inside the expression being rewritten (a comprehension's
// variable, reduce's accumulator, a pattern's variables): they shadow the
// columns of the same name.
using Hidden = query::DeclaredNames;

bool hidden(const Hidden& names, std::string_view name) {
  for (std::string_view h : names) {
    if (h == name) return true;
  }
  return false;
}

// Rewrites each sub-expression of `e` in place by `f`, with the names the
// sub-expression's position declares added to `shadow` meanwhile.
template <class F>
void for_each_scoped(Expression& e, Hidden& shadow, F&& f) {
  query::for_each_subexpression(e, [&](Expression& child, const query::DeclaredNames& declared) {
    // Cutting back to the mark drops just the names this child's position declared, so a sibling
    // outside that scope does not see them as hidden.
    const std::size_t mark = shadow.size();
    shadow.insert(shadow.end(), declared.begin(), declared.end());
    f(child);
    shadow.resize(mark);
  });
}

// A replacement is not rewritten again: with `b AS a, a AS b`, the key `a` becomes `b` and stays
// so, where a second pass would turn it back.
Expression substitute(const Expression& expr, const ProjectionList& projections, Hidden& shadow) {
  if (const auto* v = expr.as<Expression::Variable>()) {
    if (hidden(shadow, v->name)) return expr;
    if (const auto* p = column_named(projections, v->name)) return p->first;
    return expr;
  }
  if (const auto* prop = expr.as<Expression::Property>()) {
    if (hidden(shadow, prop->variable)) return expr;
    if (const auto* p = column_named(projections, prop->variable)) {
      // With `m AS n`, `n.age` becomes `m.age`. A column computed by anything but a plain variable
      // leaves the property as written.
      if (const auto* w = p->first.as<Expression::Variable>()) return Expression::property(w->name, prop->property);
    }
    return expr;
  }
  Expression copy = expr;
  for_each_scoped(copy, shadow, [&](Expression& child) { child = substitute(child, projections, shadow); });
  return copy;
}

// The rewrite of read_after_grouping, in place.
class GroupedReader {
 public:
  GroupedReader(const GroupedProjection& grouped, GroupedRead read) : grouped_(grouped), read_(read) {}

  // False when a part could not be read; the rest is rewritten all the same.
  bool rewrite(Expression& e) {
    // The whole-item test comes first, so an aggregate that is itself an item reads its column
    // before the aggregate branch below can reject it over projected rows.
    if (const Item* item = item_equal(e)) {
      e = value_of(*item);
      return true;
    }
    if (const std::string* name = variable_name(e)) {
      if (hidden(locals_, *name)) return true;
      if (const Item* item = item_named(*name)) {
        e = value_of(*item);
        return true;
      }
      return false;
    }
    if (const auto* p = e.as<Expression::Property>()) {
      if (hidden(locals_, p->variable)) return true;
      // A column of that name takes precedence over a grouped variable. With `n AS m` grouped,
      // `n.age` finds no column `n`, falls to the group key and becomes `m.age` over projected
      // rows.
      const Item* item = item_named(p->variable);
      if (item == nullptr) item = grouped_variable(p->variable);
      if (item == nullptr) return false;
      e = property_of(value_of(*item), p->property);
      return true;
    }
    if (const auto* f = e.as<Expression::Function>(); f != nullptr && aggregate_type_of(f->name)) {
      // Returning here also leaves the call's arguments untouched: they are read from the rows
      // before grouping, where ungrouped variables are still bound.
      if (read_ == GroupedRead::Item) return true;  // extraction takes it out
      for (std::size_t k = 0; k < grouped_.calls.size(); ++k) {
        if (grouped_.calls[k] == e) {
          // With the item `count(n) + 1`, the key `count(n)` has no column of its own, so this
          // read fails; over the group's rows it becomes the alias at the same position `k`.
          if (read_ == GroupedRead::KeyOverProjected) return false;
          e = Expression::variable(grouped_.aggregates[k].alias);
          return true;
        }
      }
      return false;
    }
    bool complete = true;
    // `rewrite` stands left of `&&` so that a child is still rewritten after an earlier one
    // failed.
    for_each_scoped(e, locals_, [&](Expression& child) { complete = rewrite(child) && complete; });
    return complete;
  }

 private:
  using Item = GroupedProjection::Item;

  static const std::string* variable_name(const Expression& e) {
    if (const auto* v = e.as<Expression::Variable>()) return &v->name;
    if (const auto* v = e.as<Expression::PathVariable>()) return &v->name;
    return nullptr;
  }

  // An expression can equal an item in text yet read a comprehension's own variable, which is a
  // different value; such a match must not be replaced.
  bool reads_local(const Expression& e) const {
    if (locals_.empty()) return false;
    if (const std::string* name = variable_name(e)) return hidden(locals_, *name);
    if (const auto* p = e.as<Expression::Property>()) return hidden(locals_, p->variable);
    bool found = false;
    query::for_each_subexpression(e, [&](const Expression& child, const query::DeclaredNames&) {
      found = found || reads_local(child);
    });
    return found;
  }

  // The first item equal to `e` (an item only reads the group keys).
  const Item* item_equal(const Expression& e) const {
    for (const Item& item : grouped_.items) {
      // For an item, only group keys may match; otherwise an aggregating item would match itself
      // and its call would never reach the branch that keeps it for extraction.
      if ((item.grouping || read_ != GroupedRead::Item) && item.written == e) return reads_local(e) ? nullptr : &item;
    }
    return nullptr;
  }

  // The item whose column a key names (an item cannot name another).
  const Item* item_named(std::string_view name) const {
    if (read_ == GroupedRead::Item) return nullptr;
    for (const Item& item : grouped_.items) {
      if (item.column == name) return &item;
    }
    return nullptr;
  }

  // The group key that is the variable `name` itself.
  const Item* grouped_variable(std::string_view name) const {
    for (const Item& item : grouped_.items) {
      const auto* v = item.written.as<Expression::Variable>();
      if (item.grouping && v != nullptr && v->name == name) return &item;
    }
    return nullptr;
  }

  // Projected rows hold columns, so the column name is enough; over the group's rows the item's
  // residual expression is computed again.
  Expression value_of(const Item& item) const {
    if (read_ == GroupedRead::KeyOverProjected) return Expression::variable(item.column);
    return item.residual;
  }

  // A property node can only name a variable, so any other value is read by index with the key as
  // a string, as in `value['age']`.
  static Expression property_of(Expression of, const std::string& key) {
    if (const auto* v = of.as<Expression::Variable>()) return Expression::property(v->name, key);
    return Expression::index(std::move(of), Expression::literal(graph::PropertyValue::string(key)));
  }

  const GroupedProjection& grouped_;
  GroupedRead read_;
  Hidden locals_;
};

}  // namespace

Expression substitute_aliases(const Expression& expr, const ProjectionList& projections) {
  Hidden shadow;
  return substitute(expr, projections, shadow);
}

// After an aggregation only the whole key is compared: `n.age + 1` stays as written when just
// `n.age` is an item.
Expression resolve_sort_key(const Expression& key, const ProjectionList& projections, bool after_aggregation) {
  if (!after_aggregation) return substitute_aliases(key, projections);
  if (const auto* p = item_equal_to(projections, key)) return Expression::variable(p->second);
  return key;
}

std::optional<Expression> read_after_grouping(const Expression& expr, const GroupedProjection& grouped,
                                               GroupedRead read) {
  // The rewrite works on a copy, so a half-rewritten tree is dropped on failure and the caller
  // still has its own expression.
  Expression out = expr;
  if (!GroupedReader(grouped, read).rewrite(out)) return std::nullopt;
  return out;
}

SortKeys grouped_sort_keys(const query::OrderByClause& order_by, const GroupedProjection& grouped,
                           bool& over_projected) {
  SortKeys keys;
  // All keys must be read from the same rows, so one key that fails over the projection moves
  // every key to the second pass. That pass's result stands even when incomplete, with
  // `over_projected` false.
  for (const GroupedRead read : {GroupedRead::KeyOverProjected, GroupedRead::KeyOverAggregated}) {
    keys.clear();
    over_projected = read == GroupedRead::KeyOverProjected;
    bool complete = true;
    for (const query::OrderByItem& item : order_by.items) {
      std::optional<Expression> key = read_after_grouping(item.expression, grouped, read);
      complete = complete && key.has_value();
      keys.emplace_back(key ? std::move(*key) : item.expression, item.ascending);
    }
    if (complete) break;
  }
  return keys;
}

}  // namespace tavrisk::executor
