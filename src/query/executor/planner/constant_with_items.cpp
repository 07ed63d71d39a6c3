// `WITH n, $lo AS lo MATCH (n)<-[:R]-(p) WHERE p.age >= lo`: a name a WITH
// binds to a literal and that only the conditions up to the next projection
// read is written as its value in them, and the item goes. The WITH then
// only passes names on, so it merges with what follows, and the condition
// reaches the pattern as a bound of a literal (an index range, a filter in
// the walk) instead of a filter above a join on the WITH's rows. An UNWIND
// of a list of one literal (`UNWIND [[$lo, $hi]] AS b ... WHERE m.d >= b[0]`)
// binds its name the same way on its one row per row, so its element is
// written there too (an item of it read by a literal index taken out). The
// UNWIND then hands on each row once and binds a name nothing reads, so it
// goes where taking it out is plain: in a clause pipeline, or where it is
// the statement's only UNWIND before at most one WITH. Left in, it makes a
// list for every row the scan below it keeps.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "query/executor/planner/condition_parts.h"
#include "query/executor/planner/names_read_after.h"
#include "query/executor/planner/planner_internal.h"
#include "query/executor/planner/predicate_placement.h"
#include "query/executor/planner/rewrite_passes.h"
#include "query/parser/clause_walk.h"
#include "query/parser/query_builder.h"
#include "query/parser/validation.h"

