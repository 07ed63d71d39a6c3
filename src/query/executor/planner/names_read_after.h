// NamesReadAfter: a clause walk (query/parser/clause_walk.h) that gathers
// the names the clauses after one WITH or UNWIND read or bind, for the
// statement rewrites that take a name out of a clause when nothing after it
// reads it (unread_items.cpp, constant_with_items.cpp).
//
// Planning only: one walk per object, nothing shared, no locks.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

#include "query/executor/planner/planner_internal.h"
#include "query/executor/planner/predicate_placement.h"
#include "query/parser/clause_walk.h"

namespace tavrisk::executor {

// `opaque` when something after the clause may read a name without writing
// it (a pattern inside an expression binds and reads names of its own, a
// subquery, a CALL or a write): then every name counts as read. A WHERE is
// first offered to `take`, told how many WITH and RETURN clauses stood
// between; a condition it takes is not counted.
struct NamesReadAfter {
  const void* from;
  std::function<bool(const query::WhereClause&, std::size_t projections)> take;
  bool after = false;
  bool opaque = false;
  std::size_t projections = 0;
  VarSet read;

  void expr(const query::Expression& e) {
    if (pattern_in(e)) opaque = true;
    QueryPlanner::collect_expression_variables(e, read);
  }
  void items(const std::vector<query::ReturnItem>& list) {
    for (const query::ReturnItem& item : list) {
      expr(item.expression);
      if (item.alias) read.insert(*item.alias);
    }
  }
  void order(const std::optional<query::OrderByClause>& o) {
    if (!o) return;
    for (const query::OrderByItem& key : o->items) expr(key.expression);
  }

  template <class C>
  query::parser::Validated step(const C& c) {
    if (static_cast<const void*>(&c) == from) {
      after = true;
      return {};
    }
    if (!after) return {};
    if constexpr (std::is_same_v<C, query::WhereClause>) {
      if (!take || !take(c, projections)) expr(c.predicate);
    } else if constexpr (std::is_same_v<C, query::UnwindClause>) {
      expr(c.expression);
      read.insert(c.variable);
    } else if constexpr (std::is_same_v<C, query::WithClause>) {
      items(c.items);
      if (c.where_clause) expr(c.where_clause->predicate);
      order(c.order_by);
      ++projections;
    } else if constexpr (std::is_same_v<C, query::MatchClause>) {
      // A name a pattern writes joins on the row's value, or binds it.
      const VarSet names = QueryPlanner::clause_variables(c);
      read.insert(names.begin(), names.end());
      (void)query::parser::walk_property_maps(c.pattern, [&](const query::ExpressionMap& map) {
        for (const auto& entry : map) expr(entry.second);
        return query::parser::Validated{};
      });
    } else {
      opaque = true;
    }
    return {};
  }
  query::parser::Validated subquery(const query::Query&) {
    if (after) opaque = true;
    return {};
  }
  query::parser::Validated projection(const query::ReturnClause& r, const std::optional<query::OrderByClause>& o) {
    if (!after) return {};
    items(r.items);
    order(o);
    ++projections;
    return {};
  }
};

// The WITH clauses of one query part, in text order.
inline std::vector<query::WithClause*> with_clauses(query::Query& q) {
  std::vector<query::WithClause*> withs;
  if (q.pipeline_form) {
    for (query::Clause& c : q.clauses) {
      if (auto* w = std::get_if<query::WithClause>(&c)) withs.push_back(w);
    }
  } else {
    for (query::WithStage& stage : q.with_chain) withs.push_back(&stage.with);
    if (q.with_clause) withs.push_back(&*q.with_clause);
  }
  return withs;
}

}  // namespace tavrisk::executor
