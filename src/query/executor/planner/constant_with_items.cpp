// `WITH n, $lo AS lo MATCH (n)<-[:R]-(p) WHERE p.age >= lo`: a name a WITH
// binds to a literal and that only the conditions up to the next projection
// read is written as its value in them, and the item goes. The WITH then
// only passes names on, so it merges with what follows, and the condition
// reaches the pattern as a bound of a literal (an index range, a filter in
// the walk) instead of a filter above a join on the WITH's rows.
#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "query/executor/planner/condition_parts.h"
#include "query/executor/planner/planner_internal.h"
#include "query/executor/planner/predicate_placement.h"
#include "query/executor/planner/rewrite_passes.h"
#include "query/parser/clause_walk.h"
#include "query/parser/validation.h"

namespace tavrisk::executor {

using query::Expression;

namespace {

bool reads(const Expression& e, const std::string& name) {
  VarSet read;
  QueryPlanner::collect_expression_variables(e, read);
  return read.contains(name);
}

// Where the clauses after one WITH read one of its names. `sites` are the
// WHERE conditions between the WITH and the next projection that read it,
// each made only of parts whose value follows from the row (so the name
// means the WITH's value everywhere in it); `elsewhere` when anything else
// reads it or binds it again, or when something there may (a subquery, a
// CALL, a write).
struct ConstantReads {
  const query::WithClause* from;
  const std::string* name;
  bool after = false;
  bool past = false;  // beyond the next projection
  bool elsewhere = false;
  std::vector<const query::WhereClause*> sites;

  void condition(const Expression& e, const query::WhereClause* where) {
    if (!reads(e, *name)) return;
    std::set<std::string> unused;
    if (past || where == nullptr || pattern_in(e) || !plain_reads(e, unused)) {
      elsewhere = true;
      return;
    }
    sites.push_back(where);
  }
  void expr(const Expression& e) {
    if (reads(e, *name)) elsewhere = true;
  }
  void items(const std::vector<query::ReturnItem>& list) {
    for (const query::ReturnItem& item : list) expr(item.expression);
  }
  void order(const std::optional<query::OrderByClause>& o) {
    if (!o) return;
    for (const query::OrderByItem& key : o->items) expr(key.expression);
  }

  template <class C>
  query::parser::Validated step(const C& c) {
    if constexpr (std::is_same_v<C, query::WithClause>) {
      if (&c == from) {
        after = true;
        return {};
      }
    }
    if (!after) return {};
    if constexpr (std::is_same_v<C, query::WhereClause>) {
      condition(c.predicate, &c);
    } else if constexpr (std::is_same_v<C, query::UnwindClause>) {
      expr(c.expression);
      if (c.variable == *name) elsewhere = true;
    } else if constexpr (std::is_same_v<C, query::WithClause>) {
      items(c.items);
      if (c.where_clause) expr(c.where_clause->predicate);
      order(c.order_by);
      past = true;
    } else if constexpr (std::is_same_v<C, query::MatchClause>) {
      if (QueryPlanner::clause_variables(c).contains(*name)) elsewhere = true;
      (void)query::parser::walk_property_maps(c.pattern, [&](const query::ExpressionMap& map) {
        for (const auto& entry : map) expr(entry.second);
        return query::parser::Validated{};
      });
    } else {
      elsewhere = true;
    }
    return {};
  }
  query::parser::Validated subquery(const query::Query&) {
    if (after) elsewhere = true;
    return {};
  }
  query::parser::Validated projection(const query::ReturnClause& r, const std::optional<query::OrderByClause>& o) {
    if (!after) return {};
    items(r.items);
    order(o);
    past = true;
    return {};
  }
};

using Values = std::map<std::string, Expression, std::less<>>;

// Writes the values into every WHERE of `q` that `sites` lists, and into
// the fixed form's per-clause copies of those WHEREs.
void write_values(query::Query& q, const std::vector<const query::WhereClause*>& sites, const Values& values) {
  auto listed = [&](const query::WhereClause* w) { return std::find(sites.begin(), sites.end(), w) != sites.end(); };
  auto section = [&](std::optional<query::WhereClause>& where, std::vector<std::pair<std::size_t, Expression>>& wheres) {
    if (!where || !listed(&*where)) return;
    substitute_values(where->predicate, values);
    for (auto& entry : wheres) substitute_values(entry.second, values);
  };
  if (q.pipeline_form) {
    for (query::Clause& c : q.clauses) {
      auto* w = std::get_if<query::WhereClause>(&c);
      if (w != nullptr && listed(w)) substitute_values(w->predicate, values);
    }
    return;
  }
  for (query::WithStage& stage : q.with_chain) section(stage.where, stage.wheres);
  section(q.where_after_with, q.wheres_after_with);
}

// The WITH's literal items that only conditions read, written into those
// conditions and dropped; at least one item stays. Whether one went.
bool write_constant_items(query::Query& q, query::WithClause& with) {
  if (with.items.size() < 2) return false;
  if (std::any_of(with.items.begin(), with.items.end(),
                  [](const query::ReturnItem& item) { return query::parser::contains_aggregate(item.expression); })) {
    return false;
  }
  bool changed = false;
  for (std::size_t i = with.items.size(); i-- > 0 && with.items.size() > 1;) {
    const query::ReturnItem& item = with.items[i];
    if (!item.alias || !item.expression.is<Expression::Literal>()) continue;
    const std::string name = *item.alias;
    ConstantReads reads_of{&with, &name};
    (void)query::parser::walk_clauses(q, reads_of);
    if (!reads_of.after) continue;
    // The WITH's own condition sees its items; its order is left alone.
    reads_of.past = false;
    if (with.where_clause) reads_of.condition(with.where_clause->predicate, &*with.where_clause);
    reads_of.order(with.order_by);
    if (reads_of.elsewhere) continue;
    const Values values{{name, item.expression}};
    write_values(q, reads_of.sites, values);
    if (with.where_clause && std::find(reads_of.sites.begin(), reads_of.sites.end(), &*with.where_clause) !=
                                 reads_of.sites.end()) {
      substitute_values(with.where_clause->predicate, values);
    }
    with.items.erase(with.items.begin() + static_cast<std::ptrdiff_t>(i));
    changed = true;
  }
  return changed;
}

}  // namespace

std::optional<query::Query> write_constant_with_items(const query::Query& query) {
  if (query_writes(query) || !query.union_queries.empty()) return std::nullopt;
  // A WITH of names alone lends its condition to the hops before it, and
  // one with a literal does not: where a condition reads a hop's list, the
  // items stay as written.
  if (!statement_facts(query).trail_reads.empty()) return std::nullopt;
  query::Query out = query;
  std::vector<query::WithClause*> withs;
  if (out.pipeline_form) {
    for (query::Clause& c : out.clauses) {
      if (auto* w = std::get_if<query::WithClause>(&c)) withs.push_back(w);
    }
  } else {
    for (query::WithStage& stage : out.with_chain) withs.push_back(&stage.with);
    if (out.with_clause) withs.push_back(&*out.with_clause);
  }
  bool changed = false;
  for (query::WithClause* with : withs) changed = write_constant_items(out, *with) || changed;
  if (!changed) return std::nullopt;
  return out;
}

}  // namespace tavrisk::executor