namespace tavrisk::executor {

using query::Expression;

namespace {

bool reads(const Expression& e, const std::string& name) {
  VarSet read;
  QueryPlanner::collect_expression_variables(e, read);
  return read.contains(name);
}

// Where the clauses after one WITH or UNWIND (`from`) read one of its
// names. `sites` are the WHERE conditions between it and the next
// projection that read it, each made only of parts whose value follows
// from the row (so the name means the clause's value everywhere in it);
// `elsewhere` when anything else reads it or binds it again, or when
// something there may (see NamesReadAfter). `with` also offers that WITH's
// own condition and order.
struct ConstantSites {
  bool after = false;
  bool elsewhere = false;
  std::vector<const query::WhereClause*> sites;
};

ConstantSites constant_sites(const query::Query& q, const void* from, const std::string& name,
                             const query::WithClause* with = nullptr) {
  ConstantSites out;
  auto take = [&](const query::WhereClause& where, std::size_t projections) {
    std::set<std::string> unused;
    if (projections > 0 || !reads(where.predicate, name) || pattern_in(where.predicate) ||
        !plain_reads(where.predicate, unused)) {
      return false;
    }
    out.sites.push_back(&where);
    return true;
  };
  NamesReadAfter names{from, take};
  (void)query::parser::walk_clauses(q, names);
  if (with != nullptr) {
    if (with->where_clause && !take(*with->where_clause, 0)) names.expr(with->where_clause->predicate);
    names.order(with->order_by);
  }
  out.after = names.after;
  out.elsewhere = names.opaque || names.read.contains(name);
  return out;
}

using Values = std::map<std::string, Expression, std::less<>>;

// `list[i]` of a literal list and a literal integer as the item it reads
// (null past either end, as the evaluator reads it), throughout `e`.
void fold_literal_items(Expression& e) {
  if (auto* ix = e.as<Expression::Index>()) {
    fold_literal_items(*ix->expr);
    fold_literal_items(*ix->index);
    const auto* list = ix->expr->as<Expression::Literal>();
    const auto* at = ix->index->as<Expression::Literal>();
    if (list == nullptr || at == nullptr || !list->value.is(graph::PropertyKind::Array) ||
        !at->value.is(graph::PropertyKind::Integer)) {
      return;
    }
    const auto& items = list->value.as_array();
    const auto n = static_cast<std::int64_t>(items.size());
    std::int64_t i = at->value.as_integer();
    if (i < 0 && i >= -n) i += n;
    graph::PropertyValue item = i >= 0 && i < n ? items[static_cast<std::size_t>(i)] : graph::PropertyValue();
    e = Expression::literal(std::move(item));
    return;
  }
  if (auto* b = e.as<Expression::Binary>()) {
    fold_literal_items(*b->left);
    fold_literal_items(*b->right);
  } else if (auto* u = e.as<Expression::Unary>()) {
    fold_literal_items(*u->expr);
  } else if (auto* c = e.as<Expression::Case>()) {
    if (c->operand) fold_literal_items(*c->operand);
    for (auto& [when, then] : c->when_clauses) {
      fold_literal_items(when);
      fold_literal_items(then);
    }
    if (c->else_result) fold_literal_items(*c->else_result);
  } else if (auto* l = e.as<Expression::ListExpr>()) {
    for (Expression& item : l->items) fold_literal_items(item);
  } else if (auto* m = e.as<Expression::MapExpr>()) {
    for (auto& entry : m->entries) fold_literal_items(entry.second);
  } else if (auto* f = e.as<Expression::Function>()) {
    for (Expression& arg : f->args) fold_literal_items(arg);
  }
}

// The values written into `e`, then the items of them it reads by a
// literal index.
void write_into(Expression& e, const Values& values) {
  substitute_values(e, values);
  fold_literal_items(e);
}

// Writes the values into every WHERE of `q` that `sites` lists, and into
// the fixed form's per-clause copies of those WHEREs.
void write_values(query::Query& q, const std::vector<const query::WhereClause*>& sites, const Values& values) {
  auto write = [&](Expression& e) { write_into(e, values); };
  auto listed = [&](const query::WhereClause* w) { return std::find(sites.begin(), sites.end(), w) != sites.end(); };
  auto section = [&](std::optional<query::WhereClause>& where, std::vector<std::pair<std::size_t, Expression>>& wheres) {
    if (!where || !listed(&*where)) return;
    write(where->predicate);
    for (auto& entry : wheres) write(entry.second);
  };
  if (q.pipeline_form) {
    for (query::Clause& c : q.clauses) {
      auto* w = std::get_if<query::WhereClause>(&c);
      if (w != nullptr && listed(w)) write(w->predicate);
    }
    return;
  }
  section(q.where_clause, q.leading_wheres);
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
    // The WITH's own condition sees its items; its order is left alone.
    const ConstantSites reads_of = constant_sites(q, &with, name, &with);
    if (!reads_of.after || reads_of.elsewhere) continue;
    const Values values{{name, item.expression}};
    write_values(q, reads_of.sites, values);
    if (with.where_clause && std::find(reads_of.sites.begin(), reads_of.sites.end(), &*with.where_clause) !=
                                 reads_of.sites.end()) {
      write_into(with.where_clause->predicate, values);
    }
    with.items.erase(with.items.begin() + static_cast<std::ptrdiff_t>(i));
    changed = true;
  }
  return changed;
}

// Takes out an UNWIND whose name nothing reads any more and that hands on
// each row once, where that touches no other clause's place: a clause of a
// pipeline, or the fixed form's UNWIND slot when no other UNWIND and at most
// one WITH is there (the slots of a longer chain are placed by the order of
// the clauses around them).
void drop_unwind(query::Query& q, const query::UnwindClause& unwind) {
  if (q.pipeline_form) {
    const auto at = std::find_if(q.clauses.begin(), q.clauses.end(), [&](const query::Clause& c) {
      return std::get_if<query::UnwindClause>(&c) == &unwind;
    });
    if (at != q.clauses.end()) q.clauses.erase(at);
    return;
  }
  if (!q.unwind_clause || &*q.unwind_clause != &unwind || !q.unwind_clauses.empty() || !q.with_chain.empty()) return;
  q.unwind_clause.reset();
  q.unwind_first = false;
  q.unwind_after_matches.reset();
}

// An UNWIND of a list of one literal: its element written into the
// conditions that are all that read its name. Nothing when none was; else
// whether the name is read no more (a property of it, `b.key`, keeps its
// name).
std::optional<bool> write_unwound_constant(query::Query& q, const query::UnwindClause& unwind) {
  const auto* list = unwind.expression.as<Expression::Literal>();
  if (list == nullptr || !list->value.is(graph::PropertyKind::Array) || list->value.as_array().size() != 1) {
    return std::nullopt;
  }
  const ConstantSites reads_of = constant_sites(q, &unwind, unwind.variable);
  if (!reads_of.after || reads_of.elsewhere || reads_of.sites.empty()) return std::nullopt;
  write_values(q, reads_of.sites, Values{{unwind.variable, Expression::literal(list->value.as_array().front())}});
  return std::none_of(reads_of.sites.begin(), reads_of.sites.end(),
                      [&](const query::WhereClause* w) { return reads(w->predicate, unwind.variable); });
}

// `WITH $lo AS lo, $hi AS hi MATCH (p:P) WHERE p.age >= lo ...`: a WITH of
// literals that opens a clause pipeline gives one row, so once its values
// are written into the conditions that alone read its names, the statement
// is the one written without it. The parser takes that statement in the
// fixed form, and so it is planned here: later WITH clauses merge and
// conditions move as they do there, instead of each clause being planned
// over the rows of the ones before it. Nothing when a name is read
// elsewhere or the rest is not of that form.
std::optional<query::Query> without_opening_with(const query::Query& in) {
  if (!in.pipeline_form || in.clauses.empty()) return std::nullopt;
  const auto* opening = std::get_if<query::WithClause>(&in.clauses.front());
  if (opening == nullptr || opening->distinct || opening->where_clause || opening->order_by || opening->skip ||
      opening->limit) {
    return std::nullopt;
  }
  for (const query::ReturnItem& item : opening->items) {
    if (!item.alias || !item.expression.is<Expression::Literal>()) return std::nullopt;
  }
  query::Query q = in;
  const auto& with = std::get<query::WithClause>(q.clauses.front());
  for (const query::ReturnItem& item : with.items) {
    const ConstantSites reads_of = constant_sites(q, &with, *item.alias);
    if (!reads_of.after || reads_of.elsewhere) return std::nullopt;
    write_values(q, reads_of.sites, Values{{*item.alias, item.expression}});
  }
  // A property of a literal map keeps its name: then the WITH stays.
  NamesReadAfter names{&with, nullptr};
  (void)query::parser::walk_clauses(q, names);
  if (!names.after || names.opaque) return std::nullopt;
  for (const query::ReturnItem& item : with.items) {
    if (names.read.contains(*item.alias)) return std::nullopt;
  }
  return query::parser::reading_statement_of(q, 1);
}

}  // namespace

std::optional<query::Query> write_constant_with_items(const query::Query& query) {
  if (query_writes(query) || !query.union_queries.empty()) return std::nullopt;
  // A WITH of names alone lends its condition to the hops before it, and
  // one with a literal does not: where a condition reads a hop's list, the
  // items stay as written.
  if (!statement_facts(query).trail_reads.empty()) return std::nullopt;
  bool changed = false;
  query::Query out = query;
  if (auto fixed = without_opening_with(out)) {
    out = std::move(*fixed);
    changed = true;
  }
  const std::vector<query::WithClause*> withs = with_clauses(out);
  std::vector<const query::UnwindClause*> unwinds;
  if (out.pipeline_form) {
    for (const query::Clause& c : out.clauses) {
      if (const auto* u = std::get_if<query::UnwindClause>(&c)) unwinds.push_back(u);
    }
  } else {
    if (out.unwind_clause) unwinds.push_back(&*out.unwind_clause);
    for (const query::UnwindClause& u : out.unwind_clauses) unwinds.push_back(&u);
    for (const query::WithStage& stage : out.with_chain) {
      if (stage.unwind) unwinds.push_back(&*stage.unwind);
    }
  }
  for (query::WithClause* with : withs) changed = write_constant_items(out, *with) || changed;
  std::vector<const query::UnwindClause*> unread;
  for (const query::UnwindClause* unwind : unwinds) {
    const std::optional<bool> written = write_unwound_constant(out, *unwind);
    if (!written) continue;
    changed = true;
    if (*written) unread.push_back(unwind);
  }
  // The last first: a pipeline's clauses before one taken out stay where
  // they are.
  for (auto it = unread.rbegin(); it != unread.rend(); ++it) drop_unwind(out, **it);
  if (!changed) return std::nullopt;
  return out;
}

}  // namespace tavrisk::executor
